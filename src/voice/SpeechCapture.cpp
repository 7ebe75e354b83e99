/*
 * Carries captured audio from an AudioInput to a recogniser and brings levels, results and errors
 * back through the context object. In one attempt open() comes before checkInputFormat(), and that
 * before installTap(); prepareRequest() or setLocalFeed() decides who gets the audio. The tap
 * closure holds the shared Tap rather than the SpeechCapture, so the capture thread finds its
 * destination through one mutex and a few atomics. On the way down endRecognition() detaches the
 * request and the task, then stopInput() halts the capture.
 */
#include "voice/SpeechCapture.h"

#include "models/LocalSpeechModelStore.h"
#include "platform/Clock.h"
#include "platform/PocketSphinxRecognizer.h"
#include "platform/SafePath.h"
#include "platform/SpeechRecognitionTask.h"
#include "transcription/LocalSpeechEngine.h"
#include "voice/AudioLevels.h"
#include "voice/SpeechLocaleSupport.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace pelquin {

namespace {

const QString kUnsupportedLanguage = QStringLiteral("Speech recognition isn't supported for the selected language.");
const QString kRecognizerUnavailable = QStringLiteral("Speech recognizer is not available.");
const QString kNoRequest = QStringLiteral("Unable to create a speech recognition request.");
const QString kAudioUnavailable = QStringLiteral("Audio input is unavailable.");
const QString kFormatUnsupported = QStringLiteral("Audio input format is unsupported.");
// Ends in a blank because start() appends the input's own error text.
const QString kEngineFailed = QStringLiteral("Audio engine failed: ");

} // namespace

// What the capture thread and the main thread share: the request the tap
// appends to (under requestLock), and whether and into which session the
// on-device engine takes the audio instead.
struct SpeechCapture::Tap
{
    std::mutex requestLock;
    std::shared_ptr<SpeechRecognitionRequest> request;
    std::atomic<bool> localActive{false};
    std::atomic<int> localSessionID{0};
    // Set before localActive.
    std::atomic<LocalSpeechEngine *> localEngine{nullptr};

    std::shared_ptr<SpeechRecognitionRequest> current()
    {
        std::lock_guard lock(requestLock);
        return request;
    }
    // The old request is handed out instead of being released here, so its destructor never runs
    // while the capture thread waits for the lock.
    std::shared_ptr<SpeechRecognitionRequest> exchange(std::shared_ptr<SpeechRecognitionRequest> next)
    {
        std::lock_guard lock(requestLock);
        std::swap(request, next);
        return next;
    }
};

void fillSpeechCaptureDefaults(std::function<std::unique_ptr<AudioInput>()> &audioInputFactory,
                               std::shared_ptr<SpeechRecognizerProvider> &recognizerProvider)
{
    // Only what the caller left empty is filled in; a factory or provider already set is kept.
    if (!audioInputFactory)
        audioInputFactory = [] { return std::make_unique<AudioInput>(); };
    if (!recognizerProvider)
        recognizerProvider = PocketSphinxRecognizerProvider::shared();
}

QString systemRecognitionLocale(const SpeechRecognizerProvider &provider, const QString &wanted)
{
    return SpeechLocaleSupport::recognitionLocale(wanted, provider.supportedLocales());
}

QString baseLanguageCode(const QString &identifier)
{
    // Empty pieces are skipped, so "zh_Hant-TW" gives "zh" and "_DE" still gives "de"; an empty
    // identifier gives an empty string.
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    const QStringList pieces = identifier.split(separators, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first().toLower();
}

LocalModelLookup findLocalModel(const std::function<QString()> &modelsDirectory, const QString &filename)
{
    if (filename.isEmpty())
        return {LocalModelLookup::Problem::notSelected, {}};
    // The name comes from the settings file: only a plain name inside the
    // models folder is looked up.
    const QString folder = modelsDirectory ? modelsDirectory() : LocalSpeechModelStore::defaultModelsDirectory();
    const QString path = joinPlainName(folder, filename);
    // A name that joinPlainName turns down, a file that isn't there and a folder of that name all
    // count as missing.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {LocalModelLookup::Problem::missing, {}};
    return {LocalModelLookup::Problem::none, path};
}

SpeechCapture::SpeechCapture(QObject *context, Clock &clock)
    : m_context(context)
    , m_clock(clock)
    , m_tap(std::make_shared<Tap>())
{
}

SpeechCapture::~SpeechCapture()
{
    stop();
}

void SpeechCapture::open(std::unique_ptr<AudioInput> input, const QString &micUID, bool micConnected,
                         std::chrono::milliseconds settle, std::function<bool()> stillCurrent)
{
    m_input = std::move(input);
    // A format belongs to the input it was read from, so checkInputFormat() has to run again after
    // each open().
    m_format.reset();
    m_suppressConfigChange = false;
    // The saved microphone, when it is still there; the default input otherwise.
    if (micUID.isEmpty() || !micConnected)
        return;
    // Raised before setDevice(), so a change signalled during that call already finds it set. The
    // signal is still delivered: the owner's handler has to ask suppressesConfigurationChange()
    // itself.
    m_suppressConfigChange = true;
    m_input->setDevice(micUID.toUtf8());
    m_clock.singleShot(settle, m_context, [this, stillCurrent = std::move(stillCurrent)] {
        // A later open() doesn't cancel this timer; without the question an old one could lift the
        // suppression a newer attempt has just set.
        if (stillCurrent())
            m_suppressConfigChange = false;
    });
}

bool SpeechCapture::isRunning() const
{
    return m_input && m_input->isRunning();
}

std::optional<CaptureFailure> SpeechCapture::prepareRequest(SpeechRecognizerProvider &provider, const QString &locale,
                                                            const SpeechRequestOptions &options)
{
    // Replaced even when a later step fails, whereas the tap gets its new request only once every
    // step has succeeded.
    m_recognizer = provider.recognizer(systemRecognitionLocale(provider, locale));
    if (!m_recognizer)
        return CaptureFailure{kUnsupportedLanguage, false};
    if (!m_recognizer->isAvailable()) {
        // The model's own reason ("The model file … is missing.") is what
        // lets the user mend it.
        const QString reason = m_recognizer->unavailableReason();
        return CaptureFailure{reason.isEmpty() ? kRecognizerUnavailable : kRecognizerUnavailable + u' ' + reason, true};
    }
    std::shared_ptr<SpeechRecognitionRequest> request = m_recognizer->makeRequest(options);
    if (!request)
        return CaptureFailure{kNoRequest, false};
    m_tap->exchange(std::move(request));
    return std::nullopt;
}

void SpeechCapture::resetRecognizer()
{
    m_recognizer.reset();
}

std::optional<CaptureFailure> SpeechCapture::checkInputFormat()
{
    // Cleared first, so a failure leaves no format behind. installTap() and tapFormat()
    // dereference it unchecked and may be used only after a success.
    m_format.reset();
    const AudioFormatResult input = m_input->inputFormat();
    if (!input.ok() || !input.format.isValid())
        return CaptureFailure{kAudioUnavailable, true};
    m_format = speechCaptureFormat(input.format);
    if (!m_format)
        return CaptureFailure{kFormatUnsupported, false};
    return std::nullopt;
}

void SpeechCapture::connectInput(std::function<void()> onConfigurationChange,
                                 std::function<void(const QString &message)> onCaptureFailed)
{
    // Kept so that endRecognition() can disconnect them. Calling this twice without that in
    // between would run each handler twice per signal.
    m_connections.append(
        QObject::connect(m_input.get(), &AudioInput::configurationChanged, m_context, std::move(onConfigurationChange)));
    m_connections.append(
        QObject::connect(m_input.get(), &AudioInput::captureFailed, m_context, std::move(onCaptureFailed)));
}

void SpeechCapture::installTap(const AudioLevelThrottle &levelThrottle, std::function<void(qreal level)> onLevel)
{
    m_input->removeTap();
    std::shared_ptr<Tap> shared = m_tap;
    QObject *context = m_context;
    AudioLevelThrottle throttle = levelThrottle;
    m_input->installTap(
        speechCaptureBufferSize(*m_format), *m_format,
        [shared, context, throttle, onLevel = std::move(onLevel)](const AudioInputBuffer &buffer) mutable {
            // Capture thread: hand the audio on, and about 20 levels a second.
            // The on-device engine takes the 16 kHz mono samples as they are.
            if (shared->localActive.load(std::memory_order_acquire)) {
                // Between setLocalFeed() and setLocalFeedSession() the id can still be 0; such
                // buffers are dropped and don't go to the request either.
                const int id = shared->localSessionID.load(std::memory_order_acquire);
                LocalSpeechEngine *engine = shared->localEngine.load(std::memory_order_acquire);
                if (id > 0 && engine && !buffer.speechSamples.empty())
                    engine->feed(buffer.speechSamples, id);
            } else {
                // The lock is held through append(), not just while the pointer is read. Once
                // exchangeRequest() returns, the old request therefore gets no further audio and
                // can be ended.
                std::lock_guard lock(shared->requestLock);
                if (shared->request)
                    shared->request->append(buffer.speechSamples);
            }
            // Levels are taken on both paths, even for a buffer whose audio was dropped.
            if (const std::optional<qreal> level = throttle.levelFor(buffer)) {
                const qreal value = *level;
                QMetaObject::invokeMethod(
                    context, [onLevel, value] { onLevel(value); }, Qt::QueuedConnection);
            }
        });
}

std::unique_ptr<SpeechRecognitionTask>
SpeechCapture::makeTask(const std::shared_ptr<SpeechRecognitionRequest> &request,
                        std::function<void(const SpeechTaskResult &)> onResult,
                        std::function<void(const SpeechTaskError &)> onError) const
{
    if (!m_recognizer || !request)
        return nullptr;
    // The handler runs on the recogniser's thread; the task guarantees it is
    // never called after cancel(), which every clean-up does before the
    // owner goes away.
    QObject *context = m_context;
    return m_recognizer->recognitionTask(
        request, [context, onResult = std::move(onResult), onError = std::move(onError)](
                     const std::optional<SpeechTaskResult> &result, const std::optional<SpeechTaskError> &error) {
            if (result) {
                // Copied because the reference needn't outlive this call, while the queued lambda
                // runs later. A result queued before cancel() can still arrive after it, so the
                // owner must expect late ones.
                const SpeechTaskResult copy = *result;
                QMetaObject::invokeMethod(
                    context, [onResult, copy] { onResult(copy); }, Qt::QueuedConnection);
            }
            if (error) {
                const SpeechTaskError copy = *error;
                QMetaObject::invokeMethod(
                    context, [onError, copy] { onError(copy); }, Qt::QueuedConnection);
            }
        });
}

void SpeechCapture::setTask(std::unique_ptr<SpeechRecognitionTask> task)
{
    // Cancelled before it is destroyed, which stops its handler; passing null just clears the
    // running task.
    if (m_task)
        m_task->cancel();
    m_task = std::move(task);
}

std::shared_ptr<SpeechRecognitionRequest> SpeechCapture::exchangeRequest(std::shared_ptr<SpeechRecognitionRequest> next)
{
    return m_tap->exchange(std::move(next));
}

std::shared_ptr<SpeechRecognitionRequest> SpeechCapture::currentRequest() const
{
    return m_tap->current();
}

std::optional<CaptureFailure> SpeechCapture::start()
{
    const AudioStatus started = m_input->start();
    if (!started.ok())
        return CaptureFailure{kEngineFailed + started.error, true};
    return std::nullopt;
}

void SpeechCapture::setLocalFeed(LocalSpeechEngine *engine)
{
    // The engine is stored before the flag with release order, so a tap that sees the flag set
    // also sees this engine. The pointer isn't owned and must stay valid while the tap can use it.
    m_tap->localEngine.store(engine, std::memory_order_release);
    m_tap->localActive.store(true, std::memory_order_release);
}

void SpeechCapture::setLocalFeedSession(int sessionID)
{
    m_tap->localSessionID.store(sessionID, std::memory_order_release);
}

void SpeechCapture::pauseLocalFeed()
{
    // The session id stays, so a later setLocalFeed() goes on with the same session. Meanwhile
    // audio goes to the request, if there is one. A buffer already past the flag check may still
    // reach the engine after this returns.
    m_tap->localActive.store(false, std::memory_order_release);
}

void SpeechCapture::endLocalFeed()
{
    m_tap->localActive.store(false, std::memory_order_release);
    // A tap that saw the flag just before it was cleared may read 0 here and drop its buffer.
    m_tap->localSessionID.store(0, std::memory_order_release);
}

bool SpeechCapture::isLocalFeedActive() const
{
    return m_tap->localActive.load(std::memory_order_acquire);
}

void SpeechCapture::endRecognition()
{
    // Signals go first, so the owner's handlers aren't called for changes during the rest of the
    // tear-down.
    for (const auto &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    // Taken from the tap before endAudio(), so that no buffer is appended after the end. A second
    // call finds null and does nothing. The local feed is left as it is; endLocalFeed() handles
    // that.
    if (auto old = m_tap->exchange(nullptr))
        old->endAudio();
    setTask(nullptr);
}

void SpeechCapture::stopInput()
{
    if (m_input) {
        // The input object itself is kept, so isOpen() stays true afterwards.
        m_input->stop(); // synchronous: the tap runs no more
        m_input->removeTap();
    }
}

} // namespace pelquin
