/*
 * Checks how the application starts, takes links and files from the desktop, and quits. The two
 * opening tests call static parsing functions; the window tests build a real service, lifecycle
 * and main window over test doubles for dialogs, storage and clock, then act through close events,
 * commands, posted notifications or URLs and read the result from the window and the service.
 * Dialog answers are queued before the action that asks for them, and a fake clock is moved by
 * hand to make delayed work due. What happens on a later turn of the event loop is awaited with a
 * deadline.
 */
#include "app/AppLifecycle.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace {

TEST(AppLifecycle, ArgumentsBecomeRequests)
{
    using Request = AppLifecycle::Request;
    // Plain names are resolved against the working folder and the path is cleaned, so
    // "../other/Talk.QUORBELL" under /work becomes /other/Talk.QUORBELL with its letter case kept.
    // An address that already has a scheme passes through unchanged, an option that is not known
    // is dropped, and a space in a file name becomes %20.
    const std::pair<QStringList, Request> cases[] = {
        {{}, {}},
        {{QStringLiteral("--read-clipboard")}, {true, {}}},
        {{QStringLiteral("vexlome://read?text=Hi%20there")}, {false, {QStringLiteral("vexlome://read?text=Hi%20there")}}},
        {{QStringLiteral("talk.quorbell")}, {false, {QStringLiteral("file:///work/talk.quorbell")}}},
        {{QStringLiteral("../other/Talk.QUORBELL"), QStringLiteral("--unknown")},
         {false, {QStringLiteral("file:///other/Talk.QUORBELL")}}},
        {{QStringLiteral("/tmp/with space.quorbell")}, {false, {QStringLiteral("file:///tmp/with%20space.quorbell")}}},
        // A name that starts with a colon is a file in the working folder too.
        {{QStringLiteral(":talk.quorbell"), QStringLiteral("::1")},
         {false, {QStringLiteral("file:///work/:talk.quorbell"), QStringLiteral("file:///work/::1")}}},
    };
    // The joined arguments are printed on failure, since the table rows have no names of their
    // own.
    for (const auto &[arguments, request] : cases)
        EXPECT_EQ(AppLifecycle::parseArguments(arguments, QStringLiteral("/work")), request)
            << arguments.join(QLatin1Char(' ')).toStdString();
}

TEST(AppLifecycle, DocumentExtensionIsComparedInAnyLetterCase)
{
    EXPECT_TRUE(AppLifecycle::isDocumentURL(QStringLiteral("file:///tmp/Talk.quorbell")));
    EXPECT_TRUE(AppLifecycle::isDocumentURL(QStringLiteral("file:///tmp/Talk.QUORBELL")));
    EXPECT_TRUE(AppLifecycle::isDocumentURL(QStringLiteral("file:///tmp/Talk.Quorbell")));
    // Every kind a script is opened or imported from, in any case.
    for (const char *name : {"notes.txt", "Notes.MD", "talk.markdown", "Talk.DOCX", "talk.odt", "talk.pdf",
                             "deck.pptx", "Deck.KEY"})
        EXPECT_TRUE(AppLifecycle::isDocumentURL(QStringLiteral("file:///tmp/") + QLatin1String(name))) << name;
    EXPECT_FALSE(AppLifecycle::isDocumentURL(QStringLiteral("file:///tmp/notes.rtf")));
    EXPECT_FALSE(AppLifecycle::isDocumentURL(QStringLiteral("file:///tmp/talk.doc")));
    // The text ends in the right extension, but the scheme is not file, so the ending alone must
    // not make it a document.
    EXPECT_FALSE(AppLifecycle::isDocumentURL(QStringLiteral("vexlome://read?text=a.quorbell")));
    // Without a dot, "quorbell" is the whole file name and not an extension.
    EXPECT_FALSE(AppLifecycle::isDocumentURL(QStringLiteral("file:///tmp/quorbell")));
}

} // namespace

#include "account/PelquinDraft.h"
#include "app/MainWindow.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "platform/SignalQuit.h"
#include "common/ServiceHarness.h"
#include "common/TestSupport.h"
#include "service/DraftKeeper.h"
#include "app/SetAsideNotice.h"

#include <QFileInfo>

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

// A main window wired to a service built on test doubles. Members are constructed in declaration
// order: the lifecycle needs the service inside h, and the window needs both, so h has to stay
// first and the window after the lifecycle. Destruction runs the other way, which takes the window
// down before what it refers to.
struct LifecycleHarness
{
    LifecycleHarness() : lifecycle(*h.service), window(*h.service, lifecycle)
    {
        lifecycle.setMainWindow(&window);
        // Counting replaces the real quit, so the test process goes on and a test can tell no quit
        // from one quit.
        lifecycle.quitApplication = [this] { ++quits; };
    }
    ServiceHarness h;
    AppLifecycle lifecycle;
    MainWindow window;
    int quits = 0;
};

// A document saved as Talk.quorbell, then changed; its file.
QString changedDocument(LifecycleHarness &l, const QString &changed)
{
    const QString file = l.h.path(QStringLiteral("Talk.quorbell"));
    l.h.service->setPages({QStringLiteral("Saved text")});
    // The path has to be queued before saveFile, which asks the dialogs for one because the new
    // document has no file yet. The later setPages then differs from what was saved, and that
    // difference is the unsaved change.
    l.h.dialogs->saveAnswers.push_back(file);
    EXPECT_TRUE(l.h.service->saveFile());
    l.h.service->setPages({changed});
    l.window.show();
    return file;
}

TEST(AppLifecycleWindow, ClosingAsksAboutUnsavedChanges)
{
    enum class Answer { cancel, discard, save };
    for (Answer answer : {Answer::cancel, Answer::discard, Answer::save}) {
        LifecycleHarness l;
        changedDocument(l, QStringLiteral("Changed text"));
        // The Save case queues no second path: the document already has its file from
        // changedDocument.
        l.h.dialogs->unsavedAnswers.push_back(answer == Answer::cancel    ? DocumentDialogs::UnsavedChoice::cancel
                                              : answer == Answer::discard ? DocumentDialogs::UnsavedChoice::discard
                                                                          : DocumentDialogs::UnsavedChoice::save);
        l.window.close();
        EXPECT_EQ(l.h.dialogs->lastQuestion, QStringLiteral("Do you want to save your changes before closing?"));
        EXPECT_EQ(l.quits, answer == Answer::cancel ? 0 : 1) << int(answer);
        EXPECT_TRUE(l.window.isVisible()); // quitting closes it, not the close request
        // Discard throws the change away: only Cancel keeps it.
        EXPECT_EQ(l.h.service->hasUnsavedChanges(), answer == Answer::cancel);
    }
}

// Finds the quit command by its visible Russian text, searching all descendants of the window.
// Changing that label makes this return nullptr, so callers check the result before using it.
QAction *quitCommand(MainWindow &window)
{
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->text() == QStringLiteral("Завершить Pelquin"))
            return action;
    }
    return nullptr;
}

// Ctrl+Q, the desktop's quit action and closing the window are one quit:
// each asks about unsaved changes of an open document, and Cancel keeps
// the program running.
TEST(AppLifecycleWindow, QuitAsksTheSameHoweverItIsAsked)
{
    enum class Way { closeWindow, quitCommand, desktopQuit };
    // Three ways and two answers give six runs, each with a fresh harness so that no draft or
    // queued answer carries over.
    for (const Way way : {Way::closeWindow, Way::quitCommand, Way::desktopQuit}) {
        for (const auto answer : {DocumentDialogs::UnsavedChoice::cancel, DocumentDialogs::UnsavedChoice::discard}) {
            // The tens digit is the way and the rest is the answer: the quit command, value 1,
            // gives 10 plus the number of the answer.
            SCOPED_TRACE(int(way) * 10 + int(answer));
            LifecycleHarness l;
            const QString file = changedDocument(l, QStringLiteral("Saved text, and a few words typed"));
            l.h.dialogs->unsavedAnswers.push_back(answer);
            switch (way) {
            case Way::closeWindow:
                l.window.close();
                break;
            case Way::quitCommand: {
                QAction *quit = quitCommand(l.window);
                ASSERT_NE(quit, nullptr);
                EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
                quit->trigger();
                break;
            }
            case Way::desktopQuit:
                l.lifecycle.activateAction(QString::fromLatin1(AppLifecycle::quitAction));
                break;
            }
            // Exactly one question: a route that passes through another on its way to quitting
            // must not ask a second time.
            EXPECT_EQ(l.h.dialogs->unsavedQuestions, 1);
            EXPECT_EQ(l.h.dialogs->lastQuestion, QStringLiteral("Do you want to save your changes before closing?"));
            EXPECT_EQ(l.quits, answer == DocumentDialogs::UnsavedChoice::cancel ? 0 : 1);
            // The draft holds what the user kept, with its document: the
            // typing after Cancel, the document as saved after Discard.
            EXPECT_EQ(PelquinDraft::restore(l.h.store),
                      answer == DocumentDialogs::UnsavedChoice::cancel
                          ? QStringList{QStringLiteral("Saved text, and a few words typed")}
                          : QStringList{QStringLiteral("Saved text")});
            // If no document was stored, the fallback is an empty one whose path differs from
            // file, so the check fails plainly instead of reading a missing value.
            EXPECT_EQ(PelquinDraft::restoreDocument(l.h.store).value_or(PelquinDraft::Document{}).path, file);
        }
    }
}

// A settings folder that refuses the draft (a full disk): the window says
// so, with the reason, and quitting asks first, saying the text would be lost.
TEST(AppLifecycleWindow, AScriptThatIsNotKeptIsShownAndAskedAboutAtQuit)
{
    LifecycleHarness l;
    l.window.show();
    auto *warning = l.window.findChild<QWidget *>(QStringLiteral("draftWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_FALSE(warning->isVisible());

    const QString settingsFile = QStringLiteral("/home/speaker/.config/Pelquin/Pelquin/preferences.json");
    // The refusal is set before the pages change, so the first attempt to store this text already
    // meets it.
    l.h.store.failWrites(pelquin::WriteFailure{pelquin::WriteFailure::Reason::noSpace, settingsFile,
                                               QStringLiteral("No space left on device")});
    l.h.service->setPages({QStringLiteral("Two pages typed"), QStringLiteral("and never saved")});
    // The draft is written only after this delay, so the failure, and with it the warning, cannot
    // appear before the fake clock has moved that far.
    l.h.clock.advance(DraftKeeper::delay);
    EXPECT_TRUE(warning->isVisible());
    const auto *text = l.window.findChild<QLabel *>(QStringLiteral("draftWarningText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(),
              QStringLiteral("Сценарий не сохраняется: на диске не осталось места (%1).").arg(settingsFile));
    // Pictures are written only when the variable names a folder; an ordinary run leaves none
    // behind.
    if (!qEnvironmentVariableIsEmpty("PELQUIN_SCREENSHOT_DIR"))
        l.window.grab().save(qEnvironmentVariable("PELQUIN_SCREENSHOT_DIR") + QStringLiteral("/draft-not-kept.png"));

    QAction *quit = quitCommand(l.window);
    ASSERT_NE(quit, nullptr);
    // No answer was queued for this question, and the quit count staying at 0 shows that the
    // dialog double's answer then keeps the program running.
    quit->trigger();
    EXPECT_EQ(l.quits, 0);
    EXPECT_EQ(l.h.dialogs->unsavedQuestions, 1);
    EXPECT_EQ(l.h.dialogs->lastMessage, QStringLiteral("Сценарий не сохранён"));
    EXPECT_TRUE(l.h.dialogs->lastQuestion.contains(QStringLiteral("на диске не осталось места")));

    // "Повторить" once there is room: the warning goes.
    l.h.store.failWrites(std::nullopt);
    auto *retry = l.window.findChild<QPushButton *>(QStringLiteral("draftWarningRetry"));
    ASSERT_NE(retry, nullptr);
    // The clock is not moved between the click and the checks, so the retry has to store the draft
    // at once and not wait for the usual delay.
    retry->click();
    EXPECT_FALSE(warning->isVisible());
    EXPECT_EQ(PelquinDraft::restore(l.h.store), l.h.service->pages());
}

// A restored script on a disk that refuses writes: the warning is in the
// window when it first shows, and what lies under it never moves (a first
// click lands where it was aimed).
TEST(AppLifecycleWindow, TheWarningThatTheScriptIsNotKeptIsThereWhenTheWindowFirstShows)
{
    ServiceHarness h(ListeningMode::classic, {QStringLiteral("Несохранённый текст")});
    h.store.failWrites(pelquin::WriteFailure{pelquin::WriteFailure::Reason::noSpace,
                                             QStringLiteral("/home/speaker/.config/Pelquin/Pelquin/preferences.json"),
                                             QStringLiteral("No space left on device")});
    // The first service is destroyed before the second is built over the same store. Assigning
    // directly would build the new one while the old was still alive. The store already refuses
    // writes here, so the new service meets the failure from its start.
    h.service.reset();
    h.service = h.serviceOver(h.store);
    AppLifecycle lifecycle(*h.service);
    MainWindow window(*h.service, lifecycle);
    lifecycle.setMainWindow(&window);
    window.show();
    // Positions are measured only after the window is exposed, when its layout has settled.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *warning = window.findChild<QWidget *>(QStringLiteral("draftWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisible());
    // The top of the page in window coordinates, taken while the warning is already visible. A
    // warning that appeared or grew later would push the page down and change this number.
    const int pageTop = window.pageView()->mapTo(&window, QPoint(0, 0)).y();
    window.grab().save(pelquin::test::screenshotPath(QStringLiteral("draft-not-kept-at-start.png")));

    // Four delays leave room for further write attempts, and the events processed next let any
    // layout change they cause take effect before the second measurement.
    h.clock.advance(DraftKeeper::delay * 4);
    QCoreApplication::processEvents();
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(window.pageView()->mapTo(&window, QPoint(0, 0)).y(), pageTop);
}

// A start that found the settings and the statistics unreadable: the window
// says what was set aside, where it is and that nothing was deleted, until
// the user dismisses it.
TEST(AppLifecycleWindow, FilesSetAsideAtStartAreShownWithWhereTheyAre)
{
    ServiceHarness h;
    const QString settings = h.path(QStringLiteral("preferences.json"));
    const QString statistics = h.path(QStringLiteral("statistics.json"));
    // Both files hold a JSON object that breaks off inside a string, so neither can be parsed.
    // They are written before the store and the activity are built over them.
    for (const QString &path : {settings, statistics}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"cut off");
    }
    JsonPreferencesStore store(settings);
    PelquinActivity activity(statistics, nullptr, &h.clock);
    // The dependencies are filled by hand because the service must use the store and activity over
    // the damaged files, not those of the harness. It gets raw pointers to them, so they are
    // declared before the service and outlive it.
    QuorbellService::Dependencies deps;
    deps.settings = h.settings.get();
    deps.keepAwake = std::make_unique<NoKeepAwake>();
    deps.dialogs = h.dialogs;
    deps.activity = &activity;
    deps.preferences = &store;
    deps.clock = &h.clock;
    deps.recognizer = FakeReadingRecognizer::factory(&h.recognizer);
    QuorbellService service(std::move(deps));
    AppLifecycle lifecycle(service);
    MainWindow window(service, lifecycle);
    lifecycle.setMainWindow(&window);
    window.show();

    auto *notice = window.findChild<QWidget *>(QStringLiteral("setAsideNotice"));
    const auto *text = window.findChild<QLabel *>(QStringLiteral("setAsideNoticeText"));
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(notice->isVisible());
    for (const QString &aside : {store.setAsidePath(), activity.setAsidePath()}) {
        // The path must be checked for emptiness first: every string contains the empty string, so
        // the check on the notice's text would pass without naming a file.
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(aside));
        EXPECT_TRUE(text->text().contains(aside)) << text->text().toStdString();
    }
    EXPECT_TRUE(text->text().contains(QStringLiteral("Файл настроек")));
    EXPECT_TRUE(text->text().contains(QStringLiteral("Файл статистики")));
    // Two, because the assurance is given once for each file.
    EXPECT_EQ(text->text().count(QStringLiteral("ничего не удалено")), 2);
    // Drawn where the window starts: the notice's rows are lit above the page.
    const QImage shot = window.grab().toImage();
    if (!qEnvironmentVariableIsEmpty("PELQUIN_SCREENSHOT_DIR"))
        shot.save(qEnvironmentVariable("PELQUIN_SCREENSHOT_DIR") + QStringLiteral("/set-aside-notice.png"));
    // A point four pixels inside the notice's corner, moved into window coordinates. Its colour
    // must differ from the plain window background, which shows that the notice is really painted
    // and not merely marked visible.
    const QPoint inStrip = notice->mapTo(&window, QPoint(4, 4));
    EXPECT_NE(shot.pixelColor(inStrip), window.palette().color(QPalette::Window));

    auto *dismiss = window.findChild<QPushButton *>(QStringLiteral("setAsideNoticeDismiss"));
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    EXPECT_FALSE(notice->isVisible());
    // Dismissing hides the notice only; the file that was set aside stays on disk.
    EXPECT_TRUE(QFileInfo::exists(store.setAsidePath()));
}

TEST(AppLifecycleWindow, OutsideQuitIsRefusedOnlyWhileThePrompterShows)
{
    LifecycleHarness l;
    // The same signal and sender are asked about three times, so only the state changes the
    // answer: yes when idle, no during a session, yes again once the desktop session is ending.
    // Asking does not quit by itself, as the count of 1 after terminate shows.
    EXPECT_TRUE(l.lifecycle.shouldTerminateForSignal(SIGTERM, ::getpid()));
    ASSERT_TRUE(l.h.service->session().readText(QStringLiteral("Reading now")));
    EXPECT_FALSE(l.lifecycle.shouldTerminateForSignal(SIGTERM, ::getpid()));
    l.lifecycle.setSessionEnding(true); // a log-out goes through
    EXPECT_TRUE(l.lifecycle.shouldTerminateForSignal(SIGTERM, ::getpid()));
    // The user's own quit closes the open activity run first.
    l.h.clock.advance(std::chrono::seconds(2));
    l.lifecycle.terminate();
    EXPECT_EQ(l.quits, 1);
    EXPECT_FALSE(l.h.service->isPlaybackActive());
    EXPECT_EQ(l.h.activity->sessions().size(), 1);
}

TEST(AppLifecycleWindow, UrlsAndDocumentsFromTheDesktop)
{
    LifecycleHarness l;
    l.window.show();
    const QString file = l.h.path(QStringLiteral("Doc.quorbell"));
    {
        // The inner block closes the file at its end, which flushes the text to disk before the
        // lifecycle opens it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[\"From the desktop\"]");
    }
    l.lifecycle.openURLs({QUrl::fromLocalFile(file).toString()});
    EXPECT_EQ(l.h.service->pages(), QStringList{QStringLiteral("From the desktop")});
    EXPECT_EQ(l.window.pageView()->toPlainText(), QStringLiteral("From the desktop"));

    l.lifecycle.openURLs({QStringLiteral("vexlome://read?text=Read%20me")});
    EXPECT_TRUE(l.h.service->isPlaybackActive());
    // The window hides on a later turn of the event loop, so this waits instead of checking at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !l.window.isVisible(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(closeSessionForTest(*l.h.service));
}

// A launch with a file, whatever it is, or with an address that has nothing
// to read, ends with the main window on screen: a capitalised document opens
// in it, anything else leaves its reason on stderr.
TEST(AppLifecycleWindow, ALaunchThatOpensNothingShowsTheWindow)
{
    // A failed assertion in here returns from the lambda only; the test itself goes on and its
    // later checks report the rest.
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    struct Case
    {
        const char *argument;
        bool opensDocument;
    };
    for (const Case &c : {Case{"Talk.QUORBELL", true}, Case{"notes.txt", false}, Case{"vexlome://open", false}}) {
        SCOPED_TRACE(c.argument);
        LifecycleHarness l;
        write(l.h.path(QStringLiteral("Talk.QUORBELL")), "[\"From the file\"]");
        write(l.h.path(QStringLiteral("notes.txt")), "Plain notes");
        // The harness folder stands in for the working folder, so the bare names resolve to the
        // two files just written, while the address goes through as it is.
        const AppLifecycle::Request request =
            AppLifecycle::parseArguments({QString::fromLatin1(c.argument)}, l.h.dir.path());
        // This has to come before the window is shown, because it settles launchedExternally,
        // which decides whether the window shows at start. The request itself is handled only
        // afterwards, and by then the flag must be cleared and the window visible on either path.
        l.lifecycle.prepareLaunch(request);
        // As the program starts: the window shows unless the launch is from outside.
        if (!l.h.service->launchedExternally())
            l.window.show();
        l.lifecycle.handleRequest(request);
        EXPECT_TRUE(l.window.isVisible());
        EXPECT_FALSE(l.h.service->launchedExternally());
        EXPECT_FALSE(l.h.service->isPlaybackActive());
        // With nothing opened the script is one empty page, not an empty list.
        EXPECT_EQ(l.h.service->pages(),
                  c.opensDocument ? QStringList{QStringLiteral("From the file")} : QStringList{QString()});
        EXPECT_EQ(l.quits, 0);
    }
}

// With no dock to bring it back, the end of a session from outside shows
// the main window again, or quits when the window was never open.
TEST(AppLifecycleWindow, OutsideSessionEndBringsTheWindowBackOrQuits)
{
    // With the window never shown, the wait for it to hide succeeds at once, and ending the
    // session has to lead to a quit instead of a window.
    for (const bool windowWasOpen : {true, false}) {
        LifecycleHarness l;
        if (windowWasOpen) {
            l.window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&l.window));
        }
        l.lifecycle.openURLs({QStringLiteral("vexlome://read?text=Read%20me")});
        ASSERT_TRUE(l.h.service->isPlaybackActive());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !l.window.isVisible(); }, pelquin::test::deadlineMs));
        ASSERT_TRUE(closeSessionForTest(*l.h.service));
        if (windowWasOpen) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return l.window.isVisible(); }, pelquin::test::deadlineMs));
            EXPECT_FALSE(l.h.service->launchedExternally());
            EXPECT_EQ(l.quits, 0);
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return l.quits == 1; }, pelquin::test::deadlineMs));
            EXPECT_FALSE(l.window.isVisible());
        }
    }
}

// A session started from the window comes back to it and never quits.
TEST(AppLifecycleWindow, SessionFromTheWindowLeavesItOpen)
{
    LifecycleHarness l;
    l.h.service->setPages({QStringLiteral("Page to read")});
    l.window.show();
    l.h.service->post(AppNotification::startPrompter);
    ASSERT_TRUE(l.h.service->isPlaybackActive());
    ASSERT_TRUE(closeSessionForTest(*l.h.service));
    // Nothing should happen here, so there is no condition to wait for. Two rounds let work queued
    // by the session's end run, and then work which that queued in turn, before the window and the
    // quit count are checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(l.window.isVisible());
    EXPECT_EQ(l.quits, 0);
}

TEST(MainWindowView, TitleNamesTheDocumentAndMarksUnsavedChanges)
{
    LifecycleHarness l;
    // The title is built from an optional asterisk for unsaved changes, the file name or the
    // Russian for "Untitled", and the program name.
    EXPECT_EQ(l.window.windowTitle(), QStringLiteral("Без названия — Pelquin"));
    l.h.service->setPages({QStringLiteral("Typed")});
    EXPECT_EQ(l.window.windowTitle(), QStringLiteral("*Без названия — Pelquin"));
    l.h.dialogs->saveAnswers.push_back(l.h.path(QStringLiteral("Talk.quorbell")));
    ASSERT_TRUE(l.h.service->saveFile());
    EXPECT_EQ(l.window.windowTitle(), QStringLiteral("Talk.quorbell — Pelquin"));
    l.h.service->setPages({QStringLiteral("Typed more")});
    EXPECT_EQ(l.window.windowTitle(), QStringLiteral("*Talk.quorbell — Pelquin"));
    // The mark follows a comparison with the saved pages, not a flag set by editing: returning to
    // "Typed" clears it without another save.
    l.h.service->setPages({QStringLiteral("Typed")}); // back to what is saved
    EXPECT_EQ(l.window.windowTitle(), QStringLiteral("Talk.quorbell — Pelquin"));

    const QString other = l.h.path(QStringLiteral("Другой доклад.quorbell"));
    {
        QFile out(other);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[\"Other\"]");
    }
    ASSERT_TRUE(l.h.service->documents().openFileAtURL(QUrl::fromLocalFile(other)));
    EXPECT_EQ(l.window.windowTitle(), QStringLiteral("Другой доклад.quorbell — Pelquin"));
}

TEST(SignalQuitTest, DeliversTheSenderPidOnTheMainThread)
{
    SignalQuit signalQuit;
    // The handler must be in place before the signal is sent, since the default action of SIGTERM
    // would end the test process.
    ASSERT_TRUE(signalQuit.install());
    QSignalSpy spy(&signalQuit, &SignalQuit::quitRequested);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    // Waiting runs the event loop, through which the signal reaches the object. The spy was
    // attached before the kill, so the delivery cannot be missed.
    ASSERT_TRUE(spy.wait(pelquin::test::deadlineMs));
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGTERM);
    EXPECT_EQ(spy.at(0).at(1).toLongLong(), qint64(::getpid()));
    EXPECT_FALSE(SignalQuit::processName(::getpid()).isEmpty());
    // Zero names no process to look up, so the fixed word is returned instead of an empty name.
    EXPECT_EQ(SignalQuit::processName(0), QStringLiteral("unknown"));
}

TEST(MainWindowView, ShowsTheCurrentPage)
{
    LifecycleHarness l;
    l.h.service->setPages({QStringLiteral("Первая страница сценария.\nВторая строка."), QStringLiteral("Next")});
    l.window.show();
    EXPECT_EQ(l.window.size(), QSize(1120, 760));
    EXPECT_EQ(l.window.pageView()->toPlainText(), QStringLiteral("Первая страница сценария.\nВторая строка."));
    l.h.service->setCurrentPageIndex(1);
    EXPECT_EQ(l.window.pageView()->toPlainText(), QStringLiteral("Next"));
    // "Начать показ" starts the current page here until a workspace takes over.
    l.h.service->post(AppNotification::startPrompter);
    EXPECT_TRUE(l.h.service->isPlaybackActive());
    // The session is closed here so that the last check of this test cannot see playback left over
    // from this one.
    EXPECT_TRUE(closeSessionForTest(*l.h.service));
    if (!qEnvironmentVariableIsEmpty("PELQUIN_SCREENSHOT_DIR"))
        l.window.grab().save(qEnvironmentVariable("PELQUIN_SCREENSHOT_DIR") + QStringLiteral("/main-window.png"));
    // Created without a parent; setWorkspace places it under the central widget, so it is deleted
    // along with the window.
    auto *workspace = new QWidget;
    l.window.setWorkspace(workspace);
    EXPECT_TRUE(l.window.centralWidget()->isAncestorOf(workspace));
    // The built-in page view is gone once a workspace is set, so code that uses pageView must
    // allow for null. The page change that follows has to work without it.
    EXPECT_EQ(l.window.pageView(), nullptr);
    l.h.service->setCurrentPageIndex(0);
    l.h.service->post(AppNotification::startPrompter);
    // With a workspace in place the window no longer starts the prompter itself; the posted
    // notification is left to the workspace.
    EXPECT_FALSE(l.h.service->isPlaybackActive());
}

} // namespace

#include "common/AccountTestRig.h"

namespace {

// A sign-in callback from the desktop goes to the waiting browser sign-in
// only: never to the prompter's URL handling, and it starts no session.
TEST(AppLifecycleWindow, SignInCallbacksGoToTheAccount)
{
    LifecycleHarness l;
    AccountTestRig rig;
    l.lifecycle.setAccount(rig.account.get());
    const QString stray = QStringLiteral("pelquin-auth://callback/success?code=stray");

    // Both ways in are tried while no sign-in is waiting. A reading link would mark the launch as
    // external or start a session; this one must do neither.
    l.lifecycle.prepareLaunch({false, {stray}});
    l.lifecycle.openURLs({stray});
    EXPECT_FALSE(l.h.service->launchedExternally());
    EXPECT_FALSE(l.h.service->isPlaybackActive());

    // Empty until the callback runs, which keeps "not finished yet" apart from a sign-in that
    // finished and failed.
    std::optional<bool> signedIn;
    rig.account->signIn(PelquinAuthProvider::google, [&](bool ok) { signedIn = ok; });
    // The callback is accepted only while the account waits for the browser, so the test must not
    // deliver it earlier.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.account->isWaitingForBrowser(); }, pelquin::test::deadlineMs));
    l.lifecycle.openURLs({rig.browse(rig.opened.first())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return signedIn.has_value(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(signedIn, true);
    EXPECT_TRUE(rig.account->user());
    EXPECT_FALSE(l.h.service->launchedExternally());
    // One exchange in total: the stray code from before the sign-in was never sent to the server.
    EXPECT_EQ(rig.backend.requestsFor("/api/auth/oauth/exchange").size(), 1);
}

} // namespace
