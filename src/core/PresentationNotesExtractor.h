#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class QUrl;

// Caps on what a presentation may unpack to. A notes slide is a few
// kilobytes; these only stop hostile archives (zip bombs).
struct PresentationNotesLimits
{
    qint64 maxEntryBytes = 8 * 1024 * 1024;   // larger notes entries are skipped
    qint64 maxTotalBytes = 64 * 1024 * 1024;  // all notes entries together
    int maxEntries = 5000;                    // notes entries extracted
    int timeoutMs = 60000;                    // per run of the unzip tool
};

// Turns a PowerPoint (.pptx) file into one script page per slide whose
// presenter notes hold real text, in slide order. Synchronous: it blocks
// while the unzip tool runs, so callers run it off the main thread.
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

    static constexpr const char *unzipProgram = "/usr/bin/unzip";

    static Result extractNotes(const QString &filePath, const Limits &limits = Limits());
    static Result extractNotes(const QUrl &fileUrl, const Limits &limits = Limits());

    // The steps of an extraction that read what the archive holds.
    struct ArchiveEntry
    {
        QString name;
        qint64 size = 0;
        bool symlink = false;
    };
    // The long listing of `unzip -Zl`; nothing when the entry count in its
    // header does not match the lines read.
    static std::optional<QList<ArchiveEntry>> parseListing(const QByteArray &output);
    // The notes entries to hand unzip by name, in listing order: nothing when
    // the archive is refused (a hostile or duplicate name, over the limits),
    // an empty list when it has no notes entries.
    static std::optional<QStringList> notesEntries(const QList<ArchiveEntry> &entries, const Limits &limits);
    // The text of one notes slide, trimmed. A slide that is not well-formed
    // gives the paragraphs finished before its fault; entities are never
    // expanded (a reference to one is a fault).
    static QString noteText(const QByteArray &xml);

    PresentationNotesExtractor() = delete;

private:
    static Result extractPPTXNotes(const QString &filePath, const Limits &limits);
    static std::optional<qint64> extractNumber(const QString &fileName);
};
