#include "core/ScriptLimits.h"

#include <gtest/gtest.h>

namespace {

using namespace ScriptLimits;

TEST(ScriptLimits, NumbersAreGroupedInThrees)
{
    const std::pair<qint64, const char16_t *> cases[] = {
        {0, u"0"}, {999, u"999"}, {1000, u"1\u00A0000"}, {1000001, u"1\u00A0000\u00A0001"}, {-12345, u"-12\u00A0345"},
    };
    for (const auto &[number, text] : cases)
        EXPECT_EQ(groupedNumber(number), QString::fromUtf16(text)) << number;
}

TEST(ScriptLimits, TextsUpToTheLimitPassAndLongerOnesAreToldTheLimit)
{
    EXPECT_EQ(checkCharacters(0), std::nullopt);
    EXPECT_EQ(checkCharacters(maxCharacters), std::nullopt);
    const std::optional<QString> over = checkCharacters(maxCharacters + 1);
    ASSERT_TRUE(over.has_value());
    // How long the text is, and the limit (in the genitive: "не длиннее … знаков").
    EXPECT_TRUE(over->contains(groupedNumber(maxCharacters + 1) + QStringLiteral(" знак."))) << over->toStdString();
    EXPECT_TRUE(over->contains(QStringLiteral("не длиннее ") + groupedNumber(maxCharacters) + QStringLiteral(" знаков")))
        << over->toStdString();
}

TEST(ScriptLimits, PagesAreCountedAndTheirCharactersTogether)
{
    struct Case
    {
        const char *name;
        QStringList pages;
        QString said; // empty: accepted
    };
    const QString half(maxCharacters / 2, QLatin1Char('a'));
    const Case cases[] = {
        {"one empty page", {QString()}, {}},
        {"a thousand pages", QStringList(maxPages, QStringLiteral("x")), {}},
        {"a thousand and one pages", QStringList(maxPages + 1, QString()), QStringLiteral("1\u00A0001 страница")},
        {"two thousand pages", QStringList(2 * maxPages, QString()), QStringLiteral("2\u00A0000 страниц")},
        {"two halves", {half, half}, {}},
        {"two halves and a letter", {half, half, QStringLiteral("b")},
         groupedNumber(maxCharacters + 1) + QStringLiteral(" знак.")},
    };
    for (const Case &c : cases) {
        const std::optional<QString> refusal = checkPages(c.pages);
        if (c.said.isEmpty()) {
            EXPECT_EQ(refusal, std::nullopt) << c.name;
            continue;
        }
        ASSERT_TRUE(refusal.has_value()) << c.name;
        EXPECT_TRUE(refusal->contains(c.said)) << c.name << ": " << refusal->toStdString();
    }
    EXPECT_TRUE(checkPages(QStringList(maxPages + 1, QString()))->contains(QStringLiteral("из 1\u00A0000 страниц")));
}

// The line breaks and dotted circles put into a long text as it enters the
// editor do not count: a script at the limit stays one the program takes
// once broken, and stored and read again. Only the code units held in all
// are bounded further.
TEST(ScriptLimits, LineEndsAndDottedCirclesDoNotCount)
{
    const QString full(maxCharacters, QLatin1Char('x'));
    const QString broken = full + QString(2'000, u'\n') + QString(1'000, QChar(0x25CC)) + QStringLiteral("\r\n\u2029");
    EXPECT_EQ(countedCharacters(broken), maxCharacters);
    EXPECT_EQ(checkPages({broken}), std::nullopt);
    EXPECT_EQ(checkSize(1, broken.size(), maxCharacters), std::nullopt);
    // A letter more counts, and says how many there are.
    const std::optional<QString> over = checkPages({broken + u'y'});
    ASSERT_TRUE(over.has_value());
    EXPECT_TRUE(over->contains(groupedNumber(maxCharacters + 1) + QStringLiteral(" знак."))) << over->toStdString();
    // Nothing but line ends past what any broken script holds.
    EXPECT_NE(checkPages({QString(maxUnits + 1, u'\n')}), std::nullopt);
    EXPECT_EQ(checkPages({QString(maxUnits, u'\n')}), std::nullopt);

    // Typing: at the limit of counted characters a letter more is refused,
    // however many line ends the page holds.
    EXPECT_EQ(checkGrowth({QStringLiteral("abc")}, 10), std::nullopt);
    EXPECT_EQ(checkGrowth({broken}, 0), std::nullopt);
    EXPECT_NE(checkGrowth({broken}, 1), std::nullopt);
    EXPECT_EQ(checkGrowth({QString(maxCharacters - 5, QLatin1Char('x')) + QString(100, u'\n')}, 5), std::nullopt);
    EXPECT_NE(checkGrowth({QString(maxCharacters - 5, QLatin1Char('x')) + QString(100, u'\n')}, 6), std::nullopt);
}

} // namespace
