// The workspace shell offscreen, on a real prompter service, a real account
// service against the backend stand-in on loopback, and hand-stepped clocks:
// the first-run rule, the menus' notifications, leaving the editor, the
// draft, the refreshes of the account, the appearance and the pages.

#include "ShellDoubles.h"

#include "common/AccountTestRig.h"
#include "common/DictationTestDoubles.h"
#include "common/ServiceHarness.h"
#include "common/TestSupport.h"

#include "account/PelquinDraft.h"
#include "editor/ContentView.h"
#include "editor/EditorDictation.h"
#include "preferences/PelquinPreferencesNavigation.h"
#include "preferences/PelquinPrompterPreferences.h"
#include "shell/PelquinAppearance.h"
#include "shell/PelquinFormParts.h"
#include "shell/PelquinPreferences.h"
#include "shell/PelquinShell.h"
#include "shell/PelquinSidebar.h"
#include "shell/PelquinWorkspace.h"
#include "shell/ShellLook.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSegmentedControl.h"
#include "voice/DictationManager.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QSlider>
#include <QHash>
#include <QFrame>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVariantAnimation>

#include <cmath>
#include <functional>

using namespace std::chrono_literals;

namespace {

// Fixture that joins one shell to the harness's prompter service and the rig's account service.
// Two hand-stepped clocks are in play: h.clock moves the statistics and the editor, clock moves
// the shell's own refreshes, so a test advances the one it means. The preferences live in the rig
// and outlast a shell, which lets a second make() stand for a restart.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.settings->setSpeechLocale(QStringLiteral("en-US"));
        h.service->setPages({QStringLiteral("Добрый вечер. Сегодня я расскажу о нашем проекте.")});
        // Connected after the pages are set, so whatever that setup posts at once stays out of the
        // list. probe is the context object of the connection, which therefore ends when probe is
        // destroyed, before h and its service.
        QObject::connect(h.service.get(), &QuorbellService::notified, &probe,
                         [this](AppNotification notification) { posted << notification; });
    }

    void TearDown() override
    {
        // A test that stopped at a failed ASSERT can leave a session open. It is closed while the
        // shell and its editor still exist, and the shell goes after it.
        if (h.service->overlayController()->isShowing())
            (void)closeSessionForTest(*h.service);
        shell.reset();
    }

    // Builds a shell over the same services and preferences and drops the one before it, so
    // pointers to the old shell's widgets are dangling after the call. With show false the window
    // is built but stays hidden, for tests that watch what showing it starts.
    PelquinShell &make(bool show = true)
    {
        // The old shell is destroyed before the new one is constructed. Left to the assignment at
        // the end, both would exist for a while and react to the same services.
        shell.reset();
        PelquinShell::Dependencies deps;
        deps.account = rig.account.get();
        // A test may put its own statistics in place of the harness's, but has to set the member
        // before make(). They are handed over as a plain pointer and must outlive the shell.
        deps.activity = statistics ? statistics : h.activity.get();
        deps.service = h.service.get();
        deps.settings = h.settings.get();
        deps.preferences = &rig.preferences;
        deps.clock = &clock;
        deps.applicationState = &applicationState;
        deps.colorScheme = &colorScheme;
        // The factory runs when the shell calls it, so it captures the fixture and reads the
        // members at that moment. Microphone and recogniser come from the dictation doubles, the
        // detector suggests no language whatever the text, and the address is fixed, so nothing
        // here depends on the machine.
        deps.makeEditor = [this] {
            ContentView::Dependencies editor;
            editor.service = h.service.get();
            editor.settings = h.settings.get();
            editor.dictation.audioInputFactory = microphone.factory();
            editor.dictation.recognizerProvider = provider;
            editor.languageDetector = [](const QString &, const QString &) {
                return std::optional<SpeechLanguageSuggestion>();
            };
            editor.localIPAddress = [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); };
            // The editor runs on the harness's clock, not the shell's: a test that waits for
            // something from the editor advances h.clock.
            editor.clock = &h.clock;
            return new ContentView(std::move(editor));
        };
        deps.makePrompterPreferences = [this](PelquinPreferencesNavigation &navigation, std::function<void()> onBack) {
            PelquinPrompterPreferences::Dependencies preferences;
            preferences.settings = h.settings.get();
            preferences.service = h.service.get();
            // No microphones and a single language keep the page's choices the same on every
            // machine.
            preferences.microphones = [] { return QList<AudioInputDevice>(); };
            preferences.languages = {{QStringLiteral("ru-RU"), QStringLiteral("русский (Россия)")}};
            return new PelquinPrompterPreferences(navigation, std::move(onBack), std::move(preferences));
        };
        shell = std::make_unique<PelquinShell>(std::move(deps));
        // Tests start at the smallest window. The scroll bar test relies on this, as its page must
        // be too tall to fit; the legibility test sets a larger size for itself.
        shell->resize(PelquinShell::minimumWidth, PelquinShell::minimumHeight);
        if (show) {
            shell->show();
            QCoreApplication::processEvents();
        }
        return *shell;
    }

    // Asks for both halves: a visible sign-in screen and no workspace object, so a workspace
    // merely hidden behind the screen fails. The result is also false for a shell that was made
    // but not shown, because a child of a hidden window is not visible. Needs a shell, so make()
    // comes first.
    bool showsFirstRun() const
    {
        auto *screen = shell->findChild<QWidget *>(QStringLiteral("firstRun"));
        return screen && screen->isVisible() && !shell->workspace();
    }
    ContentView *editor() const { return shell->workspace() ? shell->workspace()->editor() : nullptr; }
    // Null without a workspace, and also while the editor is in front, since nothing lies over it
    // then. Fetch it again after a change of destination: different pages can be different
    // widgets.
    QWidget *pageLayer() const { return shell->workspace() ? shell->workspace()->pageLayer() : nullptr; }
    // Reads the stored flag rather than the shell's state, so it tells what the next start without
    // a user would show.
    bool entered() const { return rig.preferences.boolean(QString::fromLatin1(PelquinShell::enteredWorkspaceKey)); }

    // The visible button with this text inside root.
    static QAbstractButton *button(QWidget *root, const QString &text)
    {
        // Compares the whole caption and passes over hidden buttons, which may carry the same
        // text. The first match wins; without one the result is null, which click() reports.
        for (QAbstractButton *candidate : root->findChildren<QAbstractButton *>())
            if (candidate->text() == text && candidate->isVisible())
                return candidate;
        return nullptr;
    }
    static void click(QAbstractButton *target)
    {
        // In this helper a failed ASSERT returns from click() alone. The failure is recorded, but
        // the calling test goes on with its next line.
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Restores that reached the backend so far, once none is running.
    int restores()
    {
        // A running restore is waited out first, so the number does not depend on how quickly the
        // loopback answers. A restore is known by its request to /api/me, counted since the last
        // clearRequests(). EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.account->isRestoring(); }, pelquin::test::deadlineMs));
        return int(rig.backend.requestsFor("/api/me").size());
    }

    // One finished practice run on the statistics' clock.
    void practise(const QString &title, std::chrono::seconds length, qint64 words)
    {
        // The run has to be active on both sides of the step: the first sample opens it, the
        // second, after the clock has moved, brings the words. The length is hand-stepped time, so
        // a run of 3000 s costs no waiting.
        h.activity->begin(title, QStringLiteral("automatic"));
        h.activity->sample(true, 0, 0);
        h.clock.advance(length);
        h.activity->sample(true, 0, words);
        h.activity->finish();
    }

    // The order of the members matters. They are destroyed from the last to the first, so the
    // shell goes before the services, clocks and doubles it holds pointers to.
    ServiceHarness h;
    AccountTestRig rig;
    ManualClock clock;
    TestApplicationState applicationState;
    TestColorScheme colorScheme;
    dictationtest::ToneMicrophone microphone;
    std::shared_ptr<dictationtest::FakeProvider> provider = std::make_shared<dictationtest::FakeProvider>();
    QObject probe;
    QList<AppNotification> posted;
    PelquinActivity *statistics = nullptr; // the shell's statistics when not the harness's
    std::unique_ptr<PelquinShell> shell;
};

// Four starts over one set of preferences. The workspace opens when either the stored flag or a
// user is there. Skipping sets the flag, signing in does not, so without the flag a sign-out leads
// back to the sign-in screen.
TEST_F(ShellTest, FirstRunScreenUntilSkippedOrSignedInAndBackAfterSignOut)
{
    // A first launch shows the sign-in screen over the whole window.
    make();
    EXPECT_TRUE(showsFirstRun());
    EXPECT_FALSE(entered());

    // Trying without an account enters the workspace on the home page, for good.
    click(button(shell.get(), QStringLiteral("Попробовать без аккаунта")));
    ASSERT_NE(shell->workspace(), nullptr);
    EXPECT_FALSE(showsFirstRun());
    EXPECT_EQ(shell->destination(), PelquinDestination::home);
    EXPECT_TRUE(entered());
    make();
    EXPECT_NE(shell->workspace(), nullptr) << "a restart goes straight to the workspace";

    // Never entered, but signed in: the workspace, and the sign-in screen
    // again once the user is gone.
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), false);
    make();
    EXPECT_TRUE(showsFirstRun());
    rig.signIn();
    EXPECT_NE(shell->workspace(), nullptr);
    EXPECT_FALSE(entered()) << "signing in does not mark the first run as passed";

    // A restart with the session stored and its profile cached shows the
    // workspace at once.
    shell.reset();
    // Puts a new account service in place of the one the shell pointed to, which is why the shell
    // was destroyed just before.
    rig.make(QUrl(rig.backend.origin()));
    ASSERT_TRUE(rig.account->user().has_value());
    make();
    EXPECT_NE(shell->workspace(), nullptr);

    rig.runVoid([&](auto done) { rig.account->logout(done); });
    EXPECT_TRUE(showsFirstRun());
}

// The flag is set beforehand so that the sign-out has something to clear. If it stayed set, a
// missing user alone would not bring back the sign-in screen: the next start would go straight to
// the workspace.
TEST_F(ShellTest, AccountPageSignOutLeavesTheWorkspace)
{
    rig.signIn();
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    make();
    click(shell->findChild<QAbstractButton *>(QStringLiteral("accountRow")));
    ASSERT_EQ(shell->destination(), PelquinDestination::account);
    click(button(shell.get(), QStringLiteral("Выйти из аккаунта")));
    // Signing out from the page finishes later than the click, so the screen is waited for and the
    // other effects are read only after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsFirstRun(); }, pelquin::test::deadlineMs));
    EXPECT_FALSE(entered());
    EXPECT_EQ(shell->destination(), PelquinDestination::home);
    EXPECT_FALSE(rig.account->user().has_value());
}

// Commands arrive at the shell as notifications of the service. On the sign-in screen there is no
// workspace to act on, so each command must first enter it, which also sets the stored flag, and
// then go to its destination.
TEST_F(ShellTest, SettingsAndStartFromTheFirstRunScreen)
{
    make();
    ASSERT_TRUE(showsFirstRun());
    h.service->post(AppNotification::openSettings);
    ASSERT_NE(shell->workspace(), nullptr);
    EXPECT_TRUE(entered());
    EXPECT_EQ(shell->destination(), PelquinDestination::settings);
    // The settings destination has two faces, the quick page and the full preferences, and
    // showPrompterSettings() tells which one is chosen. The command from the menu picks the full
    // one.
    EXPECT_TRUE(shell->showPrompterSettings());
    ASSERT_NE(pageLayer(), nullptr);
    EXPECT_NE(qobject_cast<PelquinPrompterPreferences *>(pageLayer()), nullptr);

    // The full preferences' back action shows the quick page; the editor
    // asking for its settings brings the full page back.
    click(button(pageLayer(), QStringLiteral("Настройки")));
    EXPECT_FALSE(shell->showPrompterSettings());
    ASSERT_NE(pageLayer(), nullptr);
    EXPECT_NE(pageLayer()->findChild<PelquinPreferences *>(), nullptr);
    // Emitted by hand in place of a click inside the editor; what is tested is that the shell
    // listens to the signal.
    emit editor()->openPrompterSettings();
    EXPECT_TRUE(shell->showPrompterSettings());

    // The start of a session from the first-run screen opens the editor and
    // starts reading at once; without text it opens the editor only.
    for (const bool hasText : {true, false}) {
        // Both passes run the same lines, so each failure message carries the value of hasText.
        SCOPED_TRACE(hasText);
        if (!hasText)
            h.service->setPages({QStringLiteral("  \n")});
        // Cleared in each pass, because the commands set it: with the flag left over, the new
        // shell would start in the workspace and the ASSERT below would fail.
        rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), false);
        make();
        ASSERT_TRUE(showsFirstRun());
        h.service->post(AppNotification::startPrompter);
        ASSERT_NE(editor(), nullptr);
        EXPECT_EQ(shell->destination(), PelquinDestination::editor);
        EXPECT_TRUE(entered());
        if (hasText) {
            // Playback may begin some time after the command, so it is waited for. The session is
            // closed at once, or the pass without text would find it still running.
            EXPECT_TRUE(QTest::qWaitFor([&] { return h.service->isPlaybackActive(); }, pelquin::test::deadlineMs));
            ASSERT_TRUE(closeSessionForTest(*h.service));
        } else {
            // Something that must not happen cannot be waited for, so pending events are delivered
            // once and playback must still be off.
            QCoreApplication::processEvents();
            EXPECT_FALSE(h.service->isPlaybackActive());
        }
    }
}

// The editor lives as long as the workspace and is merely covered by other pages. A recording
// would therefore go on unseen if leaving did not stop it, and the covered editor would still take
// input if it were not disabled.
TEST_F(ShellTest, LeavingTheEditorStopsDictationAndKeepsTheText)
{
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    make();
    shell->setDestination(PelquinDestination::editor);
    EXPECT_EQ(pageLayer(), nullptr) << "nothing lies over the editor";
    EXPECT_TRUE(editor()->isEnabled());
    auto *dictation = editor()->findChild<EditorDictation *>();
    ASSERT_NE(dictation, nullptr);
    dictation->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor()->isRecording(); }, pelquin::test::deadlineMs));
    // The text as it stands during the recording. Stopping and moving between the pages must leave
    // it equal at the end.
    const QStringList pages = h.service->pages();
    // Starting the recording may have posted notifications of its own; from here the list holds
    // what the moves cause.
    posted.clear();

    shell->setDestination(PelquinDestination::home);
    EXPECT_EQ(posted, QList<AppNotification>{AppNotification::stopEditorDictation});
    EXPECT_FALSE(editor()->isRecording());
    EXPECT_FALSE(editor()->isEnabled()) << "the hidden editor takes no input";
    ContentView *before = editor();

    // Between two other pages the notification goes again; into the editor it does not.
    shell->setDestination(PelquinDestination::statistics);
    shell->setDestination(PelquinDestination::editor);
    // Three moves, two notifications: editor to home and home to statistics post one each,
    // statistics to editor posts none. What counts is the destination entered, not whether a
    // recording is running, for there was none on the second move.
    EXPECT_EQ(posted, (QList<AppNotification>{AppNotification::stopEditorDictation, AppNotification::stopEditorDictation}));
    EXPECT_EQ(editor(), before) << "the editor is never rebuilt";
    EXPECT_EQ(h.service->pages(), pages);
}

TEST_F(ShellTest, DraftIsSavedWhenThePagesChangeNotWhenTheWindowOpens)
{
    const QString key = QString::fromLatin1(PelquinDraft::key);
    // SetUp() changed the pages, so a save may still be due. It is let through here and its result
    // removed; otherwise the key found later could come from the setup.
    h.clock.advance(5s); // the pages set up before
    h.store.remove(key);
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    make();
    shell->setDestination(PelquinDestination::editor);
    // The same five seconds are enough for the real change further down to be saved, so an absent
    // key here means that opening the window and the editor asked for no save.
    h.clock.advance(5s);
    EXPECT_FALSE(h.store.contains(key));

    h.service->setPages({QStringLiteral("Новый текст"), QStringLiteral("Вторая страница")});
    h.clock.advance(5s);
    EXPECT_EQ(PelquinDraft::restore(h.store), (QStringList{QStringLiteral("Новый текст"), QStringLiteral("Вторая страница")}));
}

// The expected count runs 1 on showing, 2 after one interval, still 2 after three intervals in the
// background, 3 on activation and 4 after one more full interval.
TEST_F(ShellTest, AccountIsRestoredAtStartOnActivationAndEachMinuteOnlyWhileActive)
{
    rig.signIn();
    // Signing in may have sent requests of its own, so the count starts from zero here.
    rig.backend.clearRequests();
    make(false);
    EXPECT_EQ(restores(), 0) << "nothing before the window is shown";
    shell->show();
    EXPECT_EQ(restores(), 1);

    clock.advance(PelquinShell::refreshInterval);
    EXPECT_EQ(restores(), 2);

    applicationState.active = false;
    // Three ticks fall due while the application is inactive. None is made up for later:
    // activation adds one restore, not four.
    clock.advance(PelquinShell::refreshInterval * 3);
    EXPECT_EQ(restores(), 2) << "ticks in the background are skipped";
    applicationState.activate();
    EXPECT_EQ(restores(), 3) << "coming to the front restores once";
    // One second short of the interval brings nothing and the missing second brings the restore.
    // The clock has not moved between the last background tick and the activation, so this does
    // not tell from which of the two the interval is counted.
    clock.advance(PelquinShell::refreshInterval - 1s);
    EXPECT_EQ(restores(), 3);
    clock.advance(1s);
    EXPECT_EQ(restores(), 4);
}

// A synchronisation is known by its request to /api/analytics. The test needs statistics joined to
// the account, so it builds its own and gives them to the shell in place of the harness's.
TEST_F(ShellTest, StatisticsAreSynchronisedAtStartAndWhenTheUserChanges)
{
    // The statistics of the signed-in user, synchronised with the account.
    PelquinActivity::Options options;
    options.storageFile = h.path(QStringLiteral("synced-activity.json"));
    options.account = rig.account.get();
    options.clock = &h.clock;
    PelquinActivity activity(options);
    // Waits until neither a synchronisation nor a restore is running, since either one may still
    // lead to a request, and only then counts.
    auto histories = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !activity.isSyncing() && !rig.account->isRestoring(); }, pelquin::test::deadlineMs));
        return int(rig.backend.requestsFor("/api/analytics").size());
    };

    rig.signIn();
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    rig.backend.clearRequests();
    // Set before make(), which reads the member while it fills in the dependencies.
    statistics = &activity;
    make(false);
    EXPECT_EQ(histories(), 0);
    shell->show();
    EXPECT_EQ(histories(), 1);

    // Restores that keep the same user start nothing.
    applicationState.activate();
    // Activation and one full interval cause two restores here, both of which find the same user,
    // so the count has to stay at 1.
    clock.advance(PelquinShell::refreshInterval);
    EXPECT_EQ(histories(), 1);

    // Signed out there is nothing to synchronise; another user is synchronised.
    rig.runVoid([&](auto done) { rig.account->logout(done); });
    EXPECT_EQ(histories(), 1);
    rig.signIn(QStringLiteral("boris@example.org"));
    EXPECT_EQ(histories(), 2);
    // activity is a local of this test and is destroyed when the body ends, before TearDown()
    // runs. The shell that points to it has to go first.
    shell.reset();
}

TEST_F(ShellTest, AppearanceFollowsTheStoredValueOrTheDesktop)
{
    // One start of the shell: the stored value, with nullopt for none, the desktop's scheme, and
    // the appearance that must result.
    struct Case
    {
        std::optional<const char *> stored;
        bool desktopDark;
        bool dark;
    };
    // Only the exact words light and dark overrule the desktop. "Dark" on a light desktop
    // therefore gives light and "LIGHT" on a dark one gives dark, just like an unknown word,
    // system or no value.
    const Case cases[] = {
        {"dark", false, true},    {"dark", true, true},     {"light", true, false}, {"light", false, false},
        {"Dark", false, false},   {"Dark", true, true},     {"LIGHT", true, true},  {"other", true, true},
        {"other", false, false},  {"system", true, true},   {std::nullopt, false, false},
        {std::nullopt, true, true},
    };
    const QString key = QString::fromLatin1(PelquinAppearance::key);
    for (const Case &c : cases) {
        if (c.stored)
            rig.preferences.setString(key, QString::fromUtf8(*c.stored));
        else
            rig.preferences.remove(key);
        colorScheme.dark = c.desktopDark;
        // isDark() takes a string, so the missing value is passed as system here. How the shell
        // itself reads the bare preference is checked separately on the lines below.
        EXPECT_EQ(PelquinAppearance::isDark(rig.preferences.string(key).value_or(QStringLiteral("system")), c.desktopDark),
                  c.dark);
        make(false);
        const QString label = QString::fromUtf8(c.stored.value_or("(none)")) + (c.desktopDark ? " / dark" : " / light");
        EXPECT_EQ(shell->isDark(), c.dark) << label.toStdString();
        EXPECT_EQ(PelquinPalette::isDark(), c.dark) << label.toStdString();
        // The application's style is a proxy, and beneath it Fusion is required in both
        // appearances, whatever the desktop's own style may be.
        const auto *style = qobject_cast<QProxyStyle *>(QApplication::style());
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->baseStyle()->name().toLower(), QStringLiteral("fusion"));
        // The first-run screen is drawn in the same appearance.
        QWidget *firstRun = shell->findChild<QWidget *>(QStringLiteral("firstRun"));
        ASSERT_NE(firstRun, nullptr);
        EXPECT_EQ(firstRun->palette().color(QPalette::Window).lightnessF() < 0.5, c.dark) << label.toStdString();
    }

    // The desktop's change reaches a window that follows it, and the quick
    // page writes exactly the three values.
    rig.preferences.setString(key, QStringLiteral("system"));
    colorScheme.dark = false;
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    make();
    // Unlike the plain assignments above, which come before a shell is made, set() has to reach a
    // window that already exists.
    colorScheme.set(true);
    EXPECT_TRUE(PelquinPalette::isDark());
    shell->setDestination(PelquinDestination::settings);
    auto *theme = pageLayer()->findChild<PelquinSegmentedControl *>(QStringLiteral("theme"));
    ASSERT_NE(theme, nullptr);
    // The segments are numbered 0 for system, 1 for light and 2 for dark, as the choices below
    // spell out.
    EXPECT_EQ(theme->current(), 0);
    struct Choice
    {
        int index;
        const char *value;
    };
    for (const Choice &choice : {Choice{1, "light"}, Choice{2, "dark"}, Choice{0, "system"}}) {
        // The segment is found by asking the control itself: x moves along the middle line until
        // indexAt() gives the wanted number, and the click lands 20 pixels inside that edge. The
        // test thus needs no knowledge of the segments' widths.
        QPoint middle;
        for (int x = 0; x < theme->width(); ++x)
            if (theme->indexAt(QPoint(x, theme->height() / 2)) == choice.index) {
                middle = QPoint(x + 20, theme->height() / 2);
                break;
            }
        QTest::mouseClick(theme, Qt::LeftButton, {}, middle);
        EXPECT_EQ(rig.preferences.string(key), QString::fromLatin1(choice.value));
        EXPECT_EQ(theme->current(), choice.index);
        // The desktop has been dark since the change above, so system gives dark as well and light
        // is the one choice with a light palette.
        EXPECT_EQ(PelquinPalette::isDark(), std::string(choice.value) != "light");
    }
    // A stored value that is none of the three chooses nothing.
    shell->setAppearance(QStringLiteral("Dark"));
    // The control shows no segment at all, index -1, instead of treating "Dark" as dark.
    EXPECT_EQ(theme->current(), -1);
    rig.preferences.setString(key, QStringLiteral("light"));
    colorScheme.set(false);
}

TEST_F(ShellTest, HomePageShowsTheScriptTheTotalsAndTheThreeNewestRuns)
{
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    // The first page is blank and the second holds three words. The card shows the start of the
    // script, hence its invitation, while the count covers both pages; 3 also takes its own form
    // of the Russian noun.
    h.service->setPages({QStringLiteral("\n\n  "), QStringLiteral("раз два три")});
    make();
    // Looks the widget up on each call, because the page may make its parts anew, and reads it as
    // a QLabel or a ShellText. A widget that is missing or of another kind gives a marker equal to
    // no expected text, so the check fails instead of crashing.
    auto text = [&](const char *name) -> QString {
        QWidget *widget = pageLayer()->findChild<QWidget *>(QString::fromLatin1(name));
        if (auto *label = qobject_cast<QLabel *>(widget))
            return label->text();
        if (auto *wrapped = dynamic_cast<ShellText *>(widget))
            return wrapped->text();
        return QStringLiteral("<missing>");
    };
    EXPECT_EQ(text("greeting"), QStringLiteral("Говорите уверенно."));
    EXPECT_EQ(text("wordCount"), QStringLiteral("3 слова"));
    EXPECT_EQ(text("currentText"), QStringLiteral("Здесь начинается ваше следующее выступление."));
    EXPECT_EQ(pageLayer()->findChild<QWidget *>(QStringLiteral("noRuns"))->isVisible(), true);
    EXPECT_FALSE(pageLayer()->findChild<QWidget *>(QStringLiteral("allStatistics"))->isVisible());

    // Runs come in while the page shows.
    practise(QStringLiteral("Первый"), 100s, 50);
    practise(QStringLiteral("Второй"), 3000s, 1000);
    practise(QStringLiteral("Третий"), 500s, 100);
    practise(QStringLiteral("Четвёртый"), 125s, 20);
    QCoreApplication::processEvents();
    // The tiles hold the number of runs, their time and their words. 100 + 3000 + 500 + 125 s is
    // 3725 s, shown as 1 h 2 min with the last 5 s dropped, and 50 + 1000 + 100 + 20 words are
    // 1170.
    QStringList values;
    for (QLabel *value : pageLayer()->findChildren<QLabel *>(QStringLiteral("tileValue")))
        values << value->text();
    // Counts are written with their digits grouped, as the editor's header does.
    EXPECT_EQ(values, (QStringList{QStringLiteral("4"), QStringLiteral("1 ч 2 мин"), QStringLiteral("1\u00A0170")}));
    QCoreApplication::processEvents();
    const QList<QWidget *> rows = pageLayer()->findChildren<QWidget *>(QStringLiteral("sessionRow"));
    // Four runs were made but three may show. Visible rows are counted, since a row that is not
    // needed may exist hidden.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](QWidget *row) { return row->isVisible(); }), 3);
    ASSERT_TRUE(pageLayer()->findChild<QWidget *>(QStringLiteral("allStatistics"))->isVisible());

    // Signed in, the greeting names the user; the link leads to the statistics.
    rig.signIn();
    EXPECT_EQ(text("greeting"), QStringLiteral("С возвращением, Анна."));
    click(pageLayer()->findChild<QAbstractButton *>(QStringLiteral("allStatistics")));
    EXPECT_EQ(shell->destination(), PelquinDestination::statistics);

    // Import with unsaved changes answered Cancel: no panel, but the editor.
    shell->setDestination(PelquinDestination::home);
    h.service->setPages({QStringLiteral("Несохранённый текст")});
    // The answer is queued before the click, since the question comes up while the click is
    // handled. The zero count of open panels then shows that Cancel ended the import before a file
    // was asked for.
    h.dialogs->unsavedAnswers.push_back(DocumentDialogs::UnsavedChoice::cancel);
    click(pageLayer()->findChild<QAbstractButton *>(QStringLiteral("import")));
    EXPECT_EQ(h.dialogs->openPanels, 0);
    EXPECT_EQ(shell->destination(), PelquinDestination::editor);
}

// The home page writes the script's words as the editor's header does,
// digits in groups of three: "12 345 слов", never "12345 слов".
TEST_F(ShellTest, HomePageGroupsTheDigitsOfTheWordCountAsTheEditorsHeaderDoes)
{
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    // 12344 repeats and the closing word make 12345. The noun agrees with the number too: this one
    // takes "слов" where 3 took "слова".
    h.service->setPages({QStringLiteral("слово ").repeated(12'344) + QStringLiteral("конец")});
    make();
    auto *count = pageLayer()->findChild<QLabel *>(QStringLiteral("wordCount"));
    ASSERT_NE(count, nullptr);
    // The label of a script this long may stay empty until its words are counted, so an empty text
    // is waited out rather than compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !count->text().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(count->text(), QStringLiteral("12\u00A0345 слов"));
    auto *header = shell->findChild<QLabel *>(QStringLiteral("scriptCounts"));
    ASSERT_NE(header, nullptr);
    // Only the beginning is compared, as the header may go on after the words. Both labels must
    // agree on the digits and on the noun.
    EXPECT_TRUE(header->text().startsWith(count->text())) << header->text().toStdString();
    pageLayer()->grab().save(pelquin::test::screenshotPath(QStringLiteral("home-grouped-count.png")));
}

TEST_F(ShellTest, SidebarAccountRowAndTheFullPreferencesThatStayOpen)
{
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    make();
    // Kept across the sign-in below: the row must change its two lines in place rather than be
    // replaced. The same row has two effects, the sign-in sheet over the current page without a
    // user and the account page with one.
    auto *accountRow = shell->findChild<PelquinAccountRow *>(QStringLiteral("accountRow"));
    ASSERT_NE(accountRow, nullptr);
    EXPECT_EQ(accountRow->nameLine(), QStringLiteral("Войти в аккаунт"));
    EXPECT_EQ(accountRow->statusLine(), QStringLiteral("Без синхронизации"));

    // Signed out, the row opens the sign-in sheet over the page.
    click(shell->findChild<QAbstractButton *>(QStringLiteral("row:statistics")));
    click(accountRow);
    ASSERT_NE(shell->authenticationSheet(), nullptr);
    EXPECT_TRUE(shell->authenticationSheet()->isVisible());
    EXPECT_EQ(shell->authenticationSheet()->size(), QSize(840, 590));
    EXPECT_EQ(shell->destination(), PelquinDestination::statistics);
    click(button(shell->authenticationSheet(), QStringLiteral("Продолжить без входа")));
    // Continuing without an account removes the sheet entirely, so both the pointer and the flag
    // have to be cleared, not just the sheet hidden.
    EXPECT_EQ(shell->authenticationSheet(), nullptr);
    EXPECT_FALSE(shell->showAuthentication());

    rig.signIn();
    EXPECT_EQ(accountRow->nameLine(), QStringLiteral("Анна"));
    EXPECT_EQ(accountRow->statusLine(), QStringLiteral("Личный аккаунт"));
    click(accountRow);
    EXPECT_EQ(shell->destination(), PelquinDestination::account);
    for (PelquinDestinationRow *row : shell->findChildren<PelquinDestinationRow *>())
        EXPECT_FALSE(row->isSelected()) << "the account has no row of its own";

    // The full preferences stay in place of the quick page until their back action.
    click(shell->findChild<QAbstractButton *>(QStringLiteral("row:settings")));
    click(pageLayer()->findChild<QAbstractButton *>(QStringLiteral("advanced")));
    EXPECT_NE(qobject_cast<PelquinPrompterPreferences *>(pageLayer()), nullptr);
    // Leaving the settings by the sidebar is not the back action and keeps the choice of the full
    // preferences. Home shows its ordinary scrolling page, and the return finds the full page
    // again.
    click(shell->findChild<QAbstractButton *>(QStringLiteral("row:home")));
    EXPECT_EQ(pageLayer()->objectName(), QStringLiteral("pageScroll"));
    click(shell->findChild<QAbstractButton *>(QStringLiteral("row:settings")));
    EXPECT_NE(qobject_cast<PelquinPrompterPreferences *>(pageLayer()), nullptr);
}

TEST_F(ShellTest, SignInThroughTheSheetEntersTheWorkspaceAndTheSheetHoldsWhileBusy)
{
    rig.backend.addUser(QStringLiteral("anna@example.org"), QStringLiteral("secret1"), QStringLiteral("Анна"));
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    make();
    click(shell->findChild<QAbstractButton *>(QStringLiteral("accountRow")));
    QDialog *sheet = shell->authenticationSheet();
    ASSERT_NE(sheet, nullptr);
    click(sheet->findChild<QAbstractButton *>(QStringLiteral("choice.email")));
    QLineEdit *email = sheet->findChild<PelquinFormField *>(QStringLiteral("field.email"))->input();
    QTest::keyClicks(email, QStringLiteral("anna@example.org"));
    QTest::keyClick(email, Qt::Key_Return);
    // Read straight after Return, while the request for the code is still under way. The refusals
    // below mean something only in that state.
    ASSERT_TRUE(rig.account->isBusy());
    // Escape and the close button are refused while the code is being sent.
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    // Refused means both that the sheet is still visible and that the shell still holds this same
    // sheet.
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(shell->authenticationSheet(), sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.account->isBusy(); }, pelquin::test::deadlineMs));

    QLineEdit *code = sheet->findChild<PelquinFormField *>(QStringLiteral("field.code"))->input();
    QTest::keyClicks(code, rig.backend.lastChallenge(QStringLiteral("anna@example.org"))->code);
    QTest::keyClick(code, Qt::Key_Return);
    // Success closes the sheet without another click. From here on sheet, email and code must not
    // be used, as the widgets may be gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->authenticationSheet() == nullptr; }, pelquin::test::deadlineMs));
    EXPECT_TRUE(rig.account->user().has_value());
    EXPECT_TRUE(entered());
    EXPECT_EQ(shell->destination(), PelquinDestination::home) << "the page under the sheet stays";
}

TEST_F(ShellTest, HeaderShowsTheRestoreAndTheOfflineNoticeWithoutChangingThePage)
{
    rig.signIn();
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    rig.backend.setKnob("/api/me", AccountBackendStandIn::Knob::answer(503, "{}", 300));
    // Showing the window starts the restore. The destination is therefore set while the window is
    // still hidden, so that the header being watched belongs to the statistics page from the
    // start.
    make(false);
    shell->setDestination(PelquinDestination::statistics);
    shell->show();
    auto *progress = pageLayer()->findChild<QWidget *>(QStringLiteral("pageProgress"));
    auto *banner = pageLayer()->findChild<QWidget *>(QStringLiteral("offlineBanner"));
    // No wait stands between showing the window and this line, so the progress is seen while the
    // request is still open.
    ASSERT_TRUE(rig.account->isRestoring());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(banner->isVisible());
    // The two parts take turns: the progress shows while the restore runs, the banner once it has
    // failed. The page beneath and the signed-in user must outlast both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.account->isRestoring(); }, pelquin::test::deadlineMs));
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(pageLayer()->findChild<QLabel *>(QStringLiteral("offlineMessage"))->text(),
              rig.account->connectionMessage());
    EXPECT_EQ(shell->destination(), PelquinDestination::statistics);
    EXPECT_TRUE(rig.account->user().has_value()) << "a failure that is no refusal keeps the session";

    // The notice goes with the next restore that reaches the backend.
    rig.backend.clearKnobs();
    // Activation starts another restore without touching the clock. banner is the pointer taken
    // earlier, so the page has to keep its header parts through the restores.
    applicationState.activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner->isVisible(); }, pelquin::test::deadlineMs));
}

TEST_F(ShellTest, QuickPreferencesWriteTheModeAndTheSpeedOnlyWhenMoved)
{
    // The setting counts words per second and the label words per minute, so 10 reads as 600. The
    // slider can do no better than its maximum, and that position must not be written back over
    // the stored 10.
    h.settings->setScrollSpeed(10); // outside the slider's range
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    make();
    shell->setDestination(PelquinDestination::settings);
    auto *page = pageLayer()->findChild<PelquinPreferences *>();
    ASSERT_NE(page, nullptr);
    auto *slider = page->findChild<QSlider *>(QStringLiteral("scrollSpeed"));
    auto *value = page->findChild<QLabel *>(QStringLiteral("speedValue"));
    auto *hint = page->findChild<QLabel *>(QStringLiteral("modeHint"));
    EXPECT_EQ(value->text(), QStringLiteral("600 слов/мин"));
    EXPECT_EQ(slider->value(), slider->maximum());
    EXPECT_EQ(h.settings->scrollSpeed(), 10.0) << "showing the page writes nothing";
    EXPECT_EQ(hint->text(), QStringLiteral("Текст движется с постоянной скоростью. Микрофон не нужен."));

    // The slider moves in half steps: position 6 stands for 3.0 words per second, shown as 180 per
    // minute.
    slider->setValue(6);
    EXPECT_EQ(h.settings->scrollSpeed(), 3.0);
    EXPECT_EQ(value->text(), QStringLiteral("180 слов/мин"));

    auto *mode = page->findChild<QComboBox *>(QStringLiteral("listeningMode"));
    // QComboBox emits activated() for a choice by the user and not for setCurrentIndex(), so the
    // signal is sent by hand after the index.
    mode->setCurrentIndex(1);
    emit mode->activated(1);
    EXPECT_EQ(h.settings->listeningMode(), ListeningMode::wordTracking);
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("speedRow"))->isVisible());
    // Linux asks no microphone permission: the hint leads to where the
    // input is chosen, by the names the pages show, and to the sound server.
    auto *advanced = button(page, QStringLiteral("Все параметры суфлёра"));
    ASSERT_NE(advanced, nullptr);
    // Two of the names come from the button and from the section's title. If either is renamed and
    // the hint is not, the test fails here.
    for (const QString &part : {advanced->text(),
                                PelquinPreferencesSections::title(PelquinPreferencesSection::voice),
                                QStringLiteral("Микрофон"), QStringLiteral("звуковой сервер")})
        EXPECT_TRUE(hint->text().contains(part)) << part.toStdString() << " in " << hint->text().toStdString();
    EXPECT_FALSE(hint->text().contains(QStringLiteral("разрешите"))) << hint->text().toStdString();
    // Changed in the settings and not through the page's own control, so the page has to follow
    // the signal of the settings to show the row again.
    h.settings->setListeningMode(ListeningMode::silencePaused);
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("speedRow"))->isVisible());
    EXPECT_EQ(h.settings->scrollSpeed(), 3.0) << "hiding the row left the speed alone";

    struct Case
    {
        double speed;
        const char *text;
    };
    // The speed is multiplied by 60 and written without a fraction: 2.99 gives 179.4 and reads
    // 179. NaN has no number to show and becomes a dash.
    for (const Case &c : {Case{0.5, "30 слов/мин"}, Case{8, "480 слов/мин"}, Case{3, "180 слов/мин"},
                          Case{2.99, "179 слов/мин"}, Case{std::nan(""), "—"}})
        EXPECT_EQ(PelquinPreferences::speedText(c.speed), QString::fromUtf8(c.text)) << c.speed;
}

} // namespace

// Whichever way the editor comes to the front, typing goes into the script,
// not into the sidebar row or page button that was clicked (a space would
// press that button and leave the editor again).
TEST_F(ShellTest, TheEditorTakesTheKeyboardWhenItComesToTheFront)
{
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    h.service->setPages({QStringLiteral("Начало")});
    make();
    // Qt gives a focus widget only within the active window, so without this the focus checks
    // below would have nothing to look at.
    QApplication::setActiveWindow(shell.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));

    // openEditor lies on the home page and row:editor in the sidebar. The prefix decides where to
    // search, since the sidebar is not part of the page layer.
    for (const char *way : {"openEditor", "row:editor"}) {
        shell->setDestination(PelquinDestination::home);
        QCoreApplication::processEvents();
        QAbstractButton *target = QString::fromLatin1(way).startsWith(QLatin1String("row:"))
                                      ? shell->findChild<QAbstractButton *>(QString::fromLatin1(way))
                                      : pageLayer()->findChild<QAbstractButton *>(QString::fromLatin1(way));
        ASSERT_NE(target, nullptr) << way;
        // Puts the focus on the button as a real click can do, so that the shell has to take it
        // away again and cannot pass by chance.
        target->setFocus(Qt::MouseFocusReason);
        click(target);
        ASSERT_EQ(shell->destination(), PelquinDestination::editor) << way;
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << way;
        EXPECT_TRUE(editor()->isAncestorOf(focus)) << way << " focus on " << focus->objectName().toStdString();
        // The text begins with a space on purpose: a button that still had the focus would be
        // pressed by it, and the destination checked next would change.
        QTest::keyClicks(focus, QStringLiteral(" and more"));
        QCoreApplication::processEvents();
        EXPECT_EQ(shell->destination(), PelquinDestination::editor) << way;
    }
    // Staying in the editor is not enough; the keys must also have arrived in the script's first
    // page.
    EXPECT_TRUE(h.service->pages().value(0).contains(QStringLiteral("and more")));
}

namespace {

// WCAG contrast of two colours.
double contrast(const QColor &a, const QColor &b)
{
    // Makes each channel linear before weighting it, so the result follows the light given off and
    // not the stored number. Black gives 0 and white 1.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour always goes on top, so the order of the arguments does not matter. Equal
    // colours give 1, black and white 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The commonest colour of a picture (its background) and the strongest
// contrast any pixel makes with it (its text).
struct Legibility
{
    QColor background;
    double textContrast = 0;
};

// Works for text on a plain ground, where the background covers more pixels than any other single
// colour. One strong pixel decides the contrast, so the softer colours at the smoothed edges of
// the letters do not lower it.
Legibility legibility(const QImage &picture)
{
    // One fixed format without transparency gives equal colours the same key in the count.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb commonest = 0;
    // Starts below any count, so the first colour is taken. An empty picture leaves black with a
    // contrast of 0, which fails the checks for a least contrast. Two equally common colours are
    // decided by the order of the hash.
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    Legibility result{QColor(commonest)};
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        result.textContrast = std::max(result.textContrast, contrast(result.background, QColor(it.key())));
    return result;
}

// The part of the window a widget covers, as drawn in the window.
QImage shotOf(QWidget *widget)
{
    // The window is grabbed and not the widget, so the ground behind a transparent widget is in
    // the picture, as is anything that lies over it. The position is first turned into the
    // window's coordinates.
    QWidget *window = widget->window();
    return window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage();
}

} // namespace

// A switch between light and dark while the program runs redraws every page
// in the new appearance: the editor's text, its title and the pages' titles
// stand out from their backgrounds, which are those of the appearance.
TEST_F(ShellTest, EveryPageIsLegibleAfterTheAppearanceChangesBothWays)
{
    const QString key = QString::fromLatin1(PelquinAppearance::key);
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    h.service->setPages({QStringLiteral("Добрый вечер. Сегодня я расскажу о нашем проекте.")});
    for (const bool startDark : {false, true}) {
        rig.preferences.setString(key, startDark ? QStringLiteral("dark") : QStringLiteral("light"));
        make();
        shell->resize(1120, 760);
        // Every page made once in the first appearance.
        for (PelquinDestination destination : PelquinDestinations::all())
            if (destination != PelquinDestination::account)
                shell->setDestination(destination);
        shell->setShowPrompterSettings(true);
        shell->setDestination(PelquinDestination::settings);
        QCoreApplication::processEvents();

        const bool dark = !startDark;
        shell->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // Without this the colour checks could not tell a switch that never happened from a page
        // that did not follow it.
        ASSERT_EQ(PelquinPalette::isDark(), dark);
        // The widget is looked for once the change has settled: pages may
        // make their parts anew.
        const auto check = [&](const std::function<QWidget *()> &find, const char *what, double least = 4.5) {
            // Work done in one round may post more for the next, such as a page that is laid out
            // and then painted, so the events are run several times.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            // Qt leaves deferred deletions out of processEvents(), so they are sent here.
            // Otherwise find() could return an old part that is already on its way out.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QWidget *widget = find();
            // The ASSERT leaves the lambda alone: a missing widget is reported and the checks
            // after it still run.
            ASSERT_NE(widget, nullptr) << what;
            const Legibility seen = legibility(shotOf(widget));
            const std::string label = std::string(what) + (dark ? " in dark" : " in light");
            // Lightness goes from 0 to 255, and 128 halves it. A background left over from the
            // first appearance falls on the wrong side, even where its text would still be
            // readable.
            EXPECT_EQ(seen.background.lightness() < 128, dark)
                << label << " on " << seen.background.name().toStdString();
            // 4.5 is the WCAG bound for ordinary text and applies unless the caller says
            // otherwise; captions in the secondary colour are held to 3.5.
            EXPECT_GE(seen.textContrast, least) << label;
        };
        // Gives back a finder and not a widget, so the search runs inside check() after the change
        // has settled. root itself is fixed now and must survive the change, as the editor does.
        const auto named = [&](QWidget *root, const char *name) {
            return [root, name] { return root->findChild<QWidget *>(QString::fromLatin1(name)); };
        };

        // The full preferences, open on the settings destination.
        check([&] { return pageLayer()->findChild<QWidget *>(QStringLiteral("preferencesTitle")); },
              "preferences title");
        // The editor: its text view and its title.
        shell->setDestination(PelquinDestination::editor);
        // The viewport is measured rather than the whole text view, so that its frame and scroll
        // bars do not enter the count of colours.
        check([&] { return editor()->findChild<QPlainTextEdit *>()->viewport(); }, "editor text");
        check(named(editor(), "scriptTitle"), "editor title");
        check(named(editor(), "addPageButton"), "add page button");
        // Captions in the secondary colour, made while the editor lay
        // disabled behind the page.
        check(named(editor(), "scriptCounts"), "editor counts", 3.5);
        check(named(editor(), "openButton"), "open button", 3.5);
        check(named(editor(), "sidebarAddButton"), "page list's add button", 3.5);
        // The dividers stand out from the editor's background a little: a
        // shade lighter in dark, darker in light.
        {
            const QColor background =
                legibility(shotOf(editor()->findChild<QPlainTextEdit *>()->viewport())).background;
            int lines = 0;
            // Dividers are known by their frame shape, and other frames are skipped. At least two
            // must turn up at the end, or the loop would pass without having compared anything.
            for (QFrame *frame : editor()->findChildren<QFrame *>()) {
                if (frame->frameShape() != QFrame::VLine && frame->frameShape() != QFrame::HLine)
                    continue;
                ++lines;
                // The line is one pixel across in the middle of its frame.
                const QImage shot = shotOf(frame).convertToFormat(QImage::Format_RGB32);
                const QColor line = shot.pixelColor(shot.width() / 2, shot.height() / 2);
                if (dark)
                    EXPECT_GT(line.lightness(), background.lightness()) << "divider in dark";
                else
                    EXPECT_LT(line.lightness(), background.lightness()) << "divider in light";
            }
            EXPECT_GE(lines, 2);
        }
        for (PelquinDestination destination : {PelquinDestination::home, PelquinDestination::statistics}) {
            shell->setDestination(destination);
            // pageLayer() is called inside the finder, so it gives the layer of the destination
            // just set. The name points into a temporary byte array that lives until check() has
            // returned.
            check([&] { return pageLayer()->findChild<QWidget *>(QStringLiteral("pageTitle")); },
                  PelquinDestinations::rawValue(destination).toUtf8().constData());
        }
        shell.reset();
    }
    // The palette and the style belong to the application and outlive the shell. No shell is left
    // to react to the stored value, so light is also applied directly for the tests that follow.
    rig.preferences.setString(key, QStringLiteral("light"));
    PelquinAppearance::apply(false);
}

// The scroll bar of a scrolling page shows its thumb in light and dark: it
// stands out from the track it runs in and from the page beside it.
TEST_F(ShellTest, ScrollBarThumbStandsOutFromTrackAndPageInLightAndDark)
{
    const QString key = QString::fromLatin1(PelquinAppearance::key);
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    // Twelve runs make the statistics longer than the smallest window. A page that fits would have
    // no range to scroll, and the search below would find no bar.
    for (int i = 0; i < 12; ++i)
        practise(QStringLiteral("Прогон %1").arg(i + 1), std::chrono::seconds(90 + i), 150 + i);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        rig.preferences.setString(key, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        make();
        shell->setDestination(PelquinDestination::statistics);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QScrollBar *bar = nullptr;
        // A maximum above zero means that the bar really has something to scroll; visible vertical
        // bars without a range are passed over.
        for (QScrollBar *candidate : pageLayer()->findChildren<QScrollBar *>())
            if (candidate->isVisible() && candidate->orientation() == Qt::Vertical && candidate->maximum() > 0)
                bar = candidate;
        ASSERT_NE(bar, nullptr) << "the statistics page scrolls at the window's smallest size";
        // In the middle of its range the thumb has track on both sides.
        bar->setValue(bar->maximum() / 2);
        QCoreApplication::processEvents();

        // Where the style puts the thumb and the track, as the bar asks it.
        QStyleOptionSlider option;
        // The bar's own initStyleOption() is protected, so the option is filled in by hand. The
        // style works out the thumb from the range, the page step and the position; one of them
        // left out could give a rectangle beside the thumb that is drawn.
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        const QRect thumb =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        const QRect groove =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
        ASSERT_FALSE(thumb.isEmpty());
        // More than 8 pixels of free track leave over 4 on at least one side of the thumb, enough
        // for a sample between its edge and the end of the groove.
        ASSERT_GT(groove.height(), thumb.height() + 8);

        const QImage shot = shotOf(bar).convertToFormat(QImage::Format_RGB32);
        shot.save(pelquin::test::screenshotPath(dark ? QStringLiteral("scrollbar-dark.png")
                                                     : QStringLiteral("scrollbar-light.png")));
        // The middle column keeps clear of the bar's side edges. The bar's coordinates are used
        // directly as pixels of the picture, which holds at a device pixel ratio of 1.
        const int x = bar->width() / 2;
        const QColor thumbColour = shot.pixelColor(x, thumb.center().y());
        // The track below the thumb, or above it.
        const int trackY = groove.bottom() - thumb.bottom() > 6 ? (thumb.bottom() + groove.bottom()) / 2
                                                                : (groove.top() + thumb.top()) / 2;
        const QColor trackColour = shot.pixelColor(x, trackY);
        // The picture covers the bar alone, so the colour of the page beside it comes from the
        // palette.
        const QColor page = PelquinPalette::canvas();
        // 3 is the WCAG bound for the parts of controls, lower than the 4.5 for ordinary text. The
        // thumb has to reach it against both neighbours.
        EXPECT_GE(contrast(thumbColour, trackColour), 3.0)
            << thumbColour.name().toStdString() << " on " << trackColour.name().toStdString();
        EXPECT_GE(contrast(thumbColour, page), 3.0)
            << thumbColour.name().toStdString() << " beside " << page.name().toStdString();
        shell.reset();
    }
    rig.preferences.setString(key, QStringLiteral("light"));
    PelquinAppearance::apply(false);
}

// A control that is disabled under the keyboard focus (the password change
// while the account works) leaves the focus on its page: not on the sidebar,
// where a Space would leave the page and drop what was typed.
TEST_F(ShellTest, FocusStaysOnThePageWhenItsControlIsDisabled)
{
    rig.signIn();
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    make();
    QApplication::setActiveWindow(shell.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    click(shell->findChild<QAbstractButton *>(QStringLiteral("accountRow")));
    ASSERT_EQ(shell->destination(), PelquinDestination::account);
    click(pageLayer()->findChild<QAbstractButton *>(QStringLiteral("passwordToggle")));
    const struct
    {
        const char *field;
        const char *text;
    } typed[] = {{"currentPassword", "secret1"}, {"newPassword", "a new secret 1"}, {"confirmation", "a new secret 1"}};
    // The new password and its confirmation are typed alike, so the form has no mismatch to object
    // to.
    for (const auto &t : typed) {
        auto *field = pageLayer()->findChild<QLineEdit *>(QString::fromLatin1(t.field));
        ASSERT_NE(field, nullptr) << t.field;
        QTest::keyClicks(field, QString::fromLatin1(t.text));
    }
    auto *update = pageLayer()->findChild<QAbstractButton *>(QStringLiteral("updatePassword"));
    ASSERT_NE(update, nullptr);
    // A disabled button would ignore the click. The account would then never become busy, and the
    // test would pass without having moved the focus.
    ASSERT_TRUE(update->isEnabled());
    // The button must hold the focus at the moment the page disables it. Qt then passes the focus
    // to another widget, and that is the step in which it could leave for the sidebar.
    update->setFocus(Qt::MouseFocusReason);
    click(update);
    // The change runs to its end first, so that a focus move made when the account is free again
    // has also happened before the focus is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.account->isBusy(); }, pelquin::test::deadlineMs));
    QCoreApplication::processEvents();
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(qobject_cast<PelquinDestinationRow *>(focus), nullptr) << "on a sidebar row";
    EXPECT_TRUE(pageLayer()->isAncestorOf(focus)) << focus->objectName().toStdString();
    QTest::keyClick(focus, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->destination(), PelquinDestination::account);
}

// A row chosen in the sidebar takes its highlight over 0.12 s, easing out;
// a destination chosen elsewhere shows at once.
TEST_F(ShellTest, SidebarRowsAnimateTheirHighlightWhenChosenThere)
{
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    make();
    auto *home = shell->findChild<PelquinDestinationRow *>(QStringLiteral("row:home"));
    auto *statistics = shell->findChild<PelquinDestinationRow *>(QStringLiteral("row:statistics"));
    ASSERT_NE(home, nullptr);
    ASSERT_NE(statistics, nullptr);
    // highlight() goes from 0 for a plain row to 1 for a chosen one. The row of the first page
    // starts at its full value without fading in.
    EXPECT_DOUBLE_EQ(home->highlight(), 1);
    EXPECT_DOUBLE_EQ(statistics->highlight(), 0);

    // Clicked directly and not through click(), which runs the event loop afterwards: the fade has
    // to be seen before it has had time to finish.
    QTest::mouseClick(statistics, Qt::LeftButton);
    EXPECT_EQ(shell->destination(), PelquinDestination::statistics);
    // Directly after the click neither row may have reached its goal. A highlight that jumps would
    // already stand at 1 here and at 0 on the old row.
    EXPECT_LT(statistics->highlight(), 1) << "the new row fades in";
    EXPECT_GT(home->highlight(), 0) << "the old row fades out";
    auto *animation = statistics->findChild<QVariantAnimation *>();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 120);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::OutCubic);
    // The exact comparison is intended: a fade that stopped just short of its end value would run
    // into the deadline.
    ASSERT_TRUE(QTest::qWaitFor([&] { return statistics->highlight() == 1 && home->highlight() == 0; }, pelquin::test::deadlineMs));

    shell->setDestination(PelquinDestination::home);
    // Read without running any events in between, so a row that faded after a change made in code
    // would still be on its way and fail.
    EXPECT_DOUBLE_EQ(home->highlight(), 1);
    EXPECT_DOUBLE_EQ(statistics->highlight(), 0);
}
