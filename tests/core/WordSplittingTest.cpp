#include "core/WordSplitting.h"

#include <gtest/gtest.h>

#include "common/TestSupport.h"

#include <algorithm>

namespace {

using pelquin::test::printable;

QString u8(const char *s) { return QString::fromUtf8(s); }

struct SplitCase
{
    QString text;
    QStringList words;
    QList<int> breaks;
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << printable(c.text); }

class WordSplittingTest : public testing::TestWithParam<SplitCase>
{};

TEST_P(WordSplittingTest, WordsAndParagraphBreaks)
{
    const SplitCase &c = GetParam();
    EXPECT_EQ(splitTextIntoWords(c.text), c.words);
    QList<int> breaks = paragraphBreakWordIndices(c.text).values();
    std::sort(breaks.begin(), breaks.end());
    EXPECT_EQ(breaks, c.breaks);
    // Every break refers to a word of the same text, never to the first.
    for (int b : breaks) {
        EXPECT_GT(b, 0);
        EXPECT_LT(b, c.words.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordSplittingTest,
    testing::Values(
        SplitCase{"", {}, {}}, SplitCase{" \t\n\r\n  ", {}, {}},
        SplitCase{"  \n one two \n\n", {"one", "two"}, {}},
        SplitCase{"a\nb", {"a", "b"}, {1}}, SplitCase{"a\n\n\nb", {"a", "b"}, {1}},
        SplitCase{"a\n  \t \nb", {"a", "b"}, {1}}, SplitCase{"\n\nonly", {"only"}, {}},
        SplitCase{"a b\r\nc", {"a", "b", "c"}, {2}}, SplitCase{"a\rb", {"a", "b"}, {1}},
        SplitCase{"a\r\n\r\nb c\nd", {"a", "b", "c", "d"}, {1, 3}},
        // Other line separators split words but open no paragraph.
        SplitCase{u8("a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d"), {"a", "b", "c", "d"}, {}},
        // No-break and ideographic spaces are whitespace.
        SplitCase{u8("a\xC2\xA0" "b\xE3\x80\x80" "c"), {"a", "b", "c"}, {}},
        SplitCase{"Hello [pause] there", {"Hello", "[pause]", "there"}, {}},
        SplitCase{"Hello[pause]there", {"Hello", "[pause]", "there"}, {}},
        SplitCase{"Hello[smile]world.", {"Hello", "[smile]", "world."}, {}},
        SplitCase{"Now[pause].", {"Now", "[pause]", "."}, {}},
        SplitCase{"Say [louder", {"Say", "[louder"}, {}},
        SplitCase{"[long pause] go", {"[long", "pause]", "go"}, {}},
        SplitCase{"x] [y", {"x]", "[y"}, {}},
        // A cue glued to the next line's word still counts that line as a paragraph.
        SplitCase{"One.\n[smile]Two", {"One.", "[smile]", "Two"}, {1}},
        SplitCase{u8("\xE2\x80\x94 ..."), {u8("\xE2\x80\x94"), "..."}, {}},
        // 東京タワーへ: six words
        SplitCase{u8("\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC\xE3\x81\xB8"),
                  {u8("\xE6\x9D\xB1"), u8("\xE4\xBA\xAC"), u8("\xE3\x82\xBF"), u8("\xE3\x83\xAF"),
                   u8("\xE3\x83\xBC"), u8("\xE3\x81\xB8")},
                  {}},
        // iPhone用
        SplitCase{u8("iPhone\xE7\x94\xA8"), {"iPhone", u8("\xE7\x94\xA8")}, {}},
        // 東京、大阪: the ideographic comma forms a run of its own
        SplitCase{u8("\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x80\x81\xE5\xA4\xA7\xE9\x98\xAA"),
                  {u8("\xE6\x9D\xB1"), u8("\xE4\xBA\xAC"), u8("\xE3\x80\x81"), u8("\xE5\xA4\xA7"),
                   u8("\xE9\x98\xAA")},
                  {}},
        // U+20000 (Extension B) is a word; a run around it stays together.
        SplitCase{u8("ab\xF0\xA0\x80\x80" "cd"), {"ab", u8("\xF0\xA0\x80\x80"), "cd"}, {}},
        // Hangul and Thai are split only at whitespace.
        SplitCase{u8("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5"),
                  {u8("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"), u8("\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5")},
                  {}},
        // Ideographs on the second line: the break index counts them one by one.
        SplitCase{u8("\xE6\x9D\xB1\xE4\xBA\xAC\n\xE5\xA4\xA7"),
                  {u8("\xE6\x9D\xB1"), u8("\xE4\xBA\xAC"), u8("\xE5\xA4\xA7")},
                  {2}},
        // A combining mark stays with its letter.
        SplitCase{u8("Cafe\xCC\x81 ok"), {u8("Cafe\xCC\x81"), "ok"}, {}}));

TEST(WordOffsets, JoinedBySingleBlanks)
{
    const QStringList words = splitTextIntoWords("ab \n\t  cd");
    EXPECT_EQ(wordCharOffsets(words), (QList<int>{0, 3}));
    EXPECT_EQ(joinedCharCount(words), 5);
    EXPECT_EQ(joinedCharCount({}), 0);
    EXPECT_TRUE(wordCharOffsets({}).isEmpty());
    // Characters, not UTF-16 units: "é" (2 units) and a flag (4 units) are one each.
    const QStringList wide{u8("e\xCC\x81"), u8("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA"), "x"};
    EXPECT_EQ(wordCharOffsets(wide), (QList<int>{0, 2, 4}));
    EXPECT_EQ(joinedCharCount(wide), 5);
}

} // namespace
