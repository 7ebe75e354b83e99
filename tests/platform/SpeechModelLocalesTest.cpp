/*
 * Builds speech model folders in temporary directories and checks how they are listed, named,
 * looked up by locale and judged whole or damaged. The helpers in pelquin::test install a model
 * under a root folder, a test may then remove or shorten some of its files, and the listing
 * functions or a PocketSphinxRecognizerProvider read the result back. Root order matters
 * throughout, since the first root with a whole copy of a locale serves it. The damage tests must
 * install first and break afterwards, because what they check is the difference from a whole
 * model.
 */
#include "platform/SpeechModelLocales.h"

#include "common/UserSpeechModel.h"
#include "platform/PocketSphinxDecoder.h"
#include "platform/PocketSphinxRecognizer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <functional>
#include <utility>

namespace {

// A path ending in a slash becomes a folder, and any other an empty file. A failed ASSERT returns
// from this helper alone: the failure is recorded, but the calling test carries on.
void makeFiles(const QDir &root, const QStringList &paths)
{
    for (const QString &path : paths) {
        if (path.endsWith(u'/')) {
            ASSERT_TRUE(root.mkpath(path));
            continue;
        }
        // Opening a file for writing does not create its parent folders, so "ru-ru/mdef" needs
        // "ru-ru" made first. For a plain "ru.dict" the parent is the root itself, and mkpath
        // succeeds on a folder that is already there.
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
    // Installed out of order on purpose: en-us comes before de-de here, while the expected list
    // has de-DE first.
    for (const char *folder : {"en-us", "de-de", "zh-hant-tw", "fr"})
        ASSERT_FALSE(pelquin::test::installUserSpeechModel(QString::fromLatin1(folder), dir.path()).isEmpty());
    // These folders are empty. The name pt-BR would do as a language and region, yet it must stay
    // out of the list like the malformed ones.
    for (const char *folder : {".cache", "Models", "en_GB", "pt-BR", "x-y", "de-"})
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
    // A null path is a case of its own: QDir takes an empty path as the current directory, whose
    // folders must not turn up as locales.
    EXPECT_TRUE(pelquin::installedSpeechModelLocales(QString()).isEmpty());
}

TEST(SpeechModelLocalesTest, FolderNamesBecomeTagsInTheirUsualCase)
{
    EXPECT_EQ(pelquin::speechLocaleFromFolderName(QStringLiteral("en-us")), QStringLiteral("en-US"));
    // The case of the input does not matter. ZH is lowered to zh, the four-letter hant gets a
    // capital first letter, and the two-letter tw is raised to TW.
    EXPECT_EQ(pelquin::speechLocaleFromFolderName(QStringLiteral("ZH-hant-tw")), QStringLiteral("zh-Hant-TW"));
    EXPECT_EQ(pelquin::speechLocaleFromFolderName(QStringLiteral("es-419")), QStringLiteral("es-419"));
    // A rejected name gives an empty string. The list covers a language part that is too short,
    // too long or made of digits, an empty part between or after hyphens, a space, a path, and a
    // later part of 13 letters.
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
    const QString user = root.filePath(QStringLiteral("user"));
    const QString system = root.filePath(QStringLiteral("system"));
    for (const auto &[folder, models] :
         {std::pair{"ru-ru", user}, std::pair{"en-us", user}, std::pair{"en-us", system}, std::pair{"de-de", system}})
        ASSERT_FALSE(pelquin::test::installUserSpeechModel(QString::fromLatin1(folder), models).isEmpty());
    // The absent root stands in the middle so that skipping it is tested too: de-DE is found only
    // in the root after it.
    const QStringList roots{user, root.filePath(QStringLiteral("absent")), system};
    const QStringList expected{QStringLiteral("de-DE"), QStringLiteral("en-US"), QStringLiteral("ru-RU")};
    EXPECT_EQ(pelquin::installedSpeechModelLocales(roots), expected);

    pelquin::PocketSphinxRecognizerProvider provider(roots);
    EXPECT_EQ(provider.supportedLocales(), expected);
    // The underscore form en_US finds the folder en-us. Both roots hold that model, and the user's
    // is returned because it comes first in the list.
    EXPECT_EQ(provider.modelFolder(QStringLiteral("en_US")), root.filePath(QStringLiteral("user/en-us")));
    EXPECT_EQ(provider.modelFolder(QStringLiteral("de-DE")), root.filePath(QStringLiteral("system/de-de")));
    EXPECT_EQ(provider.modelFolder(QStringLiteral("ru-RU")), root.filePath(QStringLiteral("user/ru-ru")));
    EXPECT_TRUE(provider.modelFolder(QStringLiteral("fr-FR")).isEmpty());
}

// The user's folder lies in the data home.
TEST(SpeechModelLocalesTest, UserFolderIsInTheDataHome)
{
    // The test needs XDG_DATA_HOME in its environment and fails, rather than skips, without it.
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(home.isEmpty());
    EXPECT_EQ(QDir::cleanPath(pelquin::userSpeechModelsDirectory()),
              QDir::cleanPath(home + QStringLiteral("/Pelquin/pocketsphinx")));
    // Being first among the default roots is what lets a user's model win over another copy of the
    // same locale.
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
    // In the first case the other names sort earlier (a.lm.bin before ru-ru.lm.bin), so taking the
    // first match would fail. In the second no name follows the folder: notes has no mdef and is
    // passed over, and so is a-phone.lm.bin, although it sorts before ru.lm.bin. In the third
    // nothing matches, and the paths named after the folder are returned even though no such files
    // exist.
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
        // The folder's own name is part of the input, as the preferred file names are built from
        // it.
        const QDir model(dir.filePath(QStringLiteral("ru-ru")));
        ASSERT_TRUE(model.mkpath(QStringLiteral(".")));
        makeFiles(model, c.files);
        // The files made above are empty, so the choice has to come from names and layout, not
        // from contents.
        const pelquin::PocketSphinxModelFiles files = pelquin::PocketSphinxModelFiles::inFolder(model.path());
        EXPECT_EQ(files.acousticModel, model.filePath(c.acoustic));
        EXPECT_EQ(files.languageModel, model.filePath(c.language));
        EXPECT_EQ(files.dictionary, model.filePath(c.dictionary));
    }
}

// Models a user copied in part, or whose copy broke off: not listed, so
// their language is not offered, and reported with the file at fault. The
// system's English model stands in for them, linked file by file.
TEST(SpeechModelLocalesTest, DamagedModelsAreNotListedAndTellTheFile)
{
    using Problem = pelquin::SpeechModelDamage::Problem;
    // One way to break a model, with the single file and the kind of problem that the listing must
    // then report.
    struct Case
    {
        const char *what;
        // Changes the linked model (its folder given); false on failure.
        std::function<bool(const QDir &)> damage;
        QString file; // relative to the model folder
        Problem problem;
    };
    // The inner lambda keeps only the pointer, which stays valid because the names passed in are
    // string literals. Removing a link leaves the file it points to untouched.
    const auto remove = [](const char *file) {
        return [file](const QDir &model) { return QFile::remove(model.filePath(QString::fromLatin1(file))); };
    };
    // The share is the part of the file that is kept, rounded down to whole bytes: 0.999 of 5000
    // bytes keeps 4995, and 0 leaves an empty file. The size is read through the link, so it is
    // that of the real file.
    const auto cut = [](const char *file, double share) {
        return [file, share](const QDir &model) {
            const QString path = model.filePath(QString::fromLatin1(file));
            return pelquin::test::cutModelFile(path, qint64(QFileInfo(path).size() * share));
        };
    };
    // One file is blamed even when two are gone: the first case removes the language model and the
    // dictionary, and the language model is reported. A missing acoustic folder is a problem of
    // its own, with the folder given as the file, while one file gone from inside it counts as
    // missing. A file with no bytes is empty, not damaged.
    const Case cases[] = {
        {"only the acoustic folder",
         [](const QDir &model) {
             return QFile::remove(model.filePath(QStringLiteral("ru-ru.lm.bin")))
                    && QFile::remove(model.filePath(QStringLiteral("cmudict-ru-ru.dict")));
         },
         "ru-ru.lm.bin", Problem::missing},
        {"no acoustic folder",
         [](const QDir &model) { return QDir(model.filePath(QStringLiteral("ru-ru"))).removeRecursively(); }, "ru-ru",
         Problem::noAcousticModel},
        {"no language model", remove("ru-ru.lm.bin"), "ru-ru.lm.bin", Problem::missing},
        {"no dictionary", remove("cmudict-ru-ru.dict"), "cmudict-ru-ru.dict", Problem::missing},
        {"no means", remove("ru-ru/means"), "ru-ru/means", Problem::missing},
        {"no mixture weights", remove("ru-ru/sendump"), "ru-ru/sendump", Problem::missing},
        {"means cut in half", cut("ru-ru/means", 0.5), "ru-ru/means", Problem::damaged},
        {"means short of its last value", cut("ru-ru/means", 0.999), "ru-ru/means", Problem::damaged},
        {"variances cut", cut("ru-ru/variances", 0.9), "ru-ru/variances", Problem::damaged},
        {"transition matrices cut", cut("ru-ru/transition_matrices", 0.5), "ru-ru/transition_matrices",
         Problem::damaged},
        {"model definition cut", cut("ru-ru/mdef", 0.7), "ru-ru/mdef", Problem::damaged},
        {"mixture weights cut", cut("ru-ru/sendump", 0.8), "ru-ru/sendump", Problem::damaged},
        {"language model cut in its vocabulary", cut("ru-ru.lm.bin", 0.99), "ru-ru.lm.bin", Problem::damaged},
        {"language model cut before its vocabulary", cut("ru-ru.lm.bin", 0.4), "ru-ru.lm.bin", Problem::damaged},
        {"empty dictionary", cut("cmudict-ru-ru.dict", 0), "cmudict-ru-ru.dict", Problem::empty},
        {"empty model definition", cut("ru-ru/mdef", 0), "ru-ru/mdef", Problem::empty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case keeps one case's damage out of the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString user = dir.filePath(QStringLiteral("user"));
        const QString model = pelquin::test::installLinkedSpeechModel(QStringLiteral("ru-ru"), user);
        ASSERT_FALSE(model.isEmpty());
        // A whole model beside the broken one shows that damage to one does not hide its
        // neighbours.
        ASSERT_FALSE(pelquin::test::installLinkedSpeechModel(QStringLiteral("de-de"), user).isEmpty());
        ASSERT_EQ(pelquin::checkSpeechModel(model), std::nullopt) << "whole before the damage";
        ASSERT_TRUE(c.damage(QDir(model)));

        const pelquin::SpeechModelListing listing =
            pelquin::listSpeechModels({user, pelquin::PocketSphinxRecognizerProvider::defaultModelRoot()});
        // de-DE comes from the user's folder and en-US from the default root. The exact comparison
        // also requires that the default root adds no further locale.
        EXPECT_EQ(listing.locales, (QStringList{QStringLiteral("de-DE"), QStringLiteral("en-US")}));
        // This has to stop the test on a mismatch, because first() must not be called on an empty
        // list.
        ASSERT_EQ(listing.damaged.size(), 1);
        const pelquin::SpeechModelDamage &damage = listing.damaged.first();
        EXPECT_EQ(damage.folder, model);
        EXPECT_EQ(damage.modelName(), QStringLiteral("ru-ru"));
        EXPECT_EQ(damage.file, QDir(model).filePath(c.file));
        EXPECT_EQ(int(damage.problem), int(c.problem));
        EXPECT_TRUE(damage.describe().contains(damage.file)) << damage.describe().toStdString();
    }
}

// The log says which model is not used and why, once however often the
// models are listed.
TEST(SpeechModelLocalesTest, DamagedModelIsWrittenToTheLogOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString model = pelquin::test::installLinkedSpeechModel(QStringLiteral("ru-ru"), dir.path());
    ASSERT_FALSE(model.isEmpty());
    ASSERT_TRUE(QFile::remove(QDir(model).filePath(QStringLiteral("ru-ru.lm.bin"))));
    // A message handler is a plain function pointer, so the lambda cannot capture and needs a list
    // with static storage. Such a list outlives the test, hence the clear() for repeated runs in
    // one process.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String("pelquin.voice.models"))
                warnings << message;
        });
    (void)pelquin::installedSpeechModelLocales(dir.path());
    (void)pelquin::installedSpeechModelLocales(dir.path());
    // Restored before the assertions, since a failing ASSERT returns at once and would leave the
    // handler in place for later tests.
    qInstallMessageHandler(previous);
    ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(warnings.first().contains(QDir(model).filePath(QStringLiteral("ru-ru.lm.bin"))))
        << warnings.first().toStdString();
}

// A user's damaged copy of a language the system also has gives way to the
// system's; with no whole copy, the damaged one is loaded, and its load
// tells what is wrong.
TEST(SpeechModelLocalesTest, WholeCopyServesBeforeADamagedOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString user = dir.filePath(QStringLiteral("user"));
    const QString system = dir.filePath(QStringLiteral("system"));
    const QString damagedEnglish = pelquin::test::installLinkedSpeechModel(QStringLiteral("en-us"), user);
    const QString damagedRussian = pelquin::test::installLinkedSpeechModel(QStringLiteral("ru-ru"), user);
    const QString english = pelquin::test::installLinkedSpeechModel(QStringLiteral("en-us"), system);
    ASSERT_FALSE(damagedEnglish.isEmpty() || damagedRussian.isEmpty() || english.isEmpty());
    // Both models are whole until this loop. The acoustic folder bears the model's own name, so
    // the file cut to 1000 bytes is en-us/en-us/means for the first and ru-ru/ru-ru/means for the
    // second.
    for (const QString &model : {damagedEnglish, damagedRussian})
        ASSERT_TRUE(pelquin::test::cutModelFile(
            QDir(model).filePath(QFileInfo(model).fileName() + QStringLiteral("/means")), 1000));

    pelquin::PocketSphinxRecognizerProvider provider({user, system});
    EXPECT_EQ(provider.supportedLocales(), QStringList{QStringLiteral("en-US")});
    EXPECT_EQ(provider.modelFolder(QStringLiteral("en-US")), english);
    // supportedLocales() leaves ru-RU out, yet modelFolder() still gives a path for it. A path
    // returned here therefore does not mean that the model is whole.
    EXPECT_EQ(provider.modelFolder(QStringLiteral("ru-RU")), damagedRussian);
}

// A whole copy of the system's English model (real files, not links) under
// another language's name is listed and loads.
TEST(SpeechModelLocalesTest, WholeCopyIsListedAndLoads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString linked = pelquin::test::installLinkedSpeechModel(QStringLiteral("ru-ru"), dir.path());
    ASSERT_FALSE(linked.isEmpty());
    // Every link replaced by a copy of all of its file.
    QStringList files{QStringLiteral("ru-ru.lm.bin"), QStringLiteral("cmudict-ru-ru.dict")};
    // QDir::System makes the listing include broken links, so one of those fails the test below
    // instead of being left out unnoticed.
    for (const QString &file :
         QDir(QDir(linked).filePath(QStringLiteral("ru-ru"))).entryList(QDir::Files | QDir::System))
        files << QStringLiteral("ru-ru/") + file;
    for (const QString &file : std::as_const(files)) {
        const QString path = QDir(linked).filePath(file);
        // Cutting to the full size loses nothing. The call is used for its other effect, which the
        // next line checks: a real file takes the place of the link.
        ASSERT_TRUE(pelquin::test::cutModelFile(path, QFileInfo(path).size())) << file.toStdString();
        ASSERT_FALSE(QFileInfo(path).isSymLink()) << file.toStdString();
    }
    const pelquin::SpeechModelListing listing = pelquin::listSpeechModels({dir.path()});
    EXPECT_EQ(listing.locales, QStringList{QStringLiteral("ru-RU")});
    EXPECT_TRUE(listing.damaged.isEmpty());
    pelquin::PocketSphinxDecoder decoder;
    // load() returns its error text, so an empty string means success.
    EXPECT_EQ(decoder.load(linked), QString());
}

} // namespace
