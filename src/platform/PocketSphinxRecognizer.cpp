/*
 * Runs speech recognition on one decoder thread per recogniser; callers and that thread meet in a
 * Shared block under one mutex. A caller makes a request, starts a task on it, appends samples and
 * ends the audio. The thread swaps the queued samples out, decodes them in chunks without holding
 * the lock and calls the task's handler itself, so results and errors arrive on the decoder
 * thread. A new task takes the place of the current one and may take over audio its predecessor
 * left undecoded. The provider maps a locale to a model folder and keeps one recogniser per
 * folder.
 */
#include "platform/PocketSphinxRecognizer.h"

#include "platform/PocketSphinxDecoder.h"
#include "platform/SpeechModelLocales.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#ifndef PELQUIN_POCKETSPHINX_MODEL_DIR
// Stands in when the build does not define the directory.
#define PELQUIN_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

Q_LOGGING_CATEGORY(lcRecognizer, "pelquin.voice.recognizer", QtWarningMsg)

namespace pelquin {

namespace {

constexpr int kSampleRate = 16000;

int samplesToMs(size_t samples)
{
    // Multiplied before dividing, so that parts of a second survive: 4000 samples give 4000000 /
    // 16000 = 250 ms.
    return int(samples * 1000 / kSampleRate);
}

struct TaskState;

// One caller waiting for the model; loaded is called at most once, and
// never after the watch that holds it is gone.
struct LoadWaiter
{
    // Held while the callback runs, so the callback must not destroy its own watch: that would
    // lock this mutex twice on one thread.
    std::mutex mutex;
    std::function<void()> loaded; // guarded by mutex; empty once called or cancelled

    void call()
    {
        std::lock_guard lock(mutex);
        // The member is emptied before the call, so a second call() finds nothing to run.
        if (auto once = std::exchange(loaded, nullptr))
            once();
    }
};

class LoadWatch final : public SpeechModelLoadWatch
{
public:
    explicit LoadWatch(std::shared_ptr<LoadWaiter> waiter) : m_waiter(std::move(waiter)) {}
    ~LoadWatch() override
    {
        // Waits for a callback that is just running; once the destructor returns, what the
        // callback refers to may go.
        std::lock_guard lock(m_waiter->mutex);
        m_waiter->loaded = nullptr;
    }

private:
    std::shared_ptr<LoadWaiter> m_waiter;
};

} // namespace

struct PocketSphinxRecognizer::Shared
{
    // Guards the fields below and also the queue and flags of every Request. It is not held while
    // decoding or while a handler runs.
    std::mutex mutex;
    std::condition_variable wake;   // work for the decoder thread
    std::condition_variable loaded; // the load has finished
    // Changes once, from loading to ready or failed, and then stays. A retry needs a new
    // recogniser.
    LoadState state = LoadState::loading;
    QString loadError;
    bool quit = false;
    std::shared_ptr<TaskState> current; // the task being decoded, newest first
    QStringList pagesToPrepare;         // newest last
    // Weak, so a takeover works only while someone still holds that request; the decoder thread
    // does so through its active task.
    std::weak_ptr<SpeechRecognitionRequest> lastRequest; // of the newest task
    std::vector<std::shared_ptr<LoadWaiter>> loadWaiters; // told when the load has finished
};

namespace {

// The audio queue between a caller and the decoder thread. It holds Shared weakly, so a request
// that outlives its recogniser ignores further audio.
class Request final : public SpeechRecognitionRequest
{
public:
    Request(std::weak_ptr<PocketSphinxRecognizer::Shared> shared, SpeechRequestOptions options)
        : m_shared(std::move(shared))
        , m_options(std::move(options))
    {
    }

    // Read on the decoder thread without a lock, which works because nothing changes the options
    // after construction.
    const SpeechRequestOptions &options() const override { return m_options; }

    void append(std::span<const float> samples) override
    {
        if (samples.empty())
            return;
        auto shared = m_shared.lock();
        if (!shared)
            return;
        {
            std::lock_guard lock(shared->mutex);
            // Audio after endAudio() is ignored. The decoder thread relies on this: when it sees
            // ended, the samples taken in the same step are the last ones.
            if (ended)
                return;
            // A block that would pass the limit is refused whole, and the flag stays set, so the
            // decoder thread ends the task instead of decoding across a gap. A queue filled
            // exactly to the limit is still accepted.
            if (pending.size() + samples.size() > size_t(PocketSphinxRecognizer::maxQueuedSeconds) * kSampleRate) {
                overflowed = true;
            } else {
                pending.insert(pending.end(), samples.begin(), samples.end());
            }
        }
        shared->wake.notify_all();
    }

    void endAudio() override
    {
        auto shared = m_shared.lock();
        if (!shared)
            return;
        {
            std::lock_guard lock(shared->mutex);
            ended = true;
        }
        shared->wake.notify_all();
    }

    // Guarded by Shared::mutex.
    std::vector<float> pending;
    bool ended = false;
    bool overflowed = false;

private:
    std::weak_ptr<PocketSphinxRecognizer::Shared> m_shared;
    SpeechRequestOptions m_options;
};

struct TaskState
{
    std::shared_ptr<Request> request;
    // The request of the task this one takes over from (guarded by Shared::mutex).
    std::shared_ptr<Request> predecessor;
    SpeechTaskHandler handler;
    // Separate from Shared::mutex, so a handler may append audio or start another task. It is held
    // during the handler call, so a handler must not cancel its own task.
    std::mutex handlerMutex;
    bool cancelled = false; // guarded by handlerMutex
    // Lets the decoder thread notice a cancel between two chunks without taking a lock.
    std::atomic<bool> cancelRequested{false};

    void deliver(const std::optional<SpeechTaskResult> &result, const std::optional<SpeechTaskError> &error)
    {
        std::lock_guard lock(handlerMutex);
        if (!cancelled && handler)
            handler(result, error);
    }
};

class Task final : public SpeechRecognitionTask
{
public:
    Task(std::shared_ptr<TaskState> state, std::weak_ptr<PocketSphinxRecognizer::Shared> shared)
        : m_state(std::move(state))
        , m_shared(std::move(shared))
    {
    }
    ~Task() override { cancel(); }

    void cancel() override
    {
        // Set before waiting for handlerMutex, so that decoding stops at the next chunk even while
        // a handler call is still running.
        m_state->cancelRequested = true;
        {
            // Waits for a running handler call. After this block no further result reaches the
            // handler, so the caller may destroy what it uses.
            std::lock_guard lock(m_state->handlerMutex);
            m_state->cancelled = true;
        }
        if (auto shared = m_shared.lock()) {
            {
                std::lock_guard lock(shared->mutex);
                // A newer task may already have taken the place; it must stay.
                if (shared->current == m_state)
                    shared->current.reset();
            }
            shared->wake.notify_all();
        }
    }

private:
    std::shared_ptr<TaskState> m_state;
    std::weak_ptr<PocketSphinxRecognizer::Shared> m_shared;
};

SpeechTaskError taskError(SpeechTaskErrorCode code, const QString &message)
{
    return {int(code), message};
}

// The decoder thread: loads the model, then decodes the current task's audio.
void decodeLoop(const std::shared_ptr<PocketSphinxRecognizer::Shared> &shared, const QString &modelFolder)
{
    using LoadState = PocketSphinxRecognizer::LoadState;
    // Lives on this thread's stack, so it is created, used and destroyed on the one thread it is
    // bound to.
    PocketSphinxDecoder decoder;
    QElapsedTimer loading;
    loading.start();
    // Runs without the lock: callers can ask for the state and queue tasks or pages meanwhile,
    // which are taken up once the load is over.
    const QString loadError = decoder.load(modelFolder);
    if (loadError.isEmpty())
        qCDebug(lcRecognizer).noquote() << "model" << modelFolder << "loaded in" << loading.elapsed() << "ms";
    else
        qCWarning(lcRecognizer).noquote() << "The speech model" << modelFolder << "could not be loaded:" << loadError;
    std::vector<std::shared_ptr<LoadWaiter>> waiters;
    {
        // State and waiter list change in one step. whenLoaded() checks and appends under the same
        // mutex, so a waiter is either in the list taken here or was refused because the load had
        // finished.
        std::lock_guard lock(shared->mutex);
        shared->state = loadError.isEmpty() ? LoadState::ready : LoadState::failed;
        shared->loadError = loadError;
        waiters.swap(shared->loadWaiters);
    }
    shared->loaded.notify_all();
    // Called after unlocking, so that a callback can use the recogniser, whose methods take the
    // same mutex.
    for (const auto &waiter : waiters)
        waiter->call();

    // The task the decoder's stream was opened for. It stays set after a cancel, which keeps that
    // task's request and its undecoded audio alive for a successor.
    std::shared_ptr<TaskState> active;
    QString lastText;
    size_t behindPeak = 0; // samples; 0 while the decoder keeps up
    auto drop = [&shared](const std::shared_ptr<TaskState> &task) {
        std::lock_guard lock(shared->mutex);
        if (shared->current == task)
            shared->current.reset();
    };

    for (;;) {
        std::shared_ptr<TaskState> task;
        std::vector<float> samples;
        bool ended = false;
        bool overflowed = false;
        QString pageToPrepare;
        {
            std::unique_lock lock(shared->mutex);
            // A task not yet active counts as work even without audio, so its page model and
            // stream are set up before the first samples come.
            const auto taskHasWork = [&] {
                const auto &c = shared->current;
                return c && (c != active || !c->request->pending.empty() || c->request->ended
                             || c->request->overflowed);
            };
            shared->wake.wait(lock, [&] {
                return shared->quit || taskHasWork() || !shared->pagesToPrepare.isEmpty();
            });
            // Checked before any work, so audio and pages still queued at shutdown are dropped.
            if (shared->quit)
                return;
            // Audio first: a page to come is prepared while none waits.
            if (!taskHasWork()) {
                // Only the newest page is prepared. With A, B and C queued, C is taken and A and B
                // are discarded; their models are built if a task asks for them.
                pageToPrepare = shared->pagesToPrepare.takeLast();
                shared->pagesToPrepare.clear();
            } else {
                task = shared->current;
                // Swapping with the empty local vector takes the whole queue without copying and
                // leaves the request ready for new audio.
                samples.swap(task->request->pending);
                ended = task->request->ended;
                overflowed = task->request->overflowed;
            }
        }

        if (!task) {
            // While a stream is open the page is left to the task that asks
            // for it (a build takes milliseconds).
            if (loadError.isEmpty() && !active) {
                const QString error = decoder.preparePage(pageToPrepare);
                if (!error.isEmpty())
                    qCDebug(lcRecognizer).noquote() << "the page model could not be prepared:" << error;
            }
            continue;
        }

        // Audio that waited long means the decoder is behind real time.
        if (samples.size() >= size_t(PocketSphinxRecognizer::behindSamples)) {
            if (behindPeak == 0)
                qCDebug(lcRecognizer) << "decoder fell behind real time by" << samplesToMs(samples.size()) << "ms";
            // Keeps the largest backlog for the log, which gets one line when the delay starts and
            // one when it ends.
            behindPeak = std::max(behindPeak, samples.size());
        } else if (behindPeak > 0) {
            qCDebug(lcRecognizer) << "decoder caught up; it was behind by up to" << samplesToMs(behindPeak) << "ms";
            behindPeak = 0;
        }

        if (!loadError.isEmpty()) {
            // Must happen before the next pass: a task left in place would still count as new and
            // be failed again and again.
            drop(task);
            task->deliver(std::nullopt, taskError(SpeechTaskErrorCode::modelFailed,
                                                  QStringLiteral("The speech model could not be loaded (%1)")
                                                      .arg(loadError)));
            continue;
        }

        if (task != active) {
            if (task->predecessor) {
                // What the replaced task had not decoded yet comes first.
                std::lock_guard lock(shared->mutex);
                std::vector<float> &left = task->predecessor->pending;
                // Older audio goes in front: 3200 samples left over and 1600 new ones become 4800,
                // the 3200 first.
                samples.insert(samples.begin(), left.begin(), left.end());
                left.clear();
                task->predecessor.reset();
            }
            active = task;
            lastText.clear();
            // The page's model was normally prepared before the task began;
            // a page not seen yet is built here, off the main thread.
            decoder.endStream();
            // The page can change only between utterances, hence the endStream() before it. The
            // stream is opened after the page is set, so it runs with this page's model.
            QString error = decoder.setPageText(task->request->options().pageText);
            if (error.isEmpty())
                error = decoder.beginStream();
            if (!error.isEmpty()) {
                drop(task);
                active.reset();
                task->deliver(std::nullopt, taskError(SpeechTaskErrorCode::decoderFailed, error));
                continue;
            }
        }

        // Some audio was refused, so a transcript would have a hole. The task ends with an error
        // and the samples just taken are not decoded.
        if (overflowed) {
            drop(task);
            active.reset();
            task->deliver(std::nullopt, taskError(SpeechTaskErrorCode::fellBehind,
                                                  QStringLiteral("Speech decoding fell behind the audio.")));
            continue;
        }

        const bool partials = task->request->options().partialResults;
        QString failure;
        // Small steps let a cancel take effect and partial results go out between them. If
        // chunkSamples were 1000, 2500 samples would go as 1000, 1000 and 500.
        for (size_t at = 0; at < samples.size(); at += size_t(PocketSphinxRecognizer::chunkSamples)) {
            if (task->cancelRequested) {
                // Kept for a task that takes over from this one.
                std::lock_guard lock(shared->mutex);
                std::vector<float> &pending = task->request->pending;
                // Put back in front, because append() may have queued later audio in the meantime.
                // Samples before this position are already decoded and are not repeated.
                pending.insert(pending.begin(), samples.begin() + std::ptrdiff_t(at), samples.end());
                break;
            }
            const size_t count = std::min(samples.size() - at, size_t(PocketSphinxRecognizer::chunkSamples));
            failure = decoder.process(std::span<const float>(samples.data() + at, count));
            if (!failure.isEmpty())
                break;
            const QString text = decoder.transcript();
            // A pause is news even when the words stay the same.
            if (partials && (text != lastText || decoder.pauseBegan())) {
                lastText = text;
                // Carries the whole text since the stream began, not just what is new, and is
                // marked as not final.
                task->deliver(SpeechTaskResult{text, false, decoder.atPause()}, std::nullopt);
            }
        }
        if (!failure.isEmpty()) {
            drop(task);
            active.reset();
            task->deliver(std::nullopt, taskError(SpeechTaskErrorCode::decoderFailed, failure));
            continue;
        }
        // The final result is sent even when partial results are off. A cancelled task skips this;
        // its stream is closed when the next task starts.
        if (ended && !task->cancelRequested) {
            // Comes before transcript() below, since closing the stream decodes the remaining
            // audio and can still change the text.
            failure = decoder.endStream();
            drop(task);
            active.reset();
            if (!failure.isEmpty())
                task->deliver(std::nullopt, taskError(SpeechTaskErrorCode::decoderFailed, failure));
            else
                task->deliver(SpeechTaskResult{decoder.transcript(), true}, std::nullopt);
        }
    }
}

} // namespace

// --- provider ---

PocketSphinxRecognizerProvider::PocketSphinxRecognizerProvider(QStringList modelRoots)
    : m_roots(std::move(modelRoots))
{
}

PocketSphinxRecognizerProvider::PocketSphinxRecognizerProvider(const QString &modelRoot)
    : PocketSphinxRecognizerProvider(QStringList{modelRoot})
{
}

PocketSphinxRecognizerProvider::~PocketSphinxRecognizerProvider() = default;

std::shared_ptr<PocketSphinxRecognizerProvider> PocketSphinxRecognizerProvider::shared()
{
    static const auto provider = std::make_shared<PocketSphinxRecognizerProvider>();
    return provider;
}

QString PocketSphinxRecognizerProvider::defaultModelRoot()
{
    return QStringLiteral(PELQUIN_POCKETSPHINX_MODEL_DIR);
}

QStringList PocketSphinxRecognizerProvider::defaultModelRoots()
{
    // The order matters: modelFolder() takes the first whole copy, so a user's model wins over the
    // system's for the same locale.
    return {userSpeechModelsDirectory(), defaultModelRoot()};
}

QString PocketSphinxRecognizerProvider::modelFolder(const QString &localeIdentifier) const
{
    // Different spellings lead to one folder: " en_US " becomes "en-us".
    QString name = localeIdentifier.trimmed().toLower();
    name.replace(u'_', u'-');
    // A locale names a folder directly under the root, nothing else.
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(u'\\'))
        return {};
    // The first whole copy; when none is whole, the first one, whose load
    // then says what is wrong with it.
    QString first;
    for (const QString &root : m_roots) {
        if (root.isEmpty())
            continue;
        const QString folder = QDir(root).filePath(name);
        if (!QFileInfo(folder).isDir())
            continue;
        if (!checkSpeechModel(folder))
            return folder;
        if (first.isEmpty())
            first = folder;
    }
    return first;
}

// Returns null when no root has a folder for the locale. Otherwise it returns at once, perhaps
// with a recogniser still loading; one whose load failed is handed out again until prepare()
// replaces it.
std::shared_ptr<SystemSpeechRecognizer> PocketSphinxRecognizerProvider::recognizer(const QString &localeIdentifier)
{
    const QString folder = modelFolder(localeIdentifier);
    if (folder.isEmpty())
        return nullptr;
    auto &slot = m_recognizers[folder];
    if (!slot)
        slot = std::make_shared<PocketSphinxRecognizer>(localeIdentifier, folder);
    return slot;
}

QStringList PocketSphinxRecognizerProvider::supportedLocales() const
{
    return installedSpeechModelLocales(m_roots);
}

void PocketSphinxRecognizerProvider::prepare(const QString &localeIdentifier)
{
    const QString folder = modelFolder(localeIdentifier);
    if (folder.isEmpty())
        return;
    auto &slot = m_recognizers[folder];
    // A failed recogniser is replaced to try the load again. Callers that still hold the old one
    // keep it, in its failed state.
    if (!slot || slot->loadState() == PocketSphinxRecognizer::LoadState::failed)
        slot = std::make_shared<PocketSphinxRecognizer>(localeIdentifier, folder);
}

void PocketSphinxRecognizerProvider::preparePage(const QString &localeIdentifier, const QString &pageText)
{
    if (pageText.trimmed().isEmpty())
        return;
    // The static cast holds because the provider creates no other kind of recogniser.
    if (auto ours = std::static_pointer_cast<PocketSphinxRecognizer>(recognizer(localeIdentifier)))
        ours->preparePage(pageText);
}

// --- recogniser ---

PocketSphinxRecognizer::PocketSphinxRecognizer(QString localeIdentifier, QString modelFolder)
    : m_locale(std::move(localeIdentifier))
    , d(std::make_shared<Shared>())
{
    auto shared = d;
    // The thread gets its own copies of the shared pointer and the folder, so it does not refer to
    // the recogniser object.
    m_thread.reset(QThread::create([shared, modelFolder] { decodeLoop(shared, modelFolder); }));
    m_thread->setObjectName(QStringLiteral("pocketsphinx"));
    m_thread->start();
}

PocketSphinxRecognizer::~PocketSphinxRecognizer()
{
    {
        std::lock_guard lock(d->mutex);
        // Set under the mutex, so the decoder thread cannot miss it between checking its condition
        // and going to sleep.
        d->quit = true;
    }
    d->wake.notify_all();
    // Can block for a while: quit is looked at only between passes, so a running load or a batch
    // of samples already taken is finished first.
    m_thread->wait();
}

QString PocketSphinxRecognizer::localeIdentifier() const
{
    return m_locale;
}

bool PocketSphinxRecognizer::isAvailable() const
{
    // True while the model is still loading; tasks started then wait for it.
    return loadState() != LoadState::failed;
}

PocketSphinxRecognizer::LoadState PocketSphinxRecognizer::loadState() const
{
    std::lock_guard lock(d->mutex);
    return d->state;
}

QString PocketSphinxRecognizer::loadError() const
{
    std::lock_guard lock(d->mutex);
    return d->loadError;
}

QString PocketSphinxRecognizer::unavailableReason() const
{
    return loadError();
}

void PocketSphinxRecognizer::preparePage(const QString &pageText)
{
    {
        std::lock_guard lock(d->mutex);
        d->pagesToPrepare.append(pageText);
    }
    d->wake.notify_all();
}

PocketSphinxRecognizer::LoadState PocketSphinxRecognizer::waitUntilLoaded() const
{
    std::unique_lock lock(d->mutex);
    d->loaded.wait(lock, [this] { return d->state != LoadState::loading; });
    return d->state;
}

// Returns null when the load is already over, successful or not. The callback is then not called,
// and the caller goes on by itself. Otherwise it runs on the decoder thread, provided the returned
// watch still exists.
std::unique_ptr<SpeechModelLoadWatch> PocketSphinxRecognizer::whenLoaded(std::function<void()> loaded)
{
    auto waiter = std::make_shared<LoadWaiter>();
    waiter->loaded = std::move(loaded);
    std::lock_guard lock(d->mutex);
    if (d->state != LoadState::loading)
        return nullptr;
    d->loadWaiters.push_back(waiter);
    return std::make_unique<LoadWatch>(std::move(waiter));
}

std::shared_ptr<SpeechRecognitionRequest> PocketSphinxRecognizer::makeRequest(const SpeechRequestOptions &options)
{
    return std::make_shared<Request>(d, options);
}

std::unique_ptr<SpeechRecognitionTask>
PocketSphinxRecognizer::recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request, SpeechTaskHandler handler)
{
    // A request made by another implementation has no queue this decoder can read, so it is
    // refused with null.
    auto ours = std::dynamic_pointer_cast<Request>(request);
    if (!ours)
        return nullptr;
    auto state = std::make_shared<TaskState>();
    state->request = std::move(ours);
    state->handler = std::move(handler);
    {
        std::lock_guard lock(d->mutex);
        // Read before lastRequest is overwritten below, else the task would follow itself. If the
        // earlier request is gone, the task starts with its own audio alone.
        if (state->request->options().continuesPreviousAudio)
            state->predecessor = std::static_pointer_cast<Request>(d->lastRequest.lock());
        d->lastRequest = state->request;
        // The replaced task is not told. Audio it has not handed over stays in its request, where
        // a successor can fetch it.
        d->current = state;
    }
    d->wake.notify_all();
    // The caller must keep the returned task: destroying it cancels the recognition.
    return std::make_unique<Task>(state, d);
}

} // namespace pelquin
