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

#include <sys/time.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Sets the file's change time back by the given seconds (the link itself for a link).
void age(const QString &path, int seconds)
{
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

// A kill during a write leaves the new file beside the settings: the next
// start removes it when it is ours (our name, a plain file, not touched for
// a while), and nothing else in the folder.
TEST(FileWrite, LeftoversOfAKilledWriteAreRemovedAtTheNextStart)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("preferences.json"));
    writeFile(settings, R"({"notchWidth": 512})");
    const struct
    {
        const char *name;
        int ageSeconds;
        bool removed;
    } cases[] = {
        {".preferences.json.Ab12Cd", 3600, true},    // a killed write
        {".preferences.json.zzzzzz", 86400, true},   // another, older
        {".preferences.json.Xy34Zw", 5, false},      // a write another process may be doing now
        {".preferences.json.Ab12C", 3600, false},    // not the temporary name
        {".preferences.json.Ab12Cd.bak", 3600, false},
        {".preferences.json.Ab-2Cd", 3600, false},
        {".activity.json.Ab12Cd", 3600, false},      // beside another file
        {"preferences.json.broken-20260101-101010", 3600, false},
        {"notes.txt", 3600, false},
    };
    for (const auto &c : cases) {
        writeFile(dir.filePath(QString::fromLatin1(c.name)), QByteArray(1000, 'x'));
        age(dir.filePath(QString::fromLatin1(c.name)), c.ageSeconds);
    }
    // A link with our name is not followed, and what it names stays.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    writeFile(elsewhere, "kept");
    const QString link = dir.filePath(QStringLiteral(".preferences.json.Lnk123"));
    ASSERT_TRUE(QFile::link(elsewhere, link));
    age(link, 3600);

    JsonPreferencesStore store(settings);
    EXPECT_EQ(store.integer(QStringLiteral("notchWidth")), 512);
    for (const auto &c : cases)
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QString::fromLatin1(c.name))), !c.removed) << c.name;
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    EXPECT_EQ(store.setAsidePath(), QString());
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
