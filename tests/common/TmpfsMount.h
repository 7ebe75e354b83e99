#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// A small tmpfs mounted in the test's own temporary folder, to meet a full
// or a read-only file system for real. Mounting needs the right to (root,
// as the tests run); where it is not permitted isMounted() is false and the
// test skips. The mount lives in a mount namespace of the test's own where
// one can be made, so a test that dies leaves nothing mounted behind.
class TmpfsMount
{
public:
    explicit TmpfsMount(int kilobytes = 256) : m_options("size=" + QByteArray::number(kilobytes) + "k,mode=0755")
    {
        static const bool privateMounts = [] {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        Q_UNUSED(privateMounts);
        m_path = m_dir.filePath(QStringLiteral("fs"));
        QDir().mkpath(m_path);
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                            m_options.constData())
                    == 0;
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

    // Fills the space left with one file; true when the disk is full after it.
    bool fill()
    {
        const QByteArray filler = QFile::encodeName(filePath(QStringLiteral(".filler")));
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        int error = 0;
        for (;;) {
            if (::write(fd, block.constData(), size_t(block.size())) < 0) {
                error = errno;
                break;
            }
        }
        // A last partial block may still fit.
        while (::write(fd, "x", 1) == 1) {
        }
        ::close(fd);
        return error == ENOSPC;
    }
    // Removes what fill() wrote.
    void makeRoom() { QFile::remove(filePath(QStringLiteral(".filler"))); }
    bool setReadOnly(bool readOnly)
    {
        return ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr,
                       MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), m_options.constData())
               == 0;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_options;
    QString m_path;
    bool m_mounted = false;
};
