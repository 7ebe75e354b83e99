#include "shell/PelquinHomeModel.h"

#include <gtest/gtest.h>

using namespace PelquinHomeModel;

TEST(PelquinHomeModelTest, GreetingAndCurrentText)
{
    EXPECT_EQ(greeting(std::nullopt), QStringLiteral("Говорите уверенно."));
    EXPECT_EQ(greeting(QStringLiteral("Анна")), QStringLiteral("С возвращением, Анна."));
    EXPECT_EQ(greeting(QString()), QStringLiteral("С возвращением, ."));
    EXPECT_EQ(greeting(QStringLiteral(" <b>Ира</b> ")), QStringLiteral("С возвращением,  <b>Ира</b> ."))
        << "the name exactly as stored";

    const QString invitation = QStringLiteral("Здесь начинается ваше следующее выступление.");
    EXPECT_EQ(currentText(QString()), invitation);
    EXPECT_EQ(currentText(QStringLiteral(" \n\t\r\n ")), invitation);
    EXPECT_EQ(currentText(QStringLiteral("\n\nТекст")), QStringLiteral("\n\nТекст")) << "shown untrimmed";
    EXPECT_EQ(currentText(QStringLiteral("слово")), QStringLiteral("слово"));
}
