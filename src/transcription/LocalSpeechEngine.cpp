/*
 * Runs speech recognition on a serial work queue and delivers text, errors and completion on the
 * thread the engine object lives in. start registers a session and queues runWorker; feed, stop
 * and cancel only change session state under m_bufferLock and release m_wake, on which consume
 * waits. The worker either feeds a model stream or transcribes a growing window again and again,
 * then ends in finish, fail or vanish. Model, stream and window fields belong to the queue,
 * sessions to the lock. Since the queue is serial, a load or a new session waits until the running
 * worker leaves.
 */
#include "transcription/LocalSpeechEngine.h"

#include "transcription/LocalSpeechRuntime.h"
#include "transcription/SerialWorkQueue.h"
#include "transcription/TranscriptText.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

namespace {

Q_LOGGING_CATEGORY(lcEngine, "dev.hvx.quorbell.local-speech-engine")

constexpr int64_t kSampleRate = 16000;

// The generic description of an error: for the binding's errors the type and
// case, never the library's message.
QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

Transcribe::TranscribeError asTranscribeError(const std::exception &error)
{
    if (const auto *t = dynamic_cast<const Transcribe::TranscribeError *>(&error))
        return *t;
    return Transcribe::TranscribeError(Transcribe::TranscribeError::Kind::other, QString::fromUtf8(error.what()));
}

} // namespace

LocalSpeechEngine::LocalSpeechEngine(std::shared_ptr<LocalSpeechRuntime> runtime, Tuning tuning, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)), m_tuning(tuning),
      m_queue(std::make_unique<SerialWorkQueue>("local-speech-engine"))
{
}

LocalSpeechEngine::~LocalSpeechEngine()
{
    // A worker waiting for audio leaves once its session is gone; then the
    // queue drains and its thread ends before the model is freed.
    cancelAllSessions();
    m_queue->shutdown();
    m_stream.reset();
    m_model.reset();
}

LocalSpeechEngine &LocalSpeechEngine::shared()
{
    // Never deleted, so no static destructor runs against a live worker. Moved to the
    // application's thread because queued callbacks run in the thread of their receiver, whichever
    // thread asked first.
    static LocalSpeechEngine *engine = [] {
        auto *e = new LocalSpeechEngine(libraryLocalSpeechRuntime());
        if (QCoreApplication *app = QCoreApplication::instance())
            e->moveToThread(app->thread());
        return e;
    }();
    return *engine;
}

LocalSpeechEngineInfo LocalSpeechEngine::makeInfo(const Transcribe::Capabilities &capabilities, const QString &arch,
                                                  const QString &variant, const QString &backend)
{
    LocalSpeechEngineInfo info;
    info.arch = arch;
    info.variant = variant;
    info.backend = backend;
    info.supportsStreaming = capabilities.supportsStreaming;
    info.supportsLanguageDetection = capabilities.supportsLanguageDetect;
    info.supportsWordTimestamps = capabilities.maxTimestampKind == Transcribe::TimestampKind::word
                                  || capabilities.maxTimestampKind == Transcribe::TimestampKind::token;
    info.languages = capabilities.languages;
    return info;
}

// ---- sessions (any thread) ----

void LocalSpeechEngine::cancelAllSessions()
{
    {
        // The flag reaches deliveries already queued, which hold their own pointer to the state;
        // erasing from the map is what makes the worker leave at its next look.
        std::lock_guard guard(m_bufferLock);
        for (auto &[id, state] : m_sessionsByID)
            state->isCancelled = true;
        m_sessionsByID.clear();
        m_activeSessionID.reset();
    }
    m_wake.release();
}

void LocalSpeechEngine::cancelActiveSessions()
{
    bool active;
    {
        std::lock_guard guard(m_bufferLock);
        active = m_activeSessionID.has_value();
    }
    // With a session active, older ones still finishing are cancelled too; without one, they run
    // to their end.
    if (active)
        cancelAllSessions();
}

void LocalSpeechEngine::loadModel(const QString &path, LoadCompletion completion)
{
    // A session that is already finishing is left to finish.
    cancelActiveSessions();
    m_queue->async([this, path, completion = std::move(completion)] {
        LocalSpeechLoadResult result;
        if (m_loadedPath == path && m_info) {
            result.info = m_info;
        } else {
            try {
                // The old model stays until the new one has loaded, so both are held for a moment.
                // A failed load drops the old one too, and the next request for its path loads it
                // afresh.
                std::unique_ptr<LoadedSpeechModel> model = m_runtime->load(path);
                LocalSpeechEngineInfo info = makeInfo(model->capabilities(), model->arch(), model->variant(),
                                                      model->backend());
                // The stream came from the old model and goes before it.
                m_stream.reset();
                m_model = std::move(model);
                m_loadedPath = path;
                m_info = info;
                result.info = info;
                qCInfo(lcEngine) << "loaded" << info.arch << info.variant << "on" << info.backend;
            } catch (const std::exception &error) {
                clearModel();
                result.error = asTranscribeError(error);
                qCWarning(lcEngine) << "load failed:" << result.error->message();
            }
        }
        QMetaObject::invokeMethod(
            this, [completion, result] {
                if (completion)
                    completion(result);
            },
            Qt::QueuedConnection);
    });
}

void LocalSpeechEngine::clearModel()
{
    m_stream.reset();
    m_model.reset();
    m_loadedPath.reset();
    m_info.reset();
}

void LocalSpeechEngine::unloadModel()
{
    cancelActiveSessions();
    m_queue->async([this] { clearModel(); });
}

void LocalSpeechEngine::unloadModelSynchronously()
{
    cancelActiveSessions();
    m_queue->sync([this] { clearModel(); });
}

int LocalSpeechEngine::start(const std::optional<QString> &language, const std::optional<QString> &initialPrompt,
                             bool wordTimestamps, TextCallback onText, ErrorCallback onError,
                             FinishedCallback onFinished)
{
    bool supersedes = false;
    int sessionID;
    {
        std::lock_guard guard(m_bufferLock);
        if (m_activeSessionID) {
            auto it = m_sessionsByID.find(*m_activeSessionID);
            if (it != m_sessionsByID.end()) {
                // A session still active is asked to stop, not cancelled: its worker transcribes
                // the audio it has and reports its end, and only then does the queue reach the new
                // one. Audio fed meanwhile collects in the new session's buffer.
                it->second->stopRequested = true;
                supersedes = true;
            }
        }
        sessionID = ++m_generation;
        auto state = std::make_shared<SessionState>();
        state->callbacks = {std::move(onText), std::move(onError), std::move(onFinished)};
        m_sessionsByID[sessionID] = std::move(state);
        m_activeSessionID = sessionID;
    }
    if (supersedes)
        m_wake.release();
    m_queue->async([this, sessionID, language, initialPrompt, wordTimestamps] {
        runWorker(sessionID, language, initialPrompt, wordTimestamps);
    });
    return sessionID;
}

void LocalSpeechEngine::feed(std::span<const float> samples, int sessionID)
{
    if (samples.empty())
        return;
    {
        std::lock_guard guard(m_bufferLock);
        // Only the newest started session takes audio. Once it is stopped, nothing more is added,
        // so the worker that sees stopRequested has the last samples in the same swap.
        if (m_activeSessionID != sessionID)
            return;
        auto it = m_sessionsByID.find(sessionID);
        if (it == m_sessionsByID.end() || it->second->stopRequested)
            return;
        it->second->pendingAudio.insert(it->second->pendingAudio.end(), samples.begin(), samples.end());
    }
    m_wake.release();
}

void LocalSpeechEngine::stop(int sessionID)
{
    {
        std::lock_guard guard(m_bufferLock);
        auto it = m_sessionsByID.find(sessionID);
        if (it == m_sessionsByID.end())
            return;
        // The session stays in the map so the worker can finish it; only its active mark goes,
        // which makes isSessionActive false while the last text is still to come.
        it->second->stopRequested = true;
        if (m_activeSessionID == sessionID)
            m_activeSessionID.reset();
    }
    m_wake.release();
}

void LocalSpeechEngine::cancel(int sessionID)
{
    {
        std::lock_guard guard(m_bufferLock);
        auto it = m_sessionsByID.find(sessionID);
        if (it != m_sessionsByID.end()) {
            // Unlike stop, no callback follows, not even onFinished: queued ones see the flag and
            // later ones do not find the session.
            it->second->isCancelled = true;
            m_sessionsByID.erase(it);
        }
        if (m_activeSessionID == sessionID)
            m_activeSessionID.reset();
    }
    m_wake.release();
}

bool LocalSpeechEngine::isSessionActive() const
{
    std::lock_guard guard(m_bufferLock);
    return m_activeSessionID.has_value();
}

// ---- deliveries ----

void LocalSpeechEngine::emitText(const QString &text, const QString &stablePrefix,
                                 const std::optional<QString> &overlap, bool isNewWindow)
{
    std::shared_ptr<SessionState> state;
    {
        std::lock_guard guard(m_bufferLock);
        // Cancelled sessions are dropped here and checked again at delivery, since a cancel may
        // fall between posting and running. The callback runs outside the lock so it can call the
        // engine again.
        auto it = m_sessionsByID.find(m_workerGeneration);
        if (it == m_sessionsByID.end())
            return;
        state = it->second;
    }
    const int sessionID = m_workerGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, state, text, stablePrefix, overlap, isNewWindow, sessionID] {
            {
                std::lock_guard guard(m_bufferLock);
                if (state->isCancelled)
                    return;
            }
            if (state->callbacks.onText)
                state->callbacks.onText(text, stablePrefix, overlap, isNewWindow, sessionID);
        },
        Qt::QueuedConnection);
}

void LocalSpeechEngine::finishCallbacks(int sessionID, const std::optional<QString> &message)
{
    std::shared_ptr<SessionState> state;
    {
        std::lock_guard guard(m_bufferLock);
        auto it = m_sessionsByID.find(sessionID);
        // At most one end is posted per session, whether it comes from finish or fail.
        if (it == m_sessionsByID.end() || it->second->terminalCallbackScheduled)
            return;
        state = it->second;
        state->terminalCallbackScheduled = true;
        if (m_activeSessionID == sessionID)
            m_activeSessionID.reset();
    }
    QMetaObject::invokeMethod(
        this,
        [this, state, sessionID, message] {
            bool cancelled;
            {
                std::lock_guard guard(m_bufferLock);
                cancelled = state->isCancelled;
                // The session is erased at delivery rather than at posting, so a cancel in between
                // still finds it and silences both callbacks.
                auto it = m_sessionsByID.find(sessionID);
                if (it != m_sessionsByID.end() && it->second == state)
                    m_sessionsByID.erase(it);
            }
            if (cancelled)
                return;
            if (message && state->callbacks.onError)
                state->callbacks.onError(*message, sessionID);
            if (state->callbacks.onFinished)
                state->callbacks.onFinished(sessionID);
        },
        Qt::QueuedConnection);
}

// ---- the worker (engine queue) ----

void LocalSpeechEngine::runWorker(int sessionID, std::optional<QString> language,
                                  std::optional<QString> initialPrompt, bool wordTimestamps)
{
    {
        std::lock_guard guard(m_bufferLock);
        if (!m_sessionsByID.count(sessionID))
            return;
    }
    // Set before the first fail, which passes it on to find the session whose callbacks to call.
    m_workerGeneration = sessionID;
    if (!m_model || !m_info) {
        fail(QString::fromLatin1(noModelMessage));
        return;
    }
    m_stream.reset();
    m_windowAudio.clear();
    m_lastWindowTranscript = QString();
    m_samplesSinceRun = 0;
    m_windowNeedsFinalRetry = false;
    m_windowNeedsReanchor = false;

    m_language = std::move(language);
    m_initialPrompt = std::move(initialPrompt);
    m_requestWordTimestamps = wordTimestamps && m_info->supportsWordTimestamps;
    m_windowHasAudioOverlap = false;

    if (m_info->supportsStreaming) {
        Transcribe::RunOptions run;
        run.task = Transcribe::TranscriptionTask::transcribe;
        run.timestamps = Transcribe::TimestampKind::automatic;
        run.language = m_language;
        run.keepSpecialTags = false;
        run.specKDrafts = -1;
        Transcribe::StreamOptions options;
        options.commitPolicy = Transcribe::CommitPolicy::automatic;
        options.stablePrefixAgreementN = 0;
        if (m_info->isNemotron35Streaming())
            options.family = Transcribe::ParakeetStreamOptions{6};
        try {
            m_stream = m_model->stream(run, options);
        } catch (const std::exception &error) {
            fail(QStringLiteral("Could not start streaming: ") + describe(error));
            return;
        }
    }
    m_active = true;
    consume(sessionID);
}

// Each round takes all pending audio at once, so a slow run is followed by one larger chunk rather
// than a backlog of small ones. Surplus wakes find an empty buffer and simply wait again. The lock
// is released while the model works, so feed need not wait for a transcription.
void LocalSpeechEngine::consume(int sessionID)
{
    m_wake.acquire();
    std::unique_lock guard(m_bufferLock);
    for (;;) {
        auto it = m_sessionsByID.find(sessionID);
        if (it == m_sessionsByID.end())
            break;
        // Hand the session the spare buffer so both keep their storage.
        m_chunk.clear();
        std::swap(m_chunk, it->second->pendingAudio);
        const bool stopRequested = it->second->stopRequested;
        guard.unlock();

        if (!m_chunk.empty()) {
            if (m_stream)
                streamingStep(m_chunk);
            else
                rollingWindowStep(m_chunk);
        }
        // A step that failed has already called finish; going on would end the session twice.
        if (!m_active)
            return;
        if (stopRequested) {
            finish(std::nullopt);
            return;
        }
        m_wake.acquire();
        guard.lock();
        if (m_sessionsByID.empty())
            break;
    }
    guard.unlock();
    vanish();
}

// The end for a cancelled session: only the worker's state is cleared, with no last run and no
// callbacks.
void LocalSpeechEngine::vanish()
{
    m_active = false;
    m_stream.reset();
    m_windowAudio.clear();
    m_lastWindowTranscript = QString();
    m_windowNeedsFinalRetry = false;
    m_windowNeedsReanchor = false;
    m_windowHasAudioOverlap = false;
    m_samplesSinceRun = 0;
}

void LocalSpeechEngine::streamingStep(std::span<const float> chunk)
{
    try {
        const Transcribe::StreamUpdate update = m_stream->feed(chunk);
        // Text is fetched only when the update changed something; the committed part goes out as
        // the stable prefix.
        if (update.committedChanged || update.tentativeChanged) {
            const Transcribe::StreamText text = m_stream->text();
            emitText(text.display(), text.committed, std::nullopt, false);
        }
    } catch (const std::exception &error) {
        finish(QStringLiteral("Local model streaming failed: ") + describe(error));
    }
}

void LocalSpeechEngine::rollingWindowStep(std::span<const float> chunk)
{
    m_windowAudio.insert(m_windowAudio.end(), chunk.begin(), chunk.end());
    m_samplesSinceRun += qsizetype(chunk.size());
    const auto held = qsizetype(m_windowAudio.size());
    // A full window is transcribed as final, then cut to its tail. With a limit of, say, 480000
    // samples and a tail of 32000, 448000 go and the next window opens with 2 seconds already
    // heard, which the overlap prefix lets the receiver trim.
    if (held >= m_tuning.windowLimitSamples) {
        if (const std::optional<QString> message = runWindow(true)) {
            finish(message);
            return;
        }
        m_windowNeedsFinalRetry = false;
        const qsizetype keep = std::min(m_tuning.rolloverTailSamples, qsizetype(m_windowAudio.size()));
        m_windowAudio.erase(m_windowAudio.begin(), m_windowAudio.end() - keep);
        m_lastWindowTranscript = QString();
        // The tail has been transcribed, so finish does not run it again unless new audio follows.
        m_samplesSinceRun = 0;
        m_windowNeedsReanchor = true;
        m_windowHasAudioOverlap = true;
    } else if (m_samplesSinceRun >= m_tuning.runIntervalSamples && held >= m_tuning.minRunSamples) {
        m_samplesSinceRun = 0;
        // A failed intermediate run is not shown; the finish runs the window again.
        m_windowNeedsFinalRetry = runWindow(false).has_value();
    }
}

std::optional<QString> LocalSpeechEngine::runWindow(bool final)
{
    if (!m_model || m_windowAudio.empty())
        return std::nullopt;
    Transcribe::RunOptions options;
    options.task = Transcribe::TranscriptionTask::transcribe;
    options.timestamps = m_requestWordTimestamps ? Transcribe::TimestampKind::word : Transcribe::TimestampKind::automatic;
    options.language = m_language;
    options.keepSpecialTags = false;
    options.specKDrafts = -1;
    if (m_initialPrompt && !m_initialPrompt->isEmpty() && m_info && m_info->arch == QLatin1String("whisper")) {
        Transcribe::WhisperRunOptions whisper;
        whisper.initialPrompt = m_initialPrompt;
        options.family = whisper;
    }
    Transcribe::Transcript transcript;
    try {
        transcript = m_model->run(m_windowAudio, options);
    } catch (const std::exception &error) {
        // Returned rather than thrown so the caller decides: rollover and finish report it, an
        // intermediate run only notes a retry.
        return QStringLiteral("Local model transcription failed: ") + describe(error);
    }
    // An unchanged intermediate result is not sent. After a rollover the last text is empty, so an
    // empty first result also stops here and leaves m_windowNeedsReanchor set for the first real
    // text.
    if (!final && transcript.text == m_lastWindowTranscript)
        return std::nullopt;
    const bool isNewWindow = m_windowNeedsReanchor;
    m_windowNeedsReanchor = false;
    m_lastWindowTranscript = transcript.text;
    // A final run will not be revised, so all its text is stable.
    const QString stable = final ? transcript.text : stablePrefix(transcript, qsizetype(m_windowAudio.size()), m_tuning);
    const std::optional<QString> overlap =
        m_windowHasAudioOverlap ? leadingOverlapPrefix(transcript, m_tuning) : std::nullopt;
    emitText(transcript.text, stable, overlap, isNewWindow);
    return std::nullopt;
}

// Ends the session in the normal way or, with a message, after an error. A stream is finalized
// only without an error, and its full text goes out as stable; a failure in either last step
// becomes the message. The last text is posted before finishCallbacks, so it arrives before
// onFinished.
void LocalSpeechEngine::finish(std::optional<QString> message)
{
    if (m_stream) {
        if (message) {
            try {
                m_stream->reset();
            } catch (const std::exception &error) {
                qCWarning(lcEngine) << "stream reset failed:" << describe(error);
            }
        } else {
            try {
                m_stream->finalize();
                const Transcribe::StreamText text = m_stream->text();
                emitText(text.full, text.full, std::nullopt, false);
            } catch (const std::exception &error) {
                message = QStringLiteral("Could not finish local transcription: ") + describe(error);
            }
        }
        m_stream.reset();
    } else if (!message && !m_windowAudio.empty() && (m_samplesSinceRun > 0 || m_windowNeedsFinalRetry)) {
        message = runWindow(true);
    }
    m_active = false;
    finishCallbacks(m_workerGeneration, message);
}

void LocalSpeechEngine::fail(const QString &message)
{
    if (m_stream) {
        try {
            m_stream->reset();
        } catch (const std::exception &error) {
            qCWarning(lcEngine) << "stream reset failed:" << describe(error);
        }
        m_stream.reset();
    }
    m_active = false;
    finishCallbacks(m_workerGeneration, message);
}

// ---- text rules ----

QString LocalSpeechEngine::stablePrefix(const Transcribe::Transcript &transcript, qsizetype windowSamples,
                                        const Tuning &tuning)
{
    // 160000 samples are 10000 ms. With a margin of, say, 2000 the limit is 8000, so segments
    // ending at 3000 and 7500 are stable and one ending at 9200 stops the loop.
    const int64_t durationMs = int64_t(windowSamples) * 1000 / kSampleRate;
    if (windowSamples < tuning.runIntervalSamples)
        return QString();
    const int64_t limit = durationMs - tuning.stableMarginMs;
    qsizetype cut = 0;
    for (const Transcribe::Segment &segment : transcript.segments) {
        // An end time below 1 counts as not timed, and the stable prefix ends there.
        if (segment.t1Ms < 1 || segment.t1Ms > limit)
            break;
        // Searching from cut makes a repeated phrase match its next occurrence, not the first. A
        // segment whose text is not found leaves cut where it is.
        const qsizetype found = transcript.text.indexOf(segment.text, cut, Qt::CaseSensitive);
        if (found >= 0)
            cut = found + segment.text.size();
    }
    return transcript.text.left(cut);
}

std::optional<QString> LocalSpeechEngine::leadingOverlapPrefix(const Transcribe::Transcript &transcript,
                                                               const Tuning &tuning)
{
    // No value says the overlap cannot be told from times; the empty string below says times exist
    // but no word ended within the span. GuidanceTranscript::removingWindowOverlap guesses in the
    // first case and leaves the text whole in the second.
    if (transcript.timestampKind != Transcribe::TimestampKind::word
        && transcript.timestampKind != Transcribe::TimestampKind::token)
        return std::nullopt;
    QStringList collected;
    for (const Transcribe::Word &word : transcript.words)
        if (word.t1Ms >= 1 && word.t1Ms <= tuning.overlapSpanMs)
            collected.append(word.text);
    if (collected.isEmpty())
        return QString();
    // Words may carry their own spaces: " so" and " we" join to " so we". If the text starts
    // without the leading space, the trimmed words "so we" are tried next.
    const QString plain = collected.join(QString());
    if (transcript.text.startsWith(plain))
        return plain;
    QStringList cleaned;
    for (const QString &w : collected) {
        const QString t = TranscriptText::trimmed(w);
        if (!t.isEmpty())
            cleaned.append(t);
    }
    const QString spaced = cleaned.join(QLatin1Char(' '));
    if (transcript.text.startsWith(spaced))
        return spaced;
    // Neither spelling matched, so the same number of words is cut from the text itself: three
    // timed words take the text up to the end of its third word.
    const std::vector<TranscriptText::Range> words = TranscriptText::wordRangesUtf16(transcript.text);
    if (qsizetype(words.size()) < collected.size())
        return plain;
    return transcript.text.left(words[size_t(collected.size() - 1)].end);
}
