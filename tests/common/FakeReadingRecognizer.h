#pragma once

// The recogniser of the reading-session tests: it hears nothing by itself;
// a test drives its published state through the set… functions and reads
// back what the session asked of it.

#include "core/WordSplitting.h"
#include "voice/ReadingRecognizer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

class FakeReadingRecognizer : public ReadingRecognizer
{
public:
    using ReadingRecognizer::ReadingRecognizer;

    int recognizedCharCount() const override { return m_position; }
    bool isListening() const override { return m_listening; }
    bool isStarting() const override { return m_starting; }
    bool isSpeaking() const override { return m_speaking; }
    QString error() const override { return m_error; }
    QList<qreal> audioLevels() const override { return m_levels; }
    QString lastSpokenText() const override { return m_lastSpokenText; }

    // A start only records the page and asks to listen; the test decides
    // when listening has begun (setIsListening).
    void start(const QStringList &words) override
    {
        m_words = words;
        ++starts;
        setRecognizedCharCount(0);
        setError(QString());
        setIsListening(false);
        setIsStarting(true);
    }
    void stop() override
    {
        ++stops;
        setIsListening(false);
        setIsStarting(false);
    }
    void forceStop() override
    {
        ++forceStops;
        m_words.clear();
        setError(QString());
        setIsListening(false);
        setIsStarting(false);
    }
    void resume() override
    {
        ++resumes;
        if (m_words.isEmpty())
            return;
        setIsListening(false);
        setIsStarting(true);
    }
    // Clamped into the page, as the real one does (cues are not skipped).
    void jumpTo(int charOffset) override
    {
        jumps.append(charOffset);
        setRecognizedCharCount(std::clamp(charOffset, 0, joinedCharCount(m_words)));
    }
    void updateText(const QStringList &words, int preservingCharCount) override
    {
        m_words = words;
        ++textUpdates;
        setRecognizedCharCount(std::clamp(preservingCharCount, 0, joinedCharCount(m_words)));
    }

    // Driven by the test.
    void setRecognizedCharCount(int value) { set(m_position, value, &ReadingRecognizer::recognizedCharCountChanged); }
    void setIsListening(bool value) { set(m_listening, value, &ReadingRecognizer::isListeningChanged); }
    void setIsStarting(bool value) { set(m_starting, value, &ReadingRecognizer::isStartingChanged); }
    void setIsSpeaking(bool value) { set(m_speaking, value, &ReadingRecognizer::isSpeakingChanged); }
    void setError(const QString &value) { set(m_error, value, &ReadingRecognizer::errorChanged); }
    void setAudioLevels(const QList<qreal> &value) { set(m_levels, value, &ReadingRecognizer::audioLevelsChanged); }
    void setLastSpokenText(const QString &value)
    {
        set(m_lastSpokenText, value, &ReadingRecognizer::lastSpokenTextChanged);
    }

    // The page last handed in.
    const QStringList &words() const { return m_words; }

    // What the session asked for.
    int starts = 0;
    int stops = 0;
    int forceStops = 0;
    int resumes = 0;
    int textUpdates = 0;
    QList<int> jumps;

    // A factory for NotchOverlayController and QuorbellService that hands
    // out this kind and remembers the last one made.
    static auto factory(FakeReadingRecognizer **made)
    {
        return [made] {
            auto recognizer = std::make_unique<FakeReadingRecognizer>();
            if (made)
                *made = recognizer.get();
            return std::unique_ptr<ReadingRecognizer>(std::move(recognizer));
        };
    }

private:
    template<typename T>
    void set(T &field, const T &value, void (ReadingRecognizer::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }

    QStringList m_words;
    int m_position = 0;
    bool m_listening = false;
    bool m_starting = false;
    bool m_speaking = false;
    QString m_error;
    QList<qreal> m_levels = QList<qreal>(30, 0.0);
    QString m_lastSpokenText;
};
