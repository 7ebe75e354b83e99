#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

enum class SpeechEngine;
class LocalSpeechEngine;
struct LocalSpeechEngineInfo;

namespace pelquin {
class Clock;
class AudioInput;
class SpeechRecognizerProvider;
} // namespace pelquin

// Turns microphone speech into text for one client view (the editor screen,
// the guidance test sheet); every client owns its own manager.
//
// A session runs on the system recogniser (pocketsphinx with its general
// language model: dictation is free speech, not a script) or on the on-device
// engine. With the system recogniser one recognition task carries the whole
// running transcript, pauses included; onTextUpdate receives that transcript
// whole on every change, and onNewSegment marks the start of every task
// (the first one and each automatic restart).
//
// Main thread only, apart from the capture tap, which runs on the audio
// thread and only hands audio on and measures levels.
class DictationManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(bool isFinalizing READ isFinalizing NOTIFY isFinalizingChanged)
    Q_PROPERTY(QList<qreal> audioLevels READ audioLevels NOTIFY audioLevelsChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)

public:
    // Consecutive failed capture starts retried before the failure is shown.
    static constexpr int maxRetries = 10;
    // Length of the level window.
    static constexpr int audioLevelCount = 40;

    // The system's privacy gates as the manager sees them.
    enum class AuthorizationStatus { notDetermined, denied, restricted, authorized, unknown };
    enum class PrivacyPane { microphone, speechRecognition };

    // Linux asks no permission for the microphone or for recognition; the
    // default answers "authorized". A sandboxed build can plug its portal in.
    struct Permissions
    {
        std::function<AuthorizationStatus()> microphoneStatus;
        // Asks the user; the answer may arrive on any thread.
        std::function<void(std::function<void(bool granted)>)> requestMicrophoneAccess;
        // Asked at every start; the answer may arrive on any thread.
        std::function<void(std::function<void(AuthorizationStatus)>)> requestSpeechAuthorization;
        // Shows the system's settings for the gate; nothing where there are none.
        std::function<void(PrivacyPane)> openSettings;
    };

    struct Timings
    {
        // Begin again after a final result, a task error or a device change.
        std::chrono::milliseconds restartDelay{300};
        // Begin again after a start failure that may pass.
        std::chrono::milliseconds retryDelay{500};
        // After the chosen microphone is selected, configuration changes are
        // its own echo for this long and are ignored.
        std::chrono::milliseconds deviceSettle{1000};
    };

    // What a session reads when it begins.
    struct Settings
    {
        QString speechLocale;
        QString selectedMicUID;
        QString localModelFilename;
    };

    struct Dependencies
    {
        // Capture of one attempt. Default: the microphone, or the WAV file
        // named by PELQUIN_AUDIO_INPUT.
        std::function<std::unique_ptr<pelquin::AudioInput>()> audioInputFactory;
        // Default: pocketsphinx over the installed models.
        std::shared_ptr<pelquin::SpeechRecognizerProvider> recognizerProvider;
        // Default: the user's settings.
        std::function<Settings()> settings;
        // Default: the connected input devices.
        std::function<std::optional<quint32>(const QString &uid)> deviceLookup;
        Permissions permissions;
        Timings timings;
        // The on-device engine. Default: LocalSpeechEngine::shared().
        LocalSpeechEngine *localEngine = nullptr;
        // Where the selected model file is looked for. Default: the model
        // store's folder.
        std::function<QString()> modelsDirectory;
        // Times the restarts between attempts. Default: the system clock.
        pelquin::Clock *clock = nullptr;
    };

    explicit DictationManager(QObject *parent = nullptr);
    explicit DictationManager(Dependencies dependencies, QObject *parent = nullptr);
    // Stops capture and recognition before anything else goes: no audio or
    // result reaches a manager being destroyed. Calls no client callback.
    ~DictationManager() override;

    bool isRecording() const;
    bool isStarting() const;
    bool isFinalizing() const;
    // Levels in 0...1, oldest first, audioLevelCount of them.
    QList<qreal> audioLevels() const;
    // Text of the last failure; empty: none. The client clears it when its
    // alert is dismissed.
    QString error() const;
    void setError(const QString &error);

    // Begins a session; ignored while one is recording, starting or finalizing.
    void start();
    void start(SpeechEngine engine);
    // Ends the session at once, from any state.
    void stop();
    // Lets a running on-device session deliver its last text, then calls
    // completion (at most once, main thread). Otherwise stops at once and
    // calls it.
    void stopAndFinalizeLocal(std::function<void()> completion);

    // Client callbacks, all called on the main thread; replace or clear them
    // at any time.
    // The whole transcript of the current recognition task, on every change.
    std::function<void(const QString &text)> onTextUpdate;
    // On-device text with its stable prefix and window-overlap text.
    std::function<void(const QString &text, const QString &stablePrefix, const std::optional<QString> &overlap)>
        onLocalTextUpdate;
    // A recognition task began: the client commits what it has.
    std::function<void()> onNewSegment;
    // The on-device window moved on.
    std::function<void()> onLocalWindowRollover;

    // The session number; bumped by start(), stop() and the end of a
    // finalization. Tests check that stale steps are dropped.
    int sessionGeneration() const;

    // The language an on-device session is opened with, for a model's facts
    // and the speech locale; none leaves it to the model.
    static std::optional<QString> localSessionLanguage(const LocalSpeechEngineInfo &info,
                                                       const QString &speechLocale);

signals:
    void isRecordingChanged();
    void isStartingChanged();
    void isFinalizingChanged();
    void audioLevelsChanged();
    void errorChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
