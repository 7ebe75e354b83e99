// The single on-device transcription engine: one loaded model, numbered
// recognition sessions (one accepts audio at a time), audio fed from any
// thread, text and one terminal pair of callbacks per session delivered on
// the main thread. Non-streaming models are re-run over a rolling window of
// recent audio; streaming models are fed through a library stream.
#pragma once

#include "transcription/LocalSpeechEngineInfo.h"
#include "transcription/TranscribeError.h"

#include <QObject>
#include <QSemaphore>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class LoadedSpeechModel;
class LocalSpeechRuntime;
class LocalSpeechStream;
class SerialWorkQueue;

// The outcome of a model load: the model's facts or the library's error.
struct LocalSpeechLoadResult {
    std::optional<LocalSpeechEngineInfo> info;
    std::optional<Transcribe::TranscribeError> error;
    bool succeeded() const { return info.has_value(); }
};

// Window sizes in samples at 16 kHz and the margins of the text rules.
// The defaults are the product's; tests shrink them to seconds.
struct LocalSpeechEngineTuning {
    qsizetype windowLimitSamples = 416000;   // 26 s
    qsizetype rolloverTailSamples = 16000;   // 1 s kept as the next window's start
    qsizetype runIntervalSamples = 24000;    // 1.5 s of new audio between intermediate runs
    qsizetype minRunSamples = 8000;          // 0.5 s
    int64_t stableMarginMs = 1500;
    int64_t overlapSpanMs = 1000;
};

class LocalSpeechEngine final : public QObject {
    Q_OBJECT
public:
    using Tuning = LocalSpeechEngineTuning;

    using TextCallback = std::function<void(const QString &text, const QString &stablePrefix,
                                            const std::optional<QString> &windowOverlapPrefix, bool isNewWindow,
                                            int sessionID)>;
    using ErrorCallback = std::function<void(const QString &message, int sessionID)>;
    using FinishedCallback = std::function<void(int sessionID)>;
    using LoadCompletion = std::function<void(const LocalSpeechLoadResult &result)>;

    // Create on the main thread: callbacks are delivered on the thread the
    // engine lives in.
    explicit LocalSpeechEngine(std::shared_ptr<LocalSpeechRuntime> runtime, Tuning tuning = {},
                               QObject *parent = nullptr);
    ~LocalSpeechEngine() override;

    // The application's engine over the transcription library; created on
    // first use (on the main thread) and kept until the process ends.
    static LocalSpeechEngine &shared();

    void loadModel(const QString &path, LoadCompletion completion);
    void unloadModel();
    // Waits for the engine queue; never call it from an engine callback's
    // worker (it would run inline there).
    void unloadModelSynchronously();

    int start(const std::optional<QString> &language, const std::optional<QString> &initialPrompt,
              bool wordTimestamps, TextCallback onText, ErrorCallback onError, FinishedCallback onFinished);
    void feed(std::span<const float> samples, int sessionID);
    void stop(int sessionID);
    void cancel(int sessionID);
    bool isSessionActive() const;

    static constexpr const char *noModelMessage = "No local model is loaded.";

    // The rules that turn one window run into the values of a text update.
    static LocalSpeechEngineInfo makeInfo(const Transcribe::Capabilities &capabilities, const QString &arch,
                                          const QString &variant, const QString &backend);
    static QString stablePrefix(const Transcribe::Transcript &transcript, qsizetype windowSamples,
                                const Tuning &tuning);
    static std::optional<QString> leadingOverlapPrefix(const Transcribe::Transcript &transcript,
                                                       const Tuning &tuning);

private:
    struct SessionCallbacks {
        TextCallback onText;
        ErrorCallback onError;
        FinishedCallback onFinished;
    };
    struct SessionState {
        SessionCallbacks callbacks;
        std::vector<float> pendingAudio;
        bool stopRequested = false;
        bool isCancelled = false;
        bool terminalCallbackScheduled = false;
    };

    void cancelAllSessions();
    void cancelActiveSessions();
    void clearModel();
    void runWorker(int sessionID, std::optional<QString> language, std::optional<QString> initialPrompt,
                   bool wordTimestamps);
    void consume(int sessionID);
    void vanish();
    void streamingStep(std::span<const float> chunk);
    void rollingWindowStep(std::span<const float> chunk);
    std::optional<QString> runWindow(bool final);
    void finish(std::optional<QString> message);
    void fail(const QString &message);
    void emitText(const QString &text, const QString &stablePrefix, const std::optional<QString> &overlap,
                  bool isNewWindow);
    void finishCallbacks(int sessionID, const std::optional<QString> &message);

    const std::shared_ptr<LocalSpeechRuntime> m_runtime;
    const Tuning m_tuning;

    // Guarded by m_bufferLock.
    mutable std::mutex m_bufferLock;
    std::map<int, std::shared_ptr<SessionState>> m_sessionsByID;
    std::optional<int> m_activeSessionID;
    int m_generation = 0;

    QSemaphore m_wake;

    // Only touched by jobs on the engine queue.
    std::unique_ptr<LoadedSpeechModel> m_model;
    std::unique_ptr<LocalSpeechStream> m_stream;
    std::optional<QString> m_loadedPath;
    std::optional<LocalSpeechEngineInfo> m_info;
    bool m_active = false;
    int m_workerGeneration = 0;
    std::optional<QString> m_language;
    std::optional<QString> m_initialPrompt;
    bool m_requestWordTimestamps = false;
    std::vector<float> m_windowAudio;
    std::vector<float> m_chunk;
    QString m_lastWindowTranscript;
    qsizetype m_samplesSinceRun = 0;
    bool m_windowNeedsFinalRetry = false;
    bool m_windowNeedsReanchor = false;
    bool m_windowHasAudioOverlap = false;

    // Last, so that it is built after and stopped before everything above.
    std::unique_ptr<SerialWorkQueue> m_queue;
};
