#pragma once

// Inside of DictationManager, shared by its system-recogniser half
// (DictationManager.cpp) and its on-device half (DictationManagerLocal.cpp).

#include "editor/DictationManager.h"

#include "core/Presets.h"
#include "platform/AudioInput.h"
#include "platform/SpeechRecognitionTask.h"
#include "transcription/LocalSpeechEngineInfo.h"

#include <QTimer>

#include <atomic>
#include <mutex>

// What the capture thread and the main thread share.
struct DictationTapShared
{
    // Guards request: the tap appends under it, stopAudioCapture() ends and
    // clears it under it.
    std::mutex requestLock;
    std::shared_ptr<pelquin::SpeechRecognitionRequest> request;
    // While set, buffers go to the on-device engine instead.
    std::atomic<bool> localEngineActive{false};
    std::atomic<int> localEngineSessionID{-1};
    // The engine the on-device session feeds; set before localEngineActive.
    std::atomic<LocalSpeechEngine *> localEngine{nullptr};
};

struct DictationManager::Private
{
    explicit Private(DictationManager *owner)
        : q(owner)
    {
    }

    DictationManager *q;
    Dependencies deps;

    // Published.
    bool isRecording = false;
    bool isStarting = false;
    bool isFinalizing = false;
    QList<qreal> audioLevels = QList<qreal>(audioLevelCount, 0.0);
    QString error;

    // The current capture and recognition.
    std::shared_ptr<pelquin::SystemSpeechRecognizer> speechRecognizer;
    std::shared_ptr<DictationTapShared> tap = std::make_shared<DictationTapShared>();
    std::unique_ptr<pelquin::SpeechRecognitionTask> recognitionTask;
    std::unique_ptr<pelquin::AudioInput> audioEngine;
    QList<QMetaObject::Connection> audioConnections;
    bool suppressConfigChange = false;
    QTimer pendingRestart;
    int pendingRestartGeneration = 0;
    int recognitionGeneration = 0;
    bool shouldRecord = false;
    int retryCount = 0;
    SpeechEngine engine = SpeechEngine::apple;
    int sessionGeneration = 0;

    // On-device session (DictationManagerLocal.cpp).
    bool hasLocalEngineInfo = false; // a model of this manager is loaded
    std::optional<LocalSpeechEngineInfo> localEngineInfo;
    bool ownsLocalModel = false;
    std::optional<int> localEngineSessionID;
    std::function<void()> localFinalizationCompletion;

    Settings settings() const;
    bool sessionCheck(int generation) const { return shouldRecord && sessionGeneration == generation; }

    void setIsRecording(bool value);
    void setIsStarting(bool value);
    void setIsFinalizing(bool value);
    void setError(const QString &value);
    void appendLevel(qreal level);

    void requestMicrophoneAccessAndBegin(int generation);
    void beginAfterMicrophoneAccess(int generation);
    void requestSpeechAuthAndBegin(int generation);
    void openMicrophoneSettings();
    void openSpeechRecognitionSettings();
    void fail(const QString &message);
    void retry(const QString &message);
    void cleanup();
    void stopAudioCapture();
    void beginRecognition();
    void restartRecognition();
    void scheduleRestart(std::chrono::milliseconds delay);
    void handleResult(int generation, int recognition, const QString &text, bool isFinal);
    void handleTaskError(int generation, int recognition);

    // The on-device steps.
    void prepareLocalRecognition(int generation);
    void startLocalEngineSession();
    void stopLocalEngineSession();
    void releaseLocalModel();
    void localEngineDidFinish(int sessionID, int managerGeneration);
    LocalSpeechEngine &localEngine() const;
    // Capture thread: one tap buffer for the on-device session.
    static void feedLocalEngine(DictationTapShared &tap, const pelquin::AudioInputBuffer &buffer);
};
