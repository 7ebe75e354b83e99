/*
 * Checks which base direction textBaseDirection picks for a text. Each case is a UTF-8 string that
 * is decoded and compared with the expected value in one parameterised test. The first letter
 * outside bracketed cues decides, and a text without such a letter is natural.
 */
#include "core/TextDirection.h"

#include <gtest/gtest.h>

namespace {

struct DirectionCase
{
    const char *name;
    const char *utf8;
    // natural means that nothing in the text decided, which is not the same as leftToRight.
    TextBaseDirection expected;
};

void PrintTo(const DirectionCase &c, std::ostream *os) { *os << c.name; }

class TextDirectionTest : public testing::TestWithParam<DirectionCase>
{};

TEST_P(TextDirectionTest, FirstLetterOutsideCuesDecides)
{
    EXPECT_EQ(textBaseDirection(QString::fromUtf8(GetParam().utf8)), GetParam().expected) << GetParam().name;
}

using D = TextBaseDirection;

// Digits, blanks and punctuation are passed over, so "123" before Hebrew still gives rightToLeft,
// while Arabic-Indic digits alone stay natural. An unclosed "[" hides the letters after it,
// whereas a stray "]" hides nothing. Letters outside the right-to-left list count as leftToRight;
// the U+FB2A and U+0860 cases pin that, so widening the list means changing them.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextDirectionTest,
    testing::Values(DirectionCase{"empty", "", D::natural}, DirectionCase{"blanks", " \n\t ", D::natural},
                    DirectionCase{"latin", "Hello", D::leftToRight},
                    DirectionCase{"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", D::leftToRight},
                    DirectionCase{"hebrew_after_digits", "123 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", D::rightToLeft},
                    DirectionCase{"arabic", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", D::rightToLeft},
                    DirectionCase{"arabic_indic_digits", "\xD9\xA1\xD9\xA2\xD9\xA3", D::natural},
                    DirectionCase{"cue_then_latin", "[\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D] Hello", D::leftToRight},
                    DirectionCase{"cue_then_hebrew", "[note] \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", D::rightToLeft},
                    DirectionCase{"unclosed_cue", "[\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", D::natural},
                    DirectionCase{"stray_closing_bracket", "] \xD7\xA9", D::rightToLeft},
                    DirectionCase{"punctuation_only", "... -- !?", D::natural},
                    DirectionCase{"hebrew_presentation_form", "\xEF\xAC\xAA", D::leftToRight}, // U+FB2A, not in the list
                    DirectionCase{"syriac_supplement", "\xE0\xA1\xA0", D::leftToRight},        // U+0860
                    DirectionCase{"arabic_presentation_a", "\xEF\xAD\x90", D::rightToLeft},    // U+FB50
                    DirectionCase{"adlam", "\xF0\x9E\xA4\x80", D::rightToLeft},                // U+1E900
                    DirectionCase{"cjk", "\xE6\x9D\xB1", D::leftToRight}));

} // namespace
