#include "platform/FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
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

std::optional<WriteFailure> writeFileReplacing(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QByteArray encodedFolder = QFile::encodeName(folder);
    if (const int error = makeFolders(encodedFolder))
        return WriteFailure::fromErrno(error, folder);

    QByteArray temporary = QFile::encodeName(temporaryNameFor(path));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return WriteFailure::fromErrno(errno, path);
    int error = writeAll(fd, bytes);
    // The bytes reach the disk before the name does: a power loss after the
    // rename never leaves the name on an empty file.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // close() is where some file systems report a full disk.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return WriteFailure::fromErrno(error, path);
    }
    // The rename itself is kept by the folder.
    if (const int folderError = syncFolder(encodedFolder))
        return WriteFailure::fromErrno(folderError, path);
    return std::nullopt;
}

QStringList removeStaleTemporaries(const QString &path, std::chrono::seconds olderThan)
{
    const QFileInfo info(path);
    const QDir folder(info.absolutePath());
    // mkostemp's six characters are letters and digits.
    const QRegularExpression ours(QStringLiteral("^\\.%1\\.[A-Za-z0-9]{6}$")
                                      .arg(QRegularExpression::escape(info.fileName())));
    const QString prefix = QStringLiteral(".") + info.fileName() + QStringLiteral(".");
    const time_t now = ::time(nullptr);
    QStringList removed;
    const QStringList names =
        folder.entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!ours.match(name).hasMatch())
            continue;
        const QString candidate = folder.filePath(name);
        const QByteArray encoded = QFile::encodeName(candidate);
        struct stat status
        {};
        // Not followed through a link, only this user's, and only when no
        // write has touched it for a while.
        if (::lstat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()
            || now - status.st_mtime < olderThan.count())
            continue;
        if (::unlink(encoded.constData()) == 0)
            removed.append(candidate);
    }
    return removed;
}

} // namespace pelquin
