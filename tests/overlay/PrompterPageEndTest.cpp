/*
 * Checks how a page of script ends in the prompter: when it counts as read, how the wait before
 * the next page runs or stops, when the last page closes the session, and how ticks, taps and the
 * picker change shared state. The fixture wires a page-end object to a content model, a session,
 * settings and a fake recognizer. Tests adjust settings, call make(), load a page with setPage(),
 * then move the recognized or timed progress. Time passes by advancing a manual clock, so waits of
 * a second take no real time. Results are read from the page end, the content, the session's
 * ending flag and a counter of page requests.
 */
#include "common/FakeReadingRecognizer.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "overlay/PrompterPageEnd.h"

#include "core/NotchSettings.h"
#include "overlay/OverlayContent.h"
#include "platform/PreferencesStore.h"
#include "core/WordSplitting.h"
#include "session/ReadingSession.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace {

class PageEndTest : public ::testing::Test
{
protected:
    MemoryPreferencesStore store;
    // Holds a pointer to the store, so the store has to be declared first. The session below
    // depends on the recognizer in the same way.
    NotchSettings settings{&store};
    OverlayContent content;
    ManualClock clock;
    FakeReadingRecognizer recognizer;
    ReadingSession session{&recognizer};
    // Requests for the next page so far.
    int advanceRequests = 0;
    bool blockTaps = false;
    // Declared last so that it is destroyed first, while the content, session, settings and clock
    // it was given pointers to still exist.
    std::unique_ptr<PrompterPageEnd> pageEnd;

    void SetUp() override
    {
        // Starting point for the tests: progress follows recognized characters, and a finished
        // page waits one second before asking for the next. Tests of other modes override this
        // before or after make().
        settings.setListeningMode(ListeningMode::wordTracking);
        settings.setAutoNextPage(true);
        settings.setAutoNextPageDelay(1);
        QObject::connect(&session, &ReadingSession::advancePageRequested, [this] { ++advanceRequests; });
    }

    void make(bool followingCursor = false)
    {
        // The tap guard is a callback reading the fixture's flag, so a test can flip blockTaps
        // after construction and the next tap sees the new value.
        pageEnd = std::make_unique<PrompterPageEnd>(&content, &session, &settings, [this] { return blockTaps; },
                                                    followingCursor, nullptr, &clock);
    }

    void setPage(const QString &text, bool hasNextPage)
    {
        const QStringList words = splitTextIntoWords(text);
        content.setWords(words);
        // The total includes the single spaces between words: "ab cde" gives 2 + 1 + 3 = 6, which
        // is why the tests report 6 recognized characters to finish that page.
        content.setTotalCharCount(joinedCharCount(words));
        content.setHasNextPage(hasNextPage);
        content.setTimerWordProgress(0);
        // Both kinds of progress go back to zero, so a page loaded after a finished one starts
        // unread in word tracking and in the timed modes alike.
        recognizer.setRecognizedCharCount(0);
    }
};

} // namespace

TEST_F(PageEndTest, CountdownRequestsTheNextPageAndHoldsWhilePausedOrEditing)
{
    make();
    setPage("ab cde", true);
    recognizer.setRecognizedCharCount(6);
    EXPECT_TRUE(pageEnd->isDone());
    EXPECT_TRUE(pageEnd->showsPageEnd());
    EXPECT_EQ(pageEnd->countdownRemaining(), 1);

    // Paused: the second does not count.
    content.setIsPlaybackPaused(true);
    // Longer than the whole one-second delay, so a countdown that ignored the pause would already
    // have sent its request here.
    clock.advance(std::chrono::milliseconds(1300));
    EXPECT_EQ(pageEnd->countdownRemaining(), 1);
    EXPECT_EQ(advanceRequests, 0);
    content.setIsPlaybackPaused(false);
    content.setInspector(PelquinOverlayInspector::text);
    clock.advance(std::chrono::milliseconds(1100));
    EXPECT_EQ(pageEnd->countdownRemaining(), 1);
    content.setInspector(PelquinOverlayInspector::none);
    // The 2400 ms spent paused or editing counted for nothing; the second has to pass after both
    // holds are lifted.
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(advanceRequests, 1);
    EXPECT_EQ(pageEnd->countdownRemaining(), 0);
    EXPECT_FALSE(pageEnd->isCountingDown());
}

TEST_F(PageEndTest, ZeroDelayAdvancesAtOnceAndAutoAdvanceOffWaitsForTheButton)
{
    settings.setAutoNextPageDelay(0);
    make();
    setPage("ab cde", true);
    recognizer.setRecognizedCharCount(6);
    EXPECT_EQ(pageEnd->countdownRemaining(), 0);
    EXPECT_EQ(advanceRequests, 0); // the next main-loop turn
    // With no delay the request is queued on the event loop instead of waiting for the manual
    // clock, so processing events delivers it.
    QCoreApplication::processEvents();
    EXPECT_EQ(advanceRequests, 1);

    advanceRequests = 0;
    settings.setAutoNextPage(false);
    // A real delay is restored so that the 1200 ms below would be enough for a countdown. The lack
    // of a request then comes from the switched-off setting.
    settings.setAutoNextPageDelay(1);
    setPage("one two", true);
    recognizer.setRecognizedCharCount(7);
    clock.advance(std::chrono::milliseconds(1200));
    EXPECT_EQ(advanceRequests, 0);
    EXPECT_FALSE(pageEnd->isCountingDown());
    pageEnd->nextPageAction();
    EXPECT_EQ(advanceRequests, 1);
}

TEST_F(PageEndTest, PointerFollowingWindowCountsDownEvenWithAutoAdvanceOff)
{
    settings.setAutoNextPage(false);
    make(true);
    setPage("ab cde", true);
    recognizer.setRecognizedCharCount(6);
    // The same setting without pointer following leaves the page waiting for its button, as the
    // previous test shows.
    EXPECT_TRUE(pageEnd->isCountingDown());
    clock.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(advanceRequests, 1);
}

TEST_F(PageEndTest, ACountdownOfAPageThatWasLeftDoesNotAdvance)
{
    make();
    setPage("ab cde", true);
    recognizer.setRecognizedCharCount(6);
    ASSERT_TRUE(pageEnd->isCountingDown());
    // The next page arrives by other means (the picker) before the second is up.
    setPage("fresh page text", true);
    // The new page has 15 characters and none recognized, so it is not done and the old countdown
    // has no page to finish.
    EXPECT_FALSE(pageEnd->isCountingDown());
    clock.advance(std::chrono::milliseconds(1300));
    EXPECT_EQ(advanceRequests, 0);

    // Going back from the end cancels the countdown as well.
    recognizer.setRecognizedCharCount(15);
    ASSERT_TRUE(pageEnd->isCountingDown());
    recognizer.setRecognizedCharCount(3);
    EXPECT_FALSE(pageEnd->isCountingDown());
    EXPECT_EQ(pageEnd->countdownRemaining(), 0);
    clock.advance(std::chrono::milliseconds(1300));
    EXPECT_EQ(advanceRequests, 0);
}

TEST_F(PageEndTest, LastPageClosesASecondLaterOnlyIfStillDoneAndFree)
{
    make();
    setPage("ab cde", false);
    recognizer.setRecognizedCharCount(6);
    EXPECT_TRUE(pageEnd->showsPageEnd());
    EXPECT_FALSE(session.isEnding());
    clock.advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(session.isEnding());
    // Clears the flag so that the checks below can detect a second close. The page end itself is
    // kept, with its earlier close behind it.
    session.setEnding(false);

    // Paused when the second is up: the session stays open, and is not
    // closed later either.
    recognizer.setRecognizedCharCount(0);
    // Dropping to 0 and returning to 6 makes the page finish anew, which starts a fresh one-second
    // wait.
    recognizer.setRecognizedCharCount(6);
    content.setIsPlaybackPaused(true);
    // The second runs out during the pause. The check made at that moment finds the prompter
    // paused and drops the close, so resuming does not bring it back.
    clock.advance(std::chrono::milliseconds(1200));
    content.setIsPlaybackPaused(false);
    clock.advance(std::chrono::milliseconds(300));
    EXPECT_FALSE(session.isEnding());

    // The reader taps back into the page within the second: no close, even
    // after reaching the end again later than the first second.
    recognizer.setRecognizedCharCount(0);
    recognizer.setRecognizedCharCount(6);
    clock.advance(std::chrono::milliseconds(500));
    recognizer.setRecognizedCharCount(2);
    // 500 + 700 = 1200 ms after the end was reached, so the first wait has expired, but only 2 of
    // 6 characters are now recognized.
    clock.advance(std::chrono::milliseconds(700));
    EXPECT_FALSE(session.isEnding());

    // A new page replaces the finished one within the second: no close.
    recognizer.setRecognizedCharCount(6);
    clock.advance(std::chrono::milliseconds(300));
    setPage("another last page", false);
    // 300 + 1000 = 1300 ms since the old page finished. The replacement is unread, so the old wait
    // must not close the session on it.
    clock.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(session.isEnding());
}

TEST_F(PageEndTest, TimerModesKeepTheLastPageOpenAndAnEmptyPageIsNeverDone)
{
    settings.setListeningMode(ListeningMode::classic);
    make();
    // Zero words with zero progress would satisfy a plain "progress has reached the word count"
    // test, so an empty page needs its own exclusion.
    setPage("", true);
    EXPECT_FALSE(pageEnd->isDone());
    setPage("ab cde", false);
    content.setTimerWordProgress(2);
    EXPECT_TRUE(pageEnd->isDone());
    EXPECT_FALSE(pageEnd->showsPageEnd()); // stays on the reading view
    clock.advance(std::chrono::milliseconds(1200));
    EXPECT_FALSE(session.isEnding());
    // Gaining a next page is enough to bring up the page end; the progress stays at 2 of 2 words.
    content.setHasNextPage(true);
    EXPECT_TRUE(pageEnd->showsPageEnd());
}

TEST_F(PageEndTest, ScrollTickAdvancesOnlyWhenReadingFreely)
{
    settings.setListeningMode(ListeningMode::classic);
    settings.setScrollSpeed(2);
    make();
    setPage("one two three four", false);
    pageEnd->scrollTick();
    // At speed 2 one tick adds 0.1 words, a twentieth of the speed.
    EXPECT_DOUBLE_EQ(content.timerWordProgress(), 0.1);
    content.setIsPlaybackPaused(true);
    pageEnd->scrollTick();
    EXPECT_DOUBLE_EQ(content.timerWordProgress(), 0.1);
    content.setIsPlaybackPaused(false);
    content.setInspector(PelquinOverlayInspector::text);
    pageEnd->scrollTick();
    EXPECT_DOUBLE_EQ(content.timerWordProgress(), 0.1);
    content.setInspector(PelquinOverlayInspector::none);
    // While the manual scroll is in progress its position of 1 is not written to the content, and
    // ticks are held, so the progress stays at 0.1.
    pageEnd->manualScroll(true, 1);
    pageEnd->scrollTick();
    EXPECT_DOUBLE_EQ(content.timerWordProgress(), 0.1);
    // The end of a manual scroll sets the progress, clamped to the words.
    pageEnd->manualScroll(false, 99);
    EXPECT_EQ(content.timerWordProgress(), 4);
    EXPECT_TRUE(pageEnd->isDone());

    // silencePaused advances only while listening and speaking.
    settings.setListeningMode(ListeningMode::silencePaused);
    content.setTimerWordProgress(1);
    // The fake recognizer has not been started, so this mode has no speech to advance on.
    pageEnd->scrollTick();
    EXPECT_EQ(content.timerWordProgress(), 1);
}

TEST_F(PageEndTest, WordTapsJumpOrSetTheTimedProgressUnlessADragJustEnded)
{
    make();
    setPage("ab cde f", false);
    // "ab cde f": words start at 0, 3 and 7.
    pageEnd->wordTap(3);
    EXPECT_EQ(recognizer.recognizedCharCount(), 0); // no text to follow yet: clamped
    settings.setListeningMode(ListeningMode::classic);
    struct Case
    {
        int offset;
        double progress;
    };
    // A timed tap gives the word's index plus the fraction of the word before the tap. Offset 5 is
    // 2 characters into the 3-letter word starting at 3, hence 1 + 2/3; offset 100 lies past the
    // text and is clamped to the word count, 3.
    for (const Case c : {Case{0, 0}, Case{3, 1}, Case{7, 2}, Case{5, 1 + 2.0 / 3}, Case{100, 3}}) {
        pageEnd->wordTap(c.offset);
        EXPECT_DOUBLE_EQ(content.timerWordProgress(), c.progress) << c.offset;
    }
    blockTaps = true;
    pageEnd->wordTap(3);
    // Still 3 from the last case above; an accepted tap at offset 3 would have set 1.
    EXPECT_EQ(content.timerWordProgress(), 3);
}

TEST_F(PageEndTest, PickerListsPagesWithAPreviewAndChoosingRequestsTheJump)
{
    make();
    content.setPageCount(4);
    content.setCurrentPageIndex(2);
    content.setPagePreviews({"First", "", "Third"}); // page 4 has no preview at all
    const QList<PrompterPageEnd::PickerRow> rows = pageEnd->pickerRows();
    ASSERT_EQ(rows.size(), 2);
    // Pages with an empty or absent preview are left out, but each row keeps its page's own index:
    // the second row stands for index 2, not 1.
    EXPECT_EQ(rows[0].index, 0);
    EXPECT_FALSE(rows[0].current);
    EXPECT_EQ(rows[1].index, 2);
    EXPECT_TRUE(rows[1].current);
    content.setShowPagePicker(true);
    pageEnd->choosePage(0);
    // Choosing a row leaves the target index in the content as a jump request and closes the
    // picker.
    EXPECT_EQ(content.jumpToPageIndex(), std::optional<int>(0));
    EXPECT_FALSE(content.showPagePicker());
}
