// Long paragraphs broken where the editor takes them in: where, and that
// the prompter still reads the same words.

#include "core/Graphemes.h"
#include "core/LongParagraphs.h"
#include "core/ScriptWordCount.h"
#include "core/WordSplitting.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <unicode/uchar.h>

#include <functional>

namespace {

// Lengths of the paragraphs as the editor cuts them.
QList<qsizetype> paragraphLengths(const QString &text)
{
    QList<qsizetype> lengths;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n|\u2029"))))
        lengths << line.size();
    return lengths;
}

const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one cluster of 8 units
const QString flag = QStringLiteral("\U0001F1F7\U0001F1FA"); // RU: two regional indicators

// The clusters of a text but its blanks and line ends: the same list before
// and after breaking means no cluster was cut.
QStringList clustersButBlanks(const QString &text)
{
    const pelquin::Graphemes g(text);
    QStringList clusters;
    for (int i = 0; i < g.count(); ++i) {
        if (!u_isUWhiteSpace(UChar32(g.firstCodePoint(i))))
            clusters << g.at(i).toString();
    }
    return clusters;
}

// Where each line of the broken text starts in the text before it.
QList<qsizetype> lineStartsInOriginal(const QString &original, const QString &broken)
{
    QList<qsizetype> starts;
    qsizetype at = 0;
    for (const QString &line : broken.split(u'\n')) {
        starts << at;
        at += line.size();
        // A line break in place of a blank takes its place.
        if (at < original.size() && original.at(at).isSpace() && original.at(at) != u'\n')
            ++at;
    }
    return starts;
}

} // namespace

TEST(LongParagraphs, BreaksWhereTheTableSays)
{
    struct Case
    {
        const char *name;
        QString text;
        QString broken;
        int breaks;
        // Only blanks became line breaks: the words are the same.
        bool sameWords;
    };
    const Case cases[] = {
        {"just at the bound", QStringLiteral("abcd efgh ijkl mnopq"), QStringLiteral("abcd efgh ijkl mnopq"), 0, true},
        {"one over the bound", QStringLiteral("abcd efgh ijkl mnopqr"), QStringLiteral("abcd efgh ijkl\nmnopqr"), 1,
         true},
        // The sentence end wins over a later blank; the rest at its last blank.
        {"sentence end first, Cyrillic", QStringLiteral("Раз два три. Четыре пять шесть семь"),
         QStringLiteral("Раз два три.\nЧетыре пять шесть\nсемь"), 2, true},
        {"sentence end behind a closing quote", QStringLiteral("Он сказал «да.» Потом ушёл домой"),
         QStringLiteral("Он сказал «да.»\nПотом ушёл домой"), 1, true},
        // Every blank of the window lies inside the cue: an earlier one, then
        // the one after the cue.
        {"never inside a cue", QStringLiteral("aa [bb cc dd ee ff gg] hh"),
         QStringLiteral("aa\n[bb cc dd ee ff gg]\nhh"), 2, true},
        // The blank before a combining mark is part of its character.
        {"never before a combining mark", QStringLiteral("aaaa bbbbbbbbbbbbbb \u0301cccc"),
         QStringLiteral("aaaa\nbbbbbbbbbbbbbb \u0301cccc"), 1, true},
        // No blank at all: line breaks between whole emoji, never inside one.
        {"emoji without blanks", family.repeated(5), family.repeated(2) + u'\n' + family.repeated(2) + u'\n' + family,
         2, false},
        {"no-break spaces hold", QStringLiteral("aaaa bbbb\u00A0cccc\u00A0dddd\u00A0eeee"),
         QStringLiteral("aaaa\nbbbb\u00A0cccc\u00A0dddd\u00A0eeee"), 1, true},
        // CR LF and CR end paragraphs; each paragraph is measured alone.
        {"CR LF", QStringLiteral("Раз два три. Четыре пять шесть семь\r\nкоротко\rтоже\r\n"),
         QStringLiteral("Раз два три.\nЧетыре пять шесть\nсемь\r\nкоротко\rтоже\r\n"), 2, true},
        // A line longer than the bound of short paragraphs (CR, U+2029).
        {"short paragraphs within one line", QStringLiteral("one two three four\rfive six\u2029seven eight\n"),
         QStringLiteral("one two three four\rfive six\u2029seven eight\n"), 0, true},
        {"short lines", QStringLiteral("one two three four\nfive six seven eight\n"),
         QStringLiteral("one two three four\nfive six seven eight\n"), 0, true},
    };
    constexpr qsizetype max = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LongParagraphs::hasLongParagraph(c.text, max), c.breaks > 0);
        const LongParagraphs::Result result = LongParagraphs::split(c.text, max);
        EXPECT_EQ(result.text, c.broken);
        EXPECT_EQ(result.breaks, c.breaks);
        for (qsizetype length : paragraphLengths(result.text))
            EXPECT_LE(length, max);
        if (c.sameWords) {
            EXPECT_EQ(result.text.size(), c.text.size());
            EXPECT_EQ(splitTextIntoWords(result.text), splitTextIntoWords(c.text));
        } else {
            EXPECT_EQ(QString(result.text).remove(u'\n'), QString(c.text).remove(u'\n'));
        }
    }
}

TEST(LongParagraphs, AnInsertionIsBrokenOnlyWithinItself)
{
    // Twenty characters without a blank before the insertion, which starts
    // with one: the break is the insertion's first blank.
    const QString before = QStringLiteral("x").repeated(20);
    const QString inserted = QStringLiteral(" yy zz");
    const QString after = QStringLiteral(" tail");
    const LongParagraphs::Result result =
        LongParagraphs::splitWithin(before + inserted + after, before.size(), before.size() + inserted.size(), 20);
    EXPECT_EQ(result.text, QStringLiteral("\nyy zz"));
    EXPECT_EQ(result.breaks, 1);
    // Short enough with what is around it: taken as it is.
    EXPECT_EQ(LongParagraphs::splitWithin(QStringLiteral("ab cd ef"), 3, 5, 20).text, QStringLiteral("cd"));
}

TEST(LongParagraphs, ABookAsOneParagraphKeepsItsWords)
{
    QString book;
    const QStringList sentences{QStringLiteral("Мы вышли рано утром, пока город спал. "),
                                QStringLiteral("Дорога шла вдоль реки [пауза] и терялась в тумане! "),
                                QStringLiteral("Кто знал, что будет дальше? "),
                                QStringLiteral("The road went on and on, 👍🏽 past fields… ")};
    for (int i = 0; book.size() < 400'000; ++i)
        book += sentences.at(i % sentences.size());
    const LongParagraphs::Result result = LongParagraphs::split(book);
    EXPECT_GT(result.breaks, 0);
    EXPECT_FALSE(LongParagraphs::hasLongParagraph(result.text));
    EXPECT_EQ(result.text.size(), book.size());
    EXPECT_EQ(splitTextIntoWords(result.text), splitTextIntoWords(book));
    // Every part but the last ends a sentence.
    const QStringList parts = result.text.split(u'\n');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        EXPECT_TRUE(QStringLiteral(".!?…").contains(parts.at(i).back())) << parts.at(i).right(20).toStdString();
}

// The ways in that a hand-made rule got wrong: each is broken where
// Unicode's rules allow, with no cluster cut, and where they give a place
// the words stay the words.
TEST(LongParagraphs, BreaksOnlyWhereUnicodeAllows)
{
    QString noBreakSpaces; // every blank a no-break space, sentences throughout
    for (int i = 0; noBreakSpaces.size() < 35'000; ++i)
        noBreakSpaces += QStringLiteral("Здесь\u00A0было\u00A0тихо,\u00A0и\u00A0мы\u00A0шли\u00A0дальше.\u00A0");
    QString chinese, chineseNoStops;
    for (int i = 0; chinese.size() < 35'000; ++i) {
        chinese += i % 24 == 23 ? QChar(0x3002) : QChar(0x4E00 + (i * 37) % 5000);
        chineseNoStops += QChar(0x4E00 + (i * 37) % 5000);
    }
    QString thai; // Thai without a blank: words found by the dictionary
    const QStringList thaiWords{QStringLiteral("ภาษา"), QStringLiteral("ไทย"), QStringLiteral("เป็น"),
                                QStringLiteral("ภาษา"), QStringLiteral("ที่"), QStringLiteral("มี"),
                                QStringLiteral("ระดับ"), QStringLiteral("เสียง")};
    for (int i = 0; thai.size() < 35'000; ++i)
        thai += thaiWords.at(i % thaiWords.size());

    struct Case
    {
        const char *name;
        QString text;
        int breaks;       // -1: at least one per part's length
        bool sameWords;   // the display words stay the same
        std::function<bool(const QString &line)> lineEnd; // what every line but the last ends with
    };
    const auto endsWith = [](const QString &end) {
        return [end](const QString &line) { return line.endsWith(end); };
    };
    const Case cases[] = {
        // A flag is two regional indicators: one or two letters before a
        // run of them must not shift the pairs.
        {"flags after one letter", u'x' + flag.repeated(50'000), -1, false, {}},
        {"flags after two letters", QStringLiteral("xy") + flag.repeated(50'000), -1, false, {}},
        {"no-break spaces, at sentence ends", noBreakSpaces, -1, true,
         [](const QString &line) { return line.endsWith(u'.') || line.endsWith(QStringLiteral(".\u00A0")); }},
        {"Chinese at its full stops", chinese, -1, true, endsWith(QStringLiteral("\u3002"))},
        {"Chinese without stops, between ideographs", chineseNoStops, -1, true, {}},
        {"Thai without blanks", thai, -1, false, {}},
        // No place at all: the one case of a break between two letters.
        {"no place: thirty thousand letters", QString(30'000, u'a'), 2, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LongParagraphs::needsSplit(c.text));
        const LongParagraphs::Result result = LongParagraphs::split(c.text);
        if (c.breaks >= 0) {
            EXPECT_EQ(result.breaks, c.breaks);
        } else {
            EXPECT_GE(result.breaks, int(c.text.size() / LongParagraphs::maxLength));
        }
        EXPECT_EQ(result.cuts, 0);
        EXPECT_FALSE(LongParagraphs::hasLongParagraph(result.text));
        EXPECT_EQ(clustersButBlanks(result.text), clustersButBlanks(c.text));
        // Where the rules gave a place, the counts count the same words.
        if (c.breaks < 0) {
            EXPECT_EQ(textWordCount(result.text), textWordCount(c.text));
        }
        if (c.sameWords) {
            EXPECT_EQ(splitTextIntoWords(result.text), splitTextIntoWords(c.text));
        }
        const QStringList lines = result.text.split(u'\n');
        if (c.lineEnd) {
            for (qsizetype i = 0; i + 1 < lines.size(); ++i)
                EXPECT_TRUE(c.lineEnd(lines.at(i))) << lines.at(i).right(12).toStdString();
        }
    }

    // Thai is broken between its words (by ICU's dictionary), never inside one.
    const LongParagraphs::Result thaiBroken = LongParagraphs::split(thai);
    const QList<int> wordStarts = scriptWordStarts(thai);
    for (qsizetype start : lineStartsInOriginal(thai, thaiBroken.text))
        EXPECT_TRUE(wordStarts.contains(int(start))) << start;
    // Thirty thousand letters: three parts of ten thousand.
    const QStringList parts = LongParagraphs::split(QString(30'000, u'a')).text.split(u'\n');
    EXPECT_EQ(parts, QStringList(3, QString(10'000, u'a')));
}

// A letter under two million combining marks is cut as the stream-safe
// format cuts a run of marks: each cluster then holds at most a base and
// thirty marks, and the paragraph is broken between them. Nothing is lost.
TEST(LongParagraphs, AHeapOfMarksIsCutIntoShortClusters)
{
    const QString heap = u'a' + QString(2'000'000, QChar(0x0301));
    ASSERT_TRUE(LongParagraphs::hasLongCluster(heap));
    ASSERT_FALSE(LongParagraphs::hasLongParagraph(heap, 3'000'000));
    const LongParagraphs::Result result = LongParagraphs::split(heap);
    EXPECT_EQ(result.cuts, (2'000'000 - 30 + 29) / 30);
    EXPECT_GT(result.breaks, 0);
    EXPECT_FALSE(LongParagraphs::hasLongParagraph(result.text));
    EXPECT_FALSE(LongParagraphs::hasLongCluster(result.text));
    const pelquin::Graphemes clusters(result.text);
    int longest = 0;
    for (int i = 0; i < clusters.count(); ++i)
        longest = std::max(longest, int(clusters.at(i).toUcs4().size()));
    EXPECT_EQ(longest, LongParagraphs::maxClusterCodePoints);
    EXPECT_EQ(QString(result.text).remove(u'\n').remove(QChar(LongParagraphs::clusterCut)), heap);
    EXPECT_TRUE(result.text.startsWith(u'a' + QString(30, QChar(0x0301)) + QChar(LongParagraphs::clusterCut)));

    // Short clusters are left alone, and a cut goes only into an insertion.
    const QString accents = QStringLiteral("e\u0301\u0302\u0303 ").repeated(20);
    EXPECT_FALSE(LongParagraphs::hasLongCluster(accents));
    EXPECT_EQ(LongParagraphs::split(accents).text, accents);
    const QString before = u'a' + QString(20, QChar(0x0301));
    const QString inserted(20, QChar(0x0301));
    const LongParagraphs::Result within =
        LongParagraphs::splitWithin(before + inserted, before.size(), before.size() + inserted.size());
    EXPECT_EQ(within.cuts, 1);
    EXPECT_EQ(within.text, QString(10, QChar(0x0301)) + QChar(LongParagraphs::clusterCut) + QString(10, QChar(0x0301)));
}
