#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The `.quorbell` document: one JSON array of page strings, UTF-8, compact,
// pages exactly as they are (no trimming).
namespace ScriptDocument {

struct ReadResult
{
    QStringList pages;
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

QByteArray encode(const QStringList &pages);
// What a file's bytes are compared by, to notice that another program
// changed a document (SHA-256).
QByteArray digest(const QByteArray &bytes);
// The digest of the file's bytes now; nullopt when it cannot be read.
std::optional<QByteArray> fileDigest(const QString &path);
// Any JSON array of strings; anything else is an error with a message.
ReadResult decode(const QByteArray &bytes);
// digest, when given, receives the digest of the bytes read.
ReadResult read(const QString &path, QByteArray *digest = nullptr);
// Atomic: a temporary file replaces the target only when fully written, so
// a failure leaves an existing file as it was. Returns the error, or nullopt.
// digest, when given, receives the digest of the bytes written.
std::optional<QString> write(const QString &path, const QStringList &pages, QByteArray *digest = nullptr);
// write() of bytes encode() gave.
std::optional<QString> writeEncoded(const QString &path, const QByteArray &bytes);

} // namespace ScriptDocument
