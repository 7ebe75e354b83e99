#include "platform/SpeechModelLocales.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(SpeechModelLocalesTest, ListsModelFoldersAsSortedLocales)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir root(dir.path());
    for (const char *folder : {"en-us", "de-de", "zh-hant-tw", "fr", ".cache", "Models", "en_GB", "pt-BR", "x-y", "de-"})
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
    QFile file(root.filePath(QStringLiteral("es-es")));  // a file, not a model folder
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));

    EXPECT_EQ(pelquin::installedSpeechModelLocales(dir.path()),
              (QStringList{QStringLiteral("de-DE"), QStringLiteral("en-US"), QStringLiteral("fr"),
                           QStringLiteral("zh-Hant-TW")}));
}

TEST(SpeechModelLocalesTest, MissingFolderGivesNoLocales)
{
    QTemporaryDir dir;
    EXPECT_TRUE(pelquin::installedSpeechModelLocales(dir.filePath(QStringLiteral("absent"))).isEmpty());
    EXPECT_TRUE(pelquin::installedSpeechModelLocales(QString()).isEmpty());
}

TEST(SpeechModelLocalesTest, FolderNamesBecomeTagsInTheirUsualCase)
{
    EXPECT_EQ(pelquin::speechLocaleFromFolderName(QStringLiteral("en-us")), QStringLiteral("en-US"));
    EXPECT_EQ(pelquin::speechLocaleFromFolderName(QStringLiteral("ZH-hant-tw")), QStringLiteral("zh-Hant-TW"));
    EXPECT_EQ(pelquin::speechLocaleFromFolderName(QStringLiteral("es-419")), QStringLiteral("es-419"));
    for (const char *bad : {"", "e", "english", "en--us", "en-", "en us", "../en", "en-toolongsubtag", "12"})
        EXPECT_TRUE(pelquin::speechLocaleFromFolderName(QString::fromLatin1(bad)).isEmpty()) << bad;
}

} // namespace
