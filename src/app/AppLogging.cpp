/*
 * Defines the application's two log categories and sets up what reaches them: a global filter
 * drops debug lines, and a handler passes the transcription library's messages into Qt's logging.
 */
#include "app/AppLogging.h"

#include "transcription/TranscribeBinding.h"
#include "transcription/TranscribeTypes.h"

Q_LOGGING_CATEGORY(lcAppLifecycle, "pelquin.AppLifecycle")
Q_LOGGING_CATEGORY(lcLocalSpeech, "pelquin.LocalSpeech")

void quietDebugOutput()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void installTranscriptionLogHandler()
{
    Transcribe::setLogHandler([](Transcribe::LogLevel level, const QString &message) {
        if (level == Transcribe::LogLevel::warn || level == Transcribe::LogLevel::error)
            qCCritical(lcLocalSpeech).noquote() << message;
    });
}
