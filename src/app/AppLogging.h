#pragma once

#include <QLoggingCategory>

// The two log categories of the application: its lifecycle (the refused
// outside quit, and debug lines of what arrives from the desktop) and the
// on-device transcription library's warnings and errors.
Q_DECLARE_LOGGING_CATEGORY(lcAppLifecycle)
Q_DECLARE_LOGGING_CATEGORY(lcLocalSpeech)

// Debug lines of every category are off unless the user turns them on:
// QT_LOGGING_RULES and a logging configuration file still override this.
void quietDebugOutput();

// Sends the transcription library's warn and error lines to lcLocalSpeech at
// critical level and drops the rest. Safe on any thread.
void installTranscriptionLogHandler();
