#include "platform/FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace pelquin {

WriteFailure::Reason WriteFailure::reasonFor(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return Reason::noSpace;
    case EROFS:
        return Reason::readOnly;
    case EACCES:
    case EPERM:
        return Reason::noPermission;
    default:
        return Reason::other;
    }
}

WriteFailure WriteFailure::fromErrno(int error, const QString &path)
{
    return {reasonFor(error), path, QString::fromLocal8Bit(std::strerror(error))};
}

namespace {

// Makes folder and its missing parents; errno of the step that failed.
int makeFolders(const QByteArray &folder)
{
    struct stat info
    {};
    if (::stat(folder.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash > 0) {
        if (const int error = makeFolders(folder.left(slash)))
            return error;
    }
    if (::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

int writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= written;
    }
    return 0;
}

int syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    // Some file systems cannot sync a folder (EINVAL): nothing more can be done there.
    if (::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    ::close(fd);
    return error;
}

} // namespace

QString temporaryNameFor(const QString &path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX");
}

std::optional<WriteFailure> foreseeWriteFailure(const QString &path, qint64 bytes)
{
    // The folder the file goes in, or the nearest one there is (it is made
    // by the write).
    QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat info
    {};
    while (::stat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        const qsizetype slash = folder.lastIndexOf('/');
        if (slash <= 0) {
            folder = "/";
            break;
        }
        folder.truncate(slash);
    }
    struct statvfs disk
    {};
    if (::statvfs(folder.constData(), &disk) != 0)
        return std::nullopt; // nothing to tell: the write will say
    if (disk.f_flag & ST_RDONLY)
        return WriteFailure::fromErrno(EROFS, path);
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return WriteFailure::fromErrno(errno, path);
    if (quint64(disk.f_bavail) * quint64(disk.f_frsize) < quint64(std::max<qint64>(bytes, 1)))
        return WriteFailure::fromErrno(ENOSPC, path);
    return std::nullopt;
}

std::optional<WriteFailure> writeFileReplacing(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QByteArray encodedFolder = QFile::encodeName(folder);
    if (const int error = makeFolders(encodedFolder))
        return WriteFailure::fromErrno(error, folder);

    // The new file is locked for as long as it is being written: the sweep
    // at a start (ours or another instance's) removes only new files no
    // living writer holds.
    QByteArray temporary;
    int fd = -1;
    for (;;) {
        temporary = QFile::encodeName(temporaryNameFor(path));
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return WriteFailure::fromErrno(errno, path);
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat status
        {};
        // A sweep that took the file between its making and the lock has
        // removed it: another name is taken.
        if (locked == 0 && ::fstat(fd, &status) == 0 && status.st_nlink > 0)
            break;
        const int error = locked != 0 ? errno : 0;
        ::close(fd);
        if (error != 0)
            return WriteFailure::fromErrno(error, path);
    }
    int error = writeAll(fd, bytes);
    // The bytes reach the disk before the name does: a power loss after the
    // rename never leaves the name on an empty file.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // The lock stays until the file has its name: closing releases it.
    if (error == 0 && std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.constData());
    // close() is where some file systems report a full disk (after the
    // fsync above, nothing is left for it to write).
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return WriteFailure::fromErrno(error, path);
    // The rename itself is kept by the folder.
    if (const int folderError = syncFolder(encodedFolder))
        return WriteFailure::fromErrno(folderError, path);
    return std::nullopt;
}

QStringList removeAbandonedTemporaries(const QString &folder, const QString &fileNames)
{
    const QDir dir(folder);
    // mkostemp's six characters are letters and digits.
    const QRegularExpression ours(QStringLiteral("^\\.(?:%1)\\.[A-Za-z0-9]{6}$").arg(fileNames));
    QStringList removed;
    const QStringList names = dir.entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!ours.match(name).hasMatch())
            continue;
        const QString candidate = dir.filePath(name);
        const QByteArray encoded = QFile::encodeName(candidate);
        // Not followed through a link, and only a plain file of this user.
        const int fd = ::open(encoded.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened
        {};
        struct stat named
        {};
        // A writer holds its lock until the file has its final name; a lock
        // taken here means the writer is gone (a lock dies with its
        // process). The name must still be the file locked.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::getuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(encoded.constData(), &named) == 0
            && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && ::unlink(encoded.constData()) == 0)
            removed.append(candidate);
        ::close(fd);
    }
    return removed;
}

QStringList removeStaleTemporaries(const QString &path)
{
    const QFileInfo info(path);
    return removeAbandonedTemporaries(info.absolutePath(), QRegularExpression::escape(info.fileName()));
}

} // namespace pelquin
