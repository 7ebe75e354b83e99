#pragma once

#include <QList>
#include <QObject>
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
class SpeechRecognizerProvider;
} // namespace pelquin

// Voice following for a reading session: given the page text it listens to
// the microphone, recognises speech and publishes how many characters of the
// page have been read. One instance lives as long as the overlay controller;
// every view and output of a session reads the same one.
//
// Main thread only. Every operation returns at once; audio and recognition
// run on their own threads and show up through the properties. Character
// offsets count grapheme clusters of the page's display words joined by
// single blanks, the same measure the reading views use.
//
// Views and their tests may set the published values directly (a plain
// instance that is never started is a fine stand-in for a running one).
class SpeechRecognizer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int recognizedCharCount READ recognizedCharCount WRITE setRecognizedCharCount NOTIFY
                   recognizedCharCountChanged)
    Q_PROPERTY(bool isListening READ isListening WRITE setIsListening NOTIFY isListeningChanged)
    Q_PROPERTY(bool isStarting READ isStarting WRITE setIsStarting NOTIFY isStartingChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QList<qreal> audioLevels READ audioLevels WRITE setAudioLevels NOTIFY audioLevelsChanged)
    Q_PROPERTY(QString lastSpokenText READ lastSpokenText WRITE setLastSpokenText NOTIFY lastSpokenTextChanged)
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(bool shouldDismiss READ shouldDismiss WRITE setShouldDismiss NOTIFY shouldDismissChanged)
    Q_PROPERTY(bool shouldAdvancePage READ shouldAdvancePage WRITE setShouldAdvancePage NOTIFY
                   shouldAdvancePageChanged)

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
    };

    explicit SpeechRecognizer(QObject *parent = nullptr);
    explicit SpeechRecognizer(Dependencies dependencies, QObject *parent = nullptr);
    ~SpeechRecognizer() override;

    // Published state.
    int recognizedCharCount() const;
    bool isListening() const;
    bool isStarting() const;
    QString error() const; // empty: no error
    QList<qreal> audioLevels() const;
    QString lastSpokenText() const;
    bool isSpeaking() const;
    bool shouldDismiss() const;
    bool shouldAdvancePage() const;

    // The overlay controller resets these when it loads a page, and sets the
    // request flags; views' tests set the rest.
    void setRecognizedCharCount(int value);
    void setLastSpokenText(const QString &value);
    void setShouldDismiss(bool value);
    void setShouldAdvancePage(bool value);
    void setIsListening(bool value);
    void setIsStarting(bool value);
    void setError(const QString &value);
    void setAudioLevels(const QList<qreal> &value);

    // Follow a new page from its first readable character; any earlier
    // listening is torn down first.
    void start(const QString &text);
    // Stop listening; text and position stay for resume().
    void stop();
    // Stop for good; the text is dropped.
    void forceStop();
    // Listen again from the current position; nothing without a text.
    void resume();
    // Move the position (clamped, past cues); recognition goes on from there.
    void jumpTo(int charOffset);
    // Replace the page text in place; the read part survives as a count.
    void updateText(const QString &text, int preservingCharCount);

    // One input level in 0..1 (normally from the capture thread, ~20 a second):
    // joins the history and feeds the voice-activity detector.
    void recordAudioLevel(qreal level);

    // The page as followed: display words joined by single blanks.
    QString sourceText() const;

    // The words handed to the recogniser as expected vocabulary: the unread
    // rest of sourceText from matchStartOffset, pieces of 5 or more letters
    // and digits, lower-cased, distinct, at most 50.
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

signals:
    void recognizedCharCountChanged();
    void isListeningChanged();
    void isStartingChanged();
    void errorChanged();
    void audioLevelsChanged();
    void lastSpokenTextChanged();
    void isSpeakingChanged();
    void shouldDismissChanged();
    void shouldAdvancePageChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
