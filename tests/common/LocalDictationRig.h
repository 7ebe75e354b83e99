#pragma once

// What on-device dictation needs in a test: the engine over the scripted
// library, a models folder, and a tone for the microphone.

#include "common/DictationTestDoubles.h"
#include "common/ScriptedSpeechRuntime.h"
#include "transcription/LocalSpeechEngine.h"
#include "voice/DictationManager.h"

#include <QDir>
#include <QFile>

#include <memory>

struct LocalDictationRig
{
    // The microphone's folder is valid and holds an empty models folder.
    bool isValid() const { return microphone.isValid() && QDir().mkpath(models()); }
    QString models() const { return microphone.filePath(QStringLiteral("Models")); }
    // A model file the engine's scripted library accepts; true once written.
    bool addModel(const QString &name) const
    {
        QFile f(QDir(models()).filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write("model") == 5;
    }
    // A new engine over the runtime.
    void makeEngine(LocalSpeechEngine::Tuning tuning = {})
    {
        engine = std::make_unique<LocalSpeechEngine>(runtime, tuning);
    }
    // Dictation on the engine and the models folder, listening to the tone,
    // with no input device to look up.
    DictationManager::Dependencies dependencies(std::function<DictationManager::Settings()> settings) const
    {
        DictationManager::Dependencies deps;
        deps.audioInputFactory = microphone.factory();
        deps.settings = std::move(settings);
        deps.deviceLookup = [](const QString &) -> std::optional<quint32> { return std::nullopt; };
        deps.localEngine = engine.get();
        const QString folder = models();
        deps.modelsDirectory = [folder] { return folder; };
        return deps;
    }

    dictationtest::ToneMicrophone microphone;
    std::shared_ptr<ScriptedSpeechRuntime> runtime = std::make_shared<ScriptedSpeechRuntime>();
    std::unique_ptr<LocalSpeechEngine> engine;
};
