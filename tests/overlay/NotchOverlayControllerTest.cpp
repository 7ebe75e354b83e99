/*
 * Drives `NotchOverlayController` through whole prompter sessions: showing a page in each
 * presentation, moving and resizing its window, handling keys, turning pages and closing. The
 * tests change settings, the pointer or the keyboard and then read the panel, the overlay content
 * and the session. Teardown and pointer following run on a `ManualClock`, so tests step to just
 * before and exactly onto a deadline. Requests made by a session or by its content are delivered
 * later, so those tests must let the event loop run before they look. Two plain tests check the
 * arithmetic of timed reading and the reuse of word lists without a controller.
 */
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "overlay/NotchOverlayController.h"

#include "core/NotchSettings.h"
#include "overlay/ExternalDisplayView.h"
#include "overlay/NotchFrameTracker.h"
#include "overlay/NotchOverlayView.h"
#include "overlay/OverlayContent.h"
#include "overlay/PelquinOverlayGeometry.h"
#include "overlay/PrompterMainArea.h"
#include "overlay/PrompterPageEnd.h"
#include "overlay/PrompterPageService.h"
#include "overlay/PrompterPanel.h"
#include "overlay/PrompterPointerFollower.h"
#include "overlay/PrompterReadingSurface.h"
#include "overlay/PrompterTeardown.h"
#include "overlay/ScreenGeometry.h"
#include "platform/PreferencesStore.h"
#include "reading/SpeechScrollView.h"
#include "common/FakeReadingRecognizer.h"
#include "session/ReadingSession.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

namespace {

// Counts the activities begun and ended. The counters live in a shared state because the
// controller takes ownership of the provider, and the test must still be able to read them.
class CountingKeepAwake : public KeepAwakeProvider
{
public:
    struct State
    {
        int begun = 0;
        int ended = 0;
        QString reason;
    };
    explicit CountingKeepAwake(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    // The returned object is the activity itself: it lasts until its owner destroys it, and its
    // destructor does the counting of `ended`.
    std::unique_ptr<KeepAwakeActivity> begin(const QString &reason) override
    {
        ++m_state->begun;
        m_state->reason = reason;
        return std::make_unique<Activity>(m_state);
    }

private:
    struct Activity : KeepAwakeActivity
    {
        explicit Activity(std::shared_ptr<State> s) : state(std::move(s)) {}
        ~Activity() override { ++state->ended; }
        // A share of its own keeps the counters valid even if the activity outlives the provider.
        std::shared_ptr<State> state;
    };
    std::shared_ptr<State> m_state;
};

// Records the page requests that reach the service, in order, and does nothing with them.
class RecordingPageService : public PrompterPageService
{
public:
    int advanced = 0;
    QList<int> jumps;
    QStringList applied;
    // What `applyOverlayText` returns: no value means the text was accepted, a string is the error
    // that the editor shows.
    std::optional<QString> answer;
    void advanceToNextPage() override { ++advanced; }
    void jumpToPage(int index) override { jumps << index; }
    std::optional<QString> applyOverlayText(const QString &text) override
    {
        applied << text;
        return answer;
    }
};

using namespace std::chrono_literals;

// Ten words in two paragraphs, so the paragraph break comes before the word with index 5.
const QString pageText = QStringLiteral("One two three four five.\nSix seven eight nine ten.");

// A controller with fakes for keep-awake, pages, recognizer and time. The defaults give a pinned
// 340 by 180 window on a fixed display; a test changes the settings it needs before `showSession`.
class ControllerTest : public ::testing::Test
{
protected:
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    std::shared_ptr<CountingKeepAwake::State> awake = std::make_shared<CountingKeepAwake::State>();
    RecordingPageService service;
    ManualClock clock;
    // Filled in through the factory that gets its address, so it can be used only after the
    // controller has had its recognizer made.
    FakeReadingRecognizer *recognizer = nullptr;
    std::unique_ptr<NotchOverlayController> controller;
    // Counts over the whole test, across all sessions opened with `showSession`.
    int completions = 0;

    void SetUp() override
    {
        // Timed scrolling keeps the microphone out of these tests.
        settings.setListeningMode(ListeningMode::classic);
        // On a fixed display the position of the pointer has no influence on where the window
        // opens.
        settings.setNotchDisplayMode(NotchDisplayMode::fixedDisplay);
        settings.setNotchWidth(340);
        settings.setTextAreaHeight(180);
        controller =
            std::make_unique<NotchOverlayController>(&settings, std::make_unique<CountingKeepAwake>(awake), nullptr,
                                                     FakeReadingRecognizer::factory(&recognizer), &clock);
        // The service is a member of the fixture, and `TearDown` destroys the controller before
        // it.
        controller->setPageService(&service);
    }

    void TearDown() override
    {
        controller.reset();
        // Deferred deletions need an explicit flush here, or windows of this test would show up in
        // the widget lists and timer counts of the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Calling it again without `dismiss` replaces the open session, whose completion is then not
    // called.
    void showSession(const QString &text = pageText, bool hasNextPage = false)
    {
        controller->show(text, hasNextPage, [this] { ++completions; });
    }

    QRectF screenFrame() const { return ScreenGeometry::frame(QGuiApplication::primaryScreen()); }
    QRectF visibleFrame() const { return ScreenGeometry::visibleFrame(QGuiApplication::primaryScreen()); }

    // Lets the teardown delay pass; true when the session completed.
    bool waitForCompletion(int count = 1)
    {
        // The clock runs due timers inside `advance`, so the result can be read straight away.
        // `count` is compared with the total so far, not with the completions since this call.
        clock.advance(PrompterTeardown::delay);
        return completions >= count;
    }
};

} // namespace

TEST_F(ControllerTest, PinnedWindowHangsFromTheTopCentreAndTracksTheScreen)
{
    settings.setNotchDisplayMode(NotchDisplayMode::followMouse);
    showSession();
    ASSERT_TRUE(controller->isShowing());
    PrompterPanel *panel = controller->panel();
    EXPECT_EQ(panel->kind(), PrompterPanel::Kind::pinned);
    EXPECT_TRUE(panel->isVisible());
    const QRectF f = screenFrame();
    // The strip at the top of the screen that is not part of the visible frame; it is 0 where
    // nothing is reserved there.
    const double m = (f.y() + f.height()) - (visibleFrame().y() + visibleFrame().height());
    // The window starts at the very top and is made taller by the strip, so that 180 points remain
    // below it. With a strip of 30 it would be 210 high.
    EXPECT_EQ(panel->frame(), QRectF(f.center().x() - 170, f.y() + f.height() - (180 + m), 340, 180 + m));
    ASSERT_NE(controller->frameTracker(), nullptr);
    EXPECT_EQ(controller->frameTracker()->visibleWidth(), 340);
    EXPECT_EQ(controller->frameTracker()->visibleHeight(), 180 + m);
    EXPECT_EQ(controller->currentScreenID(), ScreenGeometry::displayID(QGuiApplication::primaryScreen()));
    EXPECT_TRUE(controller->isMouseTracking());
    EXPECT_TRUE(controller->hasKeyMonitor());
    EXPECT_EQ(panel->pointerOwner(), controller.get());
    // The window shows the page in the reading view.
    auto *area = panel->findChild<PrompterMainArea *>();
    // An ASSERT, because the lines below dereference the pointer.
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->readingView()->words().size(), 10);
    EXPECT_EQ(controller->overlayContent()->paragraphBreakBeforeWordIndices(), QSet<int>{5});
    // The content appears only after a delay on the manual clock, so both this step and the real
    // wait are needed before the picture is taken.
    clock.advance(std::chrono::milliseconds(NotchOverlayView::contentDelayMs));
    QTest::qWait(NotchOverlayView::expandMs + 100); // the island's growth is an animation of its own
    panel->grab().save(pelquin::test::screenshotPath(QStringLiteral("pinned-prompter.png")));
    // The line break counts as one space: 24 characters, the space and 25 more make 50.
    EXPECT_EQ(controller->overlayContent()->totalCharCount(), QString("One two three four five. Six seven eight nine ten.").size());

    // Editing grows the pinned window to the editor's minimum height.
    controller->toggleInspector(PelquinOverlayInspector::text);
    // The reading height of 180 is below the editor's minimum of 310. The setting itself stays as
    // it was, so closing the editor brings 180 back.
    EXPECT_EQ(panel->frame().height(), 310 + m);
    EXPECT_EQ(controller->overlayContent()->editDraft(), pageText);
    controller->closeInspector();
    EXPECT_EQ(panel->frame().height(), 180 + m);
}

TEST_F(ControllerTest, FollowingThePointerWithOneScreenRunsNoTimer)
{
    // Nothing to move to: no look at the pointer, no tick of the clock.
    showSession();
    // Objects waiting for deletion could still own timers and distort the count, so they are
    // flushed before each reading.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The baseline: the timers a session needs anyway when it does not follow the pointer.
    const int fixedDisplayTimers = clock.activeTimerCount();
    settings.setNotchDisplayMode(NotchDisplayMode::followMouse);
    showSession();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Tracking counts as on although no timer serves it; the equal timer count below shows that.
    EXPECT_TRUE(controller->isMouseTracking());
    EXPECT_EQ(clock.activeTimerCount(), fixedDisplayTimers);
    controller->dismiss();
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(controller->isMouseTracking());
}

TEST_F(ControllerTest, FloatingWindowOpensAboveTheCentreOrAtTheSavedTopLeftCorner)
{
    settings.setOverlayMode(OverlayMode::floating);
    showSession();
    const QRectF f = screenFrame();
    // y grows upwards: centre minus 90 would centre the 180 high window, and 100 more lifts it
    // above the centre. The result is then fitted into the visible frame.
    const QRectF expected = PelquinOverlayGeometry::clamped(
        QRectF(f.center().x() - 170, f.center().y() - 90 + 100, 340, 180), visibleFrame());
    EXPECT_EQ(controller->panel()->kind(), PrompterPanel::Kind::floating);
    EXPECT_EQ(controller->panel()->frame(), expected);
    EXPECT_EQ(controller->panel()->minimumSize(), QSize(310, 170));

    // A saved frame gives back its top-left corner with the current size.
    store.setString(NotchSettings::floatingFrameKey, "{{40, 100}, {500, 300}}");
    showSession();
    // The saved bottom 100 and height 300 put the top edge at 400. Keeping that edge with the
    // current height of 180 gives y 220; the saved width of 500 is not used.
    EXPECT_EQ(controller->panel()->frame(), QRectF(40, 400 - 180, 340, 180));

    // An empty saved rectangle is ignored.
    store.setString(NotchSettings::floatingFrameKey, "{{40, 100}, {0, 300}}");
    showSession();
    EXPECT_EQ(controller->panel()->frame(), expected);
    EXPECT_EQ(completions, 0); // replaced sessions do not complete
}

TEST_F(ControllerTest, FloatingFrameChangesFromTheWindowSystemAndFromTheController)
{
    settings.setOverlayMode(OverlayMode::floating);
    showSession();
    PrompterPanel *panel = controller->panel();
    // The controller's own frame changes write no size settings.
    controller->moveFloatingWindow(QPointF(60, 70));
    EXPECT_EQ(settings.notchWidth(), 340);
    // `topLeft` of the rectangle is its x and y, and with y growing upwards that is the lower left
    // corner on the screen.
    EXPECT_EQ(panel->frame().topLeft(), QPointF(60, 70));
    // The move is saved at once, and the saved text must read back as exactly the same rectangle.
    EXPECT_EQ(ScreenGeometry::rectFromString(*store.string(NotchSettings::floatingFrameKey)), panel->frame());

    // A resize by the window system updates the size settings beyond half a point.
    panel->resize(400, 200);
    EXPECT_EQ(settings.notchWidth(), 400);
    EXPECT_EQ(settings.textAreaHeight(), 200);
    // The window has whole pixels, so 400.4 is shown as 400. The difference of 0.4 is below half a
    // point and must not overwrite the finer setting.
    settings.setNotchWidth(400.4);
    panel->resize(400, 200);
    EXPECT_EQ(settings.notchWidth(), 400.4);

    // While editing, the saved frame keeps the reading height and the top edge.
    controller->toggleInspector(PelquinOverlayInspector::text);
    const QRectF editing = panel->frame();
    EXPECT_EQ(editing.height(), 310);
    // Moving the window to where it already is changes nothing on screen but makes the controller
    // save the frame.
    controller->moveFloatingWindow(editing.topLeft());
    const QRectF saved = ScreenGeometry::rectFromString(*store.string(NotchSettings::floatingFrameKey));
    EXPECT_EQ(saved.height(), 200);
    // The window is 310 high while the saved frame has 200, so equal top edges mean that the saved
    // y lies 110 higher than the panel's. Saving the panel's own y would make the window reopen
    // lower.
    EXPECT_EQ(saved.y() + saved.height(), panel->frame().y() + panel->frame().height());
}

TEST_F(ControllerTest, PointerFollowingWindowSitsBesideThePointerWithAStopButton)
{
    settings.setOverlayMode(OverlayMode::floating);
    // Following needs both settings, the floating mode and this one.
    settings.setFollowCursorWhenUndocked(true);
    QCursor::setPos(100, 100);
    showSession();
    ASSERT_TRUE(controller->isShowing());
    EXPECT_EQ(controller->panel()->kind(), PrompterPanel::Kind::pointerFollowing);
    // Clicks pass through a window that sits beside the pointer, which is why the stop button
    // needs a panel of its own.
    EXPECT_TRUE(controller->panel()->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(controller->isCursorTracking());
    const QPointF mouse = ScreenGeometry::mouseLocation();
    QScreen *screen = QGuiApplication::primaryScreen();
    // The expected frame comes from the controller's own calculation, so this checks that the
    // window is placed by it; the distance from the edge is checked with numbers further down.
    EXPECT_EQ(controller->panel()->frame(), controller->cursorFollowingFrame(mouse, {340, 180}, screen));
    ASSERT_NE(controller->stopButtonPanel(), nullptr);
    const QRectF f = screenFrame(), v = visibleFrame();
    // A square of 36 centred on the screen. Its lower edge is 44 below the visible top, which
    // leaves 8 points above it.
    EXPECT_EQ(controller->stopButtonPanel()->frame(), QRectF(f.center().x() - 18, v.y() + v.height() - 44, 36, 36));

    // The window moves with the pointer at the next tick, not before.
    QCursor::setPos(400, 300);
    const QPointF moved = ScreenGeometry::mouseLocation();
    // Had the pointer not moved, the checks around the tick would pass without proving anything.
    ASSERT_NE(moved, mouse);
    clock.advance(PrompterPointerFollower::cursorInterval - 1ms);
    EXPECT_EQ(controller->panel()->frame(), controller->cursorFollowingFrame(mouse, {340, 180}, screen));
    clock.advance(1ms);
    EXPECT_EQ(controller->panel()->frame(), controller->cursorFollowingFrame(moved, {340, 180}, screen));

    // Near the right edge the window keeps 5 pt from it.
    const QRectF frame = controller->cursorFollowingFrame(QPointF(f.right() - 10, f.center().y()), {340, 180}, screen);
    // The pointer is 10 points from the right edge, too close for a window 340 wide, so the edge
    // decides the position and not the pointer.
    EXPECT_EQ(frame.x(), f.x() + f.width() - 340 - 5);

    // The stop button ends the session.
    QTest::mouseClick(controller->stopButtonPanel()->findChild<QAbstractButton *>(), Qt::LeftButton);
    // The click only starts the closing; the session is gone after the teardown delay.
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(controller->isShowing());
    EXPECT_EQ(controller->stopButtonPanel(), nullptr);
    EXPECT_FALSE(controller->isCursorTracking());
}

TEST_F(ControllerTest, FullscreenCoversTheScreenAndEscClosesIt)
{
    settings.setOverlayMode(OverlayMode::fullscreen);
    showSession();
    EXPECT_EQ(controller->panel()->kind(), PrompterPanel::Kind::fullscreen);
    EXPECT_EQ(controller->panel()->frame(), screenFrame());
    // Keys are sent to the panel, since the controller acts on those that belong to its window.
    QTest::keyClick(controller->panel(), Qt::Key_Escape);
    EXPECT_TRUE(controller->isDismissing());
    EXPECT_TRUE(controller->session()->isEnding());
    EXPECT_TRUE(controller->isShowing()); // 0.4 s later
    // Until the very last millisecond the window stays and the completion is not called; the next
    // one ends both.
    clock.advance(PrompterTeardown::delay - 1ms);
    EXPECT_TRUE(controller->isShowing());
    EXPECT_EQ(completions, 0);
    clock.advance(1ms);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(controller->isShowing());
    EXPECT_FALSE(controller->hasKeyMonitor());
    EXPECT_FALSE(controller->session()->isEnding());
    // Closed by the user, the flag falls with the teardown. After an end requested by the session
    // it stays set until the next `show`.
    EXPECT_FALSE(controller->isDismissing());
    // Well past the delay, a second teardown would show up as another completion.
    clock.advance(500ms);
    EXPECT_EQ(completions, 1);
}

TEST_F(ControllerTest, FullscreenShowsTheLargeReadingViewThatCountsThePageDown)
{
    settings.setOverlayMode(OverlayMode::fullscreen);
    // With word tracking the recognised characters decide how far the page is read, so the test
    // can end a page through the fake recognizer.
    settings.setListeningMode(ListeningMode::wordTracking);
    settings.setAutoNextPage(true);
    settings.setAutoNextPageDelay(3);
    // The page must have a successor, or the view would show that it is done instead of counting
    // down.
    showSession(pageText, true);
    auto *view = controller->panel()->findChild<ExternalDisplayView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->mirrorAxis(), std::nullopt);
    EXPECT_TRUE(view->handlesAutoNextPage());
    EXPECT_EQ(view->readingView()->words(), controller->overlayContent()->words());

    // The page read to its end: 3, 2, 1, then the next page is asked for,
    // also while reading is paused.
    recognizer->setRecognizedCharCount(controller->session()->page().totalCharCount);
    // The countdown starts at the full delay of three seconds, as soon as the last character is
    // recognised.
    EXPECT_EQ(view->countdownRemaining(), 3);
    controller->overlayContent()->setIsPlaybackPaused(true);
    clock.advance(2s);
    EXPECT_EQ(view->countdownRemaining(), 1);
    EXPECT_EQ(service.advanced, 0);
    clock.advance(1s);
    // The request for the next page is queued, so the service hears of it only when events are
    // processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(service.advanced, 1);

    // The last page stays on "Done!": nothing closes the session.
    controller->updateContent(QStringLiteral("Last page."), false);
    recognizer->setRecognizedCharCount(controller->session()->page().totalCharCount);
    EXPECT_TRUE(view->showsDoneView());
    clock.advance(5s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller->isShowing());
    EXPECT_FALSE(controller->session()->isEnding());
    EXPECT_EQ(completions, 0);
}

TEST_F(ControllerTest, EscClosesTheEditorThenThePickerThenTheSession)
{
    showSession();
    PrompterPanel *panel = controller->panel();
    // The editor and the page picker are open together; each Esc may close only the topmost of
    // what is left, and the third one closes the session.
    controller->toggleInspector(PelquinOverlayInspector::text);
    controller->overlayContent()->setShowPagePicker(true);
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_EQ(controller->overlayContent()->inspector(), PelquinOverlayInspector::none);
    EXPECT_TRUE(controller->overlayContent()->showPagePicker());
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(controller->overlayContent()->showPagePicker());
    EXPECT_FALSE(controller->isDismissing());
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(controller->isDismissing());
    ASSERT_TRUE(waitForCompletion());
}

TEST_F(ControllerTest, SpacePausesOnlyInThePanelWithoutCommandKeys)
{
    showSession();
    PrompterPanel *panel = controller->panel();
    OverlayContent *content = controller->overlayContent();
    QTest::keyClick(panel, Qt::Key_Space);
    EXPECT_TRUE(content->isPlaybackPaused());
    // Shift does not count as a command key, so this press toggles too and playback runs again.
    QTest::keyClick(panel, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_FALSE(content->isPlaybackPaused());
    // With these modifiers the key belongs to a shortcut, so the state must stay as the Shift
    // press left it.
    for (Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
        QTest::keyClick(panel, Qt::Key_Space, modifier);
        EXPECT_FALSE(content->isPlaybackPaused()) << modifier;
    }
    // A space typed in another window of the application must not pause the prompter.
    QWidget other;
    QTest::keyClick(&other, Qt::Key_Space);
    EXPECT_FALSE(content->isPlaybackPaused());
    // While the picker is open the space bar is not taken as pause.
    content->setShowPagePicker(true);
    QTest::keyClick(panel, Qt::Key_Space);
    EXPECT_FALSE(content->isPlaybackPaused());
    content->setShowPagePicker(false);
    controller->toggleInspector(PelquinOverlayInspector::text);
    // Opening the editor may change the paused state by itself, so the value is read after that
    // and only the effect of the key is compared.
    const bool pausedByEditor = content->isPlaybackPaused();
    QTest::keyClick(panel, Qt::Key_Space);
    EXPECT_EQ(content->isPlaybackPaused(), pausedByEditor);
}

TEST_F(ControllerTest, DismissTwiceCompletesOnce)
{
    showSession();
    controller->dismiss();
    // The second call comes while the first teardown is still waiting; it must neither start
    // another nor complete the session twice.
    controller->dismiss();
    ASSERT_TRUE(waitForCompletion());
    clock.advance(600ms);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(awake->begun, 0); // keepScreenAwake is off
}

TEST_F(ControllerTest, SessionRequestedEndClosesAfterTheTeardownDelayAndCompletesOnce)
{
    showSession();
    controller->session()->requestEnd();
    EXPECT_FALSE(controller->isDismissing()); // acted on after the requesting handler returned
    // This wait runs the event loop in real time while the manual clock stands still, so the full
    // teardown delay is still ahead afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isDismissing(); }, pelquin::test::deadlineMs));
    clock.advance(PrompterTeardown::delay - 1ms);
    EXPECT_TRUE(controller->isShowing());
    ASSERT_TRUE(waitForCompletion());
    EXPECT_FALSE(controller->isShowing());
    EXPECT_TRUE(controller->isDismissing()); // until the next show
    clock.advance(500ms);
    EXPECT_EQ(completions, 1);
    showSession();
    EXPECT_FALSE(controller->isDismissing());
}

TEST_F(ControllerTest, ShowRightAfterADismissalIsNotTornDownByTheOldTeardown)
{
    showSession();
    controller->dismiss();
    int secondCompletions = 0;
    // The first teardown is still pending here, and this show has to cancel it. A callback of its
    // own tells the two sessions apart.
    controller->show(pageText, false, [&] { ++secondCompletions; });
    // Longer than the teardown delay, so a leftover of the first dismissal would have closed the
    // new window by now.
    clock.advance(700ms);
    EXPECT_TRUE(controller->isShowing());
    EXPECT_TRUE(controller->hasKeyMonitor());
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(secondCompletions, 0);
    controller->dismiss();
    clock.advance(PrompterTeardown::delay);
    ASSERT_EQ(secondCompletions, 1);
    // A session that is replaced while closing never reports its completion, not even when its
    // successor does.
    EXPECT_EQ(completions, 0);
}

TEST_F(ControllerTest, PageRequestsReachThePageServiceOnceWhileASessionIsOpen)
{
    showSession(pageText, true);
    controller->session()->requestAdvance();
    controller->overlayContent()->setJumpToPageIndex(3);
    EXPECT_EQ(service.advanced, 0); // not from inside the requesting handler
    // Both requests are queued, so the wait ends only when both have arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.advanced == 1 && service.jumps.size() == 1; }, pelquin::test::deadlineMs));
    EXPECT_EQ(service.jumps, QList<int>{3});
    // One more round of events would deliver a request that was queued twice.
    QCoreApplication::processEvents();
    EXPECT_EQ(service.advanced, 1);
    // The request is cleared once it is handled, so asking for the same page again counts as a new
    // change.
    EXPECT_FALSE(controller->overlayContent()->jumpToPageIndex().has_value());

    // Progress on the old page, which `updateContent` must set back to 0 because the new page
    // starts at its first word.
    controller->overlayContent()->setTimerWordProgress(4);
    controller->updateContent("Next page", false);
    EXPECT_EQ(controller->overlayContent()->words(), QStringList({"Next", "page"}));
    EXPECT_EQ(controller->overlayContent()->timerWordProgress(), 0);
    EXPECT_EQ(controller->sourceText(), "Next page");
}

TEST_F(ControllerTest, InlineSaveShowsTheServiceAnswer)
{
    showSession();
    controller->toggleInspector(PelquinOverlayInspector::text);
    controller->overlayContent()->setEditDraft("Edited text");
    // With an answer set, saving fails: the editor stays open and shows the text. Without one, the
    // same draft is accepted and both the editor and the error go.
    service.answer = QStringLiteral("Текст пуст");
    controller->saveInlineText();
    EXPECT_EQ(controller->overlayContent()->inspector(), PelquinOverlayInspector::text);
    EXPECT_EQ(controller->overlayContent()->editError(), std::optional<QString>("Текст пуст"));
    service.answer.reset();
    controller->saveInlineText();
    // The service was asked both times, so the draft survived the failed attempt.
    EXPECT_EQ(service.applied, QStringList({"Edited text", "Edited text"}));
    EXPECT_EQ(controller->overlayContent()->inspector(), PelquinOverlayInspector::none);
    EXPECT_FALSE(controller->overlayContent()->editError().has_value());

    // Unlike a new page, replaced text keeps the reading position but limits it to the new length:
    // 8.5 becomes 3 for three words.
    controller->overlayContent()->setTimerWordProgress(8.5);
    controller->replaceSourceText("Only three words");
    EXPECT_EQ(controller->overlayContent()->timerWordProgress(), 3);
}

TEST_F(ControllerTest, KeepAwakeLastsWhileAWindowShows)
{
    // Asking for the activity has no effect here, with no window open and the setting not yet
    // turned on.
    controller->updateKeepAwakeActivity(true);
    EXPECT_EQ(awake->begun, 0);
    settings.setKeepScreenAwake(true);
    showSession();
    EXPECT_EQ(awake->begun, 1);
    EXPECT_EQ(awake->reason, "Quorbell teleprompter reading session");
    controller->dismiss();
    ASSERT_TRUE(waitForCompletion());
    // The count rises when the controller lets go of the activity, so this shows that it does not
    // hold it past the session.
    EXPECT_EQ(awake->ended, 1);
}

// The window built ahead at start is never seen, never kept, and leaves the
// controller, the session and the keep-awake as they were; while a session
// shows it does nothing at all.
TEST_F(ControllerTest, TheWindowBuiltAheadLeavesNothingBehind)
{
    settings.setKeepScreenAwake(true);
    // Each presentation builds a different kind of window, so each has to be shown to clean up
    // after itself.
    for (const OverlayMode mode : {OverlayMode::pinned, OverlayMode::floating, OverlayMode::fullscreen}) {
        SCOPED_TRACE(int(mode));
        settings.setOverlayMode(mode);
        // Comparing the lists of top-level widgets finds any window that was left behind,
        // including a hidden one.
        const QWidgetList before = QApplication::topLevelWidgets();
        controller->warmUp();
        // Without the flush a window that is only marked for deletion would still be in the list.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(QApplication::topLevelWidgets(), before);
        EXPECT_FALSE(controller->isShowing());
        EXPECT_EQ(controller->frameTracker(), nullptr);
        EXPECT_FALSE(controller->hasKeyMonitor());
        EXPECT_EQ(awake->begun, 0);
        EXPECT_EQ(controller->session()->page().words.size(), 0);
    }

    settings.setOverlayMode(OverlayMode::pinned);
    showSession();
    ASSERT_TRUE(controller->isShowing());
    PrompterPanel *panel = controller->panel();
    EXPECT_TRUE(panel->isVisible());
    const QWidgetList during = QApplication::topLevelWidgets();
    controller->warmUp();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The same pointer as before shows that the open window was kept and not rebuilt.
    EXPECT_EQ(controller->panel(), panel);
    EXPECT_EQ(QApplication::topLevelWidgets(), during);
    EXPECT_EQ(controller->session()->page().words.size(), 10);
    EXPECT_EQ(awake->begun, 1);
}

TEST_F(ControllerTest, SwitchingPinnedToFloatingKeepsTheSession)
{
    // A saved frame from earlier use: the switch to floating must place the window by the same
    // rule as a fresh show, with the top edge at 400.
    store.setString(NotchSettings::floatingFrameKey, "{{40, 100}, {500, 300}}");
    showSession();
    controller->setPresentation(OverlayMode::floating);
    ASSERT_TRUE(controller->isShowing());
    EXPECT_EQ(controller->panel()->kind(), PrompterPanel::Kind::floating);
    EXPECT_EQ(controller->panel()->frame(), QRectF(40, 400 - 180, 340, 180));
    EXPECT_EQ(settings.overlayMode(), OverlayMode::floating);
    // The frame tracker goes with the pinned window, so none is left after the switch.
    EXPECT_EQ(controller->frameTracker(), nullptr);
    EXPECT_TRUE(controller->hasKeyMonitor());
    // Changing the window must not run the teardown of the session, so nothing completes even
    // after the delay.
    clock.advance(PrompterTeardown::delay);
    EXPECT_EQ(completions, 0);

    // A drag through the pointer router turns a pinned prompter floating too.
    controller->setPresentation(OverlayMode::pinned);
    controller->applyPointerFrame(QRectF(50, 60, 420, 220), true);
    EXPECT_EQ(settings.overlayMode(), OverlayMode::floating);
    // The dragged frame also becomes the new size setting, replacing the 340 from the set-up.
    EXPECT_EQ(settings.notchWidth(), 420);
    EXPECT_EQ(controller->panel()->frame(), QRectF(50, 60, 420, 220));
}

TEST_F(ControllerTest, TimedScrollingStopsAtTheLastWordWhateverTheSpeed)
{
    // One tick at this speed overshoots the page by far, so the progress has to be limited to its
    // ten words.
    settings.setScrollSpeed(1e300);
    showSession();
    auto *area = controller->panel()->findChild<PrompterMainArea *>();
    ASSERT_NE(area, nullptr);
    PrompterPageEnd *surface = area->pageEnd();
    surface->scrollTick();
    EXPECT_EQ(controller->overlayContent()->timerWordProgress(), 10);
    // Progress 10 stands for the whole text, so the character count must equal the total or the
    // page would not count as done.
    EXPECT_EQ(surface->effectiveCharCount(), controller->overlayContent()->totalCharCount());
    EXPECT_TRUE(surface->isDone());

    // A paused session does not advance.
    controller->updateContent(pageText, false);
    controller->togglePlayback();
    surface->scrollTick();
    EXPECT_EQ(controller->overlayContent()->timerWordProgress(), 0);
}

// Progress counts words, with the fraction as the part of the current word. 1.5 is offset 3 plus
// half of the three letters of "cde", 4.5, cut to 4; 2.99 is 7.99, cut to 7; from 3 on the result
// is the total, 8. Negative values and NaN count as the start.
TEST(PrompterReading, TimedCountsTapsAndTicks)
{
    // "ab cde f": offsets 0, 3, 7; total 8.
    const QList<int> offsets{0, 3, 7};
    struct Case { double progress; int count; };
    for (const Case c : {Case{0, 0}, Case{0.5, 1}, Case{1, 3}, Case{1.5, 4}, Case{2.99, 7}, Case{3, 8}, Case{1e300, 8},
                         Case{-4, 0}, Case{std::nan(""), 0}}) {
        EXPECT_EQ(PrompterReading::timedCharCount(offsets, 8, c.progress), c.count) << c.progress;
    }
    // A tap at offset 3 is the start of the second word, so progress 1. An offset past the end
    // gives 3, the number of words.
    EXPECT_EQ(PrompterReading::progressForTap(offsets, 8, 3), 1);
    EXPECT_EQ(PrompterReading::progressForTap(offsets, 8, 100), 3);
    // A tick adds a twentieth of the speed: 3 words a second move 1 to 1.15. 9.99 would become
    // 10.14 and is held at 10, while a NaN or negative speed leaves the position alone.
    EXPECT_EQ(PrompterReading::advancedProgress(1, 3, 10), 1.15);
    EXPECT_EQ(PrompterReading::advancedProgress(9.99, 3, 10), 10);
    EXPECT_EQ(PrompterReading::advancedProgress(1, std::nan(""), 10), 1);
    EXPECT_EQ(PrompterReading::advancedProgress(1, -5, 10), 1);
}

TEST_F(ControllerTest, MicrophoneToggleStartsWordTrackingWhereTimedScrollingGotTo)
{
    showSession();
    // Half way through the third word, so the move to word tracking has to convert a fraction of a
    // word into characters.
    controller->overlayContent()->setTimerWordProgress(2.5);
    controller->togglePlayback(); // paused in classic: only the flag
    EXPECT_TRUE(controller->overlayContent()->isPlaybackPaused());
    EXPECT_FALSE(recognizer->isStarting());

    // The first press changes the mode and also lifts the pause, so that listening starts at once.
    controller->toggleMicrophone();
    EXPECT_EQ(settings.listeningMode(), ListeningMode::wordTracking);
    EXPECT_FALSE(controller->overlayContent()->isPlaybackPaused());
    // "One two " is 8 characters, half of "three" 2 more.
    EXPECT_EQ(recognizer->starts, 1);
    EXPECT_EQ(recognizer->words(), controller->session()->page().words);
    // The recognizer is started once and then told where to go on; without the jump it would
    // listen for the first word again.
    EXPECT_EQ(recognizer->jumps, QList<int>{10});
    EXPECT_EQ(controller->session()->recognizedCharCount(), 10);
    EXPECT_TRUE(recognizer->isStarting());

    // Now the microphone button pauses and resumes listening.
    recognizer->setIsListening(true);
    controller->toggleMicrophone();
    EXPECT_TRUE(controller->overlayContent()->isPlaybackPaused());
    EXPECT_EQ(recognizer->stops, 1);
    EXPECT_FALSE(recognizer->isListening());
    controller->toggleMicrophone();
    EXPECT_FALSE(controller->overlayContent()->isPlaybackPaused());
    // Resuming is counted apart from starting, so the second press did not begin the page anew.
    EXPECT_EQ(recognizer->resumes, 1);
    controller->dismiss();
    ASSERT_TRUE(waitForCompletion());
    // Closing the session must also release the microphone.
    EXPECT_FALSE(recognizer->isListening());
}

TEST(PrompterReading, APageHandedAgainKeepsItsListAndItsPreparedOffsets)
{
    ReadingSession session(nullptr);
    // Accented letters, a bracketed cue and a character that takes two UTF-16 units make the
    // offsets sensitive to how characters are counted.
    session.setPage(QStringLiteral("Größe café naïve [pause] 𝒜 words, and more"));
    const ReadingPage &page = session.page();
    OverlayContent content;
    int changes = 0;
    QObject::connect(&content, &OverlayContent::wordsChanged, [&] { ++changes; });
    // Equal words in a list of their own, as an earlier page with the same text left them.
    const QStringList earlier(page.words.begin(), page.words.end());
    ASSERT_NE(earlier.constData(), page.words.constData());
    content.setWords(earlier);
    EXPECT_EQ(changes, 1);
    // Another list's offsets are counted: the same values as the page's.
    EXPECT_EQ(PrompterReading::wordOffsets(content.words(), &session), page.wordOffsets);
    // Equal values at another address show that the offsets were counted again and not taken from
    // the page.
    EXPECT_NE(PrompterReading::wordOffsets(content.words(), &session).constData(), page.wordOffsets.constData());

    // The page's own list, equal to what is shown: nothing changes, but the
    // page's list is kept and its prepared offsets are taken as they are.
    content.setWords(page.words);
    EXPECT_EQ(changes, 1);
    // The content must take over the page's list although it signals no change, since the prepared
    // offsets are used only for that very list and not for an equal one.
    EXPECT_EQ(content.words().constData(), page.words.constData());
    EXPECT_EQ(PrompterReading::wordOffsets(content.words(), &session).constData(), page.wordOffsets.constData());
    // Without a session there are no prepared offsets, so they are counted and must come out the
    // same.
    EXPECT_EQ(PrompterReading::wordOffsets(content.words(), nullptr), page.wordOffsets);
}
