// What the on-device engine needs of the transcription library: load a model
// with its one session, run it over audio, stream audio through it. The
// library implementation goes through the binding; tests put a scripted one
// in its place. Failures are thrown as Transcribe::TranscribeError.
#pragma once

#include "transcription/TranscribeTypes.h"

#include <QString>

#include <memory>
#include <span>

class LocalSpeechStream {
public:
    virtual ~LocalSpeechStream() = default;
    virtual Transcribe::StreamUpdate feed(std::span<const float> samples) = 0;
    virtual Transcribe::StreamUpdate finalize() = 0;
    virtual void reset() = 0;
    virtual Transcribe::StreamText text() const = 0;
};

// A loaded model and the one session opened on it.
class LoadedSpeechModel {
public:
    virtual ~LoadedSpeechModel() = default;
    virtual Transcribe::Capabilities capabilities() const = 0;
    virtual QString arch() const = 0;
    virtual QString variant() const = 0;
    virtual QString backend() const = 0;
    virtual Transcribe::Transcript run(std::span<const float> samples, const Transcribe::RunOptions &options) = 0;
    virtual std::unique_ptr<LocalSpeechStream> stream(const Transcribe::RunOptions &runOptions,
                                                      const Transcribe::StreamOptions &streamOptions) = 0;
};

class LocalSpeechRuntime {
public:
    virtual ~LocalSpeechRuntime() = default;
    // Loads path (automatic backend, no device) and opens its session
    // (library's thread count, automatic cache type, no context limit).
    virtual std::unique_ptr<LoadedSpeechModel> load(const QString &path) = 0;
};

// The runtime over the linked transcription library.
std::shared_ptr<LocalSpeechRuntime> libraryLocalSpeechRuntime();
