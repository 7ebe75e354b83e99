#pragma once

#include "platform/SpeechRecognitionTask.h"

#include <QHash>
#include <QString>

#include <memory>

class QThread;

// The system speech recogniser on Linux: pocketsphinx with the models
// installed under the models folders (a folder per locale, e.g. en-us for
// "en-US"; the user's own folder first, then the system's).
//
// Each model gets one decoder thread that loads it as soon as the recogniser
// is first asked for (so the first task normally finds it ready) and then
// decodes the audio of one task at a time: partial results after every chunk
// (only when the text changed), a final result when the request's audio ends.
// The models of the pages to come are built there too, between tasks.
namespace pelquin {

class PocketSphinxRecognizer;

class PocketSphinxRecognizerProvider : public SpeechRecognizerProvider
{
public:
    // Models folders in the order they are searched: a locale found in an
    // earlier one is served from there.
    explicit PocketSphinxRecognizerProvider(QStringList modelRoots = defaultModelRoots());
    explicit PocketSphinxRecognizerProvider(const QString &modelRoot);
    ~PocketSphinxRecognizerProvider() override;

    // One provider for the whole program, over the installed models.
    static std::shared_ptr<PocketSphinxRecognizerProvider> shared();
    // The system's models folder (the distribution's packages).
    static QString defaultModelRoot();
    // The user's models folder, then the system's.
    static QStringList defaultModelRoots();

    // The model folder of a locale ("en-US" and "en_us" both name en-us) in
    // the first models folder that has a whole one (checkSpeechModel), else
    // in the first that has one at all; empty when none is installed.
    QString modelFolder(const QString &localeIdentifier) const;

    std::shared_ptr<SystemSpeechRecognizer> recognizer(const QString &localeIdentifier) override;
    // The model folders under the roots (read again on every call).
    QStringList supportedLocales() const override;
    // Also loads a model again after it failed (the user may have fixed it).
    void prepare(const QString &localeIdentifier) override;
    void preparePage(const QString &localeIdentifier, const QString &pageText) override;

private:
    QStringList m_roots;
    QHash<QString, std::shared_ptr<PocketSphinxRecognizer>> m_recognizers; // by model folder
};

// The recogniser of one model folder; safe to use from any thread.
class PocketSphinxRecognizer : public SystemSpeechRecognizer,
                               public std::enable_shared_from_this<PocketSphinxRecognizer>
{
public:
    // Audio waiting to be decoded beyond this many seconds means the decoder
    // cannot keep up: the task ends with an error.
    static constexpr int maxQueuedSeconds = 30;
    // Samples decoded at a time (10 ms): a partial result can follow every one.
    static constexpr int chunkSamples = 160;
    // Audio waiting this long when the decoder takes it means the decoder is
    // behind real time; it says so in its debug category.
    static constexpr int behindSamples = 3200;

    PocketSphinxRecognizer(QString localeIdentifier, QString modelFolder);
    ~PocketSphinxRecognizer() override;

    QString localeIdentifier() const override;
    bool isAvailable() const override;
    // The load's error once the model failed to load.
    QString unavailableReason() const override;
    std::shared_ptr<SpeechRecognitionRequest> makeRequest(const SpeechRequestOptions &options) override;
    std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request,
                                                           SpeechTaskHandler handler) override;
    std::unique_ptr<SpeechModelLoadWatch> whenLoaded(std::function<void()> loaded) override;

    enum class LoadState { loading, ready, failed };
    LoadState loadState() const;
    // The reason of a failed load.
    QString loadError() const;
    // Blocks until the model has loaded or failed (benchmarks, tests).
    LoadState waitUntilLoaded() const;
    // Has the decoder thread build the model of a page while it has no audio
    // to decode, so that a task on that page starts decoding at once.
    void preparePage(const QString &pageText);

    struct Shared;

private:
    QString m_locale;
    std::shared_ptr<Shared> d;
    std::unique_ptr<QThread> m_thread;
};

} // namespace pelquin
