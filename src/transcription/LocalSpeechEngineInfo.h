// Facts of the model the on-device engine has loaded.
#pragma once

#include <QString>
#include <QStringList>

// Holds plain values that compare field by field and derives the feeding mode from
// supportsStreaming alone, so a model is either streamed or re-run over a window, never both.
struct LocalSpeechEngineInfo {
    QString arch;
    QString variant;
    QString backend;
    bool supportsStreaming = false;
    bool supportsLanguageDetection = false;
    bool supportsWordTimestamps = false;
    QStringList languages;

    bool usesRollingWindow() const { return !supportsStreaming; }
    bool isNemotron35Streaming() const { return variant == QLatin1String("nemotron-3.5-asr-streaming-0.6b"); }

    bool operator==(const LocalSpeechEngineInfo &) const = default;
};
