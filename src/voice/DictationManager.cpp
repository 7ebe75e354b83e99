/*
 * Runs a dictation session from the permission questions to captured and recognised audio. start()
 * gives the session a number and goes through microphone access, then speech authorization or
 * model loading, to beginRecognition(), which opens the input, installs the tap and starts
 * capture. Steps that answer later carry the number they began with and do nothing once it is out
 * of date. Final results, task errors and device changes go through restartRecognition(),
 * transient start failures through retry(); both share one timer that leads back to
 * beginRecognition(). stop() and fail() clear shouldRecord before cleanup(), so that nothing
 * pending begins again.
 */
#include "voice/DictationManager.h"

#include "voice/DictationManagerPrivate.h"

#include "core/NotchSettings.h"
#include "platform/AudioInput.h"
#include "platform/SpeechRecognitionTask.h"
#include "voice/AudioInputDevice.h"
#include "voice/AudioLevels.h"
#include "voice/SpeechCapture.h"

#include <QCoreApplication>
#include <QPointer>

using pelquin::SpeechTaskError;
using pelquin::SpeechTaskResult;

namespace {

const QString kMicrophoneDenied =
    QStringLiteral("Microphone access denied. Open System Settings → Privacy & Security → Microphone.");
const QString kMicrophoneUnknown = QStringLiteral("Microphone authorization is unavailable.");
const QString kSpeechNotAuthorized = QStringLiteral(
    "Speech recognition not authorized. Open System Settings → Privacy & Security → Speech Recognition.");
const QString kNoRequest = QStringLiteral("Unable to create a speech recognition request.");

using Status = DictationManager::AuthorizationStatus;

// Fills only the members left empty, so a caller may replace one gate and keep the others; the
// later steps call all four without testing them.
DictationManager::Permissions withDefaults(DictationManager::Permissions p)
{
    if (!p.microphoneStatus)
        p.microphoneStatus = [] { return Status::authorized; };
    if (!p.requestMicrophoneAccess)
        p.requestMicrophoneAccess = [](std::function<void(bool)> answer) { answer(true); };
    if (!p.requestSpeechAuthorization)
        p.requestSpeechAuthorization = [](std::function<void(Status)> answer) { answer(Status::authorized); };
    if (!p.openSettings)
        p.openSettings = [](DictationManager::PrivacyPane) {};
    return p;
}

// Runs f on the main thread if the manager is still there by then. Safe to
// call from any thread.
void postToManager(const QPointer<DictationManager> &manager, std::function<void(DictationManager *)> f)
{
    // The application object is the target, not the manager, which may be destroyed before the
    // call runs. The pointer is tested on the main thread, where the manager also lives, so it
    // cannot vanish between the test and f.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [manager, f = std::move(f)] {
            if (manager)
                f(manager.data());
        },
        Qt::QueuedConnection);
}

} // namespace

// --- construction and published state ---

DictationManager::DictationManager(QObject *parent)
    : DictationManager(Dependencies{}, parent)
{
}

DictationManager::DictationManager(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this, std::move(dependencies)))
{
    pelquin::fillSpeechCaptureDefaults(d->deps.audioInputFactory, d->deps.recognizerProvider);
    if (!d->deps.deviceLookup)
        d->deps.deviceLookup = [](const QString &uid) { return AudioInputDevice::deviceID(uid); };
    d->deps.permissions = withDefaults(std::move(d->deps.permissions));

    d->pendingRestart = d->clock.makeTimer(
        [this] {
            // The number noted by scheduleRestart() must still be the current one: a restart
            // planned in session 4 does nothing once stop() has moved on to 5.
            if (d->sessionCheck(d->pendingRestartGeneration))
                d->beginRecognition();
        },
        false);
}

DictationManager::~DictationManager()
{
    // The capture thread and the recogniser's thread both hold a way back
    // into this object. Stop them, synchronously, while every member they
    // may touch still exists; afterwards neither runs again.
    d->shouldRecord = false;
    d->pendingRestart->stop();
    d->capture.stopInput();
    d->capture.endRecognition();
    d->stopLocalEngineSession();
    d->releaseLocalModel();
}

bool DictationManager::isRecording() const { return d->isRecording; }
bool DictationManager::isStarting() const { return d->isStarting; }
bool DictationManager::isFinalizing() const { return d->isFinalizing; }
QList<qreal> DictationManager::audioLevels() const { return d->audioLevels; }
QString DictationManager::error() const { return d->error; }
int DictationManager::sessionGeneration() const { return d->sessionGeneration; }

void DictationManager::setError(const QString &error) { d->setError(error); }

// The four setters write the field before they emit, so a slot reads the new value, and stay
// silent when nothing changes.
void DictationManager::Private::setIsRecording(bool value)
{
    if (isRecording == value)
        return;
    isRecording = value;
    emit q->isRecordingChanged();
}

void DictationManager::Private::setIsStarting(bool value)
{
    if (isStarting == value)
        return;
    isStarting = value;
    emit q->isStartingChanged();
}

void DictationManager::Private::setIsFinalizing(bool value)
{
    if (isFinalizing == value)
        return;
    isFinalizing = value;
    emit q->isFinalizingChanged();
}

void DictationManager::Private::setError(const QString &value)
{
    if (error == value)
        return;
    error = value;
    emit q->errorChanged();
}

void DictationManager::Private::appendLevel(qreal level)
{
    appendAudioLevel(audioLevels, level, audioLevelCount);
    emit q->audioLevelsChanged();
}

DictationManager::Settings DictationManager::Private::settings() const
{
    if (deps.settings)
        return deps.settings();
    const NotchSettings &s = NotchSettings::shared();
    return {s.speechLocale(), s.selectedMicUID(), s.localModelFilename()};
}

// --- start and stop ---

void DictationManager::start()
{
    start(SpeechEngine::apple);
}

void DictationManager::start(SpeechEngine engine)
{
    if (d->isRecording || d->isStarting || d->isFinalizing)
        return;
    d->stopAudioCapture();
    d->stopLocalEngineSession();
    d->releaseLocalModel();

    d->engine = engine;
    d->hasLocalEngineInfo = false;
    if (d->audioLevels != QList<qreal>(audioLevelCount, 0.0)) {
        d->audioLevels = QList<qreal>(audioLevelCount, 0.0);
        emit audioLevelsChanged();
    }
    // The new number and shouldRecord must both be in place before the first step below, which
    // returns at once when sessionCheck() fails. Answers still on their way to an earlier session
    // no longer match.
    d->sessionGeneration += 1;
    d->retryCount = 0;
    d->setError(QString());
    d->shouldRecord = true;
    d->setIsStarting(true);
    d->setIsFinalizing(false);
    d->requestMicrophoneAccessAndBegin(d->sessionGeneration);
}

void DictationManager::stop()
{
    // Flag and number change before the signals and the teardown, so a late answer or result finds
    // its session over. During a finalization cleanup() also drops the held completion without
    // calling it.
    d->shouldRecord = false;
    d->sessionGeneration += 1;
    d->setIsRecording(false);
    d->setIsStarting(false);
    d->cleanup();
}

// Leaves the session number alone: the cleared flag is enough for sessionCheck(), and cleanup()
// reaches stopAudioCapture(), whose new recognition number turns away late results of the task.
void DictationManager::Private::fail(const QString &message)
{
    shouldRecord = false;
    setIsRecording(false);
    setIsStarting(false);
    setError(message);
    cleanup();
}

void DictationManager::Private::cleanup()
{
    stopAudioCapture();
    stopLocalEngineSession();
    // Cleared only after stopLocalEngineSession(), which tests it to find a session being
    // finalized; cleared earlier, that session would not be cancelled.
    setIsFinalizing(false);
    releaseLocalModel();
}

// --- permissions ---

void DictationManager::Private::requestMicrophoneAccessAndBegin(int generation)
{
    if (!sessionCheck(generation))
        return;
    switch (deps.permissions.microphoneStatus()) {
    case Status::authorized:
        beginAfterMicrophoneAccess(generation);
        return;
    // A refusal that stood before this start also opens the settings page; one given at the prompt
    // below only fails.
    case Status::denied:
    case Status::restricted:
        fail(kMicrophoneDenied);
        openMicrophoneSettings();
        return;
    case Status::notDetermined: {
        const QPointer<DictationManager> self(q);
        deps.permissions.requestMicrophoneAccess([self, generation](bool granted) {
            postToManager(self, [generation, granted](DictationManager *m) {
                if (!m->d->sessionCheck(generation))
                    return;
                if (granted)
                    m->d->beginAfterMicrophoneAccess(generation);
                else
                    m->d->fail(kMicrophoneDenied);
            });
        });
        return;
    }
    case Status::unknown:
        break;
    }
    fail(kMicrophoneUnknown);
}

void DictationManager::Private::beginAfterMicrophoneAccess(int generation)
{
    if (!sessionCheck(generation))
        return;
    // The on-device path asks for no speech authorization; it loads its model first, and the
    // load's callback goes on to beginRecognition().
    if (engine == SpeechEngine::local)
        prepareLocalRecognition(generation);
    else
        requestSpeechAuthAndBegin(generation);
}

void DictationManager::Private::requestSpeechAuthAndBegin(int generation)
{
    const QPointer<DictationManager> self(q);
    deps.permissions.requestSpeechAuthorization([self, generation](Status status) {
        // Posted even when answered at once, so start() returns before any
        // capture begins.
        postToManager(self, [generation, status](DictationManager *m) {
            if (!m->d->sessionCheck(generation))
                return;
            if (status == Status::authorized) {
                m->d->beginRecognition();
            } else {
                m->d->fail(kSpeechNotAuthorized);
                m->d->openSpeechRecognitionSettings();
            }
        });
    });
}

void DictationManager::Private::openMicrophoneSettings()
{
    deps.permissions.openSettings(PrivacyPane::microphone);
}

void DictationManager::Private::openSpeechRecognitionSettings()
{
    deps.permissions.openSettings(PrivacyPane::speechRecognition);
}

// --- capture and recognition ---

void DictationManager::Private::retry(const QString &message)
{
    // With maxRetries at 10, failures 1 to 10 in a row each plan another attempt and the 11th is
    // shown. Meanwhile isStarting stays true and no error is set, so the client sees one long
    // start.
    if (retryCount >= maxRetries) {
        fail(message);
        return;
    }
    retryCount += 1;
    scheduleRestart(deps.timings.retryDelay);
}

void DictationManager::Private::beginRecognition()
{
    if (!shouldRecord)
        return;
    if (engine == SpeechEngine::local && !hasLocalEngineInfo) {
        prepareLocalRecognition(sessionGeneration);
        return;
    }
    const bool onDevice = engine == SpeechEngine::local;

    // A restart comes back here within the same session, so what an earlier attempt left open goes
    // first. stopAudioCapture() also cancels a planned restart, which this attempt replaces.
    const int generation = sessionGeneration;
    stopAudioCapture();
    stopLocalEngineSession();
    if (!sessionCheck(generation))
        return;

    // The chosen microphone, when it is connected; the default input otherwise.
    const Settings s = settings();
    capture.open(deps.audioInputFactory(), s.selectedMicUID,
                 !s.selectedMicUID.isEmpty() && deps.deviceLookup(s.selectedMicUID).has_value(),
                 deps.timings.deviceSettle, [this, generation] { return sessionGeneration == generation; });

    capture.resetRecognizer();
    if (!onDevice) {
        // Free speech: no page to bias toward, no expected words. One task
        // runs until capture stops, so its transcript keeps every pause.
        pelquin::SpeechRequestOptions options;
        options.partialResults = true;
        if (const auto failure = capture.prepareRequest(*deps.recognizerProvider, s.speechLocale, options)) {
            failCapture(*failure);
            return;
        }
    }
    if (const auto failure = capture.checkInputFormat()) {
        failCapture(*failure);
        return;
    }

    capture.connectInput(
        [this] {
            // Selecting the microphone is itself a configuration change. Restarting on it would
            // select the microphone again and never settle, hence the quiet period.
            if (shouldRecord && !capture.suppressesConfigurationChange())
                restartRecognition();
        },
        // A device that goes away mid-run is a change of configuration that
        // no quiet period may hide.
        [this](const QString &) {
            if (shouldRecord)
                restartRecognition();
        });
    capture.installTap(AudioLevelThrottle::forDictation(capture.tapFormat()), [this, generation](qreal level) {
        // A level of a capture that has ended is not shown.
        if (sessionCheck(generation))
            appendLevel(level);
    });

    if (!onDevice) {
        // Restarts keep the session number, so each task needs one of its own. stopAudioCapture()
        // has bumped it already; results of the task before carry a lower number and are dropped
        // by handleResult().
        recognitionGeneration += 1;
        const int recognition = recognitionGeneration;
        capture.setTask(capture.makeTask(
            capture.currentRequest(),
            [this, generation, recognition](const SpeechTaskResult &result) {
                handleResult(generation, recognition, result.text, result.isFinal);
            },
            [this, generation, recognition](const SpeechTaskError &) { handleTaskError(generation, recognition); }));
        if (!capture.hasTask()) {
            fail(kNoRequest);
            return;
        }
    }

    if (const auto failure = capture.start()) {
        failCapture(*failure);
        return;
    }
    if (!sessionCheck(generation)) {
        stopAudioCapture();
        stopLocalEngineSession();
        return;
    }
    // Reset on success, so that only failures in a row count toward maxRetries.
    retryCount = 0;
    setError(QString());
    setIsStarting(false);
    setIsRecording(true);
    // Called before the on-device session starts, so the client has put away its earlier text when
    // the first update comes.
    if (const auto callback = q->onNewSegment)
        callback();
    // The client may have stopped dictation from its callback.
    if (onDevice && sessionCheck(generation))
        startLocalEngineSession();
}

void DictationManager::Private::handleResult(int generation, int recognition, const QString &text, bool isFinal)
{
    if (sessionGeneration != generation || recognitionGeneration != recognition)
        return;
    retryCount = 0;
    // A copy: the client may replace the callback from inside it.
    if (const auto callback = q->onTextUpdate)
        callback(text);
    // A final result ends the task but not the dictation. The numbers are compared again because
    // the client may have stopped or restarted from its callback.
    if (isFinal && sessionGeneration == generation && recognitionGeneration == recognition)
        restartRecognition();
}

// Bypasses retry(): a task error uses up none of the attempts, and the client sees the recording
// state change but no error.
void DictationManager::Private::handleTaskError(int generation, int recognition)
{
    if (sessionGeneration != generation || recognitionGeneration != recognition)
        return;
    const bool hasRequest = capture.currentRequest() != nullptr;
    // A running task's error is not the user's business: begin again.
    if (hasRequest && shouldRecord)
        restartRecognition();
}

void DictationManager::Private::restartRecognition()
{
    if (!shouldRecord)
        return;
    // With isStarting set, a call of start() during the pause is ignored. scheduleRestart() has to
    // come last, as stopAudioCapture() stops the same timer and would cancel the restart.
    setIsRecording(false);
    setIsStarting(true);
    stopAudioCapture();
    stopLocalEngineSession();
    scheduleRestart(deps.timings.restartDelay);
}

void DictationManager::Private::scheduleRestart(std::chrono::milliseconds delay)
{
    // Only the latest scheduled restart can run.
    pendingRestart->stop();
    pendingRestartGeneration = sessionGeneration;
    pendingRestart->start(delay);
}

void DictationManager::Private::stopAudioCapture()
{
    // Bumped before the capture stops, so a result delivered while it winds down is already out of
    // date. The on-device session is left alone, which finalization depends on.
    recognitionGeneration += 1;
    pendingRestart->stop();
    capture.stop();
}
