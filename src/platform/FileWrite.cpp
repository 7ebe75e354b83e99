#include "platform/FileWrite.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

} // namespace

std::optional<WriteFailure> writeFileReplacing(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (const int error = makeFolders(QFile::encodeName(folder)))
        return WriteFailure::fromErrno(error, folder);

    QByteArray temporary =
        QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return WriteFailure::fromErrno(errno, path);
    int error = writeAll(fd, bytes);
    // close() is where some file systems report a full disk.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return WriteFailure::fromErrno(error, path);
    }
    return std::nullopt;
}

} // namespace pelquin
