#pragma once

#include "platform/AudioInput.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct AudioLevelThrottle;
class LocalSpeechEngine;

namespace pelquin {

class Clock;
class SpeechRecognitionRequest;
class SpeechRecognitionTask;
class SpeechRecognizerProvider;
class SystemSpeechRecognizer;
struct SpeechRequestOptions;
struct SpeechTaskError;
struct SpeechTaskResult;

// Why a capture step failed: the user-facing text, and whether trying again
// may help (the caller decides how often).
struct CaptureFailure
{
    QString message;
    bool transient = false;
};

// The defaults every listener starts from: the microphone (or the WAV file
// named by PELQUIN_AUDIO_INPUT) and pocketsphinx over the installed models.
void fillSpeechCaptureDefaults(std::function<std::unique_ptr<AudioInput>()> &audioInputFactory,
                               std::shared_ptr<SpeechRecognizerProvider> &recognizerProvider);

// The locale the system recogniser is asked for when wanted is set: the
// closest one it supports, else its fallback language (a desktop whose
// language has no model still gets recognition, in US English).
QString systemRecognitionLocale(const SpeechRecognizerProvider &provider, const QString &wanted);

// The language part of a locale or language identifier ("de-DE", "de_DE"
// give "de"), lower-cased.
QString baseLanguageCode(const QString &identifier);

// Where a selected on-device model file is: only a plain name inside the
// models folder (modelsDirectory, or the model store's folder when unset).
struct LocalModelLookup
{
    enum class Problem { none, notSelected, missing };
    Problem problem = Problem::none;
    QString path;
};
LocalModelLookup findLocalModel(const std::function<QString()> &modelsDirectory, const QString &filename);

// The audio side of one listening attempt, shared by the reading recogniser
// and dictation: the capture object and its microphone, the request the tap
// feeds (or the on-device engine session it feeds instead), the recognition
// task and the level readings. The owner keeps the policy: when to begin,
// retry, restart and give up.
//
// Main thread, apart from the tap, which runs on the capture thread. Every
// handler given here is called on the main thread through `context` and is
// dropped once the context is gone; stop() is synchronous, so nothing of the
// tap runs after it.
class SpeechCapture
{
public:
    // The microphone's settling is timed by clock.
    SpeechCapture(QObject *context, Clock &clock);
    ~SpeechCapture();
    SpeechCapture(const SpeechCapture &) = delete;
    SpeechCapture &operator=(const SpeechCapture &) = delete;

    // A fresh capture object. The saved microphone is selected when it is
    // connected; its own configuration echo is then ignored for `settle`,
    // unless stillCurrent() says the attempt has been replaced by then.
    void open(std::unique_ptr<AudioInput> input, const QString &micUID, bool micConnected,
              std::chrono::milliseconds settle, std::function<bool()> stillCurrent);
    bool isOpen() const { return m_input != nullptr; }
    bool isRunning() const;
    bool suppressesConfigurationChange() const { return m_suppressConfigChange; }

    // The system recogniser of the locale and a request the tap feeds.
    std::optional<CaptureFailure> prepareRequest(SpeechRecognizerProvider &provider, const QString &locale,
                                                 const SpeechRequestOptions &options);
    const std::shared_ptr<SystemSpeechRecognizer> &recognizer() const { return m_recognizer; }
    // Forget the recogniser of an earlier attempt.
    void resetRecognizer();

    // The capture format the tap receives, or why there is none.
    std::optional<CaptureFailure> checkInputFormat();
    const AudioFormat &tapFormat() const { return *m_format; }

    // Configuration changes and mid-run capture failures of the open input.
    void connectInput(std::function<void()> onConfigurationChange,
                      std::function<void(const QString &message)> onCaptureFailed);

    // The tap: audio to the request or the on-device session, and levels,
    // thinned by throttle, to onLevel. Needs checkInputFormat() first.
    void installTap(const AudioLevelThrottle &throttle, std::function<void(qreal level)> onLevel);

    // A recognition task over request; its results and errors arrive on the
    // main thread. Null when the recogniser could not make one.
    std::unique_ptr<SpeechRecognitionTask>
    makeTask(const std::shared_ptr<SpeechRecognitionRequest> &request,
             std::function<void(const SpeechTaskResult &)> onResult,
             std::function<void(const SpeechTaskError &)> onError) const;
    // The running task; replacing or clearing it cancels the old one.
    void setTask(std::unique_ptr<SpeechRecognitionTask> task);
    bool hasTask() const { return m_task != nullptr; }

    // Swap the request the tap feeds in one step, so that no buffer falls
    // between two of them; returns the old one (not ended).
    std::shared_ptr<SpeechRecognitionRequest> exchangeRequest(std::shared_ptr<SpeechRecognitionRequest> next);
    std::shared_ptr<SpeechRecognitionRequest> currentRequest() const;

    std::optional<CaptureFailure> start();

    // The on-device engine takes the audio while active; engine session
    // numbers start at 1, 0 is none.
    void setLocalFeed(LocalSpeechEngine *engine);
    void setLocalFeedSession(int sessionID);
    void pauseLocalFeed();
    void endLocalFeed();
    bool isLocalFeedActive() const;

    // Ends the request and cancels the task, and drops the input's signals.
    void endRecognition();
    // Stops the input (synchronous: the tap runs no more) and removes its tap.
    void stopInput();
    void stop()
    {
        endRecognition();
        stopInput();
    }

private:
    struct Tap;

    QObject *m_context;
    Clock &m_clock;
    std::shared_ptr<Tap> m_tap;
    std::unique_ptr<AudioInput> m_input;
    std::optional<AudioFormat> m_format;
    QList<QMetaObject::Connection> m_connections;
    std::shared_ptr<SystemSpeechRecognizer> m_recognizer;
    std::unique_ptr<SpeechRecognitionTask> m_task;
    bool m_suppressConfigChange = false;
};

} // namespace pelquin
