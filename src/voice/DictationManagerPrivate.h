/*
 * Holds the state of a dictation session and the steps the two halves call on each other.
 * sessionGeneration with shouldRecord says whether a step still counts, recognitionGeneration
 * tells apart the recognition tasks of one session, and localEngineSessionID names the on-device
 * session. The published flags and the error change only through their setters, which emit the
 * signals.
 */
#pragma once

// Inside of DictationManager, shared by its system-recogniser half
// (DictationManager.cpp) and its on-device half (DictationManagerLocal.cpp).

#include "voice/DictationManager.h"

#include "core/Presets.h"
#include "platform/AudioInput.h"
#include "platform/SpeechRecognitionTask.h"
#include "transcription/LocalSpeechEngineInfo.h"
#include "voice/SpeechCapture.h"

#include "platform/Clock.h"

#include <memory>

struct DictationManager::Private
{
    Private(DictationManager *owner, Dependencies dependencies)
        : q(owner)
        , deps(std::move(dependencies))
        , clock(deps.clock ? *deps.clock : pelquin::Clock::system())
        , capture(owner, clock)
    {
    }

    DictationManager *q;
    Dependencies deps;
    // Members are constructed in the order declared: clock reads deps, and capture takes clock, so
    // both must stay behind what they use.
    pelquin::Clock &clock;

    // Published.
    bool isRecording = false;
    bool isStarting = false;
    bool isFinalizing = false;
    QList<qreal> audioLevels = QList<qreal>(audioLevelCount, 0.0);
    QString error;

    // The current capture and recognition.
    pelquin::SpeechCapture capture;
    std::unique_ptr<pelquin::Timer> pendingRestart;
    int pendingRestartGeneration = 0;
    int recognitionGeneration = 0;
    bool shouldRecord = false;
    int retryCount = 0;
    SpeechEngine engine = SpeechEngine::apple;
    int sessionGeneration = 0;

    // On-device session (DictationManagerLocal.cpp).
    bool hasLocalEngineInfo = false; // a model of this manager is loaded
    std::optional<LocalSpeechEngineInfo> localEngineInfo;
    // True from the moment a load is asked for, before hasLocalEngineInfo; tells
    // releaseLocalModel() whether there is anything to unload.
    bool ownsLocalModel = false;
    std::optional<int> localEngineSessionID;
    std::function<void()> localFinalizationCompletion;

    Settings settings() const;
    // A step begun in session 3 fails this after stop(), which clears the flag and makes the
    // number 4, and still fails once start() makes it 5.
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
    // A transient failure gets up to maxRetries more attempts; any other ends the session.
    void failCapture(const pelquin::CaptureFailure &failure)
    {
        if (failure.transient)
            retry(failure.message);
        else
            fail(failure.message);
    }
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
};
