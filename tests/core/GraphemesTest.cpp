#include "core/Graphemes.h"

#include <gtest/gtest.h>

namespace {

struct CountCase
{
    const char *utf8;
    int clusters;
};

class GraphemeCountTest : public testing::TestWithParam<CountCase>
{};

TEST_P(GraphemeCountTest, CountsUserPerceivedCharacters)
{
    const QString text = QString::fromUtf8(GetParam().utf8);
    EXPECT_EQ(pelquin::graphemeCount(text), GetParam().clusters) << GetParam().utf8;
    EXPECT_EQ(pelquin::Graphemes(text).count(), GetParam().clusters);
}

INSTANTIATE_TEST_SUITE_P(Cases, GraphemeCountTest,
                         testing::Values(CountCase{"", 0}, CountCase{"abc", 3},
                                         CountCase{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 6}, // Привет
                                         CountCase{"e\xCC\x81", 1},                    // e + combining acute
                                         CountCase{"\r\n", 1},                         // CR LF is one character
                                         CountCase{"\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA", 1}, // flag: two regional indicators
                                         CountCase{"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1}, // ZWJ family
                                         CountCase{"\xF0\xA0\x80\x80", 1},             // U+20000, a surrogate pair
                                         CountCase{"\xE0\xB8\x81\xE0\xB8\xB3", 1}));   // Thai ko kai + sara am

TEST(Graphemes, MapsBetweenClusterOffsetsAndUtf16)
{
    // "a", "é" (2 units), flag (4 units), "b"
    const QString text = QString::fromUtf8("ae\xCC\x81\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA" "b");
    const pelquin::Graphemes g(text);
    ASSERT_EQ(g.count(), 4);
    EXPECT_EQ(g.boundaries(), (QList<int>{0, 1, 3, 7, 8}));

    struct { int offset; int utf16; } toCases[] = {{-5, 0}, {0, 0}, {1, 1}, {2, 3}, {3, 7}, {4, 8}, {9, 8}};
    for (const auto &c : toCases) {
        EXPECT_EQ(g.toUtf16(c.offset), c.utf16) << c.offset;
        EXPECT_EQ(pelquin::graphemeOffsetToUtf16(text, c.offset), c.utf16) << c.offset;
    }
    // An index inside a cluster belongs to that cluster.
    struct { int utf16; int offset; } fromCases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {7, 3}, {8, 4}, {50, 4}};
    for (const auto &c : fromCases) {
        EXPECT_EQ(g.fromUtf16(c.utf16), c.offset) << c.utf16;
        EXPECT_EQ(pelquin::utf16ToGraphemeOffset(text, c.utf16), c.offset) << c.utf16;
    }

    EXPECT_EQ(g.at(1), QString::fromUtf8("e\xCC\x81"));
    EXPECT_TRUE(g.at(4).isEmpty());
    EXPECT_TRUE(g.at(-1).isEmpty());
    EXPECT_EQ(g.mid(1, 2), QString::fromUtf8("e\xCC\x81\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA"));
    EXPECT_EQ(g.mid(3, 100), QString("b"));
    EXPECT_EQ(g.mid(-2, 1), QString("a"));
    EXPECT_TRUE(g.mid(2, -1).isEmpty());
    EXPECT_EQ(g.mid(2, std::numeric_limits<int>::max()).size(), 5);
    EXPECT_EQ(g.firstCodePoint(2), char32_t(0x1F1F7));
    EXPECT_EQ(g.firstCodePoint(9), char32_t(0));
}

// Latin and Cyrillic text is split without ICU; the result must be ICU's.
TEST(Graphemes, SimpleScriptsAgreeWithIcu)
{
    const QString simple = QString::fromUtf8("Hello,\r\n\r\rworld\n\t\x7F soft\xC2\xAD" "hyphen "
                                             "\xC3\xA9t\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                                             "\xD1\x97\xD2\x8A\xD4\xAF\r");
    // One ideograph at the end sends the whole text through ICU.
    const QString viaIcu = simple + QString::fromUtf8("\xE4\xB8\x80");
    const QList<int> fast = pelquin::Graphemes(simple).boundaries();
    const QList<int> icu = pelquin::Graphemes(viaIcu).boundaries();
    ASSERT_EQ(icu.size(), fast.size() + 1);
    EXPECT_EQ(icu.mid(0, fast.size()), fast);
    EXPECT_EQ(pelquin::graphemeCount(simple), fast.size() - 1);
    // CR LF is one character; a lone CR is one too.
    EXPECT_EQ(pelquin::graphemeCount(QStringLiteral("a\r\nb\rc")), 5);
    // A Cyrillic combining mark joins its letter.
    EXPECT_EQ(pelquin::graphemeCount(QString::fromUtf8("\xD0\xB0\xD2\x83")), 1);
}

// The first clusters of a text are found from its start alone, also where
// the clusters are long, join across the first guess or the text is long.
TEST(Graphemes, LeadingClustersAreTheWholeTextsFirstOnes)
{
    const QString accent = QString::fromUtf8("e\xCC\x81\xCC\x82\xCC\x83 "); // e with three marks
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"
                                             "\xE2\x80\x8D\xF0\x9F\x91\xA7"); // eight units, one cluster
    const QString flags = QString::fromUtf8("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA");
    const QString texts[] = {
        QString(),
        QStringLiteral("abc"),
        QStringLiteral("line\r\nline\r\n").repeated(40),
        accent.repeated(300),
        family.repeated(200),
        flags.repeated(150) + QStringLiteral("x"),
        QString(5000, QLatin1Char('a')) + QString::fromUtf8("\xE4\xB8\x80"), // long, through ICU
        QString(1, QLatin1Char('a')) + QString(3000, QChar(0x0301)) + QStringLiteral("bc"), // one long cluster
    };
    for (const QString &text : texts) {
        const pelquin::Graphemes whole(text);
        for (int count : {0, 1, 2, 7, 40, 81, 500, 1000000}) {
            EXPECT_EQ(pelquin::leadingGraphemes(text, count), whole.mid(0, count))
                << text.left(20).toStdString() << " " << count;
        }
    }
}

TEST(Graphemes, EmptyText)
{
    const pelquin::Graphemes g;
    EXPECT_TRUE(g.isEmpty());
    EXPECT_EQ(g.toUtf16(3), 0);
    EXPECT_EQ(g.fromUtf16(3), 0);
    EXPECT_EQ(pelquin::Graphemes(QString()).boundaries(), QList<int>{0});
}

} // namespace
