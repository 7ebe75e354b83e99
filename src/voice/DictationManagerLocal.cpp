// The on-device half of DictationManager: model preparation, the engine
// session, feeding it and finalization. The capture half
// (DictationManager.cpp) calls every step here at the points where the
// engine joins in.

#include "voice/DictationManagerPrivate.h"

#include "transcription/LocalSpeechEngine.h"
#include "voice/SpeechCapture.h"

#include <QPointer>

namespace {

const QString kNoLocalModel =
    QStringLiteral("No local model selected. Open Settings → Guidance → Manage Models to download one.");
const QString kMissingLocalModel =
    QStringLiteral("The local model \"%1\" is missing. Download it again in Settings → Guidance → Manage Models.");
const QString kLocalModelLoadFailed = QStringLiteral("Couldn't load the local model \"%1\": %2");

} // namespace

// The choice narrows in steps: the exact locale, then the same base language, then English, then
// the first language listed. For a model with en-US and de-DE, the locale de-AT gives de-DE and
// fr-FR gives en-US.
std::optional<QString> DictationManager::localSessionLanguage(const LocalSpeechEngineInfo &info,
                                                              const QString &speechLocale)
{
    // Returning none here also keeps first() at the end from an empty list. A model that detects
    // the language itself is left to it, apart from the one kind excepted here.
    if (info.languages.isEmpty() || (info.supportsLanguageDetection && !info.isNemotron35Streaming()))
        return std::nullopt;
    const QString base = pelquin::baseLanguageCode(speechLocale);
    if (!base.isEmpty()) {
        for (const QString &l : info.languages)
            if (l.compare(speechLocale, Qt::CaseInsensitive) == 0)
                return l;
        for (const QString &l : info.languages)
            if (pelquin::baseLanguageCode(l) == base)
                return l;
    }
    for (const QString &l : info.languages)
        if (pelquin::baseLanguageCode(l) == QLatin1String("en"))
            return l;
    return info.languages.first();
}

LocalSpeechEngine &DictationManager::Private::localEngine() const
{
    return deps.localEngine ? *deps.localEngine : LocalSpeechEngine::shared();
}

void DictationManager::Private::prepareLocalRecognition(int generation)
{
    if (!sessionCheck(generation))
        return;
    const QString name = settings().localModelFilename;
    const pelquin::LocalModelLookup model = pelquin::findLocalModel(deps.modelsDirectory, name);
    if (model.problem == pelquin::LocalModelLookup::Problem::notSelected) {
        fail(kNoLocalModel);
        return;
    }
    if (model.problem == pelquin::LocalModelLookup::Problem::missing) {
        fail(kMissingLocalModel.arg(name));
        return;
    }
    const QString path = model.path;
    // Set before the load is asked for, so that a stop() while it is still loading unloads the
    // model too.
    ownsLocalModel = true;
    QPointer<DictationManager> self(q);
    // A model that arrives for an ended session is ignored. The name is captured because the
    // setting may have changed by the time the message needs it.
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
        d->localEngineInfo = result.info;
        // Must be set before beginRecognition(), which would otherwise come back to load the model
        // again.
        d->hasLocalEngineInfo = true;
        d->beginRecognition();
    });
}

void DictationManager::Private::startLocalEngineSession()
{
    if (!hasLocalEngineInfo || !localEngineInfo)
        return;
    const int generation = sessionGeneration;
    LocalSpeechEngine &engine = localEngine();
    capture.setLocalFeed(&engine);
    const std::optional<QString> language = localSessionLanguage(*localEngineInfo, settings().speechLocale);

    QPointer<DictationManager> self(q);
    // Gives null once the manager is gone or has moved on. Restarts keep the session number, so
    // the engine's id is compared as well.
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
            // Reported before the new window's text, so the client can put the old text away
            // first.
            if (isNewWindow) {
                if (const auto callback = self->onLocalWindowRollover)
                    callback();
                // The client may have stopped dictation from its callback.
                if (!current(id))
                    return;
            }
            d->retryCount = 0;
            if (const auto callback = self->onLocalTextUpdate)
                callback(text, stable, overlap);
            else if (const auto plain = self->onTextUpdate)
                plain(text);
        },
        [current](const QString &message, int id) {
            Private *d = current(id);
            if (!d)
                return;
            // fail() would cancel the session and drop the completion the client is waiting for;
            // here the finished callback still ends the finalization.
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
    capture.setLocalFeedSession(id);
}

void DictationManager::Private::localEngineDidFinish(int sessionID, int managerGeneration)
{
    if (sessionGeneration != managerGeneration || localEngineSessionID != sessionID)
        return;
    if (isFinalizing) {
        shouldRecord = false;
        sessionGeneration += 1;
        setIsFinalizing(false);
        localEngineSessionID.reset();
        capture.setLocalFeedSession(0);
        // Moved out and the model released before the call, so the completion may start a new
        // session at once. The member is emptied by hand, since a moved-from std::function has no
        // specified content.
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
    // isFinalizing is tested as well because pauseLocalFeed() has cleared the active flag by then,
    // while the session still has to be cancelled.
    if (!capture.isLocalFeedActive() && !isFinalizing)
        return;
    capture.endLocalFeed();
    if (localEngineSessionID) {
        localEngine().cancel(*localEngineSessionID);
        localEngineSessionID.reset();
    }
    // A held completion is dropped, never called.
    localFinalizationCompletion = nullptr;
}

// Only a manager that asked for a load unloads, since the engine may be the shared one. A restart
// does not come here, so it finds its model still loaded.
void DictationManager::Private::releaseLocalModel()
{
    if (!ownsLocalModel)
        return;
    ownsLocalModel = false;
    localEngineInfo.reset();
    hasLocalEngineInfo = false;
    localEngine().unloadModel();
}

// A call during a finalization is ignored together with its completion.
void DictationManager::stopAndFinalizeLocal(std::function<void()> completion)
{
    // A finalization under way has already cleared the active flag; testing
    // that first would stop it and drop the completion it holds.
    if (d->isFinalizing)
        return;
    if (d->engine != SpeechEngine::local || !d->capture.isLocalFeedActive()) {
        stop();
        if (completion)
            completion();
        return;
    }
    // The session number and shouldRecord stay as they are, so the engine's last text still passes
    // the checks of startLocalEngineSession(). isFinalizing keeps start() out meanwhile.
    d->setIsRecording(false);
    d->setIsStarting(false);
    d->setIsFinalizing(true);
    d->stopAudioCapture();
    // With no session to wait for, no finished callback would come and the completion would be
    // held for good.
    if (!d->localEngineSessionID) {
        stop();
        if (completion)
            completion();
        return;
    }
    // The session and the model stay, so that the last text and a possible
    // error still arrive; the finished callback ends the finalization.
    d->capture.pauseLocalFeed();
    // Stored before stop(), in case the engine reports the end from inside that call.
    d->localFinalizationCompletion = std::move(completion);
    d->localEngine().stop(*d->localEngineSessionID);
}
