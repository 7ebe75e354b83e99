/*
 * Turns a list of pages into JSON bytes and back, and moves those bytes to and from the disk, with
 * a text for the user when a step fails. Reading runs readBytes() and then decode(); writing runs
 * encode() and then writeEncoded(). Both can hand out the digest of the exact bytes in the file,
 * to be compared later with fileDigest().
 */
#include "core/ScriptDocument.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace ScriptDocument {

QByteArray encode(const QStringList &pages)
{
    return QJsonDocument(QJsonArray::fromStringList(pages)).toJson(QJsonDocument::Compact);
}

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

namespace {

// The file's bytes, or why they could not be read.
std::optional<QByteArray> readBytes(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("The file \u201C%1\u201D couldn't be opened: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll() has no failure value and returns what it got so far, so the error state is the
    // only sign of a read that was cut short.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("The file \u201C%1\u201D couldn't be read: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return bytes;
}

} // namespace

std::optional<QByteArray> fileDigest(const QString &path)
{
    QString error;
    const std::optional<QByteArray> bytes = readBytes(path, error);
    if (!bytes)
        return std::nullopt;
    return digest(*bytes);
}

ReadResult decode(const QByteArray &bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {{}, QStringLiteral("The data couldn't be read because it isn't in the correct format (%1 at offset %2).")
                        .arg(parseError.errorString())
                        .arg(parseError.offset)};
    if (!document.isArray())
        return {{}, QStringLiteral("The data couldn't be read because it isn't an array of page texts.")};
    QStringList pages;
    const QJsonArray array = document.array();
    pages.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        // One wrong element rejects the whole document instead of dropping a page unnoticed. The
        // message counts from 1: in ["a", 5] the fault is at index 1 and is reported as page 2.
        if (!array.at(i).isString())
            return {{}, QStringLiteral("The data couldn't be read because page %1 is not a text.").arg(i + 1)};
        pages.append(array.at(i).toString());
    }
    return {pages, {}};
}

ReadResult read(const QString &path, QByteArray *digest)
{
    QString error;
    const std::optional<QByteArray> bytes = readBytes(path, error);
    if (!bytes)
        return {{}, error};
    // Taken before decoding, so it is set even when decode() then fails, and left untouched when
    // the file could not be read. The qualified name is needed because the parameter hides the
    // function.
    if (digest)
        *digest = ScriptDocument::digest(*bytes);
    return decode(*bytes);
}

std::optional<QString> write(const QString &path, const QStringList &pages, QByteArray *digest)
{
    const QByteArray bytes = encode(pages);
    if (std::optional<QString> error = writeEncoded(path, bytes))
        return error;
    if (digest)
        *digest = ScriptDocument::digest(bytes);
    return std::nullopt;
}

std::optional<QString> writeEncoded(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("The file \u201C%1\u201D couldn't be saved: %2").arg(path, file.errorString());
    // Flush before commit: a buffered write reports a full disk only here.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Copied before cancelWriting(), so the message is that of the failed write. Without a
        // commit() QSaveFile discards its temporary file.
        const QString error = file.errorString();
        file.cancelWriting();
        return QStringLiteral("The file \u201C%1\u201D couldn't be saved: %2").arg(path, error);
    }
    if (!file.commit())
        return QStringLiteral("The file \u201C%1\u201D couldn't be saved: %2").arg(path, file.errorString());
    return std::nullopt;
}

} // namespace ScriptDocument
