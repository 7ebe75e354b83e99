#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// What a reading session needs from voice following: given the display words
// of a page it listens and publishes how far the page has been read. The
// system recogniser and the on-device engine both sit behind it
// (SpeechRecognizer picks one per attempt from the settings).
//
// Main thread only; every operation returns at once and results show up in
// the properties. Character offsets count grapheme clusters of the words
// joined by single blanks.
class ReadingRecognizer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int recognizedCharCount READ recognizedCharCount NOTIFY recognizedCharCountChanged)
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QList<qreal> audioLevels READ audioLevels NOTIFY audioLevelsChanged)
    Q_PROPERTY(QString lastSpokenText READ lastSpokenText NOTIFY lastSpokenTextChanged)

public:
    using QObject::QObject;

    // The read position.
    virtual int recognizedCharCount() const = 0;
    virtual bool isListening() const = 0;
    virtual bool isStarting() const = 0;
    // Voice activity right now.
    virtual bool isSpeaking() const = 0;
    // Empty: no error.
    virtual QString error() const = 0;
    // The recent input levels in 0..1, oldest first.
    virtual QList<qreal> audioLevels() const = 0;
    virtual QString lastSpokenText() const = 0;

    // Follow a page from its first readable character; earlier listening is
    // torn down first.
    virtual void start(const QStringList &words) = 0;
    // The same with the words already joined by single blanks, as a page
    // prepared off the window's thread carries them.
    virtual void start(const QStringList &words, const QString &joinedWords)
    {
        Q_UNUSED(joinedWords);
        start(words);
    }
    // Stop listening; the page and the position stay for resume().
    virtual void stop() = 0;
    // Stop for good; the page and the error are dropped, the position stays.
    virtual void forceStop() = 0;
    // Listen again from the current position; nothing without a page.
    virtual void resume() = 0;
    // Move the position (clamped, past cues); recognition goes on from there.
    virtual void jumpTo(int charOffset) = 0;
    // Replace the page in place; the read part survives as a count.
    virtual void updateText(const QStringList &words, int preservingCharCount) = 0;
    // The same with the words already joined, as for start().
    virtual void updateText(const QStringList &words, const QString &joinedWords, int preservingCharCount)
    {
        Q_UNUSED(joinedWords);
        updateText(words, preservingCharCount);
    }

signals:
    void recognizedCharCountChanged();
    void isListeningChanged();
    void isStartingChanged();
    void isSpeakingChanged();
    void errorChanged();
    void audioLevelsChanged();
    void lastSpokenTextChanged();
};
