/*
 * Holds the page and read position of a reading session and republishes the recogniser's state.
 * Position and last spoken text are copied here through setters that signal real changes;
 * listening state, error and audio levels are read from the recogniser on demand. An edit takes
 * two steps: replacePage() swaps the page, then followEditedPage() hands the new words over and
 * takes the position back.
 */
#include "session/ReadingSession.h"

#include "voice/ReadingRecognizer.h"

#include <algorithm>

ReadingSession::ReadingSession(ReadingRecognizer *recognizer, QObject *parent)
    : QObject(parent), m_recognizer(recognizer)
{
    if (!recognizer)
        return;
    // The position is a copy, so it can go back to 0 without touching the recogniser.
    connect(recognizer, &ReadingRecognizer::recognizedCharCountChanged, this,
            [this] { setPosition(m_recognizer->recognizedCharCount()); });
    connect(recognizer, &ReadingRecognizer::isListeningChanged, this, &ReadingSession::isListeningChanged);
    connect(recognizer, &ReadingRecognizer::isStartingChanged, this, &ReadingSession::isStartingChanged);
    connect(recognizer, &ReadingRecognizer::isSpeakingChanged, this, &ReadingSession::isSpeakingChanged);
    connect(recognizer, &ReadingRecognizer::errorChanged, this, &ReadingSession::errorChanged);
    connect(recognizer, &ReadingRecognizer::audioLevelsChanged, this, &ReadingSession::audioLevelsChanged);
    connect(recognizer, &ReadingRecognizer::lastSpokenTextChanged, this,
            [this] { setLastSpokenText(m_recognizer->lastSpokenText()); });
}

void ReadingSession::setPage(const QString &text)
{
    setPage(ReadingPage::prepare(text));
}

void ReadingSession::setPage(ReadingPage page)
{
    m_page = std::move(page);
    // The page is already swapped here, so a listener to this change measures on the new page.
    // pageChanged() comes last, when everything is reset.
    setPosition(0);
    // A new page starts without what was said on the previous one.
    setLastSpokenText(QString());
    setEnding(false);
    emit pageChanged();
}

void ReadingSession::replacePage(const QString &text)
{
    replacePage(ReadingPage::prepare(text));
}

void ReadingSession::replacePage(ReadingPage page)
{
    // Until followEditedPage() runs, the position may lie past the end of a shortened page.
    m_page = std::move(page);
    emit pageChanged();
}

// With 40 characters kept and a new page of 25, the recogniser is given 25.
void ReadingSession::followEditedPage(int preservingCharCount)
{
    if (!m_recognizer)
        return;
    // The kept place is never past the new page's end.
    m_recognizer->updateText(m_page.words, m_page.joinedWords,
                             std::clamp(preservingCharCount, 0, m_page.totalCharCount));
    setPosition(m_recognizer->recognizedCharCount());
}

bool ReadingSession::isListening() const
{
    return m_recognizer && m_recognizer->isListening();
}

bool ReadingSession::isStarting() const
{
    return m_recognizer && m_recognizer->isStarting();
}

bool ReadingSession::isSpeaking() const
{
    return m_recognizer && m_recognizer->isSpeaking();
}

QString ReadingSession::error() const
{
    return m_recognizer ? m_recognizer->error() : QString();
}

QList<qreal> ReadingSession::audioLevels() const
{
    return m_recognizer ? m_recognizer->audioLevels() : QList<qreal>();
}

void ReadingSession::setLastSpokenText(const QString &text)
{
    if (text == m_lastSpokenText)
        return;
    m_lastSpokenText = text;
    emit lastSpokenTextChanged();
}

void ReadingSession::startListening()
{
    if (!m_recognizer)
        return;
    m_recognizer->start(m_page.words, m_page.joinedWords);
    // The recogniser may already have stood where the new page starts, and
    // then has nothing to announce.
    setPosition(m_recognizer->recognizedCharCount());
}

void ReadingSession::stop()
{
    if (m_recognizer)
        m_recognizer->stop();
}

void ReadingSession::resume()
{
    setEnding(false);
    if (m_recognizer)
        m_recognizer->resume();
}

void ReadingSession::forceStop()
{
    if (m_recognizer)
        m_recognizer->forceStop();
}

void ReadingSession::jumpTo(int charOffset)
{
    if (!m_recognizer)
        return;
    m_recognizer->jumpTo(charOffset);
    setPosition(m_recognizer->recognizedCharCount());
}

void ReadingSession::resetPosition()
{
    setPosition(0);
}

void ReadingSession::setPosition(int position)
{
    // Positions are also read back after calls to the recogniser, whose own signal may have
    // delivered them already; the second delivery ends here.
    if (position == m_position)
        return;
    m_position = position;
    emit recognizedCharCountChanged();
}

void ReadingSession::setEnding(bool ending)
{
    if (ending == m_isEnding)
        return;
    m_isEnding = ending;
    emit isEndingChanged();
}

void ReadingSession::requestEnd()
{
    // Set first, so a handler of endRequested() finds isEnding() true. A repeated request sends
    // endRequested() again, but not isEndingChanged().
    setEnding(true);
    emit endRequested();
}

void ReadingSession::requestAdvance()
{
    emit advancePageRequested();
}
