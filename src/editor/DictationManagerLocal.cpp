// The on-device half of DictationManager: model preparation, the engine
// session, feeding it and finalization. The capture half
// (DictationManager.cpp) calls every step here at the points where the
// engine joins in.

#include "editor/DictationManagerPrivate.h"

#include "models/LocalSpeechModelStore.h"
#include "platform/SafePath.h"
#include "transcription/LocalSpeechEngine.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

namespace {

const QString kNoLocalModel =
    QStringLiteral("No local model selected. Open Settings → Guidance → Manage Models to download one.");
const QString kMissingLocalModel =
    QStringLiteral("The local model \"%1\" is missing. Download it again in Settings → Guidance → Manage Models.");
const QString kLocalModelLoadFailed = QStringLiteral("Couldn't load the local model \"%1\": %2");

// The part before the first separator, in lower case: "en-US" and "en_US" both give "en". Empty
// text or bare separators give an empty string.
QString baseCode(const QString &identifier)
{
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    const QStringList pieces = identifier.split(separators, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first().toLower();
}

} // namespace

// Picks the language to start the engine with, in the model's own spelling. The order is exact
// match, same base code, English, then the model's first language. With "de" and "en-GB" on offer,
// "en-US" gives "en-GB" by its base code, and "fr-FR" gives "en-GB" through the English fallback.
std::optional<QString> DictationManager::localSessionLanguage(const LocalSpeechEngineInfo &info,
                                                              const QString &speechLocale)
{
    // No language is named for a model that lists none or that detects it by itself; a model for
    // which isNemotron35Streaming() holds is given one despite its detection. Past this test the
    // list is not empty, which the first() at the end relies on.
    if (info.languages.isEmpty() || (info.supportsLanguageDetection && !info.isNemotron35Streaming()))
        return std::nullopt;
    const QString base = baseCode(speechLocale);
    if (!base.isEmpty()) {
        for (const QString &l : info.languages)
            if (l.compare(speechLocale, Qt::CaseInsensitive) == 0)
                return l;
        for (const QString &l : info.languages)
            if (baseCode(l) == base)
                return l;
    }
    for (const QString &l : info.languages)
        if (baseCode(l) == QLatin1String("en"))
            return l;
    return info.languages.first();
}

LocalSpeechEngine &DictationManager::Private::localEngine() const
{
    return deps.localEngine ? *deps.localEngine : LocalSpeechEngine::shared();
}

// Checks the chosen model, loads it and goes on to beginRecognition() from the load callback. The
// generation marks the session that asked: if dictation has stopped or started anew meanwhile, the
// result is ignored.
void DictationManager::Private::prepareLocalRecognition(int generation)
{
    if (!sessionCheck(generation))
        return;
    const QString name = settings().localModelFilename;
    if (name.isEmpty()) {
        fail(kNoLocalModel);
        return;
    }
    // The name comes from the settings file: only a plain name inside the
    // models folder is looked up.
    const QString folder = deps.modelsDirectory ? deps.modelsDirectory() : LocalSpeechModelStore::modelsDirectory();
    const QString path = pelquin::joinPlainName(folder, name);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        fail(kMissingLocalModel.arg(name));
        return;
    }
    // Set before the load is finished, so a releaseLocalModel() in the meantime still unloads.
    ownsLocalModel = true;
    // The callback may outlive the manager, so it holds a guarded pointer and tests it first.
    QPointer<DictationManager> self(q);
    localEngine().loadModel(path, [self, generation, name](const LocalSpeechLoadResult &result) {
        if (!self || !self->d->sessionCheck(generation))
            return;
        Private *d = self->d.get();
        if (!result.succeeded()) {
            d->localEngineInfo.reset();
            d->hasLocalEngineInfo = false;
            d->fail(kLocalModelLoadFailed.arg(name, QString::fromUtf8(result.error->what())));
            return;
        }
        // startLocalEngineSession() returns at once without this information, so it is stored
        // before recognition begins.
        d->localEngineInfo = result.info;
        d->hasLocalEngineInfo = true;
        d->beginRecognition();
    });
}

// Opens the engine session and publishes it to the capture thread. The id is stored last: while it
// is still -1, feedLocalEngine() drops the buffers.
void DictationManager::Private::startLocalEngineSession()
{
    if (!hasLocalEngineInfo || !localEngineInfo)
        return;
    const int generation = sessionGeneration;
    LocalSpeechEngine &engine = localEngine();
    tap->localEngine.store(&engine, std::memory_order_release);
    tap->localEngineActive.store(true, std::memory_order_release);
    const std::optional<QString> language = localSessionLanguage(*localEngineInfo, settings().speechLocale);

    QPointer<DictationManager> self(q);
    // Gives the private part only while the manager lives, still records and is in the same
    // generation and engine session. Late callbacks of an earlier session get null and do nothing.
    // It is asked again after client code has run, since that code can change any of these.
    auto current = [self, generation](int id) -> Private * {
        if (!self)
            return nullptr;
        Private *d = self->d.get();
        if (!d->shouldRecord || d->sessionGeneration != generation || d->localEngineSessionID != id)
            return nullptr;
        return d;
    };
    const int id = engine.start(
        language, std::nullopt, !localEngineInfo->supportsStreaming,
        [self, current](const QString &text, const QString &stable, const std::optional<QString> &overlap,
                        bool isNewWindow, int id) {
            Private *d = current(id);
            if (!d)
                return;
            // The rollover is told before the text, so the client can close the old window before
            // words of the new one arrive.
            if (isNewWindow) {
                if (const auto callback = self->onLocalWindowRollover)
                    callback();
                // The client may have stopped dictation from its callback.
                if (!current(id))
                    return;
            }
            // Arriving text proves that the session works, so the count of retries starts over.
            d->retryCount = 0;
            // The detailed callback takes precedence; the plain one gets the text only when the
            // other is not set.
            if (const auto callback = self->onLocalTextUpdate)
                callback(text, stable, overlap);
            else if (const auto plain = self->onTextUpdate)
                plain(text);
        },
        [current](const QString &message, int id) {
            Private *d = current(id);
            if (!d)
                return;
            // While finalizing, the error is only published; the session is left for its finished
            // callback to close.
            if (d->isFinalizing)
                d->setError(message);
            else
                d->fail(message);
        },
        [self, generation](int id) {
            if (self)
                self->d->localEngineDidFinish(id, generation);
        });
    localEngineSessionID = id;
    tap->localEngineSessionID.store(id, std::memory_order_release);
}

// Ends a finalization, or notes that the engine closed a running session. Both ids have to match,
// so the end of an older session cannot close a newer one.
void DictationManager::Private::localEngineDidFinish(int sessionID, int managerGeneration)
{
    if (sessionGeneration != managerGeneration || localEngineSessionID != sessionID)
        return;
    if (isFinalizing) {
        shouldRecord = false;
        // Callbacks that still carry the old generation now fail their checks.
        sessionGeneration += 1;
        setIsFinalizing(false);
        localEngineSessionID.reset();
        tap->localEngineSessionID.store(-1, std::memory_order_release);
        // The completion is moved out and the model released before it is called, because client
        // code may start a new session or delete the manager. Nothing of the manager is touched
        // after the call.
        std::function<void()> completion = std::move(localFinalizationCompletion);
        localFinalizationCompletion = nullptr;
        releaseLocalModel();
        if (completion)
            completion();
        return;
    }
    // The engine ended the session on its own (another client started one):
    // capture goes on, but no more text arrives until the client restarts.
    if (shouldRecord)
        retryCount = 0;
}

void DictationManager::Private::stopLocalEngineSession()
{
    // stopAndFinalizeLocal() clears the active flag while its session is still open, so the flag
    // alone would not show that there is something to stop.
    if (!tap->localEngineActive.load(std::memory_order_acquire) && !isFinalizing)
        return;
    tap->localEngineActive.store(false, std::memory_order_release);
    tap->localEngineSessionID.store(-1, std::memory_order_release);
    if (localEngineSessionID) {
        localEngine().cancel(*localEngineSessionID);
        localEngineSessionID.reset();
    }
    // A held completion is dropped, never called.
    localFinalizationCompletion = nullptr;
}

// Unloads only what this manager loaded, as the engine may be the shared one. The flag is cleared
// first, so a second call does nothing.
void DictationManager::Private::releaseLocalModel()
{
    if (!ownsLocalModel)
        return;
    ownsLocalModel = false;
    localEngineInfo.reset();
    hasLocalEngineInfo = false;
    localEngine().unloadModel();
}

void DictationManager::Private::feedLocalEngine(DictationTapShared &tap, const pelquin::AudioInputBuffer &buffer)
{
    // The capture layer already hands the audio over as 16 kHz mono floats.
    if (buffer.speechSamples.empty())
        return;
    // Runs on the capture thread and so reads nothing but the shared atomics. The engine is stored
    // before the id, so whoever sees a valid id here also sees its engine.
    const int id = tap.localEngineSessionID.load(std::memory_order_acquire);
    LocalSpeechEngine *engine = tap.localEngine.load(std::memory_order_acquire);
    if (id < 0 || !engine)
        return;
    engine->feed(buffer.speechSamples, id);
}

// Stops listening but lets the engine deliver its last text before the completion runs. Without an
// on-device session it is a plain stop() and the completion runs at once. A call during a
// finalization changes nothing, and its own completion is not called.
void DictationManager::stopAndFinalizeLocal(std::function<void()> completion)
{
    // A finalization under way has already cleared the active flag; testing
    // that first would stop it and drop the completion it holds.
    if (d->isFinalizing)
        return;
    if (d->engine != SpeechEngine::local || !d->tap->localEngineActive.load(std::memory_order_acquire)) {
        stop();
        if (completion)
            completion();
        return;
    }
    d->setIsRecording(false);
    d->setIsStarting(false);
    d->setIsFinalizing(true);
    d->stopAudioCapture();
    // With no engine session open, no finished callback would come, so the completion is called
    // right here.
    if (!d->localEngineSessionID) {
        stop();
        if (completion)
            completion();
        return;
    }
    // The session and the model stay, so that the last text and a possible
    // error still arrive; the finished callback ends the finalization.
    d->tap->localEngineActive.store(false, std::memory_order_release);
    // Stored before the engine is told to stop, so it is in place however soon the finish is
    // reported.
    d->localFinalizationCompletion = std::move(completion);
    d->localEngine().stop(*d->localEngineSessionID);
}
