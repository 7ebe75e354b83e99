#pragma once

#include "overlay/PrompterReadingSurface.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class NotchSettings;
class OverlayContent;
namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin
class ReadingSession;
class SpeechScrollView;

// What both prompter views (notch and floating) do with the session state:
// the highlighted count, the page end, the next-page countdown, timed
// scrolling, the page picker and word taps. Each view holds one.
//
// Page changes and the end of a session are only requested, through the
// reading session and OverlayContent::jumpToPageIndex; the controller acts
// on them. Every delayed step carries the page token it was
// scheduled under and is dropped once the page changed, its words changed,
// it stopped being done or the countdown was cancelled. Main thread only.
class PrompterPageEnd : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int countdownRemaining READ countdownRemaining NOTIFY countdownRemainingChanged)

public:
    static constexpr int scrollTickMs = 50;
    static constexpr int countdownStepMs = 1000;
    static constexpr int lastPageCloseDelayMs = 1000;

    struct PickerRow
    {
        int index;
        QString preview;
        bool current;
    };

    // blocksWordTaps: the pointer router's answer (a drag is under way or
    // has just ended). followingCursor: the window follows the pointer and
    // takes no clicks, so the countdown runs whatever autoNextPage says.
    // clock: nullptr uses the system clock.
    PrompterPageEnd(OverlayContent *content, ReadingSession *session, NotchSettings *settings,
                    std::function<bool()> blocksWordTaps, bool followingCursor, QObject *parent = nullptr,
                    pelquin::Clock *clock = nullptr);
    ~PrompterPageEnd() override;

    int effectiveCharCount() const;
    bool isDone() const;
    // The page-end panel replaces the reading view.
    bool showsPageEnd() const;
    int countdownRemaining() const { return m_countdownRemaining; }
    bool isCountingDown() const { return m_countdownTimer != nullptr; }
    bool isUserScrolling() const { return m_reading.isUserScrolling(); }
    bool followingCursor() const { return m_followingCursor; }
    QList<PickerRow> pickerRows() const;

    void startCountdown();
    void cancelCountdown();
    void scrollTick();
    void nextPageAction();
    void choosePage(int index);
    void wordTap(int charOffset);
    void manualScroll(bool scrolling, double wordProgress);
    // The view came on or left the screen: the scroll tick runs only while
    // shown, and leaving cancels the countdown.
    void setShown(bool shown);

    // Sets the reading view's inputs from the session and the settings.
    void applyReadingInputs(SpeechScrollView *view) const;
    void applyReadingStyle(SpeechScrollView *view) const;

signals:
    void countdownRemainingChanged();
    void doneChanged(bool done);
    // Something the reading view or the page-end panel shows has changed.
    void displayChanged();

private:
    void reevaluateDone();
    void pageEnd(bool done);
    void countdownStep(quint64 token);
    void requestAdvance();
    void setCountdownRemaining(int value);
    void invalidatePage();
    void updateScrollTimer();

    QPointer<OverlayContent> m_content;
    QPointer<ReadingSession> m_session;
    NotchSettings *m_settings;
    std::function<bool()> m_blocksWordTaps;
    bool m_followingCursor;
    PrompterReadingModel m_reading;
    bool m_lastDone = false;
    int m_countdownRemaining = 0;
    pelquin::Clock &m_clock;
    std::unique_ptr<pelquin::Timer> m_countdownTimer;
    std::unique_ptr<pelquin::Timer> m_scrollTimer;
    bool m_shown = false;
    // Bumped when the page is left, its words change, it stops being done or
    // a countdown is cancelled or restarted.
    quint64 m_token = 1;
};
