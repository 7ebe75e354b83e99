// A save killed at each of its steps: the program is a child process of
// this test, killed with SIGKILL as it is about to rename one of its files
// into place (every rename of a file of the user's folder, whichever thread
// makes it), and the next start is made here.

#include "common/ServiceHarness.h"
#include "common/TestSupport.h"

#include "core/ScriptDocument.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

const char *const killAtVariable = "PELQUIN_KILL_AT_RENAME";
const char *const folderVariable = "PELQUIN_KILLED_SAVE_FOLDER";

// In the child: the rename that is to be the last one it makes.
void killAtThisRename(const char *to)
{
    static const int killAt = std::getenv(killAtVariable) ? std::atoi(std::getenv(killAtVariable)) : 0;
    static const char *const folder = std::getenv(folderVariable);
    static std::atomic<int> renames{0};
    if (killAt <= 0 || !folder || std::strncmp(to, folder, std::strlen(folder)) != 0)
        return;
    if (++renames == killAt)
        ::kill(::getpid(), SIGKILL);
}

} // namespace

// Every file the program writes is renamed into place through these (our
// own writes, Qt's QSaveFile); this executable's definitions stand before
// the C library's.
extern "C" int rename(const char *from, const char *to)
{
    using Rename = int (*)(const char *, const char *);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    killAtThisRename(to);
    return real(from, to);
}

extern "C" int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    using Rename = int (*)(int, const char *, int, const char *);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat"));
    killAtThisRename(to);
    return real(fromFolder, from, toFolder, to);
}

namespace {

QString configFolder(const QString &folder)
{
    return folder + QStringLiteral("/config");
}
QString settingsIn(const QString &folder)
{
    return configFolder(folder) + QStringLiteral("/preferences.json");
}
QString documentIn(const QString &folder)
{
    return folder + QStringLiteral("/Talk.quorbell");
}

const QStringList olderPages{QStringLiteral("Первая версия")};
const QStringList newerPages{QStringLiteral("Первая версия"), QStringLiteral("и вторая страница")};

// The child: the user types the second page and presses Ctrl+S; the
// program then stores its draft as it does after a save.
TEST(KilledSave, SaveForTheKill)
{
    const QString folder = qEnvironmentVariable(folderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by AnOwnSaveIsNeverTakenForAnotherProgramsChange";
    ServiceHarness h;
    JsonPreferencesStore store(settingsIn(folder));
    auto service = h.serviceOver(store);
    ASSERT_EQ(service->pages(), olderPages);
    service->setPages(newerPages);
    ASSERT_TRUE(service->saveFile());
    ASSERT_TRUE(service->flushDraft());
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files of the folder and their bytes.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, contents(folder + QLatin1Char('/') + name));
    return files;
}

void restore(const QString &folder, const QMap<QString, QByteArray> &files)
{
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder + QLatin1Char('/') + name);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(folder + QLatin1Char('/') + it.key());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
}

// Killed at any moment of a save, the next start knows the program's own
// last save: the next save writes without asking whether another program
// changed the file. A change another program did make is still asked about.
// Nothing a killed write left beside the settings outlives the next start.
TEST(KilledSave, AnOwnSaveIsNeverTakenForAnotherProgramsChange)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    int killedRuns = 0;
    int runsThatLeftAWriteBehind = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE(step);
        ASSERT_LT(step, 40) << "the save never ended";
        // Before: the first version saved, its draft stored.
        {
            QDir(folder).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(configFolder(folder)));
            ServiceHarness h;
            JsonPreferencesStore store(settingsIn(folder));
            auto service = h.serviceOver(store);
            service->setPages(olderPages);
            h.dialogs->saveAnswers.push_back(documentIn(folder));
            ASSERT_TRUE(service->saveFile());
            ASSERT_TRUE(service->flushDraft());
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(killAtVariable), QString::number(step));
        environment.insert(QString::fromLatin1(folderVariable), folder);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=KilledSave.SaveForTheKill")});
        ASSERT_TRUE(child.waitForFinished(pelquin::test::deadlineMs));
        const bool killed = child.exitStatus() == QProcess::CrashExit;
        ASSERT_TRUE(killed || child.exitCode() == 0) << child.readAllStandardOutput().toStdString();
        killedRuns += killed ? 1 : 0;
        const QMap<QString, QByteArray> configAtKill = snapshot(configFolder(folder));
        const QByteArray documentAtKill = contents(documentIn(folder));

        for (const bool changedByAnother : {false, true}) {
            SCOPED_TRACE(changedByAnother);
            restore(configFolder(folder), configAtKill);
            ASSERT_EQ(ScriptDocument::writeEncoded(documentIn(folder), documentAtKill), std::nullopt);
            if (changedByAnother) {
                ASSERT_EQ(ScriptDocument::write(documentIn(folder), {QStringLiteral("Чужой текст")}), std::nullopt);
            }

            ServiceHarness h;
            JsonPreferencesStore store(settingsIn(folder));
            // What the kill left beside the settings is gone.
            const QStringList leftovers =
                QDir(configFolder(folder)).entryList({QStringLiteral(".*.??????")}, QDir::Files | QDir::Hidden);
            auto service = h.serviceOver(store);
            const QStringList leftoversAfterStart =
                QDir(configFolder(folder)).entryList({QStringLiteral(".*.??????")}, QDir::Files | QDir::Hidden);
            EXPECT_TRUE(leftoversAfterStart.isEmpty()) << leftoversAfterStart.join(QLatin1Char(' ')).toStdString();
            if (!leftovers.isEmpty() && !changedByAnother)
                ++runsThatLeftAWriteBehind;

            ASSERT_EQ(service->currentFileURL(), QUrl::fromLocalFile(documentIn(folder)));
            // The pages of one of the two versions; either may be the one on disk.
            EXPECT_TRUE(service->pages() == olderPages || service->pages() == newerPages)
                << service->pages().join(QLatin1Char('|')).toStdString();
            const QStringList typed = service->pages() + QStringList{QStringLiteral("ещё")};
            service->setPages(typed);
            EXPECT_EQ(service->saveFile(), !changedByAnother);
            EXPECT_EQ(h.dialogs->changedFileQuestions, changedByAnother ? 1 : 0);
            EXPECT_EQ(ScriptDocument::read(documentIn(folder)).pages,
                      changedByAnother ? QStringList{QStringLiteral("Чужой текст")} : typed);
        }
        if (!killed)
            break;
    }
    // The save has several steps, each killed once.
    EXPECT_GE(killedRuns, 3);
    EXPECT_GE(runsThatLeftAWriteBehind, 1);
}

} // namespace
