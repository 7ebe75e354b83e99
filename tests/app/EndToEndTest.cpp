#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>
#include <sys/types.h>
#include <unistd.h>

namespace {

const char *const serviceName = "app.pelquin.Pelquin";
const char *const objectPath = "/app/pelquin/Pelquin";

// A private session bus and a fresh home for every run of the program.
class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        bus.setProgram(QStringLiteral("dbus-daemon"));
        bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                          QStringLiteral("--address=unix:dir=") + home.path()});
        bus.start();
        ASSERT_TRUE(bus.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, 5000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pelquin.*.debug=true"));
        env.insert(QStringLiteral("PELQUIN_AUDIO_INPUT"),
                   pelquin::test::librivoxDir() + QStringLiteral("/sense_and_sensibility_01_austen_64kb-0870.wav"));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" PELQUIN_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0"));
    }

    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        bus.kill();
        bus.waitForFinished(5000);
    }

    void startApp(const QStringList &arguments)
    {
        log.clear();
        app.setProcessEnvironment(env);
        app.setProgram(QStringLiteral(PELQUIN_EXECUTABLE));
        app.setArguments(arguments);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start();
        ASSERT_TRUE(app.waitForStarted(10000));
    }

    // Waits for a line of the first process's log.
    bool waitForLog(const QString &text, int timeoutMs = 20000)
    {
        return QTest::qWaitFor(
            [&] {
                log += QString::fromUtf8(app.readAllStandardError());
                return log.contains(text);
            },
            timeoutMs);
    }

    // A second process with the same bus and home; its exit code.
    int runSecond(const QStringList &arguments)
    {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(PELQUIN_EXECUTABLE), arguments);
        if (!second.waitForFinished(30000))
            return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    bool callAction(const QString &action)
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("e2e"));
        QDBusMessage message =
            QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                           QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
        message.setArguments({action, QVariant::fromValue(QVariantList()), QVariantMap()});
        const QDBusMessage reply = connection.call(message, QDBus::Block, 10000);
        QDBusConnection::disconnectFromBus(QStringLiteral("e2e"));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // The program's settings file before it starts.
    void writePreferences(const QByteArray &json)
    {
        const QString config = home.filePath(QStringLiteral("config/Pelquin/Pelquin"));
        ASSERT_TRUE(QDir().mkpath(config));
        QFile preferences(config + QStringLiteral("/preferences.json"));
        ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
        preferences.write(json);
    }

    QString storedPreferences() const
    {
        QFile file(home.filePath(QStringLiteral("config/Pelquin/Pelquin/preferences.json")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString writeDocument(const QString &name, const QByteArray &content)
    {
        const QString path = home.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return path;
    }

    QTemporaryDir home;
    QProcess bus;
    QString address;
    QProcessEnvironment env;
    QProcess app;
    QString log;
};

TEST_F(EndToEnd, UrlLaunchRefusesOutsideQuitAndDocumentsWhileReading)
{
    const QString document = writeDocument(QStringLiteral("Talk.quorbell"), "[\"Page from the file\"]");
    startApp({QStringLiteral("vexlome://read?text=Hello%20world")});
    ASSERT_TRUE(waitForLog(QStringLiteral("Prompter session started"))) << log.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("Main window hidden"))) << log.toStdString();

    // A document handed over while the prompter shows is refused.
    EXPECT_EQ(runSecond({document}), 0);
    EXPECT_TRUE(waitForLog(QStringLiteral("Document not opened: ") + document)) << log.toStdString();

    // Another process's SIGTERM is refused and logged with its pid and name.
    ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(waitForLog(QStringLiteral("Blocked external quit while teleprompter is active; senderPID=%1 sender=")
                               .arg(::getpid())))
        << log.toStdString();
    QTest::qWait(300);
    EXPECT_EQ(app.state(), QProcess::Running);

    // The user's own quit (the desktop action) ends it cleanly.
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(20000));
    log += QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
}

// The unsaved-changes question is a real dialog here: the program runs on
// Xvfb and the test answers with the keyboard through xdotool.
class EndToEndOnDisplay : public EndToEnd
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        EndToEnd::SetUp();
        xvfb.setProgram(QStringLiteral("Xvfb"));
        QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1")};
        for (int i = 0; i < screens.size(); ++i)
            arguments << QStringLiteral("-screen") << QString::number(i) << screens[i] + QStringLiteral("x24");
        xvfb.setArguments(arguments + QStringList{QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        xvfb.start();
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, 10000));
        display = QLatin1Char(':') + QString::fromUtf8(xvfb.readLine()).trimmed();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    void TearDown() override
    {
        EndToEnd::TearDown();
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(5000);
        }
    }

    // Visible windows of the program on the display.
    int visibleWindows()
    {
        QProcess search;
        search.setProcessEnvironment(env);
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                      QStringLiteral("pelquin")});
        search.waitForFinished(5000);
        return int(QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
    }

    void pressKeys(const QString &keys)
    {
        QProcess key;
        key.setProcessEnvironment(env);
        key.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        ASSERT_TRUE(key.waitForFinished(5000));
    }

    // Hands the document over from a second process while the question
    // will be asked; the second process returns at once.
    void handOverAndWaitForQuestion(const QString &document)
    {
        const int before = visibleWindows();
        ASSERT_EQ(runSecond({document}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() > before; }, 10000)) << log.toStdString();
        QTest::qWait(300); // the dialog takes the keyboard focus once mapped
    }

    // The X screens, each "<width>x<height>".
    QStringList screens{QStringLiteral("1280x1024")};
    QProcess xvfb;
    QString display;
};

TEST_F(EndToEndOnDisplay, DocumentFromSecondProcessOpensAndSigtermQuitsWhenIdle)
{
    // A fresh start shows the sample script, which the user did not write:
    // the hand-over opens the document without a question.
    const QString document = writeDocument(QStringLiteral("Talk.quorbell"), "[\"Page from the file\"]");
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, 10000));
    ASSERT_EQ(runSecond({document}), 0);
    ASSERT_TRUE(waitForLog(QStringLiteral("Document opened: ") + document)) << log.toStdString();
    EXPECT_EQ(visibleWindows(), 1); // no question was shown

    // With no prompter showing and nothing unsaved, another process's SIGTERM quits.
    ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(20000));
    log += QString::fromUtf8(app.readAllStandardError());
    EXPECT_FALSE(log.contains(QStringLiteral("Blocked external quit")));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
}

// A start with a file never leaves a process without a window: a document
// in capitals opens in the window; a file that is no document leaves its
// reason on stderr and the window shows.
TEST_F(EndToEndOnDisplay, AStartWithAFileShowsTheWindow)
{
    const QString notes = writeDocument(QStringLiteral("notes.txt"), "Plain notes");
    startApp({notes});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, 10000)) << log.toStdString();
    EXPECT_TRUE(waitForLog(QStringLiteral("«%1» не открыт: Pelquin открывает только документы .quorbell.").arg(notes)))
        << log.toStdString();
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(20000));

    const QString talk = writeDocument(QStringLiteral("Talk.QUORBELL"), "[\"Page from the file\"]");
    startApp({talk});
    ASSERT_TRUE(waitForLog(QStringLiteral("Document opened: ") + talk)) << log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, 10000)) << log.toStdString();
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
}

TEST_F(EndToEndOnDisplay, DocumentIsOpenedAfterTheQuestion)
{
    // A restored draft is an unsaved change: opening a document asks first.
    const QString config = home.filePath(QStringLiteral("config/Pelquin/Pelquin"));
    ASSERT_TRUE(QDir().mkpath(config));
    {
        QFile preferences(config + QStringLiteral("/preferences.json"));
        ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
        preferences.write(R"({"pelquin.workspace.draft":["Draft words"]})");
    }
    const QString document = writeDocument(QStringLiteral("Talk.quorbell"), "[\"Page from the file\"]");
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();

    handOverAndWaitForQuestion(document);
    pressKeys(QStringLiteral("Escape")); // Cancel
    ASSERT_TRUE(waitForLog(QStringLiteral("Document not opened: ") + document)) << log.toStdString();

    handOverAndWaitForQuestion(document);
    pressKeys(QStringLiteral("alt+d")); // Discard
    ASSERT_TRUE(waitForLog(QStringLiteral("Document opened: ") + document)) << log.toStdString();

    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
}

// The program under a window manager, as a user has it: focus and
// activation are real, keys go to the active window.
// With no window manager to hand the keyboard on, nothing has it once the
// main window hides: Ctrl+Return in the main window starts the prompter
// under the camera (not under the pointer), which must take the keyboard
// itself so that Esc ends the session at once.
TEST_F(EndToEndOnDisplay, PrompterStartedFromTheMainWindowTakesTheKeyboard)
{
    QJsonObject preferences{{QStringLiteral("pelquin.enteredWorkspace"), true},
                            {QStringLiteral("pelquin.prompter.simpleControlsV1"), true},
                            {QStringLiteral("overlayMode"), QStringLiteral("pinned")},
                            {QStringLiteral("pelquin.workspace.draft"), QJsonArray{QStringLiteral("Words to read")}}};
    writePreferences(QJsonDocument(preferences).toJson());
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, 10000));
    auto xdotool = [&](const QStringList &arguments) {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(10000) && tool.exitCode() == 0 ? QString::fromUtf8(tool.readAllStandardOutput())
                                                                   : QString();
    };
    // The user is in the main window.
    const QString mainWindow = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--class"), QStringLiteral("pelquin")})
                                   .trimmed();
    ASSERT_FALSE(mainWindow.isEmpty());
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), mainWindow});
    QTest::qWait(300);
    pressKeys(QStringLiteral("ctrl+Return"));
    ASSERT_TRUE(waitForLog(QStringLiteral("Prompter session started: Words to read"))) << log.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("Main window hidden"))) << log.toStdString();
    // The pointer away from the prompter at the top of the screen.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("20"), QStringLiteral("1000")});
    QTest::qWait(1000);

    pressKeys(QStringLiteral("Escape"));
    EXPECT_TRUE(waitForLog(QStringLiteral("Prompter session ended"), 10000)) << log.toStdString();
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(20000));
}

class EndToEndWithWindowManager : public EndToEndOnDisplay
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            GTEST_SKIP() << "openbox is needed";
        EndToEndOnDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // openbox manages one X screen per instance.
        for (int screen = 0; screen < screens.size(); ++screen) {
            QProcessEnvironment own = env;
            own.insert(QStringLiteral("DISPLAY"), screenDisplay(screen));
            auto manager = std::make_unique<QProcess>();
            manager->setProcessEnvironment(own);
            manager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            ASSERT_TRUE(manager->waitForStarted(5000));
            // openbox has taken the screen once it names itself on the root window.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    QProcess probe;
                    probe.setProcessEnvironment(own);
                    probe.start(QStringLiteral("xprop"),
                                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                    probe.waitForFinished(5000);
                    return probe.readAllStandardOutput().contains("window id");
                },
                10000));
            managers.push_back(std::move(manager));
        }
    }

    void TearDown() override
    {
        EndToEndOnDisplay::TearDown();
        for (const auto &manager : managers)
            if (manager->state() != QProcess::NotRunning) {
                manager->terminate();
                manager->waitForFinished(5000);
            }
    }

    QString screenDisplay(int screen) const { return display + QStringLiteral(".%1").arg(screen); }

    // xdotool with these arguments; true when it succeeded.
    bool xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    // Activates the main window and clicks at a point of it.
    bool clickAt(int x, int y)
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                        QStringLiteral("pelquin"), QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                        QStringLiteral("mousemove"), QStringLiteral("--window"), QStringLiteral("%1"),
                        QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }
    // Clicks into the editor's text view.
    bool clickIntoTheText() { return clickAt(640, 360); }

    QStringList visibleWindowIds()
    {
        QProcess search;
        search.setProcessEnvironment(env);
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--class"), QStringLiteral("pelquin")});
        search.waitForFinished(5000);
        return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // A quit with unsaved changes asks first, in a window of its own beside
    // the ones there were: answers "Discard" there (Alt+D).
    bool discardAtTheQuitQuestion(const QStringList &windowsBefore)
    {
        QString question;
        const bool shown = QTest::qWaitFor(
            [&] {
                for (const QString &id : visibleWindowIds()) {
                    if (!windowsBefore.contains(id))
                        question = id;
                }
                return !question.isEmpty();
            },
            10000);
        return shown
               && xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), question, QStringLiteral("key"),
                           QStringLiteral("--window"), question, QStringLiteral("alt+d")});
    }

    // The sidebar's "Суфлёр" row, below the menu bar, the brand and "Главная".
    static constexpr int editorRowX = 100;
    static constexpr int editorRowY = 188;

    std::vector<std::unique_ptr<QProcess>> managers;
};

TEST_F(EndToEndWithWindowManager, TypedScriptIsThereAfterCtrlQAndAStartAgain)
{
    // A user who has passed the first-run screen before; the workspace
    // opens on the home page and the sidebar leads to the editor.
    writePreferences(R"({"pelquin.enteredWorkspace": true})");
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, 10000));
    ASSERT_TRUE(clickAt(editorRowX, editorRowY));
    ASSERT_TRUE(clickIntoTheText());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                         QStringLiteral("My own script for the talk")}));
    // Quit at once: the last keys are still waiting for the pause in typing.
    // Ctrl+Q asks about the unsaved script as closing the window does.
    QStringList windows = visibleWindowIds();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
    ASSERT_TRUE(discardAtTheQuitQuestion(windows)) << log.toStdString();
    ASSERT_TRUE(app.waitForFinished(20000)) << log.toStdString();
    log += QString::fromUtf8(app.readAllStandardError());
    ASSERT_EQ(app.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();

    // Started again, the editor has the typed script: the start of a
    // session from the home page goes to the editor, and the prompter reads it.
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, 10000));
    ASSERT_TRUE(clickIntoTheText());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
    EXPECT_TRUE(waitForLog(QStringLiteral("Prompter session started: My own script for the talk")))
        << log.toStdString();
    // The restored script is still unsaved: the desktop's quit asks too.
    windows = visibleWindowIds();
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(discardAtTheQuitQuestion(windows)) << log.toStdString();
    ASSERT_TRUE(app.waitForFinished(20000));
}

// A first start shows the sign-in screen; the start of a session from
// there opens the workspace on the editor and reads the sample script.
TEST_F(EndToEndWithWindowManager, StartFromTheFirstRunScreenOpensTheEditorAndReads)
{
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, 10000));
    EXPECT_FALSE(storedPreferences().contains(QStringLiteral("pelquin.enteredWorkspace")));
    ASSERT_TRUE(clickAt(20, 200));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return storedPreferences().contains(QStringLiteral("\"pelquin.enteredWorkspace\": true")); }, 10000))
        << storedPreferences().toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("Prompter session started: "))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Prompter session started: ")), 1) << log.toStdString();
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(20000));
}

// The preferences as a user reaches them: the menu item opens the page, the
// keyboard goes to "Язык и голос", picks the on-device engine, opens the
// model library and then the recognition check.
TEST_F(EndToEndWithWindowManager, PreferencesFromTheMenuReachTheModelLibraryAndTheRecognitionCheck)
{
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, 10000));
    // "Pelquin" is the first menu of the menu bar; "Настройки…" its second item.
    ASSERT_TRUE(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                         QStringLiteral("pelquin"), QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                         QStringLiteral("mousemove"), QStringLiteral("--window"), QStringLiteral("%1"),
                         QStringLiteral("25"), QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("1")}));
    QTest::qWait(500);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"), QStringLiteral("Down"),
                         QStringLiteral("Down"), QStringLiteral("Return")}));
    ASSERT_TRUE(waitForLog(QStringLiteral("Preferences shown"))) << log.toStdString();

    // The page opens with the keyboard on its first tab; the next one is the voice section.
    QTest::qWait(300);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(waitForLog(QStringLiteral("Preferences section: voice"))) << log.toStdString();
    QTest::qWait(300);

    // Past the other three tabs, the language, the three scroll modes, the
    // speed's minus, plus and slider, the microphone and the built-in
    // recogniser: the on-device engine.
    QStringList keys{QStringLiteral("--delay"), QStringLiteral("60")};
    for (int i = 0; i < 13; ++i)
        keys << QStringLiteral("Tab");
    keys.prepend(QStringLiteral("key"));
    ASSERT_TRUE(xdotool(keys));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
    const QString preferences = home.filePath(QStringLiteral("config/Pelquin/Pelquin/preferences.json"));
    auto stored = [&] {
        QFile file(preferences);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().contains(QStringLiteral("\"speechEngine\": \"local\"")); }, 10000))
        << stored().toStdString();

    // The on-device section came in below: its library button is next.
    QTest::qWait(300);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(waitForLog(QStringLiteral("Model library opened"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 2; }, 10000));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, 10000));

    // Then the recognition check for the chosen engine.
    QTest::qWait(300);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(waitForLog(QStringLiteral("Guidance test sheet opened: local"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 2; }, 10000));

    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
}

// What an X screen shows, read from xwd's dump (a ZPixmap of four bytes a
// pixel, as Xvfb's 24-bit screens give); a null image when it cannot be read.
QImage screenImage(const QProcessEnvironment &env, const QString &screenDisplay)
{
    QProcess xwd;
    xwd.setProcessEnvironment(env);
    xwd.start(QStringLiteral("xwd"),
              {QStringLiteral("-root"), QStringLiteral("-silent"), QStringLiteral("-display"), screenDisplay});
    if (!xwd.waitForFinished(20000) || xwd.exitCode() != 0)
        return {};
    const QByteArray dump = xwd.readAllStandardOutput();
    if (dump.size() < 100)
        return {};
    auto field = [&](int i) { return qFromBigEndian<quint32>(dump.constData() + 4 * i); };
    const quint32 headerSize = field(0), format = field(2), width = field(4), height = field(5);
    const quint32 byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    // Depth 24 comes as four bytes a pixel, whether xwd calls it 24 or 32 bits.
    if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0
        || bytesPerLine != width * 4 || start + qint64(bytesPerLine) * height > dump.size())
        return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const char *row = dump.constData() + start + qint64(y) * bytesPerLine;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        for (quint32 x = 0; x < width; ++x)
            out[x] =
                0xff000000u
                | (byteOrder == 0 ? qFromLittleEndian<quint32>(row + 4 * x) : qFromBigEndian<quint32>(row + 4 * x));
    }
    return image;
}

// Lit pixels inside the part of a full-screen reading view where its words
// are, whatever the screen's width: inside the side padding, below the
// elapsed time and above the bottom bar.
int litWordPixels(const QImage &image, QRect *area)
{
    *area = QRect(image.width() / 10, 100, image.width() * 8 / 10, image.height() - 260);
    int lit = 0;
    for (int y = area->top(); y <= area->bottom(); ++y)
        for (int x = area->left(); x <= area->right(); ++x)
            if (qGray(image.pixel(x, y)) >= 60)
                ++lit;
    return lit;
}

// Two screens: the main one at 1920 px for the prompter, a second one at
// 1280 px for the external display, each with its window manager.
class EndToEndOnTwoScreens : public EndToEndWithWindowManager
{
protected:
    EndToEndOnTwoScreens() { screens = {QStringLiteral("1920x1080"), QStringLiteral("1280x800")}; }
};

// The prompter started from the program as the README says (Ctrl+Return in
// the main window): the full-screen prompter and the external display,
// plain and mirrored, show the script's words, and Esc at once ends the
// session, with no click into the prompter first.
TEST_F(EndToEndOnTwoScreens, FullScreenAndExternalDisplayShowTheWordsAndEscEndsTheSession)
{
    QStringList words;
    for (int i = 0; i < 80; ++i)
        words << QStringLiteral("Пример%1").arg(i) << QStringLiteral("words,");
    const QString script = words.join(QLatin1Char(' '));
    const QString shots = qEnvironmentVariable("PELQUIN_SCREENSHOT_DIR");
    struct Run
    {
        const char *overlayMode;
        const char *externalMode;
    };
    for (const Run &run : {Run{"fullscreen", "teleprompter"}, Run{"pinned", "mirror"}}) {
        SCOPED_TRACE(run.overlayMode);
        // A user past the first run (whose one-time reset of the prompter's
        // layout has been made) who chose these outputs.
        QJsonObject preferences{{QStringLiteral("pelquin.enteredWorkspace"), true},
                                {QStringLiteral("pelquin.prompter.simpleControlsV1"), true},
                                {QStringLiteral("overlayMode"), QString::fromLatin1(run.overlayMode)},
                                {QStringLiteral("externalDisplayMode"), QString::fromLatin1(run.externalMode)},
                                {QStringLiteral("mirrorAxis"), QStringLiteral("horizontal")},
                                {QStringLiteral("pelquin.workspace.draft"), QJsonArray{script}}};
        writePreferences(QJsonDocument(preferences).toJson());
        startApp({});
        ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus")))
            << log.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, 10000));
        ASSERT_TRUE(clickIntoTheText());
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
        ASSERT_TRUE(waitForLog(QStringLiteral("Prompter session started: Пример0"))) << log.toStdString();
        ASSERT_TRUE(waitForLog(QStringLiteral("Main window hidden"))) << log.toStdString();
        QTest::qWait(1500); // the windows are mapped and drawn

        for (int screen = 0; screen < 2; ++screen) {
            const bool reading = screen == 1 || QLatin1String(run.overlayMode) == QLatin1String("fullscreen");
            const QImage shot = screenImage(env, screenDisplay(screen));
            ASSERT_FALSE(shot.isNull()) << "xwd of screen " << screen;
            EXPECT_EQ(shot.width(), screen == 0 ? 1920 : 1280);
            if (!shots.isEmpty())
                shot.save(QDir(shots).filePath(QStringLiteral("e2e-%1-%2-screen%3.png")
                                                   .arg(QLatin1String(run.overlayMode), QLatin1String(run.externalMode))
                                                   .arg(screen)));
            if (!reading)
                continue;
            QRect area;
            const int lit = litWordPixels(shot, &area);
            // Lines of 64 to 96 px words light far more than 2 % of the area.
            EXPECT_GT(lit, area.width() * area.height() / 50)
                << "screen " << screen << ": " << lit << " lit pixels in " << area.width() << "x" << area.height();
        }

        // The keyboard is the prompter's: Esc ends the session.
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        EXPECT_TRUE(waitForLog(QStringLiteral("Prompter session ended"), 10000)) << log.toStdString();
        ASSERT_TRUE(callAction(QStringLiteral("quit")));
        ASSERT_TRUE(app.waitForFinished(20000));
    }
}

// A normal start says nothing at debug level; QT_LOGGING_RULES turns the
// debug lines on.
TEST_F(EndToEnd, DebugLinesOnlyWhenTheLoggingRulesAskForThem)
{
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type} %{category}: %{message}"));
    for (const bool asked : {false, true}) {
        if (asked)
            env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pelquin.*.debug=true"));
        else
            env.remove(QStringLiteral("QT_LOGGING_RULES"));
        startApp({});
        // The program answers on the bus once it has started.
        ASSERT_TRUE(QTest::qWaitFor([&] { return callAction(QStringLiteral("quit")); }, 20000));
        ASSERT_TRUE(app.waitForFinished(20000));
        log += QString::fromUtf8(app.readAllStandardError());
        EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
        const QStringList debugLines =
            log.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^debug ")));
        if (asked)
            EXPECT_TRUE(log.contains(QStringLiteral("debug pelquin.AppLifecycle: Running as"))) << log.toStdString();
        else
            EXPECT_TRUE(debugLines.isEmpty()) << debugLines.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
