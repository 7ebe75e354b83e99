#include "voice/SpeechRecognizer.h"

#include "platform/AudioInput.h"
#include "platform/SpeechRecognitionTask.h"

#include <QSet>

struct SpeechRecognizer::Private
{
    Dependencies deps;
    int recognizedCharCount = 0;
    bool isListening = false;
    bool isStarting = false;
    QString error;
    QList<qreal> audioLevels = QList<qreal>(audioLevelCount, 0.0);
    QString lastSpokenText;
    bool shouldDismiss = false;
    bool shouldAdvancePage = false;
    QString sourceText;
};

SpeechRecognizer::SpeechRecognizer(QObject *parent)
    : SpeechRecognizer(Dependencies{}, parent)
{
}

SpeechRecognizer::SpeechRecognizer(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->deps = std::move(dependencies);
}

SpeechRecognizer::~SpeechRecognizer() = default;

int SpeechRecognizer::recognizedCharCount() const { return d->recognizedCharCount; }
bool SpeechRecognizer::isListening() const { return d->isListening; }
bool SpeechRecognizer::isStarting() const { return d->isStarting; }
QString SpeechRecognizer::error() const { return d->error; }
QList<qreal> SpeechRecognizer::audioLevels() const { return d->audioLevels; }
QString SpeechRecognizer::lastSpokenText() const { return d->lastSpokenText; }
bool SpeechRecognizer::isSpeaking() const { return false; }
bool SpeechRecognizer::shouldDismiss() const { return d->shouldDismiss; }
bool SpeechRecognizer::shouldAdvancePage() const { return d->shouldAdvancePage; }
QString SpeechRecognizer::sourceText() const { return d->sourceText; }

#define PELQUIN_SETTER(name, field, type)                                                                         \
    void SpeechRecognizer::name(type value)                                                                        \
    {                                                                                                              \
        if (d->field == value)                                                                                     \
            return;                                                                                                \
        d->field = value;                                                                                          \
        emit field##Changed();                                                                                     \
    }

PELQUIN_SETTER(setRecognizedCharCount, recognizedCharCount, int)
PELQUIN_SETTER(setLastSpokenText, lastSpokenText, const QString &)
PELQUIN_SETTER(setShouldDismiss, shouldDismiss, bool)
PELQUIN_SETTER(setShouldAdvancePage, shouldAdvancePage, bool)
PELQUIN_SETTER(setIsListening, isListening, bool)
PELQUIN_SETTER(setIsStarting, isStarting, bool)
PELQUIN_SETTER(setError, error, const QString &)
PELQUIN_SETTER(setAudioLevels, audioLevels, const QList<qreal> &)
#undef PELQUIN_SETTER

void SpeechRecognizer::start(const QString &text)
{
    d->sourceText = text.simplified();
    setRecognizedCharCount(0);
    setError(QString());
}

void SpeechRecognizer::stop()
{
    setIsListening(false);
    setIsStarting(false);
}

void SpeechRecognizer::forceStop()
{
    stop();
    d->sourceText.clear();
}

void SpeechRecognizer::resume() {}

void SpeechRecognizer::jumpTo(int charOffset)
{
    setRecognizedCharCount(qBound(0, charOffset, int(d->sourceText.size())));
}

void SpeechRecognizer::updateText(const QString &text, int preservingCharCount)
{
    d->sourceText = text.simplified();
    setRecognizedCharCount(qBound(0, preservingCharCount, int(d->sourceText.size())));
}

void SpeechRecognizer::recordAudioLevel(qreal level)
{
    QList<qreal> levels = d->audioLevels;
    levels.append(level);
    while (levels.size() > audioLevelCount)
        levels.removeFirst();
    setAudioLevels(levels);
}

QStringList SpeechRecognizer::contextualStrings(const QString &, int)
{
    return {};
}
