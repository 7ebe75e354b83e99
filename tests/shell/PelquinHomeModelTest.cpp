#include "shell/PelquinHomeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace PelquinHomeModel;

TEST(PelquinHomeModelTest, PracticeTimeInHoursAndMinutes)
{
    struct Case
    {
        double seconds;
        const char *text;
    };
    const Case cases[] = {
        {0, "0 мин"},           {59.99, "0 мин"},       {60, "1 мин"},
        {3599, "59 мин"},       {3599.999, "59 мин"},   {3600, "1 ч 0 мин"},
        {3725, "1 ч 2 мин"},    {7200, "2 ч 0 мин"},    {7260, "2 ч 1 мин"},
        {-5, "0 мин"},          {std::nan(""), "0 мин"}, {std::numeric_limits<double>::infinity(), "0 мин"},
        {1e300, "2562047788015215 ч 30 мин"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(practiceTime(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(PelquinHomeModelTest, TilesGreetingWordsAndCurrentText)
{
    const QList<Tile> none = tiles(0, 0, 0);
    ASSERT_EQ(none.size(), 3);
    EXPECT_EQ(none.at(0), (Tile{QStringLiteral("0"), QStringLiteral("выступлений")}));
    EXPECT_EQ(none.at(1), (Tile{QStringLiteral("0 мин"), QStringLiteral("время практики")}));
    EXPECT_EQ(none.at(2), (Tile{QStringLiteral("0"), QStringLiteral("слов в показе")}));
    const QList<Tile> some = tiles(12, 3725.9, 1234567);
    EXPECT_EQ(some.at(0).value, QStringLiteral("12"));
    EXPECT_EQ(some.at(1).value, QStringLiteral("1 ч 2 мин"));
    EXPECT_EQ(some.at(2).value, QStringLiteral("1234567")) << "no group separators";

    EXPECT_EQ(greeting(std::nullopt), QStringLiteral("Говорите уверенно."));
    EXPECT_EQ(greeting(QStringLiteral("Анна")), QStringLiteral("С возвращением, Анна."));
    EXPECT_EQ(greeting(QStringLiteral(" <b>Ира</b> ")), QStringLiteral("С возвращением,  <b>Ира</b> ."))
        << "the name exactly as stored";

    for (qint64 words : {0, 1, 2, 5, 21, 1000})
        EXPECT_EQ(wordCount(words), QString::number(words) + QStringLiteral(" слов"));

    const QString invitation = QStringLiteral("Здесь начинается ваше следующее выступление.");
    EXPECT_EQ(currentText(QString()), invitation);
    EXPECT_EQ(currentText(QStringLiteral(" \n\t\n ")), invitation);
    EXPECT_EQ(currentText(QStringLiteral("\n\nТекст")), QStringLiteral("\n\nТекст")) << "shown untrimmed";
}

TEST(PelquinHomeModelTest, RecentKeepsTheThreeNewestInOrder)
{
    auto runs = [](int count) {
        QList<PelquinSession> list;
        for (int i = 0; i < count; ++i) {
            PelquinSession session;
            session.id = QUuid::createUuid();
            session.title = QStringLiteral("Выступление %1").arg(i);
            list << session;
        }
        return list;
    };
    for (int count : {0, 1, 3, 4, 12}) {
        const QList<PelquinSession> visible = runs(count);
        const QList<PelquinSession> listed = recent(visible);
        ASSERT_EQ(listed.size(), std::min(count, recentLimit)) << count;
        for (int i = 0; i < listed.size(); ++i)
            EXPECT_EQ(listed.at(i).id, visible.at(i).id);
    }
}
