#pragma once

#include "core/ZipArchive.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class QUrl;

// Caps on what a presentation's notes may unpack to. A notes slide is a few
// kilobytes; these only stop hostile archives (zip bombs), with the
// archive's own limits (ZipLimits: entry count, compression ratio).
struct PresentationNotesLimits
{
    qint64 maxEntryBytes = 8 * 1024 * 1024;   // larger notes entries are skipped
    qint64 maxTotalBytes = 64 * 1024 * 1024;  // all notes entries together
    int maxEntries = 5000;                    // notes entries read
    ZipLimits archive;
};

// Turns a PowerPoint (.pptx) file into one script page per slide whose
// presenter notes hold real text, in slide order. The archive is read with
// libzip, in memory, never unpacked to the disk. Synchronous: callers run
// it off the main thread.
class PresentationNotesExtractor
{
public:
    class ExtractionError
    {
    public:
        enum class Kind {
            extractionFailed,  // carries "Could not read PPTX file." or "Could not unzip PPTX file."
            unsupportedFormat,
            noNotesFound,
            system,            // a file-system or process-launch failure, its message unchanged
        };

        static ExtractionError extractionFailed(const QString &message);
        static ExtractionError unsupportedFormat();
        static ExtractionError noNotesFound();
        static ExtractionError system(const QString &message);

        Kind kind() const { return m_kind; }
        QString message() const { return m_message; }
        // The text shown to the user.
        QString errorDescription() const;

        bool operator==(const ExtractionError &) const = default;

    private:
        ExtractionError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
        Kind m_kind;
        QString m_message;
    };

    using Limits = PresentationNotesLimits;

    struct Result
    {
        QStringList notes;                     // at least one text when ok()
        std::optional<ExtractionError> error;
        bool ok() const { return !error.has_value(); }
    };

    static Result extractNotes(const QString &filePath, const Limits &limits = Limits());
    static Result extractNotes(const QUrl &fileUrl, const Limits &limits = Limits());

    // The notes entries to read, in the archive's order: nothing when the
    // archive is refused (over the limits), an empty list when it has no
    // notes entries. Links and entries over the entry cap are passed over.
    static std::optional<QStringList> notesEntries(const QList<ZipArchive::Entry> &entries, const Limits &limits);
    // extractNotes() of an archive already open (tests and fuzzing read one
    // from memory).
    static Result extractPPTXNotes(ZipArchive &archive, const Limits &limits);
    // The text of one notes slide, trimmed. A slide that is not well-formed
    // gives the paragraphs finished before its fault; entities are never
    // expanded (a reference to one is a fault).
    static QString noteText(const QByteArray &xml);

    PresentationNotesExtractor() = delete;

private:
    static Result extractPPTXNotes(const QString &filePath, const Limits &limits);
    static std::optional<qint64> extractNumber(const QString &fileName);
};
