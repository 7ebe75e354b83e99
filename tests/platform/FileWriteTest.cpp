#include "platform/FileWrite.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A kill during a write leaves the new file beside the settings: the next
// start removes it when it is ours (our name, a plain file) and no living
// writer holds it (a write going on in another instance), and nothing else
// in the folder.
TEST(FileWrite, LeftoversOfAKilledWriteAreRemovedAtTheNextStart)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("preferences.json"));
    writeFile(settings, R"({"notchWidth": 512})");
    const struct
    {
        const char *name;
        bool held;
        bool removed;
    } cases[] = {
        {".preferences.json.Ab12Cd", false, true}, // a killed write
        {".preferences.json.zzzzzz", false, true}, // another
        {".preferences.json.Xy34Zw", true, false}, // a write another instance is doing now
        {".preferences.json.pelquin.workspace.draft.broken-20260101-101010.Qw12Er", false, true}, // a value kept aside
        {".preferences.json.pelquin.workspace.draft.broken-20260101-101010.Qw34Er", true, false},
        {".preferences.json.Ab12C", false, false}, // not the temporary name
        {".preferences.json.Ab12Cd.bak", false, false},
        {".preferences.json.Ab-2Cd", false, false},
        {".preferences.json.other.Ab12Cd", false, false},
        {".activity.json.Ab12Cd", false, false}, // beside another file
        {"preferences.json.broken-20260101-101010", false, false},
        {"notes.txt", false, false},
    };
    std::vector<int> locks;
    for (const auto &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        writeFile(path, QByteArray(1000, 'x'));
        if (c.held) {
            // As a writer holds its new file: its own open of it, locked.
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        }
    }
    // A link with our name is not followed, and what it names stays.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    writeFile(elsewhere, "kept");
    const QString link = dir.filePath(QStringLiteral(".preferences.json.Lnk123"));
    ASSERT_TRUE(QFile::link(elsewhere, link));

    JsonPreferencesStore store(settings);
    EXPECT_EQ(store.integer(QStringLiteral("notchWidth")), 512);
    for (const auto &c : cases)
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QString::fromLatin1(c.name))), !c.removed) << c.name;
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    EXPECT_EQ(store.setAsidePath(), QString());

    // Its writer gone (the lock dies with it), the next start removes it.
    for (const int fd : locks)
        ::close(fd);
    JsonPreferencesStore again(settings);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral(".preferences.json.Xy34Zw"))));
}

// A sweep that finds a write going on leaves it alone, and the write lands.
TEST(FileWrite, AWriteGoingOnIsNotSweptAway)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("preferences.json"));
    std::atomic<bool> stop{false};
    std::atomic<int> swept{0};
    std::thread sweeper([&] {
        while (!stop)
            swept += int(pelquin::removeStaleTemporaries(settings).size());
    });
    for (int i = 0; i < 100; ++i) {
        const QByteArray bytes = QByteArray::number(i) + QByteArray(20000, 'w');
        ASSERT_EQ(pelquin::writeFileReplacing(settings, bytes), std::nullopt) << i;
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_EQ(file.readAll(), bytes);
    }
    stop = true;
    sweeper.join();
    EXPECT_TRUE(
        QDir(dir.path()).entryList({QStringLiteral(".preferences.json.*")}, QDir::Files | QDir::Hidden).isEmpty());
}

// Run by the test below under strace: one write, nothing else.
TEST(FileWrite, WriteOnceForTheTrace)
{
    const QString target = qEnvironmentVariable("PELQUIN_WRITE_ONCE");
    if (target.isEmpty())
        GTEST_SKIP() << "run by ANewFileReachesTheDiskBeforeItsName";
    EXPECT_EQ(pelquin::writeFileReplacing(target, QByteArray(4096, 'p')), std::nullopt);
}

// The file's bytes are forced to the disk before the rename, and the
// folder after it: a power loss never leaves the name on an empty file.
TEST(FileWrite, ANewFileReachesTheDiskBeforeItsName)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("settings/preferences.json"));
    const QString trace = dir.filePath(QStringLiteral("trace.txt"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PELQUIN_WRITE_ONCE"), target);
    // The leak checker of a sanitised build does not run under a tracer.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (sanitizer.isEmpty() ? QString() : sanitizer + QLatin1Char(':')) + QStringLiteral("detect_leaks=0"));
    process.setProcessEnvironment(environment);
    process.start(strace, {QStringLiteral("-f"), QStringLiteral("-e"),
                           QStringLiteral("trace=openat,fsync,fdatasync,rename,renameat,renameat2,close"),
                           QStringLiteral("-o"), trace, QCoreApplication::applicationFilePath(),
                           QStringLiteral("--gtest_filter=FileWrite.WriteOnceForTheTrace")});
    ASSERT_TRUE(process.waitForFinished(60000));
    QFile traceFile(trace);
    if (process.exitCode() != 0 && !traceFile.exists())
        GTEST_SKIP() << "cannot trace here: " << process.readAllStandardError().toStdString();
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString();
    ASSERT_EQ(QFile(target).size(), 4096);
    ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(traceFile.readAll()).split(QLatin1Char('\n'));

    // The calls on the new file and its folder, in order.
    const QString folder = QFileInfo(target).absolutePath();
    const QRegularExpression opened(QStringLiteral("openat\\(AT_FDCWD, \"([^\"]+)\", ([^)]*)\\) = (\\d+)"));
    const QRegularExpression synced(QStringLiteral("f(?:data)?sync\\((\\d+)\\) += 0"));
    const QRegularExpression renamed(QStringLiteral("rename(?:at2?)?\\((?:AT_FDCWD, )?\"([^\"]+)\", (?:AT_FDCWD, )?\"([^\"]+)\""));
    const QRegularExpression closed(QStringLiteral("close\\((\\d+)\\)"));
    QString temporaryFd, folderFd;
    QStringList steps;
    for (const QString &line : lines) {
        if (const auto m = opened.match(line); m.hasMatch()) {
            if (m.captured(1).startsWith(folder + QStringLiteral("/.preferences.json.")))
                temporaryFd = m.captured(3);
            else if (m.captured(1) == folder && m.captured(2).contains(QStringLiteral("O_DIRECTORY")))
                folderFd = m.captured(3);
        } else if (const auto m = synced.match(line); m.hasMatch()) {
            if (m.captured(1) == temporaryFd)
                steps.append(QStringLiteral("sync file"));
            else if (m.captured(1) == folderFd)
                steps.append(QStringLiteral("sync folder"));
        } else if (const auto m = renamed.match(line); m.hasMatch() && m.captured(2) == target) {
            steps.append(QStringLiteral("rename"));
        } else if (const auto m = closed.match(line); m.hasMatch()) {
            // A number closed is free for the next open.
            if (m.captured(1) == temporaryFd)
                temporaryFd.clear();
            if (m.captured(1) == folderFd)
                folderFd.clear();
        }
    }
    EXPECT_EQ(steps, (QStringList{QStringLiteral("sync file"), QStringLiteral("rename"), QStringLiteral("sync folder")}))
        << lines.join(QLatin1Char('\n')).right(4000).toStdString();
}

} // namespace
