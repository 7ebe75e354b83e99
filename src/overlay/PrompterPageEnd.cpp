/*
 * Watches the text, the recognised count and the listening mode for the moment a page becomes done
 * or stops being done, and runs what follows from it. Most inputs lead to reevaluateDone(), which
 * calls pageEnd() only when the answer differs from m_lastDone. pageEnd() then starts a countdown,
 * schedules the end of the session, or drops what was pending. Delayed steps capture m_token when
 * scheduled and do nothing if it has moved on since, so a path that makes pending work stale has
 * to bump it.
 */
#include "overlay/PrompterPageEnd.h"

#include "core/NotchSettings.h"
#include "overlay/OverlayContent.h"
#include "platform/Clock.h"
#include "reading/SpeechScrollView.h"
#include "session/ReadingSession.h"

PrompterPageEnd::PrompterPageEnd(OverlayContent *content, ReadingSession *session, NotchSettings *settings,
                                 std::function<bool()> blocksWordTaps, bool followingCursor, QObject *parent,
                                 pelquin::Clock *clock)
    : QObject(parent), m_content(content), m_session(session), m_settings(settings),
      m_blocksWordTaps(std::move(blocksWordTaps)), m_followingCursor(followingCursor),
      m_reading(content, session, settings), m_clock(clock ? *clock : pelquin::Clock::system()),
      m_scrollTimer(m_clock.makeTimer([this] { scrollTick(); }, true))
{
    // Taken before the connections are made, so a page that is already done at construction is the
    // starting state and not a change: pageEnd() does not run for it.
    m_lastDone = isDone();

    connect(content, &OverlayContent::wordsChanged, this, [this] {
        m_reading.refreshWordOffsets();
        // Another text is another page: what was scheduled for the old one is dropped.
        cancelCountdown();
        // Needed besides cancelCountdown(), which leaves the token alone when no countdown timer
        // exists; the delayed close of the last page has no such timer.
        invalidatePage();
        reevaluateDone();
    });
    connect(content, &OverlayContent::currentPageIndexChanged, this, [this] {
        m_reading.resetUserScrolling();
        cancelCountdown();
        invalidatePage();
        emit displayChanged();
    });
    for (auto signal : {&OverlayContent::totalCharCountChanged, &OverlayContent::timerWordProgressChanged,
                        &OverlayContent::hasNextPageChanged})
        connect(content, signal, this, &PrompterPageEnd::reevaluateDone);
    for (auto signal : {&OverlayContent::isPlaybackPausedChanged, &OverlayContent::paragraphBreakBeforeWordIndicesChanged,
                        &OverlayContent::inspectorChanged, &OverlayContent::showPagePickerChanged,
                        &OverlayContent::pageCountChanged, &OverlayContent::pagePreviewsChanged,
                        &OverlayContent::readingLayoutRevisionChanged})
        connect(content, signal, this, &PrompterPageEnd::displayChanged);
    connect(session, &ReadingSession::recognizedCharCountChanged, this, &PrompterPageEnd::reevaluateDone);
    connect(session, &ReadingSession::isListeningChanged, this, &PrompterPageEnd::displayChanged);
    connect(settings, &NotchSettings::listeningModeChanged, this, &PrompterPageEnd::reevaluateDone);
    // The mode decides both whether the page counts as done and whether time moves the text, hence
    // the second slot on the same signal.
    connect(settings, &NotchSettings::listeningModeChanged, this, &PrompterPageEnd::updateScrollTimer);
}

PrompterPageEnd::~PrompterPageEnd() = default;

int PrompterPageEnd::effectiveCharCount() const
{
    return m_reading.effectiveCharCount();
}

bool PrompterPageEnd::isDone() const
{
    return m_reading.isDone();
}

bool PrompterPageEnd::showsPageEnd() const
{
    // Outside word tracking, a finished last page keeps the reading view, since there is no next
    // page to offer.
    return isDone()
           && (m_settings->listeningMode() == ListeningMode::wordTracking || (m_content && m_content->hasNextPage()));
}

QList<PrompterPageEnd::PickerRow> PrompterPageEnd::pickerRows() const
{
    QList<PickerRow> rows;
    if (!m_content)
        return rows;
    const QStringList &previews = m_content->pagePreviews();
    for (int i = 0; i < m_content->pageCount(); ++i) {
        const QString preview = i < previews.size() ? previews.at(i) : QString();
        // Pages without a preview get no row, but the others keep their page index: previews "A",
        // "", "C" give rows with index 0 and 2, which is what choosePage() expects.
        if (!preview.isEmpty())
            rows.append({i, preview, i == m_content->currentPageIndex()});
    }
    return rows;
}

void PrompterPageEnd::invalidatePage()
{
    ++m_token;
}

void PrompterPageEnd::reevaluateDone()
{
    const bool done = isDone();
    if (done != m_lastDone) {
        // Stored before pageEnd() runs, so a signal raised in there that leads back here finds no
        // new change and cannot start the page end twice.
        m_lastDone = done;
        pageEnd(done);
        emit doneChanged(done);
    }
    // Sent even when done is unchanged, because progress within the page also alters what the view
    // shows.
    emit displayChanged();
}

void PrompterPageEnd::pageEnd(bool done)
{
    if (!done) {
        invalidatePage();
        cancelCountdown();
        return;
    }
    const bool wordTracking = m_settings->listeningMode() == ListeningMode::wordTracking;
    // Listening stops at the end of any page in word tracking, whether or not another page
    // follows.
    if (wordTracking && m_session)
        m_session->stop();
    if (m_content->hasNextPage()) {
        if (m_settings->autoNextPage() || m_followingCursor)
            startCountdown();
        return;
    }
    if (!wordTracking)
        return;
    // The last page closes the session a second later, unless by then the
    // reader has gone back, the page changed, the editor is open or reading
    // is paused. The check is made once.
    const quint64 token = m_token;
    m_clock.singleShot(std::chrono::milliseconds(lastPageCloseDelayMs), this, [this, token] {
        if (token != m_token || !isDone() || !m_content || !m_session)
            return;
        if (m_content->inspector() != PelquinOverlayInspector::none || m_content->isPlaybackPaused())
            return;
        m_session->requestEnd();
    });
}

void PrompterPageEnd::setCountdownRemaining(int value)
{
    if (value != m_countdownRemaining) {
        m_countdownRemaining = value;
        emit countdownRemainingChanged();
        emit displayChanged();
    }
}

void PrompterPageEnd::startCountdown()
{
    m_countdownTimer.reset();
    // Bumped before it is captured, so a step left from an earlier countdown no longer matches.
    ++m_token;
    const quint64 token = m_token;
    setCountdownRemaining(std::max(0, m_settings->autoNextPageDelay()));
    // With a delay of 0 or less no timer is made and isCountingDown() stays false. The request is
    // queued, so it goes out after the signal being handled has returned, and the page is checked
    // again then.
    if (m_countdownRemaining < 1) {
        QMetaObject::invokeMethod(
            this,
            [this, token] {
                if (token == m_token && isDone())
                    requestAdvance();
            },
            Qt::QueuedConnection);
        return;
    }
    // A delay of 3 shows 3 at once, then 2, 1 and 0 at one-second steps, and the advance is
    // requested at 0, three seconds after the start if nothing holds the count.
    m_countdownTimer = m_clock.makeTimer([this, token] { countdownStep(token); }, true);
    m_countdownTimer->start(std::chrono::milliseconds(countdownStepMs));
}

void PrompterPageEnd::countdownStep(quint64 token)
{
    if (token != m_token || !m_content)
        return;
    if (!isDone()) {
        cancelCountdown();
        return;
    }
    // The count holds while reading is paused or the editor is open.
    if (m_content->isPlaybackPaused() || m_content->inspector() == PelquinOverlayInspector::text)
        return;
    setCountdownRemaining(m_countdownRemaining - 1);
    if (m_countdownRemaining > 0)
        return;
    // Dropped before the request, so isCountingDown() is already false for whoever reacts to the
    // advance.
    m_countdownTimer.reset();
    requestAdvance();
}

void PrompterPageEnd::requestAdvance()
{
    if (m_session)
        m_session->requestAdvance();
}

void PrompterPageEnd::cancelCountdown()
{
    // The token moves only if a timer was running. Callers that must also drop the delayed close
    // call invalidatePage() themselves.
    if (m_countdownTimer) {
        m_countdownTimer.reset();
        ++m_token;
    }
    setCountdownRemaining(0);
}

void PrompterPageEnd::scrollTick()
{
    m_reading.scrollTick();
}

void PrompterPageEnd::nextPageAction()
{
    // Cancelled first, so the countdown cannot ask for a second advance after the reader's own.
    cancelCountdown();
    requestAdvance();
}

void PrompterPageEnd::choosePage(int index)
{
    if (!m_content)
        return;
    // The target is set before the picker closes, so it is in place for anything that reacts to
    // the closing.
    m_content->setJumpToPageIndex(index);
    m_content->setShowPagePicker(false);
}

void PrompterPageEnd::wordTap(int charOffset)
{
    // The callback may be empty, and calling an empty std::function throws, so it is tested first.
    if (m_blocksWordTaps && m_blocksWordTaps())
        return;
    m_reading.wordTap(charOffset);
}

void PrompterPageEnd::manualScroll(bool scrolling, double wordProgress)
{
    m_reading.manualScroll(scrolling, wordProgress);
}

void PrompterPageEnd::setShown(bool shown)
{
    m_shown = shown;
    updateScrollTimer();
    // Showing the view again does not restart the countdown; that takes a new change to done or a
    // direct call to startCountdown().
    if (!shown)
        cancelCountdown();
}

void PrompterPageEnd::updateScrollTimer()
{
    // Word tracking never scrolls by time: no tick then.
    const bool needed = m_shown && m_settings->listeningMode() != ListeningMode::wordTracking;
    // A running timer is left alone, since starting it again on repeated calls would put off the
    // next tick.
    if (needed && !m_scrollTimer->isActive())
        m_scrollTimer->start(std::chrono::milliseconds(scrollTickMs));
    else if (!needed)
        m_scrollTimer->stop();
}

void PrompterPageEnd::applyReadingStyle(SpeechScrollView *view) const
{
    m_reading.applyReadingStyle(view);
}

void PrompterPageEnd::applyReadingInputs(SpeechScrollView *view) const
{
    m_reading.applyReadingInputs(view);
}
