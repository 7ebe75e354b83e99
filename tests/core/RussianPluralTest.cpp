/*
 * Checks that a count comes out with grouped digits and the Russian noun form that agrees with it,
 * up to both ends of qint64.
 */
#include "core/RussianPlural.h"

#include <gtest/gtest.h>

#include <limits>

TEST(RussianPlural, EachCountTakesTheFormThatAgreesWithIt)
{
    // The last two digits outrank the last one: 21 and 101 take the singular, but 11 and 111 take
    // the same form as 5.
    const struct
    {
        qint64 count;
        const char *words;
        const char *runs;
    } cases[] = {
        {0, "0 слов", "0 выступлений"},
        {1, "1 слово", "1 выступление"},
        {2, "2 слова", "2 выступления"},
        {5, "5 слов", "5 выступлений"},
        {11, "11 слов", "11 выступлений"},
        {12, "12 слов", "12 выступлений"},
        {14, "14 слов", "14 выступлений"},
        {21, "21 слово", "21 выступление"},
        {22, "22 слова", "22 выступления"},
        {25, "25 слов", "25 выступлений"},
        {101, "101 слово", "101 выступление"},
        {111, "111 слов", "111 выступлений"},
        {112, "112 слов", "112 выступлений"},
        {1004, "1\u00A0004 слова", "1\u00A0004 выступления"},
        {-21, "-21 слово", "-21 выступление"},
        // Digits in groups of three, with no-break spaces, as the editor's header writes them.
        {1651733, "1\u00A0651\u00A0733 слова", "1\u00A0651\u00A0733 выступления"},
    };
    for (const auto &c : cases) {
        // The forms are passed in the order for 1, 2 and 5; all three differ, so a swapped pair
        // fails some row.
        EXPECT_EQ(
            RussianPlural::count(c.count, QStringLiteral("слово"), QStringLiteral("слова"), QStringLiteral("слов")),
            QString::fromUtf8(c.words));
        EXPECT_EQ(RussianPlural::count(c.count, QStringLiteral("выступление"), QStringLiteral("выступления"),
                                       QStringLiteral("выступлений")),
                  QString::fromUtf8(c.runs));
    }
    // The extremes of the type end in 7 and 8.
    EXPECT_EQ(RussianPlural::form(std::numeric_limits<qint64>::max()), RussianPlural::Form::many);
    // The minimum has no positive counterpart in qint64, so negating it there to drop the sign
    // would overflow.
    EXPECT_EQ(RussianPlural::form(std::numeric_limits<qint64>::min()), RussianPlural::Form::many);
}
