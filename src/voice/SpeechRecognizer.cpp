#include "voice/SpeechRecognizer.h"

#include "core/NotchSettings.h"
#include "core/Presets.h"
#include "platform/AudioInput.h"
#include "platform/Clock.h"
#include "platform/SpeechRecognitionTask.h"
#include "core/WordSplitting.h"
#include "models/LocalModelNotice.h"
#include "transcription/LocalSpeechEngine.h"
#include "voice/AudioInputDevice.h"
#include "voice/AudioLevels.h"
#include "voice/SpeechCapture.h"
#include "voice/SpeechMatching.h"
#include "voice/VoiceActivityDetector.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <future>
#include <tuple>
#include <vector>

using pelquin::CaptureFailure;
using pelquin::SpeechRecognitionRequest;
using pelquin::SpeechRecognitionTask;
using pelquin::SpeechTaskError;
using pelquin::SpeechTaskErrorCode;
using pelquin::SpeechTaskResult;

namespace {

const QString kRecognizerUnavailable = QStringLiteral("Speech recognizer is not available.");
const QString kNoRequest = QStringLiteral("Unable to create a speech recognition request.");
const QString kEngineFailed = QStringLiteral("Audio engine failed: ");
const QString kRecognitionStopped = QStringLiteral("Speech recognition stopped: ");
Q_LOGGING_CATEGORY(lcFollowing, "pelquin.voice.following", QtWarningMsg)

constexpr int kPromptWordWindow = 80;
constexpr int kPromptMaxWords = 15;
constexpr int kPromptMinLength = 6;

// A jump further than this starts a new recognition stream.
constexpr int kInPlaceJumpLimit = 500;
constexpr int kMaxContextualStrings = 50;
constexpr int kMinContextualLength = 5;

SpeechRecognizer::Settings userSettings()
{
    const NotchSettings &s = NotchSettings::shared();
    return {s.listeningMode(), s.speechEngine(), s.speechLocale(), s.selectedMicUID(), s.localModelFilename()};
}

// The contextual strings of the unread rest of a page: its first words
// that the reader can reach before the task is replaced (and given the
// words from where the reader is by then), so a long page is never read
// whole for them. The first ones found are kept.
constexpr int kContextualWordWindow = 1000;
QStringList contextualWords(QStringView rest)
{
    QSet<QString> seen;
    QStringList words;
    int pieces = 0;
    for (QStringView piece : rest.tokenize(u' ', Qt::SkipEmptyParts)) {
        if (++pieces > kContextualWordWindow)
            break;
        QString word;
        for (char32_t c : piece.toString().toLower().toUcs4()) {
            if (QChar::isLetterOrNumber(c))
                word.append(QString::fromUcs4(&c, 1));
        }
        if (pelquin::graphemeCount(word) < kMinContextualLength || seen.contains(word))
            continue;
        seen.insert(word);
        words.append(word);
        // Any 50 of the distinct words will do: the recogniser treats them as a set.
        if (words.size() == kMaxContextualStrings)
            break;
    }
    return words;
}

// The on-device engine's prompt from the unread rest of a page: only its
// first words are read.
std::optional<QString> initialPrompt(QStringView rest)
{
    QStringList words;
    for (QStringView piece : rest.tokenize(u' ', Qt::SkipEmptyParts)) {
        if (words.size() == kPromptWordWindow)
            break;
        words.append(piece.toString());
    }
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

// Where following starts on a long page (past the cues it opens with), in
// clusters and in UTF-16, worked out on its first words when they settle
// it: a cue that runs past them, or one that may start where they end,
// needs the whole page.
constexpr int kLeadingWords = 64;
std::optional<std::pair<int, int>> leadingStart(const QStringList &words)
{
    const SpeechTextAlignment::PreparedText head(words.mid(0, kLeadingWords).join(u' '));
    const int position = head.advancePastAnnotations(0);
    if (position >= head.length())
        return std::nullopt;
    const QStringView from = head.textFrom(position);
    if (from.startsWith(u'['))
        return std::nullopt;
    return std::pair{position, int(head.text().size() - from.size())};
}

} // namespace

struct SpeechRecognizer::Private
{
    Private(SpeechRecognizer *owner, Dependencies dependencies)
        : q(owner), deps(std::move(dependencies)), clock(deps.clock ? *deps.clock : pelquin::Clock::system()),
          started(clock.now()), capture(owner, clock)
    {}

    SpeechRecognizer *q;
    Dependencies deps;
    pelquin::Clock &clock;
    // Monotonic: delays and voice activity never follow the wall clock.
    pelquin::MonotonicTime started;

    // Published.
    int recognizedCharCount = 0;
    bool isListening = false;
    bool isStarting = false;
    QString error;
    QList<qreal> audioLevels = QList<qreal>(audioLevelCount, 0.0);
    QString lastSpokenText;
    bool publishedSpeaking = false;

    // The page and how far it was matched.
    SpeechMatcher matcher;
    VoiceActivityDetector voiceActivityDetector;

    // The current attempt.
    pelquin::SpeechCapture capture;
    // Held while the attempt waits for the system recogniser's model.
    std::unique_ptr<pelquin::SpeechModelLoadWatch> modelWatch;
    int modelWaits = 0;
    std::unique_ptr<pelquin::Timer> pendingRestart;
    int pendingRestartGeneration = 0;
    std::unique_ptr<pelquin::Timer> preemptiveRestartTimer;
    int retryCount = 0;
    // On-device recognition.
    std::optional<LocalSpeechEngineInfo> localEngineInfo;
    std::optional<int> localEngineSessionID;
    bool loadedLocalModel = false; // this recogniser asked the engine for a model
    // Set while this session follows with the system recogniser because the
    // selected on-device model cannot be used: what the user is told, kept
    // as the published error while listening goes on.
    QString localFallback;
    int sessionGeneration = 0;
    int recognitionGeneration = 0;
    bool shouldListen = false;

    // A long page being prepared for matching on the worker. Until it is
    // there the recogniser listens already: the task decodes from the first
    // audio, and what it hears waits here to be matched in order. While it
    // waits the match start can only be the page's start (nothing moves the
    // position), and an operation that needs the page waits for it.
    struct PendingPage
    {
        int generation = 0;
        QString text;
        int startPosition = 0;
        int startUtf16 = 0;
        std::shared_future<std::shared_ptr<const SpeechTextAlignment::PreparedText>> prepared;
        // With when it was heard: the quiet after a jump is timed from then.
        std::vector<std::tuple<int, int, SpeechTaskResult, pelquin::MonotonicTime>> heard;
        // An edit of the page being read: the running stream is re-anchored
        // at the kept place, with what it had heard by the time of the edit.
        // startUtf16 is then only near that place (at or before it): it
        // serves the recogniser's hints, never the matching.
        struct Edit
        {
            QString heardSoFar;
            pelquin::MonotonicTime at;
        };
        std::optional<Edit> edit;
    };
    std::optional<PendingPage> pendingPage;
    // The newest page asked for; a preparation for an older one is skipped.
    std::shared_ptr<std::atomic<int>> latestPage = std::make_shared<std::atomic<int>>(0);

    Settings settings() const { return deps.settings ? deps.settings() : userSettings(); }
    LocalSpeechEngine &localEngine() const
    {
        return deps.localEngine ? *deps.localEngine : LocalSpeechEngine::shared();
    }
    double now() const { return std::chrono::duration<double>(clock.now() - started).count(); }
    bool audioRunning() const { return capture.isRunning(); }
    const QString &sourceText() const { return pendingPage ? pendingPage->text : matcher.sourceText(); }
    int matchStartOffset() const { return pendingPage ? pendingPage->startPosition : matcher.matchStartOffset(); }
    QStringView unreadText() const
    {
        return pendingPage ? QStringView(pendingPage->text).mid(pendingPage->startUtf16)
                           : matcher.sourceTextFrom(matcher.matchStartOffset());
    }
    // A new stream: for the page being prepared it begins at its start
    // when the page comes.
    void beginStream(int position)
    {
        if (!pendingPage)
            matcher.beginStream(position);
    }
    void startPage(const QStringList &words, const QString &joined);
    void editPage(const QString &joined, int kept);
    // Gives the matcher another page. The page it had, megabytes of tables
    // for a long one, is let go on the worker.
    void replaceMatcherText(std::shared_ptr<const SpeechTextAlignment::PreparedText> text);
    // Hands the pending page's text to the worker.
    void preparePendingPage();
    // After an edit of the page: the place kept (past a cue it is in) and
    // the running stream re-anchored there with what it had heard.
    void keepPlace(int kept, const QString &heardSoFar, pelquin::MonotonicTime at);
    void pagePrepared(int generation);
    // Waits for the page being prepared, if any, and takes it.
    void settlePage();

    void setRecognizedCharCount(int v);
    void setIsListening(bool v);
    void setIsStarting(bool v);
    void setError(const QString &v);
    void setLastSpokenText(const QString &v);
    void setAudioLevels(const QList<qreal> &v);
    void updateSpeaking();

    // Has the system recogniser of the locale loaded, and the page's model
    // built, by the time word tracking needs them.
    void warmUp()
    {
        const Settings s = settings();
        if (followsWithSystemRecognizer(s)) {
            const QString locale = systemLocale(s);
            deps.recognizerProvider->prepare(locale);
            preparePageFor(locale);
        }
    }
    void preparePage(const Settings &s)
    {
        if (followsWithSystemRecognizer(s))
            preparePageFor(systemLocale(s));
    }
    void preparePageFor(const QString &locale)
    {
        if (!sourceText().isEmpty())
            deps.recognizerProvider->preparePage(locale, sourceText());
    }
    void prepareText(const QString &joined);
    void requestMicrophoneAccessAndBegin(int generation);
    void beginAfterMicrophoneAccess(int generation);
    void prepareLocalRecognition(int generation);
    void fallBackToSystemRecognizer(const QString &notice);
    bool usesLocalEngine(const Settings &s) const
    {
        return s.listeningMode == ListeningMode::wordTracking && s.speechEngine == SpeechEngine::local
               && localFallback.isEmpty();
    }
    QString systemLocale(const Settings &s) const
    {
        return pelquin::systemRecognitionLocale(*deps.recognizerProvider, s.speechLocale);
    }
    // Word tracking will listen with the system recogniser: chosen, or the
    // chosen on-device model is not there to load.
    bool followsWithSystemRecognizer(const Settings &s) const
    {
        return s.listeningMode == ListeningMode::wordTracking
               && (!usesLocalEngine(s)
                   || pelquin::findLocalModel(deps.modelsDirectory, s.localModelFilename).problem
                          != pelquin::LocalModelLookup::Problem::none);
    }
    // The system recogniser of the attempt still loads its model: true
    // when the attempt begins once it has (or failed to).
    bool waitForModel();
    void startLocalEngineSession();
    void stopLocalEngineSession();
    void unloadLocalModel();
    void failListening(const QString &message);
    void transientFailure(const QString &message);
    void failCapture(const CaptureFailure &failure)
    {
        if (failure.transient)
            transientFailure(failure.message);
        else
            failListening(failure.message);
    }
    void cleanupRecognitionTask();
    void cleanupAudioEngine();
    void cleanupRecognition();
    void scheduleBeginRecognition(std::chrono::milliseconds delay);
    void beginRecognition();
    void restartRecognition(bool resetRetryCount);
    void restartTask();
    void startPreemptiveTimer();
    void onConfigurationChange();
    void handleTaskResult(int generation, int recognition, const SpeechTaskResult &result);
    void matchResult(const SpeechTaskResult &result, pelquin::MonotonicTime heardAt);
    void handleTaskError(int generation, int recognition, const SpeechTaskError &error);
    void matchCharacters(const QString &spoken, pelquin::MonotonicTime heardAt);
    pelquin::SpeechRequestOptions requestOptions() const;
    std::unique_ptr<SpeechRecognitionTask> makeTask(const std::shared_ptr<SpeechRecognitionRequest> &request,
                                                    int generation, int recognition);

    // Last, so that it is gone (its job finished) before anything else here.
    QThreadPool preparationPool;
};

// --- construction and published state ---

SpeechRecognizer::SpeechRecognizer(QObject *parent) : SpeechRecognizer(Dependencies{}, parent) {}

SpeechRecognizer::SpeechRecognizer(Dependencies dependencies, QObject *parent)
    : ReadingRecognizer(parent), d(std::make_unique<Private>(this, std::move(dependencies)))
{
    pelquin::fillSpeechCaptureDefaults(d->deps.audioInputFactory, d->deps.recognizerProvider);
    d->preparationPool.setMaxThreadCount(1);
    d->pendingRestart = d->clock.makeTimer(
        [this] {
            if (d->shouldListen && d->sessionGeneration == d->pendingRestartGeneration && !d->sourceText().isEmpty())
                d->beginRecognition();
        },
        false);
    d->preemptiveRestartTimer = d->clock.makeTimer(
        [this] {
            if (d->isListening && !d->sourceText().isEmpty())
                d->restartTask();
        },
        true);
    // Load the decoder ahead, on its own thread, so that the first session
    // normally finds it ready; again whenever the settings come to need it.
    d->warmUp();
    if (!d->deps.settings) {
        NotchSettings *settings = &NotchSettings::shared();
        for (auto signal : {&NotchSettings::listeningModeChanged, &NotchSettings::speechEngineChanged,
                            &NotchSettings::speechLocaleChanged, &NotchSettings::localModelFilenameChanged})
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

int SpeechRecognizer::recognizedCharCount() const
{
    return d->recognizedCharCount;
}
bool SpeechRecognizer::isListening() const
{
    return d->isListening;
}
bool SpeechRecognizer::isStarting() const
{
    return d->isStarting;
}
QString SpeechRecognizer::error() const
{
    return d->error;
}
QList<qreal> SpeechRecognizer::audioLevels() const
{
    return d->audioLevels;
}
QString SpeechRecognizer::lastSpokenText() const
{
    return d->lastSpokenText;
}
QString SpeechRecognizer::sourceText() const
{
    return d->sourceText();
}

bool SpeechRecognizer::isSpeaking() const
{
    return d->voiceActivityDetector.isActive(d->now());
}

#define PELQUIN_SETTER(name, field, type)                                                                              \
    void SpeechRecognizer::Private::name(type value)                                                                   \
    {                                                                                                                  \
        if (field == value)                                                                                            \
            return;                                                                                                    \
        field = value;                                                                                                 \
        emit q->field##Changed();                                                                                      \
    }

PELQUIN_SETTER(setLastSpokenText, lastSpokenText, const QString &)
PELQUIN_SETTER(setIsStarting, isStarting, bool)
PELQUIN_SETTER(setError, error, const QString &)
PELQUIN_SETTER(setAudioLevels, audioLevels, const QList<qreal> &)
#undef PELQUIN_SETTER

void SpeechRecognizer::Private::setIsListening(bool value)
{
    if (isListening == value)
        return;
    isListening = value;
    qCDebug(lcFollowing) << (value ? "listening" : "not listening");
    emit q->isListeningChanged();
}

void SpeechRecognizer::Private::setRecognizedCharCount(int value)
{
    if (recognizedCharCount == value)
        return;
    recognizedCharCount = value;
    // With the time of each line, how soon the reader was followed.
    qCDebug(lcFollowing) << "read up to character" << value;
    emit q->recognizedCharCountChanged();
}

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
    d->setAudioLevels(levels);
    d->voiceActivityDetector.process(level, d->now());
    d->updateSpeaking();
}

QStringList SpeechRecognizer::contextualStrings(const QString &sourceText, int matchStartOffset)
{
    const pelquin::Graphemes clusters(sourceText);
    return contextualWords(QStringView(sourceText).mid(clusters.toUtf16(std::max(0, matchStartOffset))));
}

// --- operations ---

void SpeechRecognizer::Private::prepareText(const QString &joined)
{
    settlePage();
    replaceMatcherText(std::make_shared<const SpeechTextAlignment::PreparedText>(joined));
    // The recogniser builds the page's model now, while the speaker has not
    // begun yet, instead of when the first task starts.
    preparePage(settings());
}

void SpeechRecognizer::Private::startPage(const QStringList &words, const QString &joined)
{
    const int generation = ++*latestPage;
    pendingPage.reset();
    const std::optional<std::pair<int, int>> start =
        words.size() > preparedAtOnceWords ? leadingStart(words) : std::nullopt;
    if (!start) {
        prepareText(joined);
        const int position = matcher.advancePastAnnotations(0);
        matcher.setMatchStart(position);
        setRecognizedCharCount(position);
        return;
    }
    PendingPage page;
    page.generation = generation;
    page.text = joined;
    std::tie(page.startPosition, page.startUtf16) = *start;
    pendingPage = std::move(page);
    setRecognizedCharCount(pendingPage->startPosition);
    preparePendingPage();
}

void SpeechRecognizer::Private::editPage(const QString &joined, int kept)
{
    // A page still being prepared and already there is taken first; one that
    // is not is dropped: the edit re-anchors the stream at the kept place, so
    // what was heard on it would not move the place anyway.
    if (pendingPage && pendingPage->prepared.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        settlePage();
    const int generation = ++*latestPage;
    pendingPage.reset();
    PendingPage page;
    page.generation = generation;
    page.text = joined;
    page.startPosition = std::clamp(kept, 0, int(joined.size()));
    // A place in characters is at or after the same index in UTF-16 units;
    // the hints begin at the word that index falls in.
    int near = page.startPosition;
    while (near > 0 && !joined.at(near - 1).isSpace())
        --near;
    page.startUtf16 = near;
    page.edit = PendingPage::Edit{lastSpokenText, clock.now()};
    pendingPage = std::move(page);
    setRecognizedCharCount(pendingPage->startPosition);
    preparePendingPage();
}

void SpeechRecognizer::Private::preparePendingPage()
{
    auto promise = std::make_shared<std::promise<std::shared_ptr<const SpeechTextAlignment::PreparedText>>>();
    pendingPage->prepared = promise->get_future().share();
    preparePage(settings());

    // Only the text goes to the worker, and only the prepared text comes back.
    auto job = [text = pendingPage->text, promise, latest = latestPage, generation = pendingPage->generation,
                self = q] {
        if (latest->load() != generation) {
            promise->set_value(nullptr);
            return;
        }
        promise->set_value(std::make_shared<const SpeechTextAlignment::PreparedText>(text));
        QMetaObject::invokeMethod(
            self, [self, generation] { self->d->pagePrepared(generation); }, Qt::QueuedConnection);
    };
    if (deps.runPreparation)
        deps.runPreparation(std::move(job));
    else
        preparationPool.start(std::move(job));
}

void SpeechRecognizer::Private::replaceMatcherText(std::shared_ptr<const SpeechTextAlignment::PreparedText> text)
{
    std::shared_ptr<const SpeechTextAlignment::PreparedText> previous = matcher.preparedText();
    matcher.setPreparedText(std::move(text));
    constexpr qsizetype releasedHereUpTo = 64 * 1024;
    if (previous.use_count() == 1 && previous->text().size() > releasedHereUpTo)
        preparationPool.start([previous = std::move(previous)]() mutable { previous.reset(); });
}

void SpeechRecognizer::Private::pagePrepared(int generation)
{
    if (pendingPage && pendingPage->generation == generation)
        settlePage();
}

void SpeechRecognizer::Private::settlePage()
{
    if (!pendingPage)
        return;
    PendingPage page = std::move(*pendingPage);
    pendingPage.reset();
    replaceMatcherText(page.prepared.get());
    if (page.edit)
        keepPlace(page.startPosition, page.edit->heardSoFar, page.edit->at);
    else
        matcher.beginStream(page.startPosition);
    // What was heard meanwhile, as it would have been matched on arrival.
    for (const auto &[generation, recognition, result, heardAt] : page.heard) {
        if (sessionGeneration == generation && recognitionGeneration == recognition)
            matchResult(result, heardAt);
    }
}

void SpeechRecognizer::start(const QString &text)
{
    start(splitTextIntoWords(text));
}

void SpeechRecognizer::updateText(const QString &text, int preservingCharCount)
{
    updateText(splitTextIntoWords(text), preservingCharCount);
}

void SpeechRecognizer::start(const QStringList &words)
{
    start(words, words.join(u' '));
}

void SpeechRecognizer::start(const QStringList &words, const QString &joinedWords)
{
    d->cleanupRecognition();
    d->startPage(words, joinedWords);
    d->retryCount = 0;
    d->localFallback.clear();
    d->setError(QString());
    d->sessionGeneration += 1;
    d->shouldListen = true;
    d->setIsListening(false);
    d->setIsStarting(true);
    // A model that failed before is tried again on a new start.
    d->warmUp();
    d->requestMicrophoneAccessAndBegin(d->sessionGeneration);
}

void SpeechRecognizer::stop()
{
    d->shouldListen = false;
    d->sessionGeneration += 1;
    d->setIsListening(false);
    d->setIsStarting(false);
    d->cleanupRecognition();
}

void SpeechRecognizer::forceStop()
{
    d->shouldListen = false;
    d->sessionGeneration += 1;
    d->setIsListening(false);
    d->setIsStarting(false);
    // The position stays where it was; only the text goes.
    ++*d->latestPage;
    d->pendingPage.reset();
    d->replaceMatcherText(nullptr);
    d->retryCount = maxRetries;
    d->matcher.clearRecentMatches();
    d->cleanupRecognition();
    d->unloadLocalModel();
    // What went wrong belonged to the session that ended: the next one, of
    // whatever kind, starts without it.
    d->localFallback.clear();
    d->setError(QString());
}

void SpeechRecognizer::resume()
{
    if (d->sourceText().isEmpty())
        return;
    d->settlePage();
    d->cleanupRecognition();
    d->retryCount = 0;
    const int position = d->matcher.advancePastAnnotations(d->recognizedCharCount);
    d->setRecognizedCharCount(position);
    d->matcher.setMatchStart(position);
    d->localFallback.clear();
    d->setError(QString());
    d->sessionGeneration += 1;
    d->shouldListen = true;
    d->setIsListening(false);
    d->setIsStarting(true);
    d->warmUp();
    d->requestMicrophoneAccessAndBegin(d->sessionGeneration);
}

void SpeechRecognizer::jumpTo(int charOffset)
{
    d->settlePage();
    const int clamped = std::max(0, std::min(charOffset, d->matcher.sourceLength()));
    const int target = d->matcher.advancePastAnnotations(clamped);
    const int distance = std::abs(target - d->recognizedCharCount);
    d->setRecognizedCharCount(target);
    if (!d->isListening || (distance <= kInPlaceJumpLimit && d->audioRunning())) {
        // The running stream goes on: what it heard before the jump is dropped.
        d->matcher.reanchor(target, d->lastSpokenText, d->clock.now());
    } else {
        d->matcher.setMatchStart(target);
        d->restartRecognition(false);
    }
}

void SpeechRecognizer::updateText(const QStringList &words, int preservingCharCount)
{
    updateText(words, words.join(u' '), preservingCharCount);
}

void SpeechRecognizer::updateText(const QStringList &words, const QString &joinedWords, int preservingCharCount)
{
    // A long page is prepared on the worker; the place is kept meanwhile
    // and what is heard waits for the page, as at a start.
    if (words.size() > preparedAtOnceWords) {
        d->editPage(joinedWords, preservingCharCount);
        return;
    }
    d->prepareText(joinedWords);
    d->keepPlace(preservingCharCount, d->lastSpokenText, d->clock.now());
}

void SpeechRecognizer::Private::keepPlace(int kept, const QString &heardSoFar, pelquin::MonotonicTime at)
{
    const int position = matcher.advancePastAnnotations(std::clamp(kept, 0, matcher.sourceLength()));
    setRecognizedCharCount(position);
    // The running task's transcript so far was read against the old text;
    // matched again from the kept position it would carry the position ahead
    // by everything already said. Re-anchor it as a jump does.
    matcher.reanchor(position, heardSoFar, at);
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
    if (usesLocalEngine(settings()))
        prepareLocalRecognition(generation);
    else
        beginRecognition();
}

void SpeechRecognizer::Private::prepareLocalRecognition(int generation)
{
    if (!shouldListen || sessionGeneration != generation)
        return;
    const QString name = settings().localModelFilename;
    const pelquin::LocalModelLookup model = pelquin::findLocalModel(deps.modelsDirectory, name);
    if (model.problem == pelquin::LocalModelLookup::Problem::notSelected) {
        fallBackToSystemRecognizer(LocalModelNotice::notSelected());
        return;
    }
    if (model.problem == pelquin::LocalModelLookup::Problem::missing) {
        fallBackToSystemRecognizer(LocalModelNotice::missing(name));
        return;
    }
    const QString path = model.path;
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
            qCWarning(lcFollowing).noquote()
                << "Couldn't load the local model" << name << "-" << QString::fromUtf8(result.error->what());
            d->fallBackToSystemRecognizer(LocalModelNotice::unusable(name));
            return;
        }
        d->localEngineInfo = result.info;
        d->beginRecognition();
    });
}

void SpeechRecognizer::Private::fallBackToSystemRecognizer(const QString &notice)
{
    // Following goes on with the system recogniser rather than not at all;
    // the notice stays up as the error while it listens.
    localFallback = notice;
    setError(notice);
    unloadLocalModel();
    warmUp();
    beginRecognition();
}

void SpeechRecognizer::Private::startLocalEngineSession()
{
    if (!localEngineInfo)
        return;
    settlePage();
    capture.setLocalFeed(&localEngine());
    const int generation = sessionGeneration;
    const std::optional<QString> language = localSessionLanguage(
        localEngineInfo->languages, localEngineInfo->supportsLanguageDetection, settings().speechLocale);
    const std::optional<QString> prompt = initialPrompt(unreadText());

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
            d->settlePage();
            if (isNewWindow) {
                // The engine's text starts afresh with the new audio window.
                if (d->matcher.matchStartOffset() != d->recognizedCharCount)
                    d->matcher.beginStream(d->recognizedCharCount);
                d->matcher.clearRecentMatches();
            }
            d->retryCount = 0;
            d->setLastSpokenText(text);
            d->matchCharacters(text, d->clock.now());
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
    capture.setLocalFeedSession(id);
}

void SpeechRecognizer::Private::stopLocalEngineSession()
{
    if (!capture.isLocalFeedActive())
        return;
    capture.endLocalFeed();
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
    return pelquin::baseLanguageCode(identifier);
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
    return initialPrompt(QStringView(sourceText).mid(clusters.toUtf16(std::max(0, matchStartOffset))));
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

bool SpeechRecognizer::Private::waitForModel()
{
    const std::shared_ptr<pelquin::SystemSpeechRecognizer> recognizer = capture.recognizer();
    if (!recognizer)
        return false;
    const int wait = ++modelWaits;
    SpeechRecognizer *owner = q;
    // The watch goes before the recogniser does: no call comes after it.
    modelWatch = recognizer->whenLoaded([owner, wait] {
        QMetaObject::invokeMethod(
            owner,
            [owner, wait] {
                // Only the attempt still waiting: a clean-up ends the wait.
                Private *d = owner->d.get();
                if (!d->modelWatch || d->modelWaits != wait)
                    return;
                d->modelWatch.reset();
                d->beginRecognition();
            },
            Qt::QueuedConnection);
    });
    if (!modelWatch)
        return false;
    // Nothing of the attempt runs meanwhile; the watch stays.
    std::unique_ptr<pelquin::SpeechModelLoadWatch> watch = std::move(modelWatch);
    cleanupRecognition();
    modelWatch = std::move(watch);
    qCDebug(lcFollowing) << "listening begins once the speech model has loaded";
    return true;
}

void SpeechRecognizer::Private::cleanupRecognitionTask()
{
    modelWatch.reset();
    recognitionGeneration += 1;
    pendingRestart->stop();
    preemptiveRestartTimer->stop();
    capture.endRecognition();
    stopLocalEngineSession();
}

void SpeechRecognizer::Private::cleanupAudioEngine()
{
    capture.stopInput();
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
    pendingRestart->stop();
    if (!shouldListen || sourceText().isEmpty())
        return;
    setIsListening(false);
    setIsStarting(true);
    pendingRestartGeneration = sessionGeneration;
    pendingRestart->start(delay);
}

pelquin::SpeechRequestOptions SpeechRecognizer::Private::requestOptions() const
{
    pelquin::SpeechRequestOptions options;
    options.partialResults = true;
    options.contextualStrings = contextualWords(unreadText());
    options.pageText = sourceText();
    return options;
}

std::unique_ptr<SpeechRecognitionTask>
SpeechRecognizer::Private::makeTask(const std::shared_ptr<SpeechRecognitionRequest> &request, int generation,
                                    int recognition)
{
    return capture.makeTask(
        request,
        [this, generation, recognition](const SpeechTaskResult &result) {
            handleTaskResult(generation, recognition, result);
        },
        [this, generation, recognition](const SpeechTaskError &error) {
            handleTaskError(generation, recognition, error);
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
    const bool onDevice = usesLocalEngine(s);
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
    beginStream(matchStartOffset());
    setLastSpokenText(QString());

    capture.open(deps.audioInputFactory(), s.selectedMicUID,
                 !s.selectedMicUID.isEmpty() && AudioInputDevice::deviceID(s.selectedMicUID).has_value(),
                 deps.timings.deviceSettle, [this, generation] { return sessionGeneration == generation; });

    capture.resetRecognizer();
    if (systemEngine) {
        if (const auto failure = capture.prepareRequest(*deps.recognizerProvider, s.speechLocale, requestOptions())) {
            failCapture(*failure);
            return;
        }
        // Audio taken while the model loads would wait for it, and the
        // reader would be followed that much late until the decoder caught
        // up: the microphone opens once the decoder can keep up with it.
        if (waitForModel())
            return;
    }
    if (const auto failure = capture.checkInputFormat()) {
        failCapture(*failure);
        return;
    }

    capture.connectInput([this] { onConfigurationChange(); },
                         [this](const QString &message) {
                             // The device went away mid-run: begin again, within the
                             // same retry budget as a failed start.
                             if (!shouldListen)
                                 return;
                             cleanupRecognition();
                             transientFailure(kEngineFailed + message);
                         });
    capture.installTap(AudioLevelThrottle::forRecognizer(capture.tapFormat()), [this, generation](qreal level) {
        if (shouldListen && sessionGeneration == generation)
            q->recordAudioLevel(level);
    });

    if (systemEngine) {
        recognitionGeneration += 1;
        capture.setTask(makeTask(capture.currentRequest(), generation, recognitionGeneration));
        if (!capture.hasTask()) {
            failListening(kNoRequest);
            return;
        }
    }

    if (const auto failure = capture.start()) {
        failCapture(*failure);
        return;
    }
    if (!shouldListen || sessionGeneration != generation) {
        cleanupRecognition();
        return;
    }
    setError(localFallback);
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
    settlePage();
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
    if (shouldListen && !capture.suppressesConfigurationChange() && !sourceText().isEmpty())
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
    // What the old task heard is matched before the new one starts over.
    settlePage();
    recognitionGeneration += 1;
    const int recognition = recognitionGeneration;
    matcher.beginStream(recognizedCharCount);
    setLastSpokenText(QString());
    pendingRestart->stop();

    pelquin::SpeechRequestOptions options = requestOptions();
    options.continuesPreviousAudio = true;
    const std::shared_ptr<pelquin::SystemSpeechRecognizer> recognizer = capture.recognizer();
    std::shared_ptr<SpeechRecognitionRequest> request = recognizer ? recognizer->makeRequest(options) : nullptr;
    // One swap, so that no tapped buffer falls between the two requests. The
    // old request is kept until the new task has taken over its audio.
    const std::shared_ptr<SpeechRecognitionRequest> old = capture.exchangeRequest(request);
    if (old)
        old->endAudio();
    capture.setTask(nullptr);

    if (recognizer && recognizer->isAvailable() && request) {
        capture.setTask(makeTask(request, sessionGeneration, recognition));
        if (capture.hasTask()) {
            startPreemptiveTimer();
            return;
        }
    }
    transientFailure(kRecognizerUnavailable);
}

void SpeechRecognizer::Private::startPreemptiveTimer()
{
    preemptiveRestartTimer->stop();
    preemptiveRestartTimer->start(deps.timings.taskRestartInterval);
}

void SpeechRecognizer::Private::handleTaskResult(int generation, int recognition, const SpeechTaskResult &result)
{
    if (sessionGeneration != generation || recognitionGeneration != recognition)
        return;
    retryCount = 0;
    setLastSpokenText(result.text);
    if (pendingPage) {
        // Matched once the page is there.
        pendingPage->heard.emplace_back(generation, recognition, result, clock.now());
        return;
    }
    matchResult(result, clock.now());
}

void SpeechRecognizer::Private::matchResult(const SpeechTaskResult &result, pelquin::MonotonicTime heardAt)
{
    matchCharacters(result.text, heardAt);
    // The speaker stopped after these words: the end of a sentence that
    // was said but not heard is not left waiting for the next sentence.
    if (result.endsAtPause) {
        if (const std::optional<int> moved = matcher.pauseHeard(result.text, recognizedCharCount))
            setRecognizedCharCount(std::max(*moved, recognizedCharCount));
    }
}

void SpeechRecognizer::Private::matchCharacters(const QString &spoken, pelquin::MonotonicTime heardAt)
{
    if (const std::optional<int> moved = matcher.matchCharacters(spoken, recognizedCharCount, heardAt))
        setRecognizedCharCount(std::max(*moved, recognizedCharCount));
}

void SpeechRecognizer::Private::handleTaskError(int generation, int recognition, const SpeechTaskError &failure)
{
    if (sessionGeneration != generation || recognitionGeneration != recognition || !capture.currentRequest())
        return;
    if (!shouldListen || sourceText().isEmpty()) {
        setIsListening(false);
        setIsStarting(false);
        return;
    }
    settlePage();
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
