/*
 * Checks the home card's two texts as plain functions of their input: the greeting from an
 * optional name, the card's text from a page.
 */
#include "shell/PelquinHomeModel.h"

#include <gtest/gtest.h>

using namespace PelquinHomeModel;

TEST(PelquinHomeModelTest, GreetingAndCurrentText)
{
    EXPECT_EQ(greeting(std::nullopt), QStringLiteral("Говорите уверенно."));
    EXPECT_EQ(greeting(QStringLiteral("Анна")), QStringLiteral("С возвращением, Анна."));
    // An empty name still counts as a name; only nullopt selects the greeting without one.
    EXPECT_EQ(greeting(QString()), QStringLiteral("С возвращением, ."));
    EXPECT_EQ(greeting(QStringLiteral(" <b>Ира</b> ")), QStringLiteral("С возвращением,  <b>Ира</b> ."))
        << "the name exactly as stored";

    const QString invitation = QStringLiteral("Здесь начинается ваше следующее выступление.");
    EXPECT_EQ(currentText(QString()), invitation);
    EXPECT_EQ(currentText(QStringLiteral(" \n\t\r\n ")), invitation);
    EXPECT_EQ(currentText(QStringLiteral("\n\nТекст")), QStringLiteral("\n\nТекст")) << "shown untrimmed";
    EXPECT_EQ(currentText(QStringLiteral("слово")), QStringLiteral("слово"));
    // Of a long page only the start the card can show: four lines, each cut.
    const QString longLine(9000, u'w');
    EXPECT_EQ(currentText(QStringLiteral("a\nb\n") + longLine + u'\n' + longLine + QStringLiteral("\nc")),
              QStringLiteral("a\nb\n") + longLine.left(4000) + u'\n' + longLine.left(4000));
    // 18000 characters without a line break are a single line, so one cut at 4000 is all that
    // remains.
    EXPECT_EQ(currentText(longLine + longLine), longLine.left(4000));
}
