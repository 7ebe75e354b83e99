// The one error type of the transcription binding.
#pragma once

#include "transcription/TranscribeTypes.h"

#include <exception>

namespace Transcribe {

class TranscribeError : public std::exception {
public:
    enum class Kind {
        invalidArgument, notImplemented, modelFileNotFound, modelLoad, outOfMemory, backend, unsupported,
        badStructSize, inputTooLong, aborted, outputTruncated, versionMismatch, busy, other
    };

    TranscribeError(Kind kind, QString message, std::optional<Transcript> partial = std::nullopt);
    static TranscribeError otherStatus(int32_t status, QString message);

    Kind kind() const { return m_kind; }
    // The payload: step name, ": " and the library's status text.
    const QString &message() const { return m_message; }
    // Only for `other`.
    int32_t status() const { return m_status; }
    // Only for `aborted` and `outputTruncated`: what the run produced.
    const std::optional<Transcript> &partial() const { return m_partial; }

    // Like the platform's generic description of an error value: it names
    // the type and the case, never the message (callers that show an error
    // to the user read message() on purpose).
    const char *what() const noexcept override;

    // The library's text for status; with a context, "context: text".
    static QString message(int32_t status, const QString &context = {});
    static TranscribeError make(int32_t status, const QString &context = {});
    // Returns for 0, throws make(status, context) otherwise.
    static void check(int32_t status, const QString &context = {});

private:
    Kind m_kind;
    QString m_message;
    int32_t m_status = 0;
    std::optional<Transcript> m_partial;
};

} // namespace Transcribe
