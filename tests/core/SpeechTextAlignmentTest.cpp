/*
 * Checks how bracketed cues are found in a text and stepped over. The annotationRanges cases give
 * the half-open character ranges of the cues, and the advancePastAnnotations cases feed such
 * ranges back in with a start offset to see where reading goes on. The annotationFlags cases mark
 * cues in a list of words instead of a text. The last test joins words with blanks and checks that
 * flags and ranges tell the same story.
 */
#include "core/SpeechTextAlignment.h"

#include <gtest/gtest.h>

#include "common/TestSupport.h"

using SpeechTextAlignment::AnnotationRange;
using SpeechTextAlignment::AnnotationRanges;

namespace {

using pelquin::test::printable;

struct RangesCase
{
    QString text;
    // Half-open ranges in text order, with offsets counted in characters as the user sees them.
    AnnotationRanges expected;
};

void PrintTo(const RangesCase &c, std::ostream *os) { *os << printable(c.text); }

class AnnotationRangesTest : public testing::TestWithParam<RangesCase>
{};

TEST_P(AnnotationRangesTest, FindsCues)
{
    const RangesCase &c = GetParam();
    const AnnotationRanges ranges = SpeechTextAlignment::annotationRanges(c.text);
    // A differing size must end the test here, because the loop indexes c.expected by the size of
    // ranges.
    ASSERT_EQ(ranges.size(), c.expected.size()) << c.text.toStdString();
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].lowerBound, c.expected[i].lowerBound) << c.text.toStdString() << " #" << i;
        EXPECT_EQ(ranges[i].upperBound, c.expected[i].upperBound) << c.text.toStdString() << " #" << i;
    }
}

// A cue runs from its opening bracket to the first closing one, and the upper bound lies one past
// that. In "Hello [pause] world" the brackets stand at 6 and 12, giving {6, 13}. Nesting is not
// tracked: "[a [b] c]" ends at the bracket at 5, giving {0, 6}, and the later "]" closes nothing.
// Brackets without a partner give no range.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnotationRangesTest,
    testing::Values(RangesCase{"Hello [pause] world", {{6, 13}}},
                    RangesCase{"[intro] [music] Hello", {{0, 7}, {8, 15}}},
                    RangesCase{"[a][b]", {{0, 3}, {3, 6}}},
                    RangesCase{"[a [b] c]", {{0, 6}}},
                    RangesCase{"a [b [c] d] e", {{2, 8}}},
                    RangesCase{"[]", {{0, 2}}},
                    RangesCase{"x] [y z", {}},
                    RangesCase{"", {}},
                    RangesCase{"no cues at all", {}},
                    // Offsets count characters, not UTF-16 units: the flag is
                    // one character of four code units, "é" one of two.
                    RangesCase{QString::fromUtf8("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA [e\xCC\x81] x"), {{2, 5}}},
                    // A bracket with a combining mark is not a bracket.
                    RangesCase{QString::fromUtf8("[\xCC\x81 a] [b]"), {{5, 8}}}));

struct AdvanceCase
{
    QString text;
    // May lie outside the text: -3 is treated as 0, and 99 in a text of 19 characters as 19.
    int from;
    int expected;
};

void PrintTo(const AdvanceCase &c, std::ostream *os)
{
    *os << printable(c.text) << "_from_" << c.from;
}

class AdvancePastAnnotationsTest : public testing::TestWithParam<AdvanceCase>
{};

TEST_P(AdvancePastAnnotationsTest, MovesPastCues)
{
    const AdvanceCase &c = GetParam();
    const auto ranges = SpeechTextAlignment::annotationRanges(c.text);
    EXPECT_EQ(SpeechTextAlignment::advancePastAnnotations(c.text, ranges, c.from), c.expected)
        << c.text.toStdString() << " from " << c.from;
    // The cached-clusters overload agrees.
    const pelquin::Graphemes g(c.text);
    // Here the ranges also come from the Graphemes overload, so both functions are checked against
    // their QString forms.
    EXPECT_EQ(SpeechTextAlignment::advancePastAnnotations(g, SpeechTextAlignment::annotationRanges(g), c.from),
              c.expected);
}

// From 5 in "Hello [pause] world" the blank, the cue up to 13 and the blank after it are all
// passed, giving 14. From 13 the offset stays, since whitespace is skipped before a cue or after
// one just passed, not on its own. Neighbouring cues are passed in one call: "[intro] [music]
// Hello" goes from 0 to 16. In "a\n\t[x]\r\nb" the "\r\n" is one character, so the result is 7,
// not 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdvancePastAnnotationsTest,
    testing::Values(AdvanceCase{"Hello [pause] world", 5, 14}, AdvanceCase{"Hello [pause] world", 6, 14},
                    AdvanceCase{"Hello [pause] world", 12, 14}, AdvanceCase{"Hello [pause] world", 13, 13},
                    AdvanceCase{"Hello [pause] world", 14, 14}, AdvanceCase{"Hello [pause] world", -3, 0},
                    AdvanceCase{"Hello [pause] world", 99, 19}, AdvanceCase{"Hello [pause] world", 0, 0},
                    AdvanceCase{"Hello [pause] world", 3, 3},
                    AdvanceCase{"[intro] [music] Hello", 0, 16}, AdvanceCase{"[intro] [music] Hello", 7, 16},
                    AdvanceCase{"[intro] [music] Hello", 8, 16}, AdvanceCase{"[a][b]", 0, 6},
                    AdvanceCase{"[a][b]", 4, 6}, AdvanceCase{"[a [b] c]", 0, 7},
                    AdvanceCase{"x] [y z", 0, 0}, AdvanceCase{"x] [y z", 2, 2}, AdvanceCase{"x] [y z", 3, 3},
                    AdvanceCase{"x] [y z", 7, 7}, AdvanceCase{"", 0, 0}, AdvanceCase{"", 5, 0},
                    AdvanceCase{"", -5, 0},
                    // A cue at the end lands on the end; blanks and line ends count as whitespace.
                    AdvanceCase{"Go [end]", 2, 8}, AdvanceCase{"Go [end]   ", 3, 11},
                    AdvanceCase{"a\n\t[x]\r\nb", 1, 7},
                    // No-break and ideographic spaces are whitespace too.
                    AdvanceCase{QString::fromUtf8("a\xC2\xA0[x]\xE3\x80\x80" "b"), 1, 6},
                    // Offsets are characters: the emoji flag before the cue is one.
                    AdvanceCase{QString::fromUtf8("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA [x] y"), 1, 6}));

struct FlagsCase
{
    QStringList words;
    // One flag for each word, in the same order.
    QList<bool> expected;
};

void PrintTo(const FlagsCase &c, std::ostream *os) { *os << printable(c.words.join(' ')); }

class AnnotationFlagsTest : public testing::TestWithParam<FlagsCase>
{};

TEST_P(AnnotationFlagsTest, FlagsCueWords)
{
    const FlagsCase &c = GetParam();
    EXPECT_EQ(SpeechTextAlignment::annotationFlags(c.words), c.expected) << c.words.join(' ').toStdString();
}

// A word is flagged only if its cue is closed by the same or a later word, so "[x", "y" gives no
// flags. Flags can differ from ranges when cues are glued together: in "[a b][c d] e" the second
// range {5, 10} covers "d]", yet the flag of that word is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnotationFlagsTest,
    testing::Values(FlagsCase{{}, {}}, FlagsCase{{"[a", "b", "c]", "d"}, {true, true, true, false}},
                    FlagsCase{{"[x", "y"}, {false, false}}, FlagsCase{{"x]", "[y"}, {false, false}},
                    FlagsCase{{"[a]", "b]"}, {true, false}},
                    FlagsCase{{"[long", "pause]", "go"}, {true, true, false}},
                    FlagsCase{{"Hello", "[pause]", "world"}, {false, true, false}},
                    FlagsCase{{"[a]", "[b]", "c"}, {true, true, false}},
                    // The word that closes a cue ends it, even when it opens another.
                    FlagsCase{{"[a", "b][c", "d]", "e"}, {true, true, false, false}},
                    FlagsCase{{"[", "]"}, {true, true}}));

// For display words, whose cues are cut loose from the text around them, the
// flags mark exactly the words inside the page's cue ranges.
TEST(AnnotationFlags, MatchRangesOfJoinedWords)
{
    // Covers a cue of two words, a cue of one word and an opening bracket that nothing closes,
    // which must be neither flagged nor in a range.
    const QStringList words{"Hello", "[long", "pause]", "and", "[smile]", "go", "[open"};
    const QString joined = words.join(' ');
    const auto ranges = SpeechTextAlignment::annotationRanges(joined);
    const auto flags = SpeechTextAlignment::annotationFlags(words);
    // Position of the current word's first character in joined. The words start at 0, 6, 12, 19,
    // 23, 31 and 34, and the ranges are {6, 18} and {23, 30}. Testing the first character is
    // enough, because these cues begin and end at word edges.
    int offset = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const bool inRange = std::any_of(ranges.cbegin(), ranges.cend(),
                                         [offset](const AnnotationRange &r) { return r.contains(offset); });
        EXPECT_EQ(flags[i], inRange) << words[i].toStdString();
        // The 1 is the blank put in by join. The length is taken in graphemes because the ranges
        // count characters; size() would drift after a letter with a combining mark.
        offset += pelquin::graphemeCount(words[i]) + 1;
    }
}

} // namespace
