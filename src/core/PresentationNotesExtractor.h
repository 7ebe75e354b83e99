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

    PresentationNotesExtractor() = delete;

private:
    static Result extractPPTXNotes(const QString &filePath, const Limits &limits);
    static std::optional<qint64> extractNumber(const QString &fileName);
};
