// Long paragraphs broken where the editor takes them in: where, and that
// the prompter still reads the same words.

#include "core/LongParagraphs.h"
#include "core/WordSplitting.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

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
