#pragma once

#include <QByteArray>
#include <QString>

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
// first. The bytes are not forced to the disk (settings change often).
// nullopt on success; on failure path is as it was and nothing is left beside it.
std::optional<WriteFailure> writeFileReplacing(const QString &path, const QByteArray &bytes);

} // namespace pelquin
