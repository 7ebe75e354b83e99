#include "voice/SpeechRecognizer.h"

#include "core/NotchSettings.h"
#include "core/Presets.h"
#include "models/LocalSpeechModelStore.h"
#include "platform/AudioInput.h"
#include "platform/PocketSphinxRecognizer.h"
#include "platform/SafePath.h"
#include "platform/SpeechRecognitionTask.h"
#include "reading/WordSplitting.h"
#include "transcription/LocalSpeechEngine.h"
#include "voice/AudioInputDevice.h"
#include "voice/AudioLevels.h"
#include "voice/SpeechMatching.h"
#include "voice/VoiceActivityDetector.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>

using pelquin::SpeechRecognitionRequest;
using pelquin::SpeechRecognitionTask;
using pelquin::SpeechTaskError;
using pelquin::SpeechTaskErrorCode;
using pelquin::SpeechTaskResult;
using pelquin::SystemSpeechRecognizer;

namespace {

const QString kUnsupportedLanguage = QStringLiteral("Speech recognition isn't supported for the selected language.");
const QString kRecognizerUnavailable = QStringLiteral("Speech recognizer is not available.");
const QString kNoRequest = QStringLiteral("Unable to create a speech recognition request.");
const QString kAudioUnavailable = QStringLiteral("Audio input is unavailable.");
const QString kFormatUnsupported = QStringLiteral("Audio input format is unsupported.");
const QString kEngineFailed = QStringLiteral("Audio engine failed: ");
const QString kRecognitionStopped = QStringLiteral("Speech recognition stopped: ");
const QString kNoLocalModel =
    QStringLiteral("No local model selected. Open Settings → Guidance → Manage Models to download one.");

const QString kMissingLocalModel = QStringLiteral(
    "The local model \"%1\" is missing from the models folder. Download it again in Settings → Guidance → Manage "
    "Models.");
const QString kLocalModelLoadFailed = QStringLiteral("Couldn't load the local model \"%1\": %2");

constexpr int kPromptWordWindow = 80;
constexpr int kPromptMaxWords = 15;
constexpr int kPromptMinLength = 6;

// A jump further than this starts a new recognition stream.
constexpr int kInPlaceJumpLimit = 500;
constexpr int kMaxContextualStrings = 50;
constexpr int kMinContextualLength = 5;

// The tap thread and the main thread share the current request, and whether
// and into which session the on-device engine takes the audio.
struct TapShared
{
    std::mutex requestLock;
    std::shared_ptr<SpeechRecognitionRequest> request;
    std::atomic<bool> localEngineIsActive{false};
    std::atomic<int> localEngineSessionID{0}; // 0: no session (engine numbers start at 1)

    std::shared_ptr<SpeechRecognitionRequest> current()
    {
        std::lock_guard lock(requestLock);
        return request;
    }
    std::shared_ptr<SpeechRecognitionRequest> exchange(std::shared_ptr<SpeechRecognitionRequest> next)
    {
        std::lock_guard lock(requestLock);
        std::swap(request, next);
        return next;
    }
};

SpeechRecognizer::Settings userSettings()
{
    const NotchSettings &s = NotchSettings::shared();
    return {s.listeningMode(), s.speechEngine(), s.speechLocale(), s.selectedMicUID(), s.localModelFilename()};
}

} // namespace

struct SpeechRecognizer::Private
{
    explicit Private(SpeechRecognizer *owner)
        : q(owner)
    {
    }

    SpeechRecognizer *q;
    Dependencies deps;

    // Published.
    int recognizedCharCount = 0;
    bool isListening = false;
    bool isStarting = false;
    QString error;
    QList<qreal> audioLevels = QList<qreal>(audioLevelCount, 0.0);
    QString lastSpokenText;
    bool shouldDismiss = false;
    bool shouldAdvancePage = false;
    bool publishedSpeaking = false;

    // The page and how far it was matched.
    SpeechMatcher matcher;
    VoiceActivityDetector voiceActivityDetector;
    QElapsedTimer uptime; // monotonic: delays and voice activity never follow the wall clock

    // The current attempt.
    std::shared_ptr<SystemSpeechRecognizer> speechRecognizer;
    std::shared_ptr<TapShared> tap = std::make_shared<TapShared>();
    std::unique_ptr<SpeechRecognitionTask> recognitionTask;
    std::unique_ptr<pelquin::AudioInput> audioEngine;
    QList<QMetaObject::Connection> audioConnections;
    QTimer pendingRestart;
    QTimer preemptiveRestartTimer;
    int retryCount = 0;
    // On-device recognition.
    std::optional<LocalSpeechEngineInfo> localEngineInfo;
    std::optional<int> localEngineSessionID;
    bool loadedLocalModel = false; // this recogniser asked the engine for a model
    int sessionGeneration = 0;
    int recognitionGeneration = 0;
    bool shouldListen = false;
    bool suppressConfigChange = false;

    Settings settings() const { return deps.settings ? deps.settings() : userSettings(); }
    LocalSpeechEngine &localEngine() const
    {
        return deps.localEngine ? *deps.localEngine : LocalSpeechEngine::shared();
    }
    QString modelsDirectory() const
    {
        return deps.modelsDirectory ? deps.modelsDirectory() : LocalSpeechModelStore::modelsDirectory();
    }
    double now() const { return double(uptime.nsecsElapsed()) / 1e9; }
    bool audioRunning() const { return audioEngine && audioEngine->isRunning(); }
    const QString &sourceText() const { return matcher.sourceText(); }

    void setRecognizedCharCount(int v) { q->setRecognizedCharCount(v); }
    void setIsListening(bool v) { q->setIsListening(v); }
    void setIsStarting(bool v) { q->setIsStarting(v); }
    void setError(const QString &v) { q->setError(v); }
    void setLastSpokenText(const QString &v) { q->setLastSpokenText(v); }
    void updateSpeaking();

    // Has the system recogniser of the locale loaded when word tracking will need it.
    void warmUp()
    {
        const Settings s = settings();
        if (s.listeningMode == ListeningMode::wordTracking && s.speechEngine == SpeechEngine::apple)
            deps.recognizerProvider->prepare(s.speechLocale);
    }
    void prepareText(const QString &text);
    void requestMicrophoneAccessAndBegin(int generation);
    void beginAfterMicrophoneAccess(int generation);
    void prepareLocalRecognition(int generation);
    void startLocalEngineSession();
    void stopLocalEngineSession();
    void unloadLocalModel();
    void failListening(const QString &message);
    void transientFailure(const QString &message);
    void cleanupRecognitionTask();
    void cleanupAudioEngine();
    void cleanupRecognition();
    void scheduleBeginRecognition(std::chrono::milliseconds delay);
    void beginRecognition();
    void restartRecognition(bool resetRetryCount);
    void restartTask();
    void startPreemptiveTimer();
    void onConfigurationChange();
    void handleTaskResult(int generation, int recognition, const QString &text);
    void handleTaskError(int generation, int recognition, const SpeechTaskError &error);
    void matchCharacters(const QString &spoken);
    pelquin::SpeechRequestOptions requestOptions() const;
    std::unique_ptr<SpeechRecognitionTask> makeTask(const std::shared_ptr<SpeechRecognitionRequest> &request,
                                                    int generation, int recognition);
};

// --- construction and published state ---

SpeechRecognizer::SpeechRecognizer(QObject *parent)
    : SpeechRecognizer(Dependencies{}, parent)
{
}

SpeechRecognizer::SpeechRecognizer(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    d->deps = std::move(dependencies);
    if (!d->deps.audioInputFactory)
        d->deps.audioInputFactory = [] { return std::make_unique<pelquin::AudioInput>(); };
    if (!d->deps.recognizerProvider)
        d->deps.recognizerProvider = pelquin::PocketSphinxRecognizerProvider::shared();
    d->uptime.start();
    d->pendingRestart.setSingleShot(true);
    d->preemptiveRestartTimer.setSingleShot(false);
    connect(&d->preemptiveRestartTimer, &QTimer::timeout, this, [this] {
        if (d->isListening && !d->sourceText().isEmpty())
            d->restartTask();
    });
    // Load the decoder ahead, on its own thread, so that the first session
    // normally finds it ready; again whenever the settings come to need it.
    d->warmUp();
    if (!d->deps.settings) {
        NotchSettings *settings = &NotchSettings::shared();
        for (auto signal : {&NotchSettings::listeningModeChanged, &NotchSettings::speechEngineChanged,
                            &NotchSettings::speechLocaleChanged})
            connect(settings, signal, this, [this] { d->warmUp(); });
    }
}

SpeechRecognizer::~SpeechRecognizer()
{
    // Nothing of an attempt may call back into a recogniser being destroyed.
    d->shouldListen = false;
    d->cleanupRecognitionTask();
    d->cleanupAudioEngine();
}

int SpeechRecognizer::recognizedCharCount() const { return d->recognizedCharCount; }
bool SpeechRecognizer::isListening() const { return d->isListening; }
bool SpeechRecognizer::isStarting() const { return d->isStarting; }
QString SpeechRecognizer::error() const { return d->error; }
QList<qreal> SpeechRecognizer::audioLevels() const { return d->audioLevels; }
QString SpeechRecognizer::lastSpokenText() const { return d->lastSpokenText; }
bool SpeechRecognizer::shouldDismiss() const { return d->shouldDismiss; }
bool SpeechRecognizer::shouldAdvancePage() const { return d->shouldAdvancePage; }
QString SpeechRecognizer::sourceText() const { return d->sourceText(); }

bool SpeechRecognizer::isSpeaking() const
{
    return d->voiceActivityDetector.isActive(d->now());
}

#define PELQUIN_SETTER(name, field, type)                                                                              \
    void SpeechRecognizer::name(type value)                                                                            \
    {                                                                                                                  \
        if (d->field == value)                                                                                         \
            return;                                                                                                    \
        d->field = value;                                                                                              \
        emit field##Changed();                                                                                         \
    }

PELQUIN_SETTER(setRecognizedCharCount, recognizedCharCount, int)
PELQUIN_SETTER(setLastSpokenText, lastSpokenText, const QString &)
PELQUIN_SETTER(setShouldDismiss, shouldDismiss, bool)
PELQUIN_SETTER(setShouldAdvancePage, shouldAdvancePage, bool)
PELQUIN_SETTER(setIsListening, isListening, bool)
PELQUIN_SETTER(setIsStarting, isStarting, bool)
PELQUIN_SETTER(setError, error, const QString &)
PELQUIN_SETTER(setAudioLevels, audioLevels, const QList<qreal> &)
#undef PELQUIN_SETTER

void SpeechRecognizer::Private::updateSpeaking()
{
    const bool speaking = voiceActivityDetector.isActive(now());
    if (speaking != publishedSpeaking) {
        publishedSpeaking = speaking;
        emit q->isSpeakingChanged();
    }
}

void SpeechRecognizer::recordAudioLevel(qreal level)
{
    QList<qreal> levels = d->audioLevels;
    appendAudioLevel(levels, level, audioLevelCount);
    setAudioLevels(levels);
    d->voiceActivityDetector.process(level, d->now());
    d->updateSpeaking();
}

QStringList SpeechRecognizer::contextualStrings(const QString &sourceText, int matchStartOffset)
{
    const pelquin::Graphemes clusters(sourceText);
    const QString rest = clusters.mid(std::max(0, matchStartOffset), clusters.count()).toString();
    QSet<QString> seen;
    QStringList words;
    for (const QString &piece : rest.split(u' ', Qt::SkipEmptyParts)) {
        QString word;
        for (char32_t c : piece.toLower().toUcs4()) {
            if (QChar::isLetterOrNumber(c))
                word.append(QString::fromUcs4(&c, 1));
        }
        if (pelquin::graphemeCount(word) < kMinContextualLength || seen.contains(word))
            continue;
        seen.insert(word);
        words.append(word);
    }
    // Any 50 of the distinct words will do: the recogniser treats them as a set.
    if (words.size() > kMaxContextualStrings)
        words.resize(kMaxContextualStrings);
    return words;
}

// --- operations ---

void SpeechRecognizer::Private::prepareText(const QString &text)
{
    matcher.setSourceText(splitTextIntoWords(text).join(u' '));
}

void SpeechRecognizer::start(const QString &text)
{
    d->cleanupRecognition();
    d->prepareText(text);
    const int position = d->matcher.advancePastAnnotations(0);
    setRecognizedCharCount(position);
    d->matcher.setMatchStart(position);
    d->retryCount = 0;
    setError(QString());
    d->sessionGeneration += 1;
    d->shouldListen = true;
    setIsListening(false);
    setIsStarting(true);
    // A model that failed before is tried again on a new start.
    d->warmUp();
    d->requestMicrophoneAccessAndBegin(d->sessionGeneration);
}

void SpeechRecognizer::stop()
{
    d->shouldListen = false;
    d->sessionGeneration += 1;
    setIsListening(false);
    setIsStarting(false);
    d->cleanupRecognition();
}

void SpeechRecognizer::forceStop()
{
    d->shouldListen = false;
    d->sessionGeneration += 1;
    setIsListening(false);
    setIsStarting(false);
    // The position stays where it was; only the text goes.
    d->matcher.setSourceText(QString());
    d->retryCount = maxRetries;
    d->matcher.clearRecentMatches();
    d->cleanupRecognition();
    d->unloadLocalModel();
}

void SpeechRecognizer::resume()
{
    if (d->sourceText().isEmpty())
        return;
    d->cleanupRecognition();
    d->retryCount = 0;
    const int position = d->matcher.advancePastAnnotations(d->recognizedCharCount);
    setRecognizedCharCount(position);
    d->matcher.setMatchStart(position);
    setShouldDismiss(false);
    setError(QString());
    d->sessionGeneration += 1;
    d->shouldListen = true;
    setIsListening(false);
    setIsStarting(true);
    d->warmUp();
    d->requestMicrophoneAccessAndBegin(d->sessionGeneration);
}

void SpeechRecognizer::jumpTo(int charOffset)
{
    const int clamped = std::max(0, std::min(charOffset, d->matcher.sourceLength()));
    const int target = d->matcher.advancePastAnnotations(clamped);
    const int distance = std::abs(target - d->recognizedCharCount);
    setRecognizedCharCount(target);
    if (!d->isListening || (distance <= kInPlaceJumpLimit && d->audioRunning())) {
        // The running stream goes on: what it heard before the jump is dropped.
        d->matcher.reanchor(target, d->lastSpokenText);
    } else {
        d->matcher.setMatchStart(target);
        d->restartRecognition(false);
    }
}

void SpeechRecognizer::updateText(const QString &text, int preservingCharCount)
{
    d->prepareText(text);
    const int kept = std::max(0, std::min(preservingCharCount, d->matcher.sourceLength()));
    const int position = d->matcher.advancePastAnnotations(kept);
    setRecognizedCharCount(position);
    // The running task's transcript so far was read against the old text;
    // matched again from the kept position it would carry the position ahead
    // by everything already said. Re-anchor it as a jump does.
    d->matcher.reanchor(position, d->lastSpokenText);
}

// --- permissions (always granted on this platform) and the begin step ---

void SpeechRecognizer::Private::requestMicrophoneAccessAndBegin(int generation)
{
    if (!shouldListen || sessionGeneration != generation)
        return;
    // There is no microphone permission to ask for here; the answer still
    // arrives later, as it would from a prompt, so start() returns at once.
    QTimer::singleShot(0, q, [this, generation] { beginAfterMicrophoneAccess(generation); });
}

void SpeechRecognizer::Private::beginAfterMicrophoneAccess(int generation)
{
    if (!shouldListen || sessionGeneration != generation)
        return;
    const Settings s = settings();
    if (s.listeningMode == ListeningMode::wordTracking && s.speechEngine == SpeechEngine::local)
        prepareLocalRecognition(generation);
    else
        beginRecognition();
}

void SpeechRecognizer::Private::prepareLocalRecognition(int generation)
{
    if (!shouldListen || sessionGeneration != generation)
        return;
    const QString name = settings().localModelFilename;
    if (name.isEmpty()) {
        failListening(kNoLocalModel);
        return;
    }
    // The name comes from the settings file: only a plain name inside the
    // models folder is looked up.
    const QString path = pelquin::joinPlainName(modelsDirectory(), name);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        failListening(kMissingLocalModel.arg(name));
        return;
    }
    setIsStarting(true);
    loadedLocalModel = true;
    QPointer<SpeechRecognizer> self(q);
    localEngine().loadModel(path, [self, generation, name](const LocalSpeechLoadResult &result) {
        if (!self)
            return;
        Private *d = self->d.get();
        if (!d->shouldListen || d->sessionGeneration != generation)
            return;
        if (!result.succeeded()) {
            d->localEngineInfo.reset();
            d->failListening(kLocalModelLoadFailed.arg(name, QString::fromUtf8(result.error->what())));
            return;
        }
        d->localEngineInfo = result.info;
        d->beginRecognition();
    });
}

void SpeechRecognizer::Private::startLocalEngineSession()
{
    if (!localEngineInfo)
        return;
    tap->localEngineIsActive = true;
    const int generation = sessionGeneration;
    const std::optional<QString> language = localSessionLanguage(
        localEngineInfo->languages, localEngineInfo->supportsLanguageDetection, settings().speechLocale);
    const std::optional<QString> prompt = localInitialPrompt(sourceText(), matcher.matchStartOffset());

    QPointer<SpeechRecognizer> self(q);
    // Callbacks of another session, an older generation or a recogniser
    // that no longer listens are ignored.
    auto current = [self, generation](int id) -> Private * {
        if (!self)
            return nullptr;
        Private *d = self->d.get();
        if (!d->shouldListen || d->sessionGeneration != generation || d->localEngineSessionID != id)
            return nullptr;
        return d;
    };
    const int id = localEngine().start(
        language, prompt, false,
        [current](const QString &text, const QString &, const std::optional<QString> &, bool isNewWindow, int id) {
            Private *d = current(id);
            if (!d || d->sourceText().isEmpty())
                return;
            if (isNewWindow) {
                // The engine's text starts afresh with the new audio window.
                if (d->matcher.matchStartOffset() != d->recognizedCharCount)
                    d->matcher.beginStream(d->recognizedCharCount);
                d->matcher.clearRecentMatches();
            }
            d->retryCount = 0;
            d->setLastSpokenText(text);
            d->matchCharacters(text);
        },
        [current](const QString &message, int id) {
            if (Private *d = current(id))
                d->failListening(message);
        },
        [current](int id) {
            if (Private *d = current(id))
                d->retryCount = 0;
        });
    localEngineSessionID = id;
    tap->localEngineSessionID = id;
}

void SpeechRecognizer::Private::stopLocalEngineSession()
{
    if (!tap->localEngineIsActive)
        return;
    tap->localEngineIsActive = false;
    tap->localEngineSessionID = 0;
    if (localEngineSessionID)
        localEngine().cancel(*localEngineSessionID);
    localEngineSessionID.reset();
}

void SpeechRecognizer::Private::unloadLocalModel()
{
    // Only a model this recogniser loaded; the shared engine is not created
    // just to be told to unload nothing.
    if (loadedLocalModel || deps.localEngine)
        localEngine().unloadModel();
    loadedLocalModel = false;
}

QString SpeechRecognizer::baseLanguageCode(const QString &identifier)
{
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    const QStringList pieces = identifier.split(separators, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first().toLower();
}

std::optional<QString> SpeechRecognizer::localSessionLanguage(const QStringList &languages,
                                                              bool supportsLanguageDetection,
                                                              const QString &speechLocale)
{
    if (languages.isEmpty())
        return std::nullopt;
    const QString base = baseLanguageCode(speechLocale);
    if (!base.isEmpty()) {
        for (const QString &l : languages)
            if (l.compare(speechLocale, Qt::CaseInsensitive) == 0)
                return l;
        for (const QString &l : languages)
            if (baseLanguageCode(l) == base)
                return l;
    }
    if (supportsLanguageDetection)
        return std::nullopt;
    for (const QString &l : languages)
        if (baseLanguageCode(l) == QLatin1String("en"))
            return l;
    return languages.first();
}

std::optional<QString> SpeechRecognizer::localInitialPrompt(const QString &sourceText, int matchStartOffset)
{
    const pelquin::Graphemes clusters(sourceText);
    const QString rest = clusters.mid(std::max(0, matchStartOffset), clusters.count()).toString();
    QStringList words = rest.split(u' ', Qt::SkipEmptyParts);
    if (words.size() > kPromptWordWindow)
        words.resize(kPromptWordWindow);
    QSet<QString> seen;
    QStringList collected;
    for (const QString &raw : std::as_const(words)) {
        const QList<uint> scalars = raw.toUcs4();
        auto isPunct = [](uint c) {
            switch (QChar::category(char32_t(c))) {
            case QChar::Punctuation_Connector:
            case QChar::Punctuation_Dash:
            case QChar::Punctuation_Open:
            case QChar::Punctuation_Close:
            case QChar::Punctuation_InitialQuote:
            case QChar::Punctuation_FinalQuote:
            case QChar::Punctuation_Other:
                return true;
            default:
                return false;
            }
        };
        qsizetype first = 0, last = scalars.size();
        while (first < last && isPunct(scalars[first]))
            ++first;
        while (last > first && isPunct(scalars[last - 1]))
            --last;
        const QString word =
            QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()) + first, last - first);
        if (pelquin::graphemeCount(word) < kPromptMinLength)
            continue;
        const QString key = word.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        collected.append(word);
        if (collected.size() == kPromptMaxWords)
            break;
    }
    if (collected.isEmpty())
        return std::nullopt;
    return collected.join(QStringLiteral(", "));
}

void SpeechRecognizer::Private::failListening(const QString &message)
{
    voiceActivityDetector.reset();
    shouldListen = false;
    setIsListening(false);
    setIsStarting(false);
    setError(message);
    cleanupRecognition();
    unloadLocalModel();
}

void SpeechRecognizer::Private::transientFailure(const QString &message)
{
    if (retryCount >= maxRetries) {
        failListening(message);
        return;
    }
    retryCount += 1;
    scheduleBeginRecognition(deps.timings.retryDelay);
}

void SpeechRecognizer::Private::cleanupRecognitionTask()
{
    recognitionGeneration += 1;
    pendingRestart.stop();
    preemptiveRestartTimer.stop();
    for (const auto &connection : std::as_const(audioConnections))
        QObject::disconnect(connection);
    audioConnections.clear();
    if (auto old = tap->exchange(nullptr))
        old->endAudio();
    if (recognitionTask) {
        recognitionTask->cancel();
        recognitionTask.reset();
    }
    stopLocalEngineSession();
}

void SpeechRecognizer::Private::cleanupAudioEngine()
{
    if (audioEngine) {
        audioEngine->stop(); // synchronous: the tap runs no more
        audioEngine->removeTap();
    }
}

void SpeechRecognizer::Private::cleanupRecognition()
{
    cleanupRecognitionTask();
    cleanupAudioEngine();
    voiceActivityDetector.reset();
    updateSpeaking();
}

void SpeechRecognizer::Private::scheduleBeginRecognition(std::chrono::milliseconds delay)
{
    pendingRestart.stop();
    QObject::disconnect(&pendingRestart, nullptr, q, nullptr);
    if (!shouldListen || sourceText().isEmpty())
        return;
    setIsListening(false);
    setIsStarting(true);
    const int generation = sessionGeneration;
    QObject::connect(&pendingRestart, &QTimer::timeout, q, [this, generation] {
        QObject::disconnect(&pendingRestart, nullptr, q, nullptr);
        if (shouldListen && sessionGeneration == generation && !sourceText().isEmpty())
            beginRecognition();
    });
    pendingRestart.start(delay);
}

pelquin::SpeechRequestOptions SpeechRecognizer::Private::requestOptions() const
{
    pelquin::SpeechRequestOptions options;
    options.partialResults = true;
    options.contextualStrings = contextualStrings(sourceText(), matcher.matchStartOffset());
    options.pageText = sourceText();
    return options;
}

std::unique_ptr<SpeechRecognitionTask>
SpeechRecognizer::Private::makeTask(const std::shared_ptr<SpeechRecognitionRequest> &request, int generation,
                                    int recognition)
{
    // The handler runs on the recogniser's thread; the task guarantees it is
    // never called after cancel(), which every clean-up does before the
    // recogniser goes away.
    SpeechRecognizer *self = q;
    return speechRecognizer->recognitionTask(
        request, [self, generation, recognition](const std::optional<SpeechTaskResult> &result,
                                                 const std::optional<SpeechTaskError> &error) {
            if (result) {
                const QString text = result->text;
                QMetaObject::invokeMethod(
                    self, [self, generation, recognition, text] {
                        self->d->handleTaskResult(generation, recognition, text);
                    },
                    Qt::QueuedConnection);
            }
            if (error) {
                const SpeechTaskError failure = *error;
                QMetaObject::invokeMethod(
                    self, [self, generation, recognition, failure] {
                        self->d->handleTaskError(generation, recognition, failure);
                    },
                    Qt::QueuedConnection);
            }
        });
}

void SpeechRecognizer::Private::beginRecognition()
{
    if (!shouldListen || sourceText().isEmpty()) {
        setIsListening(false);
        setIsStarting(false);
        return;
    }
    const Settings s = settings();
    const bool wordTracking = s.listeningMode == ListeningMode::wordTracking;
    const bool onDevice = wordTracking && s.speechEngine == SpeechEngine::local;
    if (onDevice && !localEngineInfo) {
        prepareLocalRecognition(sessionGeneration);
        return;
    }
    const int generation = sessionGeneration;
    const bool systemEngine = wordTracking && !onDevice;

    cleanupRecognition();
    if (!shouldListen || sessionGeneration != generation) {
        setIsListening(false);
        setIsStarting(false);
        return;
    }
    setIsListening(false);
    setIsStarting(true);
    matcher.beginStream(matcher.matchStartOffset());
    setLastSpokenText(QString());

    audioEngine = deps.audioInputFactory();
    suppressConfigChange = false;

    // The saved microphone, when it is still there; the default input otherwise.
    if (!s.selectedMicUID.isEmpty() && AudioInputDevice::deviceID(s.selectedMicUID)) {
        suppressConfigChange = true;
        audioEngine->setDevice(s.selectedMicUID.toUtf8());
        QTimer::singleShot(deps.timings.deviceSettle, q, [this, generation] {
            if (sessionGeneration == generation)
                suppressConfigChange = false;
        });
    }

    std::shared_ptr<SpeechRecognitionRequest> request;
    speechRecognizer.reset();
    if (systemEngine) {
        speechRecognizer = deps.recognizerProvider->recognizer(s.speechLocale);
        if (!speechRecognizer) {
            failListening(kUnsupportedLanguage);
            return;
        }
        if (!speechRecognizer->isAvailable()) {
            transientFailure(kRecognizerUnavailable);
            return;
        }
        request = speechRecognizer->makeRequest(requestOptions());
        if (!request) {
            failListening(kNoRequest);
            return;
        }
        tap->exchange(request);
    }

    const pelquin::AudioFormatResult input = audioEngine->inputFormat();
    if (!input.ok() || !input.format.isValid()) {
        transientFailure(kAudioUnavailable);
        return;
    }
    const std::optional<pelquin::AudioFormat> tapFormat = speechCaptureFormat(input.format);
    if (!tapFormat) {
        failListening(kFormatUnsupported);
        return;
    }

    audioConnections.append(QObject::connect(audioEngine.get(), &pelquin::AudioInput::configurationChanged, q,
                                             [this] { onConfigurationChange(); }));
    audioConnections.append(QObject::connect(audioEngine.get(), &pelquin::AudioInput::captureFailed, q,
                                             [this](const QString &message) {
                                                 // The device went away mid-run: begin again, within the
                                                 // same retry budget as a failed start.
                                                 if (!shouldListen)
                                                     return;
                                                 cleanupRecognition();
                                                 transientFailure(kEngineFailed + message);
                                             }));

    std::shared_ptr<TapShared> shared = tap;
    SpeechRecognizer *self = q;
    AudioLevelThrottle throttle = AudioLevelThrottle::forRecognizer(*tapFormat);
    LocalSpeechEngine *engine = onDevice ? &localEngine() : nullptr;
    audioEngine->installTap(
        speechCaptureBufferSize(*tapFormat), *tapFormat,
        [shared, self, generation, throttle, engine](const pelquin::AudioInputBuffer &buffer) mutable {
            // Capture thread: hand the audio on, and about 20 levels a second.
            // The on-device engine takes the 16 kHz mono samples as they are.
            if (engine && shared->localEngineIsActive) {
                if (const int id = shared->localEngineSessionID)
                    engine->feed(buffer.speechSamples, id);
            } else if (auto request = shared->current()) {
                request->append(buffer.speechSamples);
            }
            if (const std::optional<qreal> level = throttle.levelFor(buffer)) {
                const qreal value = *level;
                QMetaObject::invokeMethod(
                    self, [self, generation, value] {
                        if (self->d->shouldListen && self->d->sessionGeneration == generation)
                            self->recordAudioLevel(value);
                    },
                    Qt::QueuedConnection);
            }
        });

    if (systemEngine) {
        recognitionGeneration += 1;
        recognitionTask = makeTask(request, generation, recognitionGeneration);
        if (!recognitionTask) {
            failListening(kNoRequest);
            return;
        }
    }

    const pelquin::AudioStatus started = audioEngine->start();
    if (!started.ok()) {
        transientFailure(kEngineFailed + started.error);
        return;
    }
    if (!shouldListen || sessionGeneration != generation) {
        cleanupRecognition();
        return;
    }
    setError(QString());
    setIsStarting(false);
    setIsListening(true);
    if (systemEngine)
        startPreemptiveTimer();
    if (onDevice)
        startLocalEngineSession();
}

void SpeechRecognizer::Private::restartRecognition(bool resetRetryCount)
{
    if (!shouldListen || sourceText().isEmpty()) {
        setIsListening(false);
        setIsStarting(false);
        return;
    }
    if (resetRetryCount)
        retryCount = 0;
    // The new stream starts from nothing, so it is matched from where the
    // reader is, not from where the old stream began.
    matcher.setMatchStart(recognizedCharCount);
    setIsListening(false);
    setIsStarting(true);
    cleanupRecognition();
    scheduleBeginRecognition(deps.timings.retryDelay);
}

void SpeechRecognizer::Private::onConfigurationChange()
{
    if (shouldListen && !suppressConfigChange && !sourceText().isEmpty())
        restartRecognition(true);
}

void SpeechRecognizer::Private::restartTask()
{
    if (!shouldListen || !isListening || !audioRunning() || sourceText().isEmpty()) {
        setIsListening(false);
        if (shouldListen && !sourceText().isEmpty()) {
            cleanupRecognition();
            scheduleBeginRecognition(deps.timings.retryDelay);
        }
        return;
    }
    recognitionGeneration += 1;
    const int recognition = recognitionGeneration;
    matcher.beginStream(recognizedCharCount);
    setLastSpokenText(QString());
    pendingRestart.stop();
    QObject::disconnect(&pendingRestart, nullptr, q, nullptr);

    pelquin::SpeechRequestOptions options = requestOptions();
    options.continuesPreviousAudio = true;
    std::shared_ptr<SpeechRecognitionRequest> request =
        speechRecognizer ? speechRecognizer->makeRequest(options) : nullptr;
    // One swap, so that no tapped buffer falls between the two requests. The
    // old request is kept until the new task has taken over its audio.
    const std::shared_ptr<SpeechRecognitionRequest> old = tap->exchange(request);
    if (old)
        old->endAudio();
    if (recognitionTask) {
        recognitionTask->cancel();
        recognitionTask.reset();
    }

    if (speechRecognizer && speechRecognizer->isAvailable() && request) {
        recognitionTask = makeTask(request, sessionGeneration, recognition);
        if (recognitionTask) {
            startPreemptiveTimer();
            return;
        }
    }
    if (retryCount >= maxRetries) {
        failListening(kRecognizerUnavailable);
        return;
    }
    retryCount += 1;
    scheduleBeginRecognition(deps.timings.retryDelay);
}

void SpeechRecognizer::Private::startPreemptiveTimer()
{
    preemptiveRestartTimer.stop();
    preemptiveRestartTimer.start(deps.timings.taskRestartInterval);
}

void SpeechRecognizer::Private::handleTaskResult(int generation, int recognition, const QString &text)
{
    if (sessionGeneration != generation || recognitionGeneration != recognition)
        return;
    retryCount = 0;
    setLastSpokenText(text);
    matchCharacters(text);
}

void SpeechRecognizer::Private::matchCharacters(const QString &spoken)
{
    if (const std::optional<int> moved = matcher.matchCharacters(spoken, recognizedCharCount))
        setRecognizedCharCount(std::max(*moved, recognizedCharCount));
}

void SpeechRecognizer::Private::handleTaskError(int generation, int recognition, const SpeechTaskError &failure)
{
    if (sessionGeneration != generation || recognitionGeneration != recognition || !tap->current())
        return;
    if (!shouldListen || shouldDismiss || sourceText().isEmpty()) {
        setIsListening(false);
        setIsStarting(false);
        return;
    }
    matcher.setMatchStart(recognizedCharCount);
    if (failure.code == int(SpeechTaskErrorCode::noSpeech) || failure.code == int(SpeechTaskErrorCode::cancelled)) {
        retryCount = 0;
        if (audioRunning())
            restartTask();
        else
            scheduleBeginRecognition(deps.timings.immediateRetryDelay);
        return;
    }
    if (retryCount >= maxRetries) {
        failListening(kRecognitionStopped + failure.message);
        return;
    }
    retryCount += 1;
    const auto delay = std::min(deps.timings.maxRetryDelay, deps.timings.retryStep * retryCount);
    scheduleBeginRecognition(delay);
}
