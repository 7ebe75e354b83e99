#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

class NotchSettings;
class OverlayContent;
class ReadingSession;
class SpeechScrollView;

// Reading arithmetic shared by the prompter surfaces. Character counts are
// grapheme clusters of the words joined by single blanks.
namespace PrompterReading {

// Highlighted count of the timed modes for a fractional word progress,
// given each word's start offset (see wordCharOffsets) and the total.
int timedCharCount(const QList<int> &wordOffsets, int totalCharCount, double progress);

// One 0.05 s step of timed scrolling: the progress moves by speed x 0.05
// words and never past the last word (a huge or broken speed included).
double advancedProgress(double progress, double scrollSpeed, int wordCount);

// Word progress for a tap at character offset c (timed modes).
double progressForTap(const QList<int> &wordOffsets, int totalCharCount, int c);

// Each word's start offset (see wordCharOffsets): the session page's own,
// made when the page was prepared, when words are that page's list; counted
// here for any other list.
QList<int> wordOffsets(const QStringList &words, const ReadingSession *session);

} // namespace PrompterReading

// The reading logic every prompter surface shares: the highlighted count,
// the timed modes' scroll tick, word taps, manual scrolling and the reading
// view's inputs. Its owner connects the signals and decides when to call.
class PrompterReadingModel
{
public:
    PrompterReadingModel(OverlayContent *content, ReadingSession *session, NotchSettings *settings);

    // Call when the content's words change.
    void refreshWordOffsets();
    int effectiveCharCount() const;
    bool isDone() const;
    bool isUserScrolling() const { return m_isUserScrolling; }
    // A new page: a drag on the old one no longer holds the scroll.
    void resetUserScrolling() { m_isUserScrolling = false; }

    // One 0.05 s step of timed scrolling, when the mode and state allow it.
    void scrollTick();
    void wordTap(int charOffset);
    void manualScroll(bool scrolling, double wordProgress);

    void applyReadingInputs(SpeechScrollView *view) const;
    void applyReadingStyle(SpeechScrollView *view) const;

private:
    QPointer<OverlayContent> m_content;
    QPointer<ReadingSession> m_session;
    NotchSettings *m_settings;
    QList<int> m_wordOffsets;
    bool m_isUserScrolling = false;
};

// What a prompter window shows until its own notch and floating views take
// over: the reading view over a dark background, fed from the session's
// content and reading session, with the timed modes' 0.05 s scroll tick.
class PrompterReadingSurface : public QWidget
{
    Q_OBJECT
public:
    // clock: the scroll tick's time (the controller hands in its own).
    PrompterReadingSurface(OverlayContent *content, ReadingSession *session, NotchSettings *settings, bool opaque,
                           pelquin::Clock &clock = pelquin::Clock::system(), QWidget *parent = nullptr);
    ~PrompterReadingSurface() override;

    SpeechScrollView *readingView() const { return m_view; }
    int effectiveCharCount() const;
    bool isDone() const;
    // One scroll tick (the timer calls it every 0.05 s).
    void scrollTick();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();
    void refreshWords();
    void refreshStyle();

    QPointer<OverlayContent> m_content;
    NotchSettings *m_settings;
    PrompterReadingModel m_reading;
    SpeechScrollView *m_view;
    std::unique_ptr<pelquin::Timer> m_scrollTimer;
    bool m_opaque;
};
