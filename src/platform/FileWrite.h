#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelquin {

// Why a file could not be written: a kind the program can explain to the
// user ("the disk is full", not the system's "unknown error") and the
// system's own words for the log.
struct WriteFailure
{
    enum class Reason {
        noSpace,        // the file system (or the user's quota) is full
        readOnly,       // the file system is mounted read-only
        noPermission,   // the folder or the file may not be written
        unreadableKept, // the file on disk could not be read, so it is never written over
        other,
    };

    Reason reason = Reason::other;
    QString path;          // the file, or the folder that could not be made
    QString systemMessage; // the system's text; empty for unreadableKept

    bool operator==(const WriteFailure &) const = default;

    // The reason for an errno value.
    static Reason reasonFor(int error);
    static WriteFailure fromErrno(int error, const QString &path);
};

// Writes bytes to a new file beside path and renames it over path, so that
// no reader and no crash ever finds half a file; missing folders are made
// first. The new file is forced to the disk before the rename and the
// folder after it, so that after a power loss path names either the old
// bytes or the new ones, never an empty file. Callers that write often
// write from a thread of their own.
// nullopt on success; on failure path is as it was and nothing is left beside
// it, except when only forcing the folder failed or closing the new file did
// (the new bytes are in place but may not outlast a power loss).
std::optional<WriteFailure> writeFileReplacing(const QString &path, const QByteArray &bytes);

// Why writeFileReplacing() of that many bytes to path would fail now, as far
// as the file system tells without writing: the folder (or the nearest one
// there is) on a read-only mount or not writable by this user, or less room
// left than the bytes. nullopt when the write may well succeed.
std::optional<WriteFailure> foreseeWriteFailure(const QString &path, qint64 bytes);

// The name writeFileReplacing() gives its new file beside path, with the
// six characters that make it unique as X. The new file is locked (flock)
// until it has been renamed, so that a sweep knows a write still going on.
QString temporaryNameFor(const QString &path);
// Removes what writeFileReplacing() left in folder when the process was
// killed while writing: regular files of this user with its temporary name
// for a file whose name matches the regular expression fileNames (matched
// whole), that no living writer holds locked (a write going on in another
// instance is left alone). Returns the files removed.
QStringList removeAbandonedTemporaries(const QString &folder, const QString &fileNames);
// The same for the one file path.
QStringList removeStaleTemporaries(const QString &path);

} // namespace pelquin
