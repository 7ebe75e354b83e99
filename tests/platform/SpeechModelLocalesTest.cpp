#include "platform/SpeechModelLocales.h"

#include "platform/PocketSphinxDecoder.h"
#include "platform/PocketSphinxRecognizer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

void makeFiles(const QDir &root, const QStringList &paths)
{
    for (const QString &path : paths) {
        if (path.endsWith(u'/')) {
            ASSERT_TRUE(root.mkpath(path));
            continue;
        }
        ASSERT_TRUE(root.mkpath(QFileInfo(root.filePath(path)).path()));
        QFile file(root.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
}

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

// The user's folder and the system's: each locale once, and a locale in
// both is served from the folder named first.
TEST(SpeechModelLocalesTest, SeveralFoldersListEachLocaleOnceAndTheFirstServes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    makeFiles(root, {QStringLiteral("user/ru-ru/"), QStringLiteral("user/en-us/"), QStringLiteral("system/en-us/"),
                     QStringLiteral("system/de-de/")});
    const QStringList roots{root.filePath(QStringLiteral("user")), root.filePath(QStringLiteral("absent")),
                            root.filePath(QStringLiteral("system"))};
    const QStringList expected{QStringLiteral("de-DE"), QStringLiteral("en-US"), QStringLiteral("ru-RU")};
    EXPECT_EQ(pelquin::installedSpeechModelLocales(roots), expected);

    pelquin::PocketSphinxRecognizerProvider provider(roots);
    EXPECT_EQ(provider.supportedLocales(), expected);
    EXPECT_EQ(provider.modelFolder(QStringLiteral("en_US")), root.filePath(QStringLiteral("user/en-us")));
    EXPECT_EQ(provider.modelFolder(QStringLiteral("de-DE")), root.filePath(QStringLiteral("system/de-de")));
    EXPECT_EQ(provider.modelFolder(QStringLiteral("ru-RU")), root.filePath(QStringLiteral("user/ru-ru")));
    EXPECT_TRUE(provider.modelFolder(QStringLiteral("fr-FR")).isEmpty());
}

// The user's folder lies in the data home.
TEST(SpeechModelLocalesTest, UserFolderIsInTheDataHome)
{
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(home.isEmpty());
    EXPECT_EQ(QDir::cleanPath(pelquin::userSpeechModelsDirectory()),
              QDir::cleanPath(home + QStringLiteral("/Pelquin/pocketsphinx")));
    EXPECT_EQ(pelquin::PocketSphinxRecognizerProvider::defaultModelRoots().first(),
              pelquin::userSpeechModelsDirectory());
}

// A model keeps the names it came with; the names after the folder come first.
TEST(SpeechModelLocalesTest, ModelFilesAreFoundByTheirKind)
{
    struct Case
    {
        const char *what;
        QStringList files;
        QString acoustic, language, dictionary; // relative to the model folder
    };
    const Case cases[] = {
        {"named after the folder",
         {"ru-ru/mdef", "ru-ru.lm.bin", "cmudict-ru-ru.dict", "other/mdef", "a.lm.bin", "a.dict"},
         "ru-ru", "ru-ru.lm.bin", "cmudict-ru-ru.dict"},
        {"the names it came with",
         {"notes/", "zero_ru/mdef", "a-phone.lm.bin", "ru.lm.bin", "ru.dict"},
         "zero_ru", "ru.lm.bin", "ru.dict"},
        {"nothing there", {"notes/"}, "ru-ru", "ru-ru.lm.bin", "cmudict-ru-ru.dict"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir model(dir.filePath(QStringLiteral("ru-ru")));
        ASSERT_TRUE(model.mkpath(QStringLiteral(".")));
        makeFiles(model, c.files);
        const pelquin::PocketSphinxModelFiles files = pelquin::PocketSphinxModelFiles::inFolder(model.path());
        EXPECT_EQ(files.acousticModel, model.filePath(c.acoustic));
        EXPECT_EQ(files.languageModel, model.filePath(c.language));
        EXPECT_EQ(files.dictionary, model.filePath(c.dictionary));
    }
}

} // namespace
