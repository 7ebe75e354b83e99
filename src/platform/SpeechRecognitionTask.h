#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>

// The system speech recogniser as voice following sees it: a recogniser per
// locale, audio requests fed with 16 kHz mono float samples from the capture
// thread, and tasks that report the growing transcript of their request.
// The pocketsphinx implementation is PocketSphinxRecognizer.h; tests inject
// their own.
namespace pelquin {

// Error codes a task may report. The recogniser restarts a task at once on
// noSpeech and cancelled; every other code takes the retry path.
enum class SpeechTaskErrorCode : int {
    decoderFailed = 1,  // the decoder could not start or process audio
    modelFailed = 2,    // the model could not be loaded
    fellBehind = 3,     // audio arrived faster than it could be decoded
    noSpeech = 1110,    // the task ended because nothing was said
    cancelled = 216,    // the task was cancelled by the system
};

struct SpeechTaskError {
    int code = 0;
    QString message; // the description shown after "Speech recognition stopped: "
};

struct SpeechTaskResult {
    QString text;         // the whole transcript of the task so far
    bool isFinal = false; // the request's audio has ended and all of it was decoded
    // The speaker paused after the last word of text (the recogniser's
    // voice detector closed the utterance); false while speech goes on.
    bool endsAtPause = false;
};

// What a request is made with.
struct SpeechRequestOptions {
    bool partialResults = true;
    // A few distinct words of the unread rest of the page, for the recogniser
    // to expect (the platform's word boosts).
    QStringList contextualStrings;
    // The whole page; a recogniser may bias its language model toward it.
    // An unchanged page keeps the bias already built.
    QString pageText;
    // The request takes over from the one whose task it replaces, while the
    // microphone keeps running: audio the replaced task had not decoded yet is
    // decoded first by this one, so a replacement loses nothing that was said.
    bool continuesPreviousAudio = false;
};

// Audio for one task. append() and endAudio() may be called from any thread.
class SpeechRecognitionRequest
{
public:
    virtual ~SpeechRecognitionRequest() = default;
    virtual const SpeechRequestOptions &options() const = 0;
    // 16 kHz mono float samples in -1..1.
    virtual void append(std::span<const float> samples) = 0;
    // No more audio: the task decodes what it has, reports a final result and ends.
    virtual void endAudio() = 0;
};

// One running recognition. Its handler runs on the recogniser's own thread;
// after cancel() returns the handler is never called again.
class SpeechRecognitionTask
{
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;
};

using SpeechTaskHandler =
    std::function<void(const std::optional<SpeechTaskResult> &, const std::optional<SpeechTaskError> &)>;

// Held while the caller waits for a recogniser's model: once it is gone,
// the call it was made for never comes (a call under way is waited for).
class SpeechModelLoadWatch
{
public:
    virtual ~SpeechModelLoadWatch() = default;
};

// The recogniser of one locale.
class SystemSpeechRecognizer
{
public:
    virtual ~SystemSpeechRecognizer() = default;
    virtual QString localeIdentifier() const = 0;
    // False while the recogniser cannot take a task (its model failed to load).
    virtual bool isAvailable() const = 0;
    // Null when the recogniser can decode at once (or will never load);
    // else, while its model still loads, a watch that calls loaded once,
    // on another thread, when the load has finished or failed. Audio
    // given to a task meanwhile would wait and be decoded late.
    virtual std::unique_ptr<SpeechModelLoadWatch> whenLoaded(std::function<void()> loaded)
    {
        (void)loaded;
        return nullptr;
    }
    // Why it is not available (the model's load error), or empty.
    virtual QString unavailableReason() const { return {}; }
    // Null when no request can be made.
    virtual std::shared_ptr<SpeechRecognitionRequest> makeRequest(const SpeechRequestOptions &options) = 0;
    virtual std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request,
                                                                   SpeechTaskHandler handler) = 0;
};

// Finds the recogniser of a locale.
class SpeechRecognizerProvider
{
public:
    virtual ~SpeechRecognizerProvider() = default;
    // Null when the locale is not supported.
    virtual std::shared_ptr<SystemSpeechRecognizer> recognizer(const QString &localeIdentifier) = 0;
    // The locales it has a recogniser for ("en-US"); empty when it cannot
    // tell, and then a wanted locale is asked for as it is.
    virtual QStringList supportedLocales() const { return {}; }
    // Starts loading the locale's recogniser ahead of its first use; cheap
    // when it is loaded or loading already.
    virtual void prepare(const QString &localeIdentifier) { (void)recognizer(localeIdentifier); }
    // The page a task will soon be asked to follow: a recogniser that builds
    // a model for a page may start on it now, off the caller's thread.
    virtual void preparePage(const QString &localeIdentifier, const QString &pageText)
    {
        (void)localeIdentifier;
        (void)pageText;
    }
};

} // namespace pelquin
