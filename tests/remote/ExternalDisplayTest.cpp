// The second-display output: which display the controller picks, how its
// panel lives through sessions, and what the full-screen reading view shows
// and asks of the session. Three offscreen screens are configured before the
// application starts; each case hands the controller the subset it needs.

#include "common/FakeReadingRecognizer.h"
#include "common/PaintCounter.h"
#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/FixedScreens.h"
#include "common/ImageDifference.h"
#include "common/WordArea.h"
#include "common/OffscreenScreens.h"
#include "core/NotchSettings.h"
#include "core/WordSplitting.h"
#include "overlay/ExternalDisplayView.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"
#include "overlay/ScreenGeometry.h"
#include "reading/SessionViews.h"
#include "reading/SpeechScrollView.h"
#include "remote/ExternalDisplayController.h"
#include "remote/ScreenProvider.h"
#include "session/ReadingSession.h"

#include "style/MotionEffect.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QTest>


using namespace std::chrono_literals;

namespace {

// Set before the test main creates the application.
const bool screensConfigured = configureOffscreenScreens(threeOffscreenScreens);

// A word-tracking or timed page of a session with a fake recogniser.
struct Rig
{
    // Members are built in this order and destroyed in reverse. The settings take the address of
    // the store and the session that of the recogniser, so each must stay below the object it
    // points to.
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    ManualClock clock;
    FakeReadingRecognizer recognizer;
    ReadingSession session{&recognizer};
    OverlayContent content;
    // A second content beside the page's own. It stands for the prompter's playback state, and the
    // timed tests set its pause flag to hold the scroll of a view that shows content.
    OverlayContent playback;

    // Three words a second is the base of the progress numbers in the timed tests: 1000 ms of
    // clock give 3.0 words and one 50 ms step gives 0.15.
    Rig() { settings.setScrollSpeed(3); }

    // The session splits the text first, and the content is then filled from the session's page,
    // so both hold the same words, breaks and character total. The recogniser's count and the
    // content's page index are not touched; tests that turn a page set those themselves.
    void setPage(const QString &text, bool hasNextPage = false)
    {
        session.setPage(text);
        const ReadingPage &page = session.page();
        content.setWords(page.words);
        content.setParagraphBreakBeforeWordIndices(page.paragraphBreaks);
        content.setTotalCharCount(page.totalCharCount);
        content.setHasNextPage(hasNextPage);
    }
    // The view is given pointers into this rig, so it must be destroyed before the rig. Tests get
    // that by declaring the view after the rig. With handles left false the view does not count
    // down to the next page by itself.
    std::unique_ptr<ExternalDisplayView> view(std::optional<MirrorAxis> axis = std::nullopt, bool handles = false)
    {
        auto v = std::make_unique<ExternalDisplayView>(&content, &session, axis, handles, &settings, &playback,
                                                       clock);
        v->resize(800, 600);
        return v;
    }
};

QString words(int n)
{
    // Numbering keeps the words distinct: words(2) gives "слово0 слово1". Joined by single blanks,
    // they split back into n words.
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("слово%1").arg(i);
    return list.join(QLatin1Char(' '));
}

// What a view shows is on its stage; a mirrored view's stage is in the scene it shows.
QWidget *stage(ExternalDisplayView &view)
{
    // A widget inside a graphics proxy has no parent widget, so a findChild from the view cannot
    // reach it. The mirrored case therefore goes through the scene's items and takes the first
    // proxy found. Null means the scene holds no proxy.
    if (auto *mirror = view.findChild<QGraphicsView *>(QStringLiteral("externalMirror"))) {
        for (QGraphicsItem *item : mirror->scene()->items())
            if (auto *proxy = qgraphicsitem_cast<QGraphicsProxyWidget *>(item))
                return proxy->widget();
        return nullptr;
    }
    return view.findChild<QWidget *>(QStringLiteral("externalStage"));
}

// Works for plain and mirrored views alike because it starts from the stage. The result is null
// when there is no stage or no bars on it, so callers assert it before use.
AudioWaveformProgressView *progressBars(ExternalDisplayView &view)
{
    QWidget *shown = stage(view);
    return shown ? shown->findChild<AudioWaveformProgressView *>() : nullptr;
}

// Gives each case a controller on three offscreen screens with a as the main one. Without further
// settings the controller therefore picks b. Tests change the screen list, the main screen or the
// settings between calls to showSession.
class ControllerTest : public ::testing::Test
{
protected:
    // The controller gets addresses of the rig's members and of the screen provider. Declared
    // after them, it is destroyed first and never outlives what it points to.
    Rig rig;
    FixedScreens screens;
    std::unique_ptr<ExternalDisplayController> controller;
    QScreen *a = nullptr, *b = nullptr, *c = nullptr;

    void SetUp() override
    {
        // A failed assertion here is fatal, and googletest then skips the test body, so no case
        // runs with null screen pointers.
        ASSERT_TRUE(screensConfigured);
        const QList<QScreen *> all = QGuiApplication::screens();
        ASSERT_EQ(all.size(), 3);
        a = all[0];
        b = all[1];
        c = all[2];
        screens.list = all;
        screens.main = a;
        rig.settings.setExternalDisplayMode(ExternalDisplayMode::teleprompter);
        rig.settings.setListeningMode(ListeningMode::wordTracking);
        rig.setPage(QStringLiteral("Первая страница сценария"));
        controller =
            std::make_unique<ExternalDisplayController>(&rig.settings, &rig.playback, &rig.clock, &screens);
    }
    // The page is read anew at each call, so a test that changes the text must call this again
    // before the controller can learn of it.
    void showSession()
    {
        const ReadingPage &page = rig.session.page();
        controller->show(&rig.session, page.words, page.totalCharCount, page.paragraphBreaks, false);
    }
};

} // namespace

// The rows pin down one rule: the stored screen wins if it is connected and is not the main one;
// otherwise the first screen in list order that is not the main one is taken. With screens 0, 1, 2
// and main 1, that is 0. With no main screen reported, the first in the list qualifies.
TEST_F(ControllerTest, TargetScreenSkipsTheMainScreenAndHonoursTheStoredChoice)
{
    struct Case
    {
        const char *name;
        QList<int> screens; // indices into a, b, c
        int main;           // -1: no main screen
        int chosen;         // -1: externalScreenID 0; 3: an unknown id
        int expected;       // -1: none
    };
    const Case cases[] = {
        {"single screen", {0}, 0, -1, -1},
        {"single screen, chosen", {0}, 0, 0, -1},
        {"two screens", {0, 1}, 0, -1, 1},
        {"two screens, main second", {0, 1}, 1, -1, 0},
        {"chosen names the main screen", {0, 1}, 0, 0, 1},
        {"chosen not connected", {0, 1}, 0, 3, 1},
        {"three screens, no choice", {0, 1, 2}, 0, -1, 1},
        {"three screens, third chosen", {0, 1, 2}, 0, 2, 2},
        {"three screens, main in the middle", {0, 1, 2}, 1, -1, 0},
        {"no main screen reported", {0, 1}, -1, -1, 0},
    };
    const QList<QScreen *> all{a, b, c};
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        screens.list.clear();
        for (int i : t.screens)
            screens.list << all[i];
        screens.main = t.main < 0 ? nullptr : all[t.main];
        // An id of 0 means no choice is stored. The unknown id comes from the same function as the
        // real ones, fed with a made-up name, so it is a well-formed id that matches none of the
        // listed screens.
        rig.settings.setExternalScreenID(t.chosen < 0   ? 0
                                         : t.chosen == 3 ? ScreenGeometry::displayID(QStringLiteral("gone"), {})
                                                         : ScreenGeometry::displayID(all[t.chosen]));
        EXPECT_EQ(controller->targetScreen(), t.expected < 0 ? nullptr : all[t.expected]);
    }
}

TEST_F(ControllerTest, ShowCoversTheTargetScreenWithoutFocus)
{
    // Without a choice the controller would take b. Choosing c makes the geometry check below
    // prove that the stored id is honoured on the way through show.
    rig.settings.setExternalScreenID(ScreenGeometry::displayID(c));
    showSession();
    PrompterPanel *panel = controller->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->geometry(), c->geometry());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Refusing focus leaves the keyboard with the window that had it, so showing the display does
    // not interrupt typing or shortcuts elsewhere.
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(panel->isActiveWindow());
    // The words are compared in the controller's own content, which show fills from its arguments.
    // The rig's content is not involved here.
    EXPECT_EQ(controller->overlayContent()->words(), rig.session.page().words);
    EXPECT_EQ(controller->view()->mirrorAxis(), std::nullopt);
    EXPECT_FALSE(controller->view()->handlesAutoNextPage());
}

TEST_F(ControllerTest, ModeOffOrNoSecondScreenLeaveAnOpenPanelAsItIs)
{
    showSession();
    // A QPointer becomes null when the panel is deleted, so the checks below can tell a deleted
    // panel from a kept one without touching a dead object.
    QPointer<PrompterPanel> first = controller->panel();
    ASSERT_TRUE(first);

    rig.settings.setExternalDisplayMode(ExternalDisplayMode::off);
    // The new text makes an ignored show visible: if the call went through, the controller's
    // content would hold these two words instead of the three of the first page checked below.
    rig.setPage(QStringLiteral("Другой текст"));
    showSession();
    EXPECT_EQ(controller->panel(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(controller->overlayContent()->words(), (QStringList{"Первая", "страница", "сценария"}));

    rig.settings.setExternalDisplayMode(ExternalDisplayMode::mirror);
    // Here the mode is on again, but the only screen left is the main one, so there is no target.
    // The panel and the watcher from the first show must both survive this call.
    screens.list = {a};
    showSession();
    EXPECT_EQ(controller->panel(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(controller->isWatching());
}

TEST_F(ControllerTest, SecondShowReplacesThePanelAndItsWatcher)
{
    showSession();
    QPointer<PrompterPanel> first = controller->panel();
    rig.settings.setExternalDisplayMode(ExternalDisplayMode::mirror);
    rig.settings.setMirrorAxis(MirrorAxis::both);
    showSession();
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_NE(controller->panel(), first.data());
    // The replaced panel may already be deleted or only hidden while its deletion is pending.
    // Either counts as gone, so a null pointer passes.
    EXPECT_TRUE(!first || !first->isVisible());
    EXPECT_EQ(controller->view()->mirrorAxis(), std::optional<MirrorAxis>(MirrorAxis::both));
    // Mirroring stays as chosen at show time.
    rig.settings.setExternalDisplayMode(ExternalDisplayMode::teleprompter);
    EXPECT_EQ(controller->view()->mirrorAxis(), std::optional<MirrorAxis>(MirrorAxis::both));

    // Only one watcher: the flag is acted on once, the panel goes once.
    int hides = 0;
    // The lambda writes to a local by reference. The deferred deletion is carried out further
    // down, before hides goes out of scope.
    QObject::connect(controller->panel(), &QObject::destroyed, [&hides] { ++hides; });
    rig.session.setEnding(true);
    // The watcher looks at the ending flag on the clock, and 100 ms is enough for it to see it. It
    // then stops watching at once, while the panel stays for another 1000 ms.
    rig.clock.advance(100ms);
    EXPECT_FALSE(controller->isWatching());
    rig.clock.advance(1000ms);
    // deleteLater is carried out by the event loop, which the manual clock does not run. Without
    // this call the panel would be hidden but not yet destroyed, and hides would still be 0.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(hides, 1);
    EXPECT_FALSE(controller->isShowing());
}

TEST_F(ControllerTest, EndOfSessionClosesOnlyThatSessionsPanelASecondLater)
{
    showSession();
    QPointer<PrompterPanel> first = controller->panel();
    rig.session.setEnding(true);
    rig.clock.advance(100ms);
    // Seen, the flag cleared again: the close still comes.
    rig.session.setEnding(false);
    // The flag was seen at 100 ms, so the close is due at 1100 ms. This step reaches 1099 ms and
    // the panel must still be there; the next millisecond closes it.
    rig.clock.advance(999ms);
    EXPECT_TRUE(first && first->isVisible());
    rig.clock.advance(1ms);
    EXPECT_TRUE(!first || !first->isVisible());
    EXPECT_FALSE(controller->isShowing());

    // A new session within the second after the flag keeps its display.
    showSession();
    rig.session.setEnding(true);
    rig.clock.advance(100ms);
    // The flag must be cleared before the next show, or the new watcher would find it set and
    // close the new display as well.
    rig.session.setEnding(false);
    controller->dismiss();
    rig.setPage(QStringLiteral("Новая сессия"));
    showSession();
    QPointer<PrompterPanel> second = controller->panel();
    // The close pending from the dismissed session would have come 1000 ms after its flag was
    // seen. Running 1500 ms goes past that moment, so a leftover timer acting on the current panel
    // would be caught.
    rig.clock.advance(1500ms);
    EXPECT_TRUE(second && second->isVisible());
    EXPECT_EQ(controller->panel(), second.data());
    EXPECT_TRUE(controller->isWatching());

    controller->dismiss();
    // The second call finds nothing to close and must leave the controller in the same state.
    controller->dismiss();
    EXPECT_FALSE(controller->isShowing());
    EXPECT_FALSE(controller->isWatching());
}

// ---- the view -----------------------------------------------------------

TEST(ExternalDisplayViewTest, TypeSizeAndPaddingFollowTheWidth)
{
    struct Case
    {
        double width, font, padding;
    };
    // The expected fonts fit width / 14 held between 48 and 96: 1920 gives about 137 and is cut to
    // 96, 600 gives about 43 and is raised to 48, 1000 stays at about 71.4. The paddings fit 8 %
    // of the width with a floor of 40: 400 gives 32, raised to 40.
    for (const Case &t : {Case{1920, 96, 153.6}, Case{600, 48, 48}, Case{400, 48, 40}, Case{1000, 1000 / 14.0, 80},
                          Case{3000, 96, 240}}) {
        SCOPED_TRACE(t.width);
        EXPECT_DOUBLE_EQ(ExternalDisplayView::fontSize(t.width), t.font);
        EXPECT_DOUBLE_EQ(ExternalDisplayView::sidePadding(t.width), t.padding);
    }
    Rig rig;
    rig.setPage(words(20));
    auto view = rig.view();
    view->resize(1920, 1080);
    view->show();
    // The events sent by show and resize have to be handled before the reading view has its final
    // font and width.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->readingView()->font().pixelSize(), 96);
    // The padding at this width is 153.6, laid out as 154 whole pixels on each side, which leaves
    // 1612 for the text.
    EXPECT_EQ(view->readingView()->width(), 1920 - 2 * 154);
}

TEST(ExternalDisplayViewTest, LastWordsAreTheFinalFiveOfTheTranscript)
{
    // Seven words lose the first two. The double blank does not count as an empty word, and the
    // result is joined with single blanks. Fewer than five words come back whole, as the next case
    // shows.
    EXPECT_EQ(ExternalDisplayView::lastWords(QStringLiteral("one two  three four five six seven")),
              QStringLiteral("three four five six seven"));
    EXPECT_EQ(ExternalDisplayView::lastWords(QStringLiteral(" a  b ")), QStringLiteral("a b"));
    EXPECT_EQ(ExternalDisplayView::lastWords(QString()), QString());
}

TEST(ExternalDisplayViewTest, TimedScrollFollowsTheClock)
{
    Rig rig;
    rig.settings.setListeningMode(ListeningMode::classic);
    rig.setPage(words(40));
    auto view = rig.view();
    rig.clock.advance(1000ms);
    // Progress is a sum of small floating-point steps, so it is compared with a tolerance rather
    // than exactly.
    EXPECT_NEAR(view->timerWordProgress(), 3.0, 1e-9);
    EXPECT_EQ(rig.content.timerWordProgress(), 0.0) << "the content's own progress is never written";
    // A late tick makes up for the time it missed.
    view->scrollTick();
    rig.clock.advance(40ms);
    EXPECT_NEAR(view->timerWordProgress(), 3.0, 1e-9);
    rig.clock.advance(10ms);
    EXPECT_NEAR(view->timerWordProgress(), 3.15, 1e-9);

    // The prompter's pause holds the scroll here too.
    rig.playback.setIsPlaybackPaused(true);
    rig.clock.advance(1000ms);
    EXPECT_NEAR(view->timerWordProgress(), 3.15, 1e-9);
    rig.playback.setIsPlaybackPaused(false);
    // Only the 500 ms after the pause count: 3.15 + 0.5 × 3 = 4.65. The paused second is lost, not
    // caught up like a late tick.
    rig.clock.advance(500ms);
    EXPECT_NEAR(view->timerWordProgress(), 4.65, 1e-9);
}

TEST(ExternalDisplayViewTest, SilencePausedMovesOnlyWhileSpeechIsHeard)
{
    Rig rig;
    rig.settings.setListeningMode(ListeningMode::silencePaused);
    rig.setPage(words(40));
    auto view = rig.view();
    // Each of the three stretches lasts one second: listening without speech, speech without
    // listening, then both. Only the last may move the text, and ending at exactly 3.0 shows that
    // the two held seconds are not made up afterwards.
    rig.recognizer.setIsListening(true);
    rig.clock.advance(1000ms);
    EXPECT_EQ(view->timerWordProgress(), 0.0);
    rig.recognizer.setIsSpeaking(true);
    rig.recognizer.setIsListening(false);
    rig.clock.advance(1000ms);
    EXPECT_EQ(view->timerWordProgress(), 0.0);
    rig.recognizer.setIsListening(true);
    rig.clock.advance(1000ms);
    EXPECT_NEAR(view->timerWordProgress(), 3.0, 1e-9);
}

TEST(ExternalDisplayViewTest, DoneViewRulesInEachMode)
{
    // Every row reaches the end of its page, but the done view appears only with word tracking or
    // when a page follows. The finished mark needs the done view and no next page, so a timed last
    // page simply keeps showing its text.
    struct Case
    {
        ListeningMode mode;
        bool hasNextPage;
        bool doneView;
        bool finished; // the check and "Done!"
    };
    for (const Case &t : {Case{ListeningMode::wordTracking, false, true, true},
                          Case{ListeningMode::wordTracking, true, true, false},
                          Case{ListeningMode::classic, false, false, false},
                          Case{ListeningMode::classic, true, true, false},
                          Case{ListeningMode::silencePaused, false, false, false},
                          Case{ListeningMode::silencePaused, true, true, false}}) {
        SCOPED_TRACE(testing::Message() << rawValue(t.mode).toStdString() << " next " << t.hasNextPage);
        Rig rig;
        rig.settings.setListeningMode(t.mode);
        rig.setPage(QStringLiteral("три коротких слова"), t.hasNextPage);
        auto view = rig.view();
        // isVisible is true only if all parents are shown, so without this the visibility checks
        // below would fail whatever the rules decide.
        view->show();
        EXPECT_FALSE(view->isDone());
        if (t.mode == ListeningMode::wordTracking) {
            rig.recognizer.setIsListening(true);
            // Going five characters past the end shows that the view passes on the recogniser's
            // count as it is and still treats the page as done.
            rig.recognizer.setRecognizedCharCount(rig.content.totalCharCount() + 5);
            EXPECT_EQ(view->effectiveCharCount(), rig.content.totalCharCount() + 5) << "not capped";
            EXPECT_EQ(rig.recognizer.stops, 1) << "a finished page stops listening";
        } else {
            rig.recognizer.setIsListening(true);
            // Silence-paused mode needs both flags to move, while classic mode runs without them.
            // Setting both lets the two timed modes share this branch. Three words at 3 words a
            // second take one second, so the two seconds below reach the end with time to spare.
            rig.recognizer.setIsSpeaking(true);
            rig.clock.advance(2000ms);
            EXPECT_EQ(rig.recognizer.stops, 0);
        }
        EXPECT_TRUE(view->isDone());
        EXPECT_EQ(view->showsDoneView(), t.doneView);
        auto *doneView = view->findChild<QWidget *>(QStringLiteral("externalDoneView"));
        auto *reading = view->findChild<SpeechScrollView *>(QStringLiteral("externalReadingView"));
        EXPECT_EQ(doneView->isVisible(), t.doneView);
        EXPECT_EQ(reading->isVisible(), !t.doneView);
        if (t.doneView) {
            // The done view grows out of its centre while it fades in, over 0.5 s.
            auto *entrance = qobject_cast<MotionEffect *>(doneView->graphicsEffect());
            ASSERT_NE(entrance, nullptr);
            EXPECT_DOUBLE_EQ(entrance->from().scale, 0.00001);
            auto *animation = entrance->findChild<QVariantAnimation *>();
            ASSERT_NE(animation, nullptr);
            EXPECT_EQ(animation->duration(), 500);
            // Setting the animation's time directly makes the check independent of how fast the
            // machine runs. Half of the 500 ms must give half of the progress.
            animation->setCurrentTime(250);
            EXPECT_NEAR(entrance->progress(), 0.5, 0.01);
            animation->setCurrentTime(500);
            // After the end is reached the view drops the effect. Removing a graphics effect
            // deletes it along with its child animation, so neither pointer may be used from here
            // on.
            QCoreApplication::processEvents();
            EXPECT_EQ(doneView->graphicsEffect(), nullptr); // at rest it is drawn directly
        }
        EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("externalFinished"))->isVisible(), t.doneView && t.finished);
        EXPECT_EQ(view->findChild<QAbstractButton *>(QStringLiteral("externalNextPage"))->isVisible(),
                  t.doneView && t.hasNextPage);
        // No countdown on the external display, and nothing asks for the end.
        rig.settings.setAutoNextPage(true);
        QSignalSpy advance(&rig.session, &ReadingSession::advancePageRequested);
        QSignalSpy end(&rig.session, &ReadingSession::endRequested);
        rig.clock.advance(6000ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(view->countdownRemaining(), 0);
        EXPECT_EQ(advance.count(), 0);
        EXPECT_EQ(end.count(), 0);
    }
}

// A cue is the whole bracketed stretch, also when it holds blanks: none of
// its words is drawn in the font colour (white here; cues yellow, whose
// blue is nearly none; the elapsed time's grey stays below the mark). An
// unclosed "[" is speech.
TEST(ExternalDisplayViewTest, EveryWordOfACueOfSeveralWordsIsDrawnAsACue)
{
    struct Case
    {
        const char *page;
        bool speechShown;
    };
    const Case cases[] = {{"[показать слайд]", false}, {"[пауза на вдох]", false}, {"[показать] слайд", true},
                          {"[показать слайд", true}};
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &t = cases[i];
        SCOPED_TRACE(t.page);
        Rig rig;
        // The timed mode moves on the manual clock, which this test never advances. The text
        // therefore stays at its first word while the waits below run in real time.
        rig.settings.setListeningMode(ListeningMode::classic);
        rig.settings.setFontColorPreset(FontColorPreset::white);
        rig.settings.setCueColorPreset(FontColorPreset::yellow);
        rig.settings.setCueBrightness(CueBrightness::bright);
        rig.setPage(QString::fromUtf8(t.page));
        auto view = rig.view();
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        const QRect words = wordarea::shownRect(*view);
        ASSERT_FALSE(words.isEmpty());
        // Pixels of the font colour and pixels drawn at all, once two grabs agree.
        QImage image;
        // -1 can never equal a pixel count, so the first grab cannot pass as settled and at least
        // two are taken.
        int white = -1, lit = -1;
        const auto settled = [&] {
            QTest::qWait(100);
            // One fixed pixel format lets the loop read the blue channel the same way whatever
            // format the grab arrives in.
            image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int whiteNow = 0;
            for (int y = words.top(); y <= words.bottom(); ++y)
                for (int x = words.left(); x <= words.right(); ++x)
                    whiteNow += qBlue(image.pixel(x, y)) >= 200 ? 1 : 0;
            const int litNow = wordarea::litPixels(image, words);
            const bool same = whiteNow == white && litNow == lit;
            white = whiteNow;
            lit = litNow;
            // Two equal grabs of a view that has drawn no words yet would also agree, so some lit
            // pixels are required as well.
            return same && lit > 0;
        };
        ASSERT_TRUE(QTest::qWaitFor(settled, 60000)) << "lit " << lit;
        image.save(pelquin::test::screenshotPath(QStringLiteral("external-cues/case-%1.png").arg(i)));
        // A page with any speech needs clearly more than stray pixels in the font colour. An
        // all-cue page must have none, since a single word left in white would add many.
        if (t.speechShown)
            EXPECT_GT(white, 50);
        else
            EXPECT_EQ(white, 0);
    }
}

TEST(ExternalDisplayViewTest, CountdownRequestsTheNextPage)
{
    Rig rig;
    rig.settings.setListeningMode(ListeningMode::wordTracking);
    rig.settings.setAutoNextPage(true);
    rig.settings.setAutoNextPageDelay(3);
    rig.setPage(QStringLiteral("три коротких слова"), true);
    // The second argument lets this view count down and ask for the next page. Without it the
    // count would stay at 0.
    auto view = rig.view(std::nullopt, true);
    view->show();
    QSignalSpy advance(&rig.session, &ReadingSession::advancePageRequested);
    auto *label = view->findChild<QLabel *>(QStringLiteral("externalCountdown"));

    rig.recognizer.setRecognizedCharCount(rig.content.totalCharCount());
    // The first entry is read before the clock moves, so the count must start as soon as the page
    // is done. A hidden label is recorded as an empty string: "3" at once, "2" and "1" after one
    // and two seconds, hidden after three, when the request is sent.
    QStringList shown{label->isVisible() ? label->text() : QString()};
    for (int i = 0; i < 3; ++i) {
        rig.clock.advance(1000ms);
        shown << (label->isVisible() ? label->text() : QString());
    }
    EXPECT_EQ(shown, (QStringList{"3", "2", "1", QString()}));
    EXPECT_EQ(advance.count(), 1);

    // A page change in between stops it.
    rig.content.setCurrentPageIndex(1);
    rig.setPage(QStringLiteral("ещё три слова"), true);
    rig.recognizer.setRecognizedCharCount(rig.content.totalCharCount());
    EXPECT_EQ(view->countdownRemaining(), 3);
    rig.clock.advance(1000ms);
    // Only the page index changes here; the recognised count still stands at the end of the text.
    // The count must stop all the same, and the five seconds below would reveal a timer left
    // running.
    rig.content.setCurrentPageIndex(2);
    EXPECT_EQ(view->countdownRemaining(), 0);
    rig.clock.advance(5000ms);
    EXPECT_EQ(advance.count(), 1);

    // "Next Page" cancels the count and asks at once.
    rig.setPage(QStringLiteral("и снова три"), true);
    rig.recognizer.setRecognizedCharCount(rig.content.totalCharCount());
    ASSERT_EQ(view->countdownRemaining(), 3);
    // The click sends the request straight away, making two in total. If it left the count
    // running, the five seconds after it would bring a third.
    view->findChild<QAbstractButton *>(QStringLiteral("externalNextPage"))->click();
    EXPECT_EQ(advance.count(), 2);
    rig.clock.advance(5000ms);
    EXPECT_EQ(advance.count(), 2);

    // Delay 0: asked on the next turn of the event loop, no number shown.
    rig.settings.setAutoNextPageDelay(0);
    rig.content.setCurrentPageIndex(3);
    rig.setPage(QStringLiteral("последние три слова"), true);
    rig.recognizer.setRecognizedCharCount(rig.content.totalCharCount());
    EXPECT_EQ(view->countdownRemaining(), 0);
    EXPECT_FALSE(label->isVisible());
    // The real event loop delivers this request, not the manual clock, so no advance is needed.
    QCoreApplication::processEvents();
    EXPECT_EQ(advance.count(), 3);
}

TEST(ExternalDisplayViewTest, WordTapsJumpOrMoveTheOwnPosition)
{
    Rig rig;
    rig.setPage(QStringLiteral("alpha beta gamma delta"));
    rig.settings.setListeningMode(ListeningMode::wordTracking);
    auto view = rig.view();
    // Taps are given as character offsets: alpha starts at 0, beta at 6, gamma at 11. With word
    // tracking the offset goes to the recogniser as a jump, and the view's own timed position
    // stays at 0.
    view->readingView()->tapWord(11);
    EXPECT_EQ(rig.recognizer.jumps, QList<int>{11});
    EXPECT_EQ(view->timerWordProgress(), 0.0);

    rig.settings.setListeningMode(ListeningMode::classic);
    view->readingView()->tapWord(11); // "gamma"
    EXPECT_DOUBLE_EQ(view->timerWordProgress(), 2.0);
    // In a timed mode the offset becomes a word position with a fraction: two of the five letters
    // of word 2 are passed, so 2 + 2/5 = 2.4. The recogniser gets no further jump.
    view->readingView()->tapWord(13); // two letters into "gamma"
    EXPECT_DOUBLE_EQ(view->timerWordProgress(), 2.4);
    EXPECT_EQ(rig.recognizer.jumps, QList<int>{11});
    EXPECT_EQ(rig.content.timerWordProgress(), 0.0);
}

TEST(ExternalDisplayViewTest, MirroredViewIsTheFlippedPlainViewAndTakesClicksWhereShown)
{
    struct Case
    {
        MirrorAxis axis;
        bool horizontal, vertical;
    };
    for (const Case &t : {Case{MirrorAxis::horizontal, true, false}, Case{MirrorAxis::vertical, false, true},
                          Case{MirrorAxis::both, true, true}}) {
        SCOPED_TRACE(rawValue(t.axis).toStdString());
        Rig rig;
        rig.settings.setListeningMode(ListeningMode::wordTracking);
        rig.settings.setShowElapsedTime(true);
        rig.setPage(QStringLiteral("Зеркальный текст для стекла суфлёра"));
        rig.recognizer.setIsListening(true);
        rig.recognizer.setRecognizedCharCount(8);
        // Both views share one session and one content, so any difference between their pictures
        // comes from the mirroring alone.
        auto plain = rig.view();
        auto mirrored = rig.view(t.axis);
        plain->show();
        mirrored->show();
        // The reading views move to the read word with an animation: both
        // are compared once both have come to rest (slow builds take longer).
        QImage plainImage, mirroredImage;
        const auto grab = [&] {
            // Each round compares with the grabs of the round before. The first round compares
            // with null images and fails, so both views must stay unchanged over at least one 200
            // ms wait.
            const QImage plainBefore = plainImage, mirroredBefore = mirroredImage;
            QTest::qWait(200);
            plainImage = plain->grab().toImage().convertToFormat(QImage::Format_RGB32);
            mirroredImage = mirrored->grab().toImage().convertToFormat(QImage::Format_RGB32);
            return plainImage == plainBefore && mirroredImage == mirroredBefore;
        };
        ASSERT_TRUE(QTest::qWaitFor(grab, pelquin::test::deadlineMs));
        const QImage expected = plainImage.mirrored(t.horizontal, t.vertical);
        ASSERT_EQ(mirroredImage.size(), expected.size());
        // Glyphs drawn through a flip may be rasterised a shade apart.
        const int total = expected.width() * expected.height();
        EXPECT_LT(differingPixels(mirroredImage, expected), total / 200);
        // The same limit is used the other way round: at one pixel per point, 800 × 600 / 200 is
        // 2400 pixels. A nearly blank page would pass the check above whether flipped or not; this
        // one shows there is enough content to tell.
        EXPECT_GT(differingPixels(mirroredImage, plainImage), total / 200) << "the view is really flipped";
        if (qEnvironmentVariableIsSet("PELQUIN_SAVE_GRABS")) {
            mirroredImage.save(pelquin::test::screenshotPath(QStringLiteral("mirror-%1.png").arg(rawValue(t.axis))));
            plainImage.save(pelquin::test::screenshotPath(QStringLiteral("plain.png")));
        }

        // A click where the mirrored microphone button is shown hits it.
        auto *mic = plain->findChild<QAbstractButton *>(QStringLiteral("externalMicButton"));
        ASSERT_TRUE(mic);
        const QPoint centre = mic->mapTo(plain.get(), mic->rect().center());
        // Pixels run from 0 to width - 1, so the mirror image of x is width - 1 - x: in an 800
        // wide view, 100 is shown at 699. An axis that is not flipped keeps its coordinate.
        const QPoint shown(t.horizontal ? plain->width() - 1 - centre.x() : centre.x(),
                           t.vertical ? plain->height() - 1 - centre.y() : centre.y());
        auto *viewport = mirrored->findChild<QGraphicsView *>(QStringLiteral("externalMirror"))->viewport();
        // A graphics view takes its mouse events on the viewport, so the click is sent there, with
        // the point mapped from the mirrored view's coordinates.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFrom(mirrored.get(), shown));
        EXPECT_EQ(rig.recognizer.stops, 1);
        // Where the unflipped button would be, nothing happens.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFrom(mirrored.get(), centre));
        EXPECT_EQ(rig.recognizer.resumes, 0);
    }
}

TEST(ExternalDisplayViewTest, ReadingStepsDrawTheProgressBarsOnlyWhenAnotherBarFills)
{
    for (const std::optional<MirrorAxis> axis :
         {std::optional<MirrorAxis>(), std::optional(MirrorAxis::horizontal), std::optional(MirrorAxis::vertical)}) {
        SCOPED_TRACE(axis ? rawValue(*axis).toStdString() : "plain");
        Rig rig;
        rig.settings.setListeningMode(ListeningMode::wordTracking);
        rig.setPage(words(300));
        // Turns a word index into the recognised count at which that word begins, which is how the
        // steps below move the reading on word by word.
        const QList<int> offsets = wordCharOffsets(rig.session.page().words);
        const int total = rig.session.page().totalCharCount;
        rig.recognizer.setIsListening(true);
        // Thirty levels that never change, so the only thing that can alter the bars after they
        // have grown is how many of them are filled.
        rig.recognizer.setAudioLevels(QList<qreal>(30, 0.4));
        rig.recognizer.setRecognizedCharCount(offsets[100]);
        auto view = rig.view(axis);
        view->show();
        auto *bars = progressBars(*view);
        ASSERT_TRUE(bars);
        ASSERT_EQ(bars->levels().size(), 30);
        // Declared after the view, the counters are destroyed before it. Qt drops a destroyed
        // event filter by itself, so the widgets never call into a dead one.
        PaintCounter barPaints, pagePaints;
        bars->installEventFilter(&barPaints);
        view->readingView()->installEventFilter(&pagePaints);
        // The first paints must be over before any baseline is taken, or they would be counted as
        // paints caused by a reading step.
        ASSERT_TRUE(QTest::qWaitFor([&] { return barPaints.paints > 0 && pagePaints.paints > 0; }, 60000));
        // The bars grow to their levels, the page comes to rest at its reading line.
        const auto atRest = [](AudioWaveformProgressView *b) {
            return b->findChild<QVariantAnimation *>()->state() == QAbstractAnimation::Stopped;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return atRest(bars) && !view->readingView()->isAnimating(); }, 60000));

        // How many bars a word's progress fills, as the bars are drawn.
        const auto filled = [&](int word) { return LevelBars::progressFilledCount(30, double(offsets[word]) / total); };
        // Steps within one bar, then a step onto the next bar; the first
        // step is drawn before the counting starts.
        int word = 101;
        // Moves to a word whose successor fills the same number of bars, so the loop below makes
        // at least one step within a bar. Starting at 101 also makes the first count differ from
        // the one already set.
        while (filled(word + 1) != filled(word))
            ++word;
        // Taken before the count changes, so that the wait below cannot miss a page paint that
        // comes quickly.
        const int settled = pagePaints.paints;
        rig.recognizer.setRecognizedCharCount(offsets[word]);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return pagePaints.paints > settled && !view->readingView()->isAnimating(); }, 60000));
        const QImage before = bars->grab().toImage();
        // Grabbing a widget sends it a paint event, which the filter counts too. The baseline is
        // therefore read after the grab, not before it.
        const int barsBefore = barPaints.paints;
        // Ends with word as the last one on its bar, so the step to word + 1 after the loop is the
        // one that fills another bar.
        for (; filled(word + 1) == filled(word); ++word) {
            const int pageBefore = pagePaints.paints;
            rig.recognizer.setRecognizedCharCount(offsets[word + 1]);
            // The window draws the page's step; the bars are not drawn with it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return pagePaints.paints > pageBefore; }, 60000));
            EXPECT_EQ(barPaints.paints, barsBefore) << "word " << word + 1;
        }
        EXPECT_EQ(bars->grab().toImage(), before) << "the same bars are filled";
        rig.recognizer.setRecognizedCharCount(offsets[word + 1]);
        ASSERT_TRUE(QTest::qWaitFor([&] { return barPaints.paints > barsBefore; }, 60000));
        const QImage after = bars->grab().toImage();
        EXPECT_NE(after, before) << "one more bar is filled";
        // What the bars show is what a new view at this point shows.
        auto fresh = rig.view(axis);
        fresh->show();
        auto *freshBars = progressBars(*fresh);
        ASSERT_TRUE(freshBars);
        // The new bars grow to their levels as well and are compared only once they have stopped.
        ASSERT_TRUE(QTest::qWaitFor([&] { return freshBars->isVisible() && atRest(freshBars); }, 60000));
        EXPECT_EQ(freshBars->grab().toImage(), after);
    }
}
