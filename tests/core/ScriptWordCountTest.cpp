/*
 * Pins how many words scriptWordCount finds in a list of texts. A table of short texts with exact
 * counts runs through one parameterised test, where googletest hands each CountCase to the body
 * through GetParam. Chinese and Japanese are held to bounds instead, and a last test calls the
 * function from a worker thread and then from the thread running the test.
 */
#include "core/ScriptWordCount.h"

#include <gtest/gtest.h>

#include <QThread>

namespace {

struct CountCase
{
    const char *name;
    QStringList texts;
    int words;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// CountCase. Without it a case is shown as a dump of its bytes.
void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

class ScriptWordCountTest : public testing::TestWithParam<CountCase>
{};

TEST_P(ScriptWordCountTest, CountsLinguisticWords)
{
    EXPECT_EQ(scriptWordCount(GetParam().texts), GetParam().words) << GetParam().name;
}

QString u8(const char *s) { return QString::fromUtf8(s); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptWordCountTest,
    testing::Values(CountCase{"no_texts", {}, 0}, CountCase{"empty_texts", {"", ""}, 0},
                    CountCase{"blanks_and_lines", {" \n\t\r\n  "}, 0},
                    CountCase{"punctuation_only", {"... -- !? ()"}, 0},
                    CountCase{"hello_world", {"Hello, world!"}, 2},
                    CountCase{"several_texts", {"one two", "three"}, 3},
                    CountCase{"em_dash", {u8("Hello \xE2\x80\x94 world")}, 2},
                    CountCase{"cue_words_count", {"[pause] Let us begin."}, 4},
                    CountCase{"quotes_and_brackets", {"\"quoted\" (inside) don't"}, 3},
                    CountCase{"numbers", {"It costs 42.50 in 2024"}, 5},
                    CountCase{"russian", {u8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80!")}, 2},
                    CountCase{"no_blanks_between_lines", {"one\ntwo\r\nthree"}, 3},
                    // สวัสดีครับ: two Thai words without a blank between them
                    CountCase{"thai", {u8("\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5"
                                          "\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB8\x9A")},
                              2}));

// Chinese and Japanese have no blanks: words come from the dictionary, so a
// sentence is several words, never one, and fewer than its characters.
TEST(ScriptWordCount, ChineseAndJapaneseCountDictionaryWords)
{
    // characters is an exclusive upper bound for the count, so it must be kept in step with the
    // text.
    struct { const char *name; const char *utf8; int characters; } cases[] = {
        // 我们今天学习中文
        {"chinese", "\xE6\x88\x91\xE4\xBB\xAC\xE4\xBB\x8A\xE5\xA4\xA9\xE5\xAD\xA6\xE4\xB9\xA0\xE4\xB8\xAD\xE6\x96\x87", 8},
        // 東京タワーへ行きます
        {"japanese", "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC\xE3\x81\xB8\xE8\xA1\x8C\xE3\x81\x8D"
                     "\xE3\x81\xBE\xE3\x81\x99", 10}};
    for (const auto &c : cases) {
        const int n = scriptWordCount({QString::fromUtf8(c.utf8)});
        // The two bounds leave 3 to 7 words for the Chinese text and 3 to 9 for the Japanese one.
        // That rules out both a sentence taken as one word and a split into single characters,
        // without fixing the exact dictionary result.
        EXPECT_GE(n, 3) << c.name;
        EXPECT_LT(n, c.characters) << c.name;
    }
}

TEST(ScriptWordCount, WorksOnAnyThread)
{
    // No count can be -1, so the check below fails if the worker never stores its result.
    int counted = -1;
    QThread *thread = QThread::create([&] { counted = scriptWordCount({"one two three", "four"}); });
    thread->start();
    // The wait must come before the delete and the read of counted: a QThread may not be destroyed
    // while it runs, and the finished wait makes the worker's write visible here.
    ASSERT_TRUE(thread->wait(10000));
    delete thread;
    EXPECT_EQ(counted, 4);
    EXPECT_EQ(scriptWordCount({"five six"}), 2);
}

} // namespace
