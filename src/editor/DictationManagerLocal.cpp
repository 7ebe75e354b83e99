// The on-device half of DictationManager: model preparation, the engine
// session, feeding it and finalization. The on-device engine is not part of
// this build yet, so a session on it ends with the model-load failure; the
// capture half (DictationManager.cpp) already calls every step here at the
// points where the engine joins in.

#include "editor/DictationManagerPrivate.h"

namespace {

const QString kNoLocalModel =
    QStringLiteral("No local model selected. Open Settings → Guidance → Manage Models to download one.");

} // namespace

void DictationManager::Private::prepareLocalRecognition(int generation)
{
    if (!sessionCheck(generation))
        return;
    const QString name = settings().localModelFilename;
    if (name.isEmpty()) {
        fail(kNoLocalModel);
        return;
    }
    fail(QStringLiteral("Couldn't load the local model \"%1\": the on-device engine is not available in this build.")
             .arg(name));
}

void DictationManager::Private::startLocalEngineSession()
{
    if (!hasLocalEngineInfo)
        return;
    tap->localEngineActive.store(true, std::memory_order_release);
}

void DictationManager::Private::stopLocalEngineSession()
{
    tap->localEngineActive.store(false, std::memory_order_release);
    tap->localEngineSessionID.store(-1, std::memory_order_release);
    localEngineSessionID.reset();
}

void DictationManager::Private::releaseLocalModel()
{
    hasLocalEngineInfo = false;
    ownsLocalModel = false;
}

void DictationManager::Private::feedLocalEngine(DictationTapShared &, const pelquin::AudioInputBuffer &)
{
}

void DictationManager::stopAndFinalizeLocal(std::function<void()> completion)
{
    if (d->engine != SpeechEngine::local || !d->tap->localEngineActive.load(std::memory_order_acquire)) {
        stop();
        if (completion)
            completion();
        return;
    }
    if (d->isFinalizing)
        return;
    d->setIsRecording(false);
    d->setIsStarting(false);
    d->setIsFinalizing(true);
    d->stopAudioCapture();
    // No engine session to finish in this build.
    stop();
    if (completion)
        completion();
}
