#pragma once

#include "voice/ReadingRecognizer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

enum class ListeningMode;
enum class SpeechEngine;
class LocalSpeechEngine;

namespace pelquin {
class AudioInput;
class Clock;
class SpeechRecognizerProvider;
} // namespace pelquin

// Voice following for a reading session: given the page it listens to the
// microphone, recognises speech with the system recogniser or the on-device
// engine (chosen per attempt from the settings) and publishes how many
// characters of the page have been read. One instance lives as long as the
// overlay controller.
//
// Main thread only. Every operation returns at once; audio and recognition
// run on their own threads and show up through the properties. Character
// offsets count grapheme clusters of the page's display words joined by
// single blanks, the same measure the reading views use.
class SpeechRecognizer : public ReadingRecognizer
{
    Q_OBJECT

public:
    // A transient failure while this many retries have already been made is final.
    static constexpr int maxRetries = 10;
    // Length of the level history.
    static constexpr int audioLevelCount = 30;

    // Delays of the restart policy; tests shorten them.
    struct Timings
    {
        // Replace the recognition task this often while listening.
        std::chrono::milliseconds taskRestartInterval{55000};
        // Begin again after a task error that asks for an immediate restart
        // while the audio has stopped.
        std::chrono::milliseconds immediateRetryDelay{100};
        // Begin again after a whole restart or a transient begin failure.
        std::chrono::milliseconds retryDelay{500};
        // After other task errors: retryCount x retryStep, at most maxRetryDelay.
        std::chrono::milliseconds retryStep{500};
        std::chrono::milliseconds maxRetryDelay{1500};
        // After the saved microphone is selected, configuration changes are
        // ignored this long.
        std::chrono::milliseconds deviceSettle{1000};
    };

    using AudioInputFactory = std::function<std::unique_ptr<pelquin::AudioInput>()>;

    // The settings an attempt reads when it begins.
    struct Settings
    {
        ListeningMode listeningMode;
        SpeechEngine speechEngine;
        QString speechLocale;
        QString selectedMicUID;
        QString localModelFilename;
    };

    struct Dependencies
    {
        // Makes the capture object of one attempt. Default: the microphone, or
        // the WAV file named by PELQUIN_AUDIO_INPUT.
        AudioInputFactory audioInputFactory;
        // The system recogniser. Default: pocketsphinx with the installed models.
        std::shared_ptr<pelquin::SpeechRecognizerProvider> recognizerProvider;
        // Default: the user's settings.
        std::function<Settings()> settings;
        Timings timings;
        // The on-device engine. Default: LocalSpeechEngine::shared().
        LocalSpeechEngine *localEngine = nullptr;
        // Where the selected model file is looked for. Default: the model
        // store's folder.
        std::function<QString()> modelsDirectory;
        // Times the restarts, the microphone's settling and voice activity.
        // Default: the system clock.
        pelquin::Clock *clock = nullptr;
        // Runs a long page's preparation for matching off the main thread.
        // Default: a worker thread of the recogniser's own.
        std::function<void(std::function<void()> job)> runPreparation;
    };

    // A page of more words than this is prepared for matching on a worker
    // while listening begins; a shorter one at once.
    static constexpr int preparedAtOnceWords = 400;

    explicit SpeechRecognizer(QObject *parent = nullptr);
    explicit SpeechRecognizer(Dependencies dependencies, QObject *parent = nullptr);
    ~SpeechRecognizer() override;

    // Published state.
    int recognizedCharCount() const override;
    bool isListening() const override;
    bool isStarting() const override;
    QString error() const override; // empty: no error
    QList<qreal> audioLevels() const override;
    QString lastSpokenText() const override;
    bool isSpeaking() const override;

    void start(const QStringList &words) override;
    void start(const QStringList &words, const QString &joinedWords) override;
    void stop() override;
    void forceStop() override;
    void resume() override;
    void jumpTo(int charOffset) override;
    void updateText(const QStringList &words, int preservingCharCount) override;
    void updateText(const QStringList &words, const QString &joinedWords, int preservingCharCount) override;
    // The same for a page as written: it is split into display words first.
    void start(const QString &text);
    void updateText(const QString &text, int preservingCharCount);

    // One input level in 0..1 (normally from the capture thread, ~20 a second):
    // joins the history and feeds the voice-activity detector.
    void recordAudioLevel(qreal level);

    // The page as followed: display words joined by single blanks.
    QString sourceText() const;

    // The words handed to the recogniser as expected vocabulary: the unread
    // rest of sourceText from matchStartOffset, pieces of 5 or more letters
    // and digits, lower-cased, distinct, at most 50: the first 50 of the
    // next 1,000 pieces (far more than a task lasts for, and every task is
    // given the words from where the reader is).
    static QStringList contextualStrings(const QString &sourceText, int matchStartOffset);

    // On-device recognition: the language part of a locale or language
    // identifier ("de-DE", "de_DE" give "de"), lower-cased.
    static QString baseLanguageCode(const QString &identifier);
    // The session language for a model's languages and the speech locale;
    // none leaves the choice to the model.
    static std::optional<QString> localSessionLanguage(const QStringList &languages, bool supportsLanguageDetection,
                                                       const QString &speechLocale);
    // Up to 15 distinct longer words (6 or more characters) of the next 80
    // words from matchStartOffset, joined by ", "; none without such words.
    static std::optional<QString> localInitialPrompt(const QString &sourceText, int matchStartOffset);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
