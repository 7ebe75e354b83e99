#pragma once

#include "session/ReadingPage.h"
#include "voice/ReadingRecognizer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>


// The state of one reading session that every prompter view and output
// reads: the page (prepared once per page change), the read position, the
// recogniser's published state, and the session's requests. A view asks for
// the next page or the end of the session here; whoever runs the session
// acts on the signals.
//
// The recogniser is handed in and outlives the session; without one (the
// timed modes only) nothing listens. Main thread only.
class ReadingSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int recognizedCharCount READ recognizedCharCount NOTIFY recognizedCharCountChanged)
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QList<qreal> audioLevels READ audioLevels NOTIFY audioLevelsChanged)
    Q_PROPERTY(QString lastSpokenText READ lastSpokenText NOTIFY lastSpokenTextChanged)
    Q_PROPERTY(bool isEnding READ isEnding NOTIFY isEndingChanged)

public:
    explicit ReadingSession(ReadingRecognizer *recognizer, QObject *parent = nullptr);

    ReadingRecognizer *recognizer() const { return m_recognizer; }

    // ---- the page ----
    const ReadingPage &page() const { return m_page; }
    // A new page: prepared once, the position back to 0, the last spoken
    // text and a pending end cleared. Listening is not started.
    void setPage(const QString &text);
    // The same, for a page prepared beforehand (on another thread).
    void setPage(ReadingPage page);
    // The same page edited: prepared again, the position untouched until
    // followEditedPage() hands the new words to the recogniser.
    void replacePage(const QString &text);
    void replacePage(ReadingPage page);
    // The recogniser follows the edited page; the read part survives as a
    // count, up to the new length.
    void followEditedPage(int preservingCharCount);

    // ---- the recogniser's published state ----
    int recognizedCharCount() const { return m_position; }
    bool isListening() const;
    bool isStarting() const;
    bool isSpeaking() const;
    QString error() const;
    QList<qreal> audioLevels() const;
    QString lastSpokenText() const { return m_lastSpokenText; }
    // Script words read so far (statistics); no work in the page length.
    qint64 scriptWordsRead() const { return m_page.scriptWordsBefore(m_position); }

    // ---- listening ----
    // Follow the current page from its start.
    void startListening();
    void stop();
    void resume();
    void forceStop();
    void jumpTo(int charOffset);
    // The position back to 0 (the session closed or moved on without listening).
    void resetPosition();

    // ---- requests ----
    // The end of the session was asked for (by the last page or by the
    // reader); the views fade out while it is set.
    bool isEnding() const { return m_isEnding; }
    void setEnding(bool ending);
    // The last page was read: set the ending state and announce it.
    void requestEnd();
    // The page end asks for the next page.
    void requestAdvance();

signals:
    void pageChanged();
    void recognizedCharCountChanged();
    void isListeningChanged();
    void isStartingChanged();
    void isSpeakingChanged();
    void errorChanged();
    void audioLevelsChanged();
    void lastSpokenTextChanged();
    void isEndingChanged();
    void advancePageRequested();
    void endRequested();

private:
    void setPosition(int position);
    void setLastSpokenText(const QString &text);

    QPointer<ReadingRecognizer> m_recognizer;
    ReadingPage m_page;
    int m_position = 0;
    QString m_lastSpokenText;
    bool m_isEnding = false;
};
