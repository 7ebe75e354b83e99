/*
 * Runs prompter sessions against a ServiceHarness, whose service, settings, store, activity log
 * and recogniser each test inspects directly. A session is started from handed-in text, the user's
 * current page, a URL or the director. Tests that measure time move the harness clock by hand,
 * then end the run and compare the activity record, the overlay's content, the pages and the
 * stored draft. Hiding windows and the end of a director's reading happen after the call has
 * returned, so those are awaited with qWaitFor instead of being checked at once.
 */
#include "common/ServiceHarness.h"

#include "common/TestSupport.h"

#include "account/PelquinDraft.h"
#include "overlay/ExternalDisplayView.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"
#include "remote/ExternalDisplayController.h"
#include "service/DraftKeeper.h"

#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <limits>

// pocketsphinx keeps a little memory for good (its language-model sets);
// same entries as tests/lsan.supp, here so that they hold however the test is run.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions()
{
    // The sanitizer runtime finds this function by its C name: `used` keeps it although nothing
    // here calls it, and `weak` lets a strong definition elsewhere win at link time. Each line of
    // the string is one rule, and its pattern is matched against the module, function and source
    // file names in the leak's stack.
    return "leak:libsphinxbase.so\nleak:libpocketsphinx.so\n";
}

namespace {

// The text has spaces, a tab and line breaks but no word, so a test for an empty string alone
// would let it through. A refusal has to come before anything is set up: no activity run, no
// playback, no overlay.
TEST(PrompterSession, BlankTextStartsNothing)
{
    ServiceHarness h;
    EXPECT_FALSE(h.service->session().readText(QStringLiteral("  \n\t \n")));
    EXPECT_FALSE(h.activity->hasOpenRun());
    EXPECT_FALSE(h.service->isPlaybackActive());
    EXPECT_FALSE(h.service->overlayController()->isShowing());
}

// A widget put into a scene has no parent and still counts as a top-level window in Qt, so hiding
// every top-level widget would also blank what the scene draws.
TEST(PrompterSession, HidingTheMainWindowLeavesWidgetsDrawnInsideAScene)
{
    ServiceHarness h;
    QWidget mainWindow;
    mainWindow.show();
    // How the mirrored external display draws its content.
    QGraphicsScene scene;
    // Created without a parent, as addWidget requires. The scene then owns it through its proxy
    // item, so it is not deleted here.
    QWidget *drawn = new QWidget;
    scene.addWidget(drawn);
    ASSERT_TRUE(drawn->isVisible());

    ASSERT_TRUE(h.service->session().readText(QStringLiteral("Some text")));
    // The drawn widget is checked only once the main window has gone. Checked straight after
    // readText, it would still be visible whatever the hiding does later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mainWindow.isVisible(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(drawn->isVisible());
}

// The text is trimmed when the session starts, and the refused second call must leave both the
// session's text and the overlay's source text as they were. Closing then runs the dismiss closure
// once and leaves one activity record, which belongs to the first text.
TEST(PrompterSession, SecondSessionIsRefusedAndEndOfSessionRunsOnce)
{
    ServiceHarness h;
    QWidget mainWindow;
    mainWindow.show();
    int dismissed = 0;
    h.service->onOverlayDismissed = [&] { ++dismissed; };

    ASSERT_TRUE(h.service->session().readText(QStringLiteral("  First text  ")));
    EXPECT_EQ(h.service->session().playbackText(), QStringLiteral("First text"));
    EXPECT_TRUE(h.service->launchedExternally());
    EXPECT_TRUE(h.activity->hasOpenRun());
    EXPECT_FALSE(h.service->session().readText(QStringLiteral("Second text")));
    EXPECT_EQ(h.service->session().playbackText(), QStringLiteral("First text"));
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("First text"));
    // The main window goes once the current event is handled; the prompter stays.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mainWindow.isVisible(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(h.service->overlayController()->isShowing());

    h.clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(closeSessionForTest(*h.service));
    EXPECT_EQ(dismissed, 1);
    // The closure is dropped once it has run, so the end of a later session cannot call it again
    // with references to locals that are gone.
    EXPECT_FALSE(h.service->onOverlayDismissed);
    ASSERT_EQ(h.activity->sessions().size(), 1);
    EXPECT_EQ(h.activity->sessions().front().title, QStringLiteral("First text"));
    EXPECT_EQ(h.activity->sessions().front().mode, QStringLiteral("automatic"));
}

// The closure assigns a new one to the very member it was called from. For the new one to survive,
// the service has to empty the member before the call and not after it. The count of 1 at the end
// comes from the call made by hand, which shows that closing did not run the new closure as well.
TEST(PrompterSession, DismissClosureMaySetTheNextOne)
{
    ServiceHarness h;
    int second = 0;
    h.service->onOverlayDismissed = [&] { h.service->onOverlayDismissed = [&] { ++second; }; };
    ASSERT_TRUE(h.service->session().readText(QStringLiteral("Text")));
    ASSERT_TRUE(closeSessionForTest(*h.service));
    ASSERT_TRUE(h.service->onOverlayDismissed);
    h.service->onOverlayDismissed();
    EXPECT_EQ(second, 1);
}

// A title is the file's name without its extension if there is a file, else the first line with
// text in it, cut to 80 characters, else a fixed word when no line has any text.
TEST(PrompterSessionActivity, Titles)
{
    const QString hundred(100, QLatin1Char('x'));
    // CR LF is one character: 80 characters are 16 whole lines.
    QString crlf, crlf80;
    for (int i = 0; i < 30; ++i)
        crlf += QStringLiteral("line\r\n");
    for (int i = 0; i < 16; ++i)
        crlf80 += QStringLiteral("line\r\n");
    struct Case
    {
        // The two inputs of activityTitle and the title expected; an empty URL stands for text
        // that came from no file.
        QString text;
        QUrl file;
        QString title;
    };
    const Case cases[] = {
        {QStringLiteral("\n\nFirst line\nSecond"), {}, QStringLiteral("First line")},
        {hundred + QStringLiteral("\nrest"), {}, hundred.left(80)},
        {QStringLiteral("Anything"), QUrl::fromLocalFile(QStringLiteral("/tmp/Talk.quorbell")), QStringLiteral("Talk")},
        {crlf, {}, crlf80},
        {QStringLiteral("\n\n"), {}, QStringLiteral("Выступление")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PrompterSession::activityTitle(c.text, c.file), c.title) << c.text.toStdString();
}

// Word tracking and pausing on silence are both recorded as voice; only the classic mode is
// automatic.
TEST(PrompterSessionActivity, ModeFollowsListeningMode)
{
    const std::pair<ListeningMode, const char *> cases[] = {
        {ListeningMode::classic, "automatic"},
        {ListeningMode::silencePaused, "voice"},
        {ListeningMode::wordTracking, "voice"},
    };
    for (const auto &[mode, expected] : cases) {
        // A new harness for each mode, so that the log holds exactly the one run made here.
        ServiceHarness h(mode);
        ASSERT_TRUE(h.service->session().startPlayback(QStringLiteral("Some words here")));
        h.clock.advance(std::chrono::seconds(2));
        h.service->endPlayback();
        ASSERT_EQ(h.activity->sessions().size(), 1);
        EXPECT_EQ(h.activity->sessions().front().mode, QString::fromLatin1(expected));
        EXPECT_FALSE(h.service->isPlaybackActive());
    }
}

TEST(PrompterSessionActivity, TimedProgressIsTruncatedAndCapped)
{
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << QStringLiteral("word");
    const std::pair<double, qint64> cases[] = {
        {7.9, 7}, {25.0, 20}, {-1.0, 0}, {std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto &[progress, words] : cases) {
        ServiceHarness h(ListeningMode::silencePaused);
        ASSERT_TRUE(h.service->session().startPlayback(twenty.join(QLatin1Char(' '))));
        // Set after the start and before endPlayback, as the run's words are taken from the
        // position the content has while the run is open.
        h.service->overlayController()->overlayContent()->setTimerWordProgress(progress);
        h.clock.advance(std::chrono::seconds(2));
        h.service->endPlayback();
        ASSERT_EQ(h.activity->sessions().size(), 1);
        EXPECT_EQ(h.activity->sessions().front().wordCount, words) << progress;
    }
}

// The full-screen prompter keeps its own timed position: the run's words
// are those it showed passing, in the strip's and the window's modes the
// content's.
TEST(PrompterSessionActivity, TimedRunCountsTheWordsThePrompterShowedInEveryMode)
{
    QStringList forty;
    for (int i = 0; i < 40; ++i)
        forty << QStringLiteral("word");
    for (const OverlayMode mode : {OverlayMode::fullscreen, OverlayMode::pinned, OverlayMode::floating}) {
        SCOPED_TRACE(rawValue(mode).toStdString());
        ServiceHarness h(ListeningMode::classic);
        h.settings->setOverlayMode(mode);
        h.settings->setScrollSpeed(20);
        ASSERT_TRUE(h.service->session().readText(forty.join(QLatin1Char(' '))));
        NotchOverlayController *controller = h.service->overlayController();
        // What the speaker sees: the full-screen view's own position, else the content's.
        auto shownProgress = [&] {
            // The -1.0 for a view that is not found can never reach 3, so the wait below goes on
            // until the view exists and has scrolled, or fails at the deadline.
            if (mode != OverlayMode::fullscreen)
                return controller->overlayContent()->timerWordProgress();
            const auto *view = controller->panel()->findChild<ExternalDisplayView *>();
            return view ? view->timerWordProgress() : -1.0;
        };
        // The prompter's views scroll on the program's clock.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownProgress() >= 3; }, pelquin::test::deadlineMs));
        h.clock.advance(std::chrono::seconds(2));
        // Read directly before the run ends, with no wait in between, so that the view does not
        // scroll on past the value compared. The wait has brought it to at least 3, so a run that
        // recorded no words would fail; a position of 3.6 must give 3.
        const double shown = shownProgress();
        h.service->endPlayback();
        ASSERT_EQ(h.activity->sessions().size(), 1);
        // The position only grows: the last sample, taken at the end, is the largest.
        EXPECT_EQ(h.activity->sessions().front().wordCount, std::min<qint64>(qint64(shown), 40));
        ASSERT_TRUE(closeSessionForTest(*h.service));
    }
}

// The count is an offset into the text as stored, blanks included. "One", two blanks, "two" and
// two line breaks take 10 characters, so 10 gives two words, and 11 takes in the first letter of
// "three" and gives three: a word that has been begun counts. Over text with its blanks collapsed,
// 10 would already reach into "three". Offsets outside the text are held to its ends, so -5 gives
// 0 and 1000 gives all four.
TEST(PrompterSessionActivity, WordTrackingCountsTheReadPrefixOfTheStoredText)
{
    const std::pair<int, qint64> cases[] = {{-5, 0}, {0, 0}, {10, 2}, {11, 3}, {1000, 4}};
    for (const auto &[count, words] : cases) {
        ServiceHarness h(ListeningMode::wordTracking);
        // Line breaks and double blanks stay in the stored text.
        ASSERT_TRUE(h.service->session().startPlayback(QStringLiteral("One  two\n\nthree four")));
        h.recognizer->setRecognizedCharCount(count);
        h.clock.advance(std::chrono::seconds(2));
        h.service->endPlayback();
        ASSERT_EQ(h.activity->sessions().size(), 1);
        EXPECT_EQ(h.activity->sessions().front().wordCount, words) << count;
    }
}

TEST(PrompterSessionActivity, PausedTimeIsNotCounted)
{
    ServiceHarness h;
    ASSERT_TRUE(h.service->session().readText(QStringLiteral("Text to read")));
    h.clock.advance(std::chrono::seconds(2));
    h.service->overlayController()->overlayContent()->setIsPlaybackPaused(true);
    // The pause and the resume are each seen at the next sample: what is
    // counted is the time spent reading, not the ten paused seconds.
    h.clock.advance(std::chrono::seconds(10));
    h.service->overlayController()->overlayContent()->setIsPlaybackPaused(false);
    h.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(closeSessionForTest(*h.service));
    ASSERT_EQ(h.activity->sessions().size(), 1);
    // The clock has moved 2 + 10 + 1 = 13 seconds, of which 3 were spent reading. The comparison
    // allows only rounding error, so even one sampling interval of the pause counted as reading
    // would fail.
    EXPECT_DOUBLE_EQ(h.activity->sessions().front().durationSeconds, 3.0);
}

// Ending when nothing runs must add no record and must not even create the log's file.
TEST(PrompterSessionActivity, EndPlaybackWithoutSessionChangesNothing)
{
    ServiceHarness h;
    h.service->endPlayback();
    EXPECT_TRUE(h.activity->sessions().isEmpty());
    EXPECT_FALSE(h.service->isPlaybackActive());
    EXPECT_FALSE(QFile::exists(h.activity->file()));
}

// applyOverlayText returns the message to show the reader, or nullopt when the edit was taken. As
// the session was started from the current page, an accepted edit goes, trimmed, into that page of
// the script and leaves the other page alone.
TEST(PrompterSessionInlineEdit, BlankEditIsRefusedAndValidEditIsUnsaved)
{
    ServiceHarness h;
    h.service->setPages({QStringLiteral("Page one"), QStringLiteral("Page two")});
    ASSERT_TRUE(h.service->readCurrentPage());
    EXPECT_EQ(h.service->session().applyOverlayText(QStringLiteral("  \n ")), QStringLiteral("Введите текст перед сохранением."));
    EXPECT_EQ(h.service->pages().front(), QStringLiteral("Page one"));

    EXPECT_EQ(h.service->session().applyOverlayText(QStringLiteral(" Edited page \n")), std::nullopt);
    EXPECT_EQ(h.service->pages(), (QStringList{QStringLiteral("Edited page"), QStringLiteral("Page two")}));
    // The saved copy is still the single empty page of a script never saved. The edit reaches the
    // pages but not this copy, and that difference is what makes the changes unsaved.
    EXPECT_EQ(h.service->scriptPages().savedPages(), QStringList{QString()});
    EXPECT_TRUE(h.service->hasUnsavedChanges());
    // The draft is there without any step of the clock, whereas the draft of a plain setPages is
    // waited for with DraftKeeper::delay further down.
    EXPECT_EQ(PelquinDraft::restore(h.store), h.service->pages());
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("Edited page"));
    EXPECT_EQ(h.service->session().externalDisplayController()->overlayContent()->words(),
              (QStringList{QStringLiteral("Edited"), QStringLiteral("page")}));

    // The editor removed the page meanwhile.
    h.service->setCurrentPageIndex(5);
    EXPECT_EQ(h.service->session().applyOverlayText(QStringLiteral("Other")),
              QStringLiteral("Страница больше недоступна. Закройте показ и откройте текст снова."));
    ASSERT_TRUE(closeSessionForTest(*h.service));
}

// Text from a URL belongs to no page, so an edit of it changes only the session's text and the
// overlay. The clock never moves here, so the delayed draft of setPages is not yet due; an edit
// that stored a draft at once, as an edit of the user's own page does, would show up in the store.
TEST(PrompterSessionInlineEdit, EditOfHandedInTextNeverWritesThePages)
{
    ServiceHarness h;
    h.service->setPages({QStringLiteral("My script")});
    ASSERT_TRUE(h.service->handleURL(QStringLiteral("vexlome://read?text=Outside%20text")));
    ASSERT_TRUE(h.service->isPlaybackActive());
    EXPECT_EQ(h.service->session().applyOverlayText(QStringLiteral("Outside text, fixed")), std::nullopt);
    EXPECT_EQ(h.service->pages(), QStringList{QStringLiteral("My script")});
    EXPECT_EQ(PelquinDraft::restore(h.store), std::nullopt);
    EXPECT_EQ(h.service->session().playbackText(), QStringLiteral("Outside text, fixed"));
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("Outside text, fixed"));
    ASSERT_TRUE(closeSessionForTest(*h.service));
}

// After a jump the recogniser is started again with a delay, and whether that is still wanted is
// decided when the delay ends. The pause and the open editor are therefore set after the jump but
// before the clock moves, and each of them must prevent the restart.
TEST(PrompterSessionJump, ResumeAfterJumpRespectsPauseAndEditor)
{
    enum class Between { nothing, pause, editor };
    for (Between between : {Between::nothing, Between::pause, Between::editor}) {
        ServiceHarness h(ListeningMode::wordTracking);
        h.service->setPages({QStringLiteral("First page words"), QStringLiteral("Second page words")});
        ASSERT_TRUE(h.service->readCurrentPage());
        FakeReadingRecognizer *recognizer = h.recognizer;
        ASSERT_TRUE(recognizer->isStarting());
        // The fake stays in its starting state until told otherwise. It is set to listening here
        // so that the jump finds a recogniser that is running.
        recognizer->setIsListening(true);
        h.service->session().jumpToPage(1);
        EXPECT_EQ(h.service->currentPageIndex(), 1);
        // Jumping to a page marks it as read, just as starting on page 0 marked that one.
        EXPECT_EQ(h.service->readPages(), (QSet<int>{0, 1}));
        // Something stops the recogniser before the delayed resume runs.
        recognizer->stop();
        if (between == Between::pause)
            h.service->overlayController()->overlayContent()->setIsPlaybackPaused(true);
        if (between == Between::editor)
            h.service->overlayController()->overlayContent()->setInspector(PelquinOverlayInspector::text);
        h.clock.advance(std::chrono::milliseconds(PrompterSession::resumeAfterJumpMs));
        const bool resumed = recognizer->isListening() || recognizer->isStarting();
        EXPECT_EQ(resumed, between == Between::nothing) << int(between);
        // Put back only after the outcome has been taken, so that closing the inspector cannot
        // cause a restart that would be counted.
        h.service->overlayController()->overlayContent()->setInspector(PelquinOverlayInspector::none);
        ASSERT_TRUE(closeSessionForTest(*h.service));
    }
}

TEST(PrompterSessionJump, NoResumeWhenTheRecogniserWasStopped)
{
    ServiceHarness h(ListeningMode::silencePaused);
    h.service->setPages({QStringLiteral("First"), QStringLiteral("Second")});
    ASSERT_TRUE(h.service->readCurrentPage());
    FakeReadingRecognizer *recognizer = h.recognizer;
    // Stopped before the jump, unlike in the test above. There a recogniser that was running at
    // the jump is started again although it was stopped afterwards; here it was not running at the
    // jump, so the delay must end without a restart.
    recognizer->stop();
    h.service->session().jumpToPage(1);
    recognizer->stop(); // the page load restarts it; the reader stops it again
    h.clock.advance(std::chrono::milliseconds(PrompterSession::resumeAfterJumpMs));
    EXPECT_FALSE(recognizer->isListening() || recognizer->isStarting());
    // The new page reaches the external display even though listening does not resume.
    EXPECT_EQ(h.service->session().externalDisplayController()->overlayContent()->words(), QStringList{QStringLiteral("Second")});
    ASSERT_TRUE(closeSessionForTest(*h.service));
}

// Keeping the screen awake must begin and end within the call that changes it, in the middle of a
// session, and not wait for the next session or for the end of this one.
TEST(PrompterSession, KeepAwakeFollowsTheSettingAtOnce)
{
    struct Counting : KeepAwakeProvider
    {
        explicit Counting(std::shared_ptr<std::pair<int, int>> c) : counts(std::move(c)) {}
        struct Activity : KeepAwakeActivity
        {
            explicit Activity(std::shared_ptr<std::pair<int, int>> c) : counts(std::move(c)) {}
            // The lock is held for as long as this object lives, so its destruction is counted as
            // the release.
            ~Activity() override { ++counts->second; }
            std::shared_ptr<std::pair<int, int>> counts;
        };
        std::unique_ptr<KeepAwakeActivity> begin(const QString &) override
        {
            ++counts->first;
            return std::make_unique<Activity>(counts);
        }
        // First counts the activities begun, second those released. The pair is shared because the
        // provider is moved into the service, and the test still has to read the counts.
        std::shared_ptr<std::pair<int, int>> counts;
    };
    auto counts = std::make_shared<std::pair<int, int>>(0, 0);
    // The service and the settings are given plain pointers to these objects, so they are declared
    // first and the service lives in an inner scope that ends before them.
    MemoryPreferencesStore store;
    NotchSettings settings(&store);
    QTemporaryDir dir;
    PelquinActivity activity(dir.filePath(QStringLiteral("a.json")));
    QuorbellService::Dependencies deps;
    deps.settings = &settings;
    deps.keepAwake = std::make_unique<Counting>(counts);
    deps.dialogs = std::make_shared<ScriptedDialogs>();
    deps.activity = &activity;
    deps.preferences = &store;
    {
        QuorbellService service(std::move(deps));
        ASSERT_TRUE(service.session().readText(QStringLiteral("Text")));
        EXPECT_EQ(counts->first, 0); // keepScreenAwake is off by default
        service.updateKeepAwakeActivity(true);
        // One activity begun and none released: it is held now. The next call must release it
        // without beginning another.
        EXPECT_EQ(*counts, std::make_pair(1, 0));
        service.updateKeepAwakeActivity(false);
        EXPECT_EQ(*counts, std::make_pair(1, 1));
        EXPECT_TRUE(closeSessionForTest(service));
    }
}

// The director's reading switches the live settings to word tracking but leaves the stored value
// alone. A second NotchSettings over the same store therefore still reads classic, as the program
// would at its next start.
TEST(PrompterSessionDirector, WordTrackingIsForThisSessionOnly)
{
    ServiceHarness h(ListeningMode::classic);
    h.service->session().setTextFromDirector(QStringLiteral("  Director text  "));
    ASSERT_TRUE(h.service->directorIsReading());
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("Director text"));
    EXPECT_EQ(h.settings->listeningMode(), ListeningMode::wordTracking);
    // Stored value untouched: a quit now keeps the user's choice.
    EXPECT_EQ(h.store.string(QStringLiteral("listeningMode")), QStringLiteral("classic"));
    EXPECT_EQ(NotchSettings(&h.store).listeningMode(), ListeningMode::classic);
    EXPECT_FALSE(h.service->launchedExternally());

    h.clock.advance(std::chrono::seconds(2));
    h.service->session().stopDirectorReading();
    // The director's flag drops within the call, while playback ends a little later and has to be
    // waited for. The user's listening mode is checked only after that.
    EXPECT_FALSE(h.service->directorIsReading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.service->isPlaybackActive(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(h.settings->listeningMode(), ListeningMode::classic);
    ASSERT_EQ(h.activity->sessions().size(), 1);
    // The record carries the mode of the user's own setting, classic, although the reading itself
    // ran with word tracking, which is otherwise recorded as voice.
    EXPECT_EQ(h.activity->sessions().front().mode, QStringLiteral("automatic"));
}

// An update may take the reader back but not ahead: the new position is the smaller of the
// requested and the current one, and at least 0. From 120, a request for 500 stays at 120, 50 goes
// back to 50, and -3 gives 0. The text is about 300 characters long, so the 120 comes from the
// reader's position and not from the text's length.
TEST(PrompterSessionDirector, UpdatesNeverMoveTheReaderForward)
{
    ServiceHarness h(ListeningMode::classic);
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("word ");
    h.service->session().setTextFromDirector(text);
    ASSERT_TRUE(h.service->directorIsReading());
    FakeReadingRecognizer *recognizer = h.recognizer;
    const std::pair<int, int> cases[] = {{500, 120}, {50, 50}, {-3, 0}};
    for (const auto &[requested, kept] : cases) {
        // Set again for each case, as the update before it may have moved the position back.
        recognizer->setRecognizedCharCount(120);
        h.service->session().updateTextFromDirector(text, requested);
        EXPECT_EQ(recognizer->recognizedCharCount(), kept) << requested;
    }
    // A new script while reading starts from its beginning.
    recognizer->setRecognizedCharCount(120);
    // Unlike an update, a new script is not tied to the old position: the count returns to 0 and
    // the words are replaced within the same session.
    h.service->session().setTextFromDirector(QStringLiteral("Brand new script"));
    EXPECT_EQ(recognizer->recognizedCharCount(), 0);
    EXPECT_EQ(h.service->overlayController()->overlayContent()->words(),
              (QStringList{QStringLiteral("Brand"), QStringLiteral("new"), QStringLiteral("script")}));
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("Brand new script"));
    h.service->session().stopDirectorReading();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.service->isPlaybackActive(); }, pelquin::test::deadlineMs));
}

// The director's script is read as the session's only page (1/1 on every
// prompter), while the user's own pages, read marks and draft stay as they
// were: the editor has them back when the session ends.
TEST(PrompterSessionDirector, TheUsersPagesAndDraftSurviveTheDirectorsScript)
{
    ServiceHarness h(ListeningMode::classic);
    const QStringList own{QStringLiteral("My first page, not saved anywhere"), QStringLiteral("My second page")};
    h.service->setPages(own);
    // Lets the user's draft be written before the director begins, so that the later comparisons
    // are made with a draft that really exists.
    h.clock.advance(DraftKeeper::delay);
    ASSERT_EQ(PelquinDraft::restore(h.store), own);
    // The user read their second page first: the prompters showed 2/2.
    h.service->setCurrentPageIndex(1);
    ASSERT_TRUE(h.service->readCurrentPage());
    ASSERT_EQ(h.service->overlayController()->overlayContent()->pageCount(), 2);
    ASSERT_TRUE(closeSessionForTest(*h.service));
    const QSet<int> readMarks = h.service->readPages();

    PrompterSession &session = h.service->session();
    session.setTextFromDirector(QStringLiteral("Director's script"));
    ASSERT_TRUE(h.service->directorIsReading());
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("Director's script"));
    // The strip and the external display each hold their own content, so both must show the
    // one-page session.
    for (OverlayContent *content :
         {h.service->overlayController()->overlayContent(), session.externalDisplayController()->overlayContent()}) {
        EXPECT_EQ(content->pageCount(), 1);
        EXPECT_EQ(content->currentPageIndex(), 0);
        EXPECT_EQ(content->pagePreviews(), QStringList{QStringLiteral("Director's script")});
        EXPECT_FALSE(content->hasNextPage());
    }
    // The director edits, the reader edits in the prompter: the session's page changes, the user's do not.
    session.updateTextFromDirector(QStringLiteral("Director's script, edited"), 0);
    EXPECT_EQ(h.service->overlayController()->overlayContent()->pagePreviews(),
              QStringList{QStringLiteral("Director's script, edited")});
    EXPECT_EQ(session.applyOverlayText(QStringLiteral("Edited by the reader")), std::nullopt);
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("Edited by the reader"));
    EXPECT_EQ(h.service->overlayController()->overlayContent()->pageCount(), 1);
    h.service->session().jumpToPage(1); // no second page in this session
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("Edited by the reader"));

    EXPECT_EQ(h.service->pages(), own);
    EXPECT_EQ(h.service->currentPageIndex(), 1);
    EXPECT_EQ(h.service->readPages(), readMarks);
    // Waits out the draft delay once more: a draft wrongly scheduled by the director's text or by
    // the reader's edit would have been written by now.
    h.clock.advance(DraftKeeper::delay);
    EXPECT_EQ(PelquinDraft::restore(h.store), own);

    session.stopDirectorReading();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.service->isPlaybackActive(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(h.service->pages(), own);
    EXPECT_EQ(PelquinDraft::restore(h.store), own);
    // The next session of the user's own is theirs again, with its pages.
    h.service->setCurrentPageIndex(0);
    ASSERT_TRUE(h.service->readCurrentPage());
    EXPECT_EQ(h.service->overlayController()->overlayContent()->pageCount(), 2);
    EXPECT_EQ(h.service->overlayController()->sourceText(), own.first());
    ASSERT_TRUE(closeSessionForTest(*h.service));
}

// The director's text does not interrupt a session of the user's; it is dropped and the overlay
// keeps its text. With no session open, the same call starts a reading.
TEST(PrompterSessionDirector, DroppedWhileTheUsersSessionRunsAndEndedWhenSwitchedOff)
{
    ServiceHarness h;
    ASSERT_TRUE(h.service->session().readText(QStringLiteral("User text")));
    h.service->session().setTextFromDirector(QStringLiteral("Director text"));
    EXPECT_FALSE(h.service->directorIsReading());
    EXPECT_EQ(h.service->overlayController()->sourceText(), QStringLiteral("User text"));
    ASSERT_TRUE(closeSessionForTest(*h.service));

    h.settings->setDirectorModeEnabled(true);
    h.service->updateDirectorServer();
    h.service->session().setTextFromDirector(QStringLiteral("Director text"));
    ASSERT_TRUE(h.service->directorIsReading());
    h.settings->setDirectorModeEnabled(false);
    // Changing the setting is followed by this call, which applies it. The reading is over when it
    // returns, but the overlay takes longer to go, and the user's listening mode must be back by
    // then.
    h.service->updateDirectorServer();
    EXPECT_FALSE(h.service->directorIsReading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.service->overlayController()->isShowing(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(h.settings->listeningMode(), ListeningMode::classic);
}

} // namespace
