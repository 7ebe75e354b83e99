#include "common/ProgramUnderTest.h"
#include "common/TestSupport.h"
#include "common/LitPixels.h"
#include "common/LongScript.h"
#include "common/UserSpeechModel.h"
#include "common/XvfbScenario.h"
#include "core/ScriptDocument.h"
#include "core/ScriptLimits.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QImage>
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
#include <QUrl>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>
#include <sys/types.h>
#include <unistd.h>

using pelquin::test::deadlineMs;

namespace {

const char *const serviceName = "app.pelquin.Pelquin";
const char *const objectPath = "/app/pelquin/Pelquin";

// The resident memory of a process, from /proc.
qint64 residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// A private session bus and a fresh home for every run of the program.
class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pelquin::test::programProblem(program).isEmpty()) << pelquin::test::programProblem(program).toStdString();
        ASSERT_TRUE(home.isValid());
        bus.setProgram(QStringLiteral("dbus-daemon"));
        bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                          QStringLiteral("--address=unix:dir=") + home.path()});
        bus.start();
        ASSERT_TRUE(bus.waitForStarted(deadlineMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, deadlineMs));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());

        env = pelquin::test::programEnvironment(home.path(), address);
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
            app.waitForFinished(deadlineMs);
        }
        bus.kill();
        bus.waitForFinished(deadlineMs);
    }

    void startApp(const QStringList &arguments)
    {
        log.clear();
        app.setProcessEnvironment(env);
        app.setProgram(program);
        app.setArguments(arguments);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start();
        ASSERT_TRUE(app.waitForStarted(deadlineMs));
    }

    // Waits for a line of the first process's log.
    bool waitForLog(const QString &text, int timeoutMs = deadlineMs)
    {
        return QTest::qWaitFor(
            [&] {
                log += QString::fromUtf8(app.readAllStandardError());
                return log.contains(text);
            },
            timeoutMs);
    }

    // Reads what the program wrote so far; the length of the log.
    qsizetype readLog()
    {
        log += QString::fromUtf8(app.readAllStandardError());
        return log.size();
    }
    // Waits for a line of the log written after the given length of it.
    bool waitForLogAfter(qsizetype after, const QString &text)
    {
        return QTest::qWaitFor(
            [&] {
                readLog();
                return log.indexOf(text, after) >= 0;
            },
            deadlineMs);
    }

    // A second process with the same bus and home; its exit code.
    int runSecond(const QStringList &arguments)
    {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program, arguments);
        if (!second.waitForFinished(deadlineMs))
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
        const QDBusMessage reply = connection.call(message, QDBus::Block, deadlineMs);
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

    const QString program = pelquin::test::programUnderTest(PELQUIN_EXECUTABLE);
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

    // Still running: it answers the user's own quit (the desktop action),
    // which ends it cleanly.
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(deadlineMs));
    log += QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
}

// A stored script with things that are not pages in it: the program starts
// with its text, keeps the value as it was in a file beside the settings,
// and the next start finds the text and nothing more to set aside.
TEST_F(EndToEnd, ADamagedDraftKeepsItsTextAcrossStarts)
{
    writePreferences(R"({"pelquin.enteredWorkspace": true, "pelquin.workspace.draft": ["МОЙ ТЕКСТ", 5, null]})");
    const QDir config(home.filePath(QStringLiteral("config/Pelquin/Pelquin")));
    const QStringList keptAside{QStringLiteral("preferences.json.pelquin.workspace.draft.broken-*")};
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        startApp({});
        ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
        ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
        ASSERT_TRUE(app.waitForFinished(60000));
        const QJsonObject stored = QJsonDocument::fromJson(storedPreferences().toUtf8()).object();
        EXPECT_EQ(stored.value(QStringLiteral("pelquin.workspace.draft")), QJsonArray{QStringLiteral("МОЙ ТЕКСТ")})
            << storedPreferences().toStdString();
        const QStringList aside = config.entryList(keptAside, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
        QFile file(config.filePath(aside.first()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("pelquin.workspace.draft")),
                  (QJsonArray{QStringLiteral("МОЙ ТЕКСТ"), 5, QJsonValue::Null}));
    }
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
        ASSERT_TRUE(xvfb.waitForStarted(deadlineMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, deadlineMs));
        display = QLatin1Char(':') + QString::fromUtf8(xvfb.readLine()).trimmed();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    void TearDown() override
    {
        EndToEnd::TearDown();
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(deadlineMs);
        }
    }

    // Visible windows of the program on the display.
    int visibleWindows() { return int(programWindows().size()); }

    // The X window that has the keyboard, as xdotool names it.
    QString focusedWindow()
    {
        QProcess focus;
        focus.setProcessEnvironment(env);
        focus.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
        focus.waitForFinished(deadlineMs);
        return QString::fromUtf8(focus.readAllStandardOutput()).trimmed();
    }
    // The program's visible windows.
    QStringList programWindows() { return xvfb::visibleWindows(env, QStringLiteral("pelquin")); }
    // The program's visible windows with their titles and the one with the
    // keyboard, for a failure's message.
    std::string windowsSeen()
    {
        std::string seen = "focus " + focusedWindow().toStdString() + "; windows:";
        for (const QString &window : programWindows()) {
            QProcess name;
            name.setProcessEnvironment(env);
            name.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window});
            name.waitForFinished(deadlineMs);
            seen += " " + window.toStdString() + " \"" +
                    QString::fromUtf8(name.readAllStandardOutput()).trimmed().toStdString() + "\"";
        }
        return seen;
    }
    // Waits until one of the program's windows that is not among those has
    // the keyboard.
    bool waitForKeyboardInANewWindow(const QStringList &before)
    {
        return QTest::qWaitFor(
            [&] {
                const QString focused = focusedWindow();
                return !before.contains(focused) && programWindows().contains(focused);
            },
            deadlineMs);
    }

    void pressKeys(const QString &keys)
    {
        QProcess key;
        key.setProcessEnvironment(env);
        key.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        ASSERT_TRUE(key.waitForFinished(deadlineMs));
    }

    // Hands the document over from a second process while the question
    // will be asked; the second process returns at once.
    void handOverAndWaitForQuestion(const QString &document)
    {
        const QStringList before = programWindows();
        ASSERT_EQ(runSecond({document}), 0);
        // The question takes the keyboard once mapped.
        ASSERT_TRUE(waitForKeyboardInANewWindow(before)) << log.toStdString();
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));
    ASSERT_EQ(runSecond({document}), 0);
    ASSERT_TRUE(waitForLog(QStringLiteral("Document opened: ") + document)) << log.toStdString();
    EXPECT_EQ(visibleWindows(), 1); // no question was shown

    // With no prompter showing and nothing unsaved, another process's SIGTERM quits.
    ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(deadlineMs));
    log += QString::fromUtf8(app.readAllStandardError());
    EXPECT_FALSE(log.contains(QStringLiteral("Blocked external quit")));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
}

// A start with a file never leaves a process without a window: a document
// in capitals opens in the window; a file of no kind the program reads
// leaves its reason on stderr and the window shows.
TEST_F(EndToEndOnDisplay, AStartWithAFileShowsTheWindow)
{
    const QString notes = writeDocument(QStringLiteral("notes.rtf"), "{\\rtf1 Plain notes}");
    startApp({notes});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs)) << log.toStdString();
    EXPECT_TRUE(waitForLog(QStringLiteral("«%1» не открыт: Pelquin открывает сценарии .quorbell").arg(notes)))
        << log.toStdString();
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(deadlineMs));

    const QString talk = writeDocument(QStringLiteral("Talk.QUORBELL"), "[\"Page from the file\"]");
    startApp({talk});
    ASSERT_TRUE(waitForLog(QStringLiteral("Document opened: ") + talk)) << log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs)) << log.toStdString();
    // The document, not the notes, is among the desktop's recent files.
    QFile recent(home.filePath(QStringLiteral("data/recently-used.xbel")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return recent.exists(); }, deadlineMs));
    ASSERT_TRUE(recent.open(QIODevice::ReadOnly));
    const QByteArray bookmarks = recent.readAll();
    EXPECT_TRUE(bookmarks.contains("href=\"" + QUrl::fromLocalFile(talk).toEncoded() + "\"")) << bookmarks.toStdString();
    EXPECT_TRUE(bookmarks.contains("application/x-quorbell"));
    EXPECT_FALSE(bookmarks.contains("notes.txt"));
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(deadlineMs));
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
    ASSERT_TRUE(app.waitForFinished(deadlineMs));
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
}

// A stored draft longer than the program holds (which once crashed every
// start in the text layout) is set aside as a document beside the settings:
// the program starts, says where the text is, and the next start is an
// ordinary one.
TEST_F(EndToEndOnDisplay, AStoredDraftOverTheLimitIsSetAsideAndTheProgramStarts)
{
    const QString words = longScriptCounting(ScriptLimits::maxCharacters + 1);
    writePreferences(QJsonDocument(QJsonObject{{QStringLiteral("pelquin.enteredWorkspace"), true},
                                               {QStringLiteral("pelquin.workspace.draft"),
                                                QJsonArray{words, QStringLiteral("Вторая страница")}}})
                         .toJson(QJsonDocument::Compact));
    const QDir config(home.filePath(QStringLiteral("config/Pelquin/Pelquin")));
    const auto setAside = [&] {
        return config.entryList({QStringLiteral("draft-set-aside-*.quorbell")}, QDir::Files);
    };
    const int minute = 60000;

    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"), minute))
        << log.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("не открыт"), minute)) << log.toStdString();
    // The main window and the alert that tells where the text went.
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() >= 2; }, minute)) << log.toStdString();
    ASSERT_EQ(setAside().size(), 1);
    const QString kept = config.filePath(setAside().first());
    EXPECT_TRUE(log.contains(kept)) << log.toStdString();
    const ScriptDocument::ReadResult document = ScriptDocument::read(kept);
    ASSERT_TRUE(document.ok()) << document.error.toStdString();
    EXPECT_EQ(document.pages, (QStringList{words, QStringLiteral("Вторая страница")}));
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_LT(residentBytes(app.processId()), 1536ll * 1024 * 1024);

    pressKeys(QStringLiteral("Return")); // the alert's OK
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, minute)) << log.toStdString();
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(minute));
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
    EXPECT_FALSE(storedPreferences().contains(QStringLiteral("слово слово")));

    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"), minute))
        << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, minute)) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("не открыт")));
    EXPECT_EQ(setAside().size(), 1);
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(minute));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));
    auto xdotool = [&](const QStringList &arguments) {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(deadlineMs) && tool.exitCode() == 0 ? QString::fromUtf8(tool.readAllStandardOutput())
                                                                   : QString();
    };
    // The user is in the main window.
    const QString mainWindow = programWindows().value(0);
    ASSERT_FALSE(mainWindow.isEmpty());
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), mainWindow});
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedWindow() == mainWindow; }, deadlineMs));
    pressKeys(QStringLiteral("ctrl+Return"));
    ASSERT_TRUE(waitForLog(QStringLiteral("Prompter session started: Words to read"))) << log.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("Main window hidden"))) << log.toStdString();
    // The pointer away from the prompter at the top of the screen.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("20"), QStringLiteral("1000")});
    // The prompter has taken the keyboard.
    ASSERT_TRUE(waitForKeyboardInANewWindow({mainWindow})) << log.toStdString();

    pressKeys(QStringLiteral("Escape"));
    EXPECT_TRUE(waitForLog(QStringLiteral("Prompter session ended"))) << log.toStdString();
    // The script is kept as the draft; SIGTERM quits without the unsaved-script question.
    ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(deadlineMs));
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
            auto manager = std::make_unique<xvfb::OwnedProcess>();
            manager->process.setProcessEnvironment(own);
            manager->process.setProgram(QStringLiteral("openbox"));
            manager->process.setArguments({QStringLiteral("--sm-disable")});
            manager->process.start();
            ASSERT_TRUE(manager->process.waitForStarted(deadlineMs));
            // openbox has taken the screen once it names itself on the root
            // window; one that exits before that is started again.
            ASSERT_TRUE(xvfb::waitForWindowManager(own, manager.get()));
            managers.push_back(std::move(manager));
        }
    }

    void TearDown() override
    {
        EndToEndOnDisplay::TearDown();
        managers.clear(); // each stops its window manager
    }

    QString screenDisplay(int screen) const { return display + QStringLiteral(".%1").arg(screen); }

    // xdotool with these arguments; true when it succeeded.
    bool xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(deadlineMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    // Activates the main window and clicks at a point of it.
    bool clickAt(int x, int y)
    {
        const QString window = programWindows().value(0);
        return !window.isEmpty() &&
               xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                        QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                        QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }
    // Clicks into the editor's text view.
    bool clickIntoTheText() { return clickAt(640, 360); }

    // A quit with unsaved changes asks first, in a window of its own beside
    // the ones there were: answers "Discard" there (Alt+D).
    bool discardAtTheQuitQuestion(const QStringList &windowsBefore)
    {
        // The question is the new window that the window manager gives the
        // keyboard (another window of the program may show meanwhile).
        if (!waitForKeyboardInANewWindow(windowsBefore))
            return false;
        const QString question = focusedWindow();
        return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), question, QStringLiteral("key"),
                        QStringLiteral("--window"), question, QStringLiteral("alt+d")});
    }

    // The sidebar's "Суфлёр" row, below the menu bar, the brand and "Главная".
    static constexpr int editorRowX = 100;
    static constexpr int editorRowY = 188;
    // Its "Главная", "Статистика" and "Настройки" rows, a point of a row's mark right of
    // its text, and on the settings page the "Режим прокрутки" choice.
    static constexpr int homeRowY = 142;
    static constexpr int statisticsRowY = 236;
    static constexpr int settingsRowX = 100;
    static constexpr int settingsRowY = 282;
    static constexpr int sidebarMarkX = 190;
    static constexpr int scrollingModeX = 500;
    static constexpr int scrollingModeY = 206;

    std::vector<std::unique_ptr<xvfb::OwnedProcess>> managers;
};

TEST_F(EndToEndWithWindowManager, TypedScriptIsThereAfterCtrlQAndAStartAgain)
{
    // A user who has passed the first-run screen before; the workspace
    // opens on the home page and the sidebar leads to the editor.
    writePreferences(R"({"pelquin.enteredWorkspace": true})");
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));
    ASSERT_TRUE(clickAt(editorRowX, editorRowY));
    ASSERT_TRUE(clickIntoTheText());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                         QStringLiteral("My own script for the talk")}));
    // Quit at once: the last keys are still waiting for the pause in typing.
    // Ctrl+Q asks about the unsaved script as closing the window does.
    QStringList windows = programWindows();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
    ASSERT_TRUE(discardAtTheQuitQuestion(windows)) << log.toStdString();
    ASSERT_TRUE(app.waitForFinished(deadlineMs))
        << windowsSeen() << "\n"
        << (log + QString::fromUtf8(app.readAllStandardError())).toStdString();
    log += QString::fromUtf8(app.readAllStandardError());
    ASSERT_EQ(app.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();

    // Started again, the editor has the typed script: the start of a
    // session from the home page goes to the editor, and the prompter reads it.
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));
    const QStringList mainWindow = programWindows();
    ASSERT_TRUE(clickIntoTheText());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
    EXPECT_TRUE(waitForLog(QStringLiteral("Prompter session started: My own script for the talk")))
        << log.toStdString();
    // The prompter takes the keyboard once it shows; the question comes after it.
    ASSERT_TRUE(waitForKeyboardInANewWindow(mainWindow)) << windowsSeen();
    // The restored script is still unsaved: the desktop's quit asks too.
    windows = programWindows();
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(discardAtTheQuitQuestion(windows)) << windowsSeen() << "\n" << log.toStdString();
    ASSERT_TRUE(app.waitForFinished(deadlineMs)) << windowsSeen();
}

// Pixels of a window, grabbed from the X server: the orange of the
// prompter's warning mark (the system orange, a green a little over half its
// red, on the dark prompter) and the white of its words.
struct WindowInk
{
    int warning = 0;
    int white = 0;
};
std::optional<WindowInk> windowInk(const QProcessEnvironment &env, const QString &window)
{
    QProcess grab;
    grab.setProcessEnvironment(env);
    grab.start(QStringLiteral("xwd"), {QStringLiteral("-id"), window, QStringLiteral("-silent")});
    if (!grab.waitForFinished(deadlineMs) || grab.exitCode() != 0)
        return std::nullopt;
    const QImage image = xvfb::readXwd(grab.readAllStandardOutput());
    if (image.isNull())
        return std::nullopt;
    WindowInk ink;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            if (r >= 120 && b < 60 && g * 100 >= r * 45 && g * 100 <= r * 68)
                ++ink.warning;
            else if (r >= 230 && g >= 230 && b >= 230)
                ++ink.white;
        }
    }
    return ink;
}

// Listening by voice with no microphone, the prompter warns with its orange
// mark once listening has given up. Scrolling on its own ("Автоматически",
// chosen in the settings page afterwards) needs no microphone: the next
// session shows its words and no warning.
TEST_F(EndToEndWithWindowManager, AMicrophoneWarningShowsOnlyWhileTheSessionListens)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty())
        GTEST_SKIP() << "xwd is needed";
    // No recording stands in: there is no microphone.
    env.insert(QStringLiteral("PELQUIN_AUDIO_INPUT"), home.filePath(QStringLiteral("no-microphone.wav")));
    const QJsonObject preferences{{QStringLiteral("pelquin.enteredWorkspace"), true},
                                  {QStringLiteral("pelquin.prompter.simpleControlsV1"), true},
                                  {QStringLiteral("listeningMode"), QStringLiteral("wordTracking")},
                                  {QStringLiteral("overlayMode"), QStringLiteral("pinned")},
                                  {QStringLiteral("pelquin.workspace.draft"),
                                   QJsonArray{QStringLiteral("Words to read on the page for a while")}}};
    writePreferences(QJsonDocument(preferences).toJson());
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));
    const QStringList mainWindow = programWindows();

    // Starts a session from the main window; the prompter's window.
    const auto startSession = [&]() -> QString {
        const qsizetype before = readLog();
        if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow.value(0),
                      QStringLiteral("key"), QStringLiteral("ctrl+Return")})
            || !waitForLogAfter(before, QStringLiteral("Prompter session started: Words to read"))
            || !waitForLogAfter(before, QStringLiteral("Main window hidden")))
            return {};
        QStringList windows;
        const bool shown = QTest::qWaitFor(
            [&] { return (windows = programWindows()).size() == 1 && windows != mainWindow; }, deadlineMs);
        return shown ? windows.first() : QString();
    };
    const auto endSession = [&] {
        const qsizetype before = readLog();
        return xdotool({QStringLiteral("key"), QStringLiteral("Escape")})
               && waitForLogAfter(before, QStringLiteral("Prompter session ended"))
               && QTest::qWaitFor([&] { return programWindows() == mainWindow; }, deadlineMs);
    };

    QString prompter = startSession();
    ASSERT_FALSE(prompter.isEmpty()) << windowsSeen() << "\n" << log.toStdString();
    std::optional<WindowInk> ink;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (ink = windowInk(env, prompter)) && ink->warning > 20; }, deadlineMs))
        << "orange pixels: " << (ink ? ink->warning : -1);
    ASSERT_TRUE(endSession()) << windowsSeen();

    // "Автоматически" in the settings page's "Режим прокрутки", once the
    // page shows: the row of the page shown before (the one row of the four
    // that differs) is no longer marked.
    const auto sidebarPixel = [&](int y) {
        QProcess grab;
        grab.setProcessEnvironment(env);
        grab.start(QStringLiteral("xwd"), {QStringLiteral("-id"), mainWindow.value(0), QStringLiteral("-silent")});
        grab.waitForFinished(deadlineMs);
        const QImage image = xvfb::readXwd(grab.readAllStandardOutput());
        return image.valid(sidebarMarkX, y) ? image.pixel(sidebarMarkX, y) : QRgb(0);
    };
    const QList<int> rowsY{homeRowY, editorRowY, statisticsRowY, settingsRowY};
    QList<QRgb> rows;
    for (const int y : rowsY)
        rows << sidebarPixel(y);
    qsizetype marked = -1;
    QRgb plain = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.count(rows[i]) == 1)
            marked = i;
        else
            plain = rows[i];
    }
    ASSERT_GE(marked, 0) << "one row of the sidebar is marked";
    ASSERT_NE(marked, rows.size() - 1) << "the settings page shows already";
    ASSERT_TRUE(clickAt(settingsRowX, settingsRowY));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebarPixel(rowsY[marked]) == plain; }, deadlineMs));
    ASSERT_TRUE(clickAt(scrollingModeX, scrollingModeY));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Home"), QStringLiteral("Return")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return storedPreferences().contains(QStringLiteral("\"listeningMode\": \"classic\"")); }, deadlineMs))
        << storedPreferences().toStdString();

    prompter = startSession();
    ASSERT_FALSE(prompter.isEmpty()) << windowsSeen() << "\n" << log.toStdString();
    // Once the words are drawn, the controls below them are too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (ink = windowInk(env, prompter)) && ink->white > 500; }, deadlineMs))
        << "white pixels: " << (ink ? ink->white : -1);
    EXPECT_EQ(ink->warning, 0);
    ASSERT_TRUE(endSession()) << windowsSeen();
    ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(deadlineMs));
}

// A second start while the window is minimised brings it back: restored,
// in front and with the keyboard, and the second process exits.
TEST_F(EndToEndWithWindowManager, ASecondStartBringsBackAMinimisedWindow)
{
    writePreferences(R"({"pelquin.enteredWorkspace": true})");
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));
    const QString window = programWindows().value(0);
    // The window manager's word on the window: minimised ones are hidden.
    auto hidden = [&] {
        QProcess state;
        state.setProcessEnvironment(env);
        state.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")});
        state.waitForFinished(deadlineMs);
        return state.readAllStandardOutput().contains("_NET_WM_STATE_HIDDEN");
    };
    ASSERT_TRUE(xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), window}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hidden() && !programWindows().contains(window); }, deadlineMs));

    ASSERT_EQ(runSecond({}), 0);
    ASSERT_TRUE(waitForLog(QStringLiteral("Main window shown"))) << log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return programWindows().contains(window) && !hidden() && focusedWindow() == window; }, deadlineMs))
        << "visible " << programWindows().contains(window) << ", hidden " << hidden() << ", focus "
        << focusedWindow().toStdString() << " (the window " << window.toStdString() << ")";
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(deadlineMs));
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
}

// A first start shows the sign-in screen; the start of a session from
// there opens the workspace on the editor and reads the sample script.
TEST_F(EndToEndWithWindowManager, StartFromTheFirstRunScreenOpensTheEditorAndReads)
{
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));
    EXPECT_FALSE(storedPreferences().contains(QStringLiteral("pelquin.enteredWorkspace")));
    ASSERT_TRUE(clickAt(20, 200));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return storedPreferences().contains(QStringLiteral("\"pelquin.enteredWorkspace\": true")); }, deadlineMs))
        << storedPreferences().toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("Prompter session started: "))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Prompter session started: ")), 1) << log.toStdString();
    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(deadlineMs));
}

// The preferences as a user reaches them: the menu item opens the page, the
// keyboard goes to "Язык и голос", picks the on-device engine, opens the
// model library and then the recognition check.
TEST_F(EndToEndWithWindowManager, PreferencesFromTheMenuReachTheModelLibraryAndTheRecognitionCheck)
{
    startApp({});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));
    const QString mainWindow = programWindows().value(0);
    // Keys go to the main window once the window manager has given it the
    // keyboard back (after a menu, after another window closed).
    const auto keyboardInTheMainWindow = [&] {
        return QTest::qWaitFor([&] { return programWindows().size() == 1 && focusedWindow() == mainWindow; },
                               deadlineMs);
    };
    // "Pelquin" is the first menu of the menu bar; "Настройки…" its second item.
    ASSERT_TRUE(clickAt(25, 10));
    // The menu is open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return programWindows().size() == 2; }, deadlineMs));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"), QStringLiteral("Down"),
                         QStringLiteral("Down"), QStringLiteral("Return")}));
    ASSERT_TRUE(waitForLog(QStringLiteral("Preferences shown"))) << log.toStdString();

    // The page opens with the keyboard on its first tab; the next one is the voice section.
    ASSERT_TRUE(keyboardInTheMainWindow());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(waitForLog(QStringLiteral("Preferences section: voice"))) << log.toStdString();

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().contains(QStringLiteral("\"speechEngine\": \"local\"")); }, deadlineMs))
        << stored().toStdString();

    // The on-device section came in below: its library button is next.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(waitForLog(QStringLiteral("Model library opened"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 2; }, deadlineMs));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));

    // Then the recognition check for the chosen engine.
    ASSERT_TRUE(keyboardInTheMainWindow());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(waitForLog(QStringLiteral("Guidance test sheet opened: local"))) << log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 2; }, deadlineMs));

    ASSERT_TRUE(callAction(QStringLiteral("quit")));
    ASSERT_TRUE(app.waitForFinished(deadlineMs));
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
}

// The program on a Russian desktop (LANG=ru_RU.UTF-8, a locale of its own
// when the system has none) with nothing set but listening by voice, as the
// README's demonstration does: the recording's words are the script, and
// the highlight follows the reader word by word. The prompter draws read
// words dimmed (white at 30 %) and the words to come white; the pixels of
// each in its text (the upper part of its window, above the controls) are
// counted while the recording plays.
class EndToEndOnARussianDesktop : public EndToEndWithWindowManager
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty())
            GTEST_SKIP() << "xwd is needed";
        EndToEndWithWindowManager::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(russianLocale());
        env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ru_RU"));
    }

    // ru_RU.UTF-8 for the program: the system's, or one made in the test's folder.
    bool russianLocale()
    {
        QProcess list;
        list.start(QStringLiteral("locale"), {QStringLiteral("-a")});
        list.waitForFinished(deadlineMs);
        const QString installed = QString::fromUtf8(list.readAllStandardOutput()).toLower();
        if (installed.contains(QStringLiteral("ru_ru.utf8")))
            return true;
        const QString folder = home.filePath(QStringLiteral("locales"));
        QDir().mkpath(folder);
        QProcess make;
        make.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"),
                                                 QStringLiteral("UTF-8"), folder + QStringLiteral("/ru_RU.UTF-8")});
        if (!make.waitForFinished(60000) || make.exitCode() != 0)
            return false;
        env.insert(QStringLiteral("LOCPATH"), folder);
        return true;
    }

    struct Ink
    {
        int read = 0;   // grey of read words
        int unread = 0; // white of the words to come
    };

    // The text's pixels over the program's visible windows (while the
    // prompter shows, the main window is hidden).
    std::optional<Ink> ink()
    {
        Ink count;
        for (const QString &id : programWindows()) {
            QProcess grab;
            grab.setProcessEnvironment(env);
            grab.start(QStringLiteral("xwd"), {QStringLiteral("-id"), id.trimmed(), QStringLiteral("-silent")});
            if (!grab.waitForFinished(deadlineMs))
                return std::nullopt;
            const QImage window = xvfb::readXwd(grab.readAllStandardOutput());
            // The main window hides once the prompter has the keyboard: a
            // window gone between the list and its picture is not counted.
            if (window.isNull() && !programWindows().contains(id))
                continue;
            if (window.isNull())
                return std::nullopt;
            for (int y = 0; y < window.height() * 3 / 5; ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(window.constScanLine(y));
                for (int x = 0; x < window.width(); ++x) {
                    const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
                    if (std::abs(r - g) > 3 || std::abs(r - b) > 3)
                        continue;
                    if (r >= 70 && r <= 84)
                        ++count.read;
                    else if (r >= 230)
                        ++count.unread;
                }
            }
            lastScreen = window;
        }
        return count;
    }

    // The README's demonstration: the recording followed word by word;
    // loadedModel is the log's word that the recogniser's model loaded.
    void followTheRecording(const QString &loadedModel)
    {
        // The README's two steps: listen by voice, then start with the recording.
        writePreferences(R"({"listeningMode": "wordTracking", "pelquin.enteredWorkspace": true})");
        startApp({});
        ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus")))
            << log.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));
        // Listening by voice, the program loads the recogniser's model at
        // start; a speaker starting before it is ready is followed in bursts
        // once it is (and the sanitizers make the load take seconds). A program
        // that loads none for the desktop's language goes on to be judged by
        // what it shows.
        const bool modelLoaded = waitForLog(loadedModel, deadlineMs);
        ASSERT_TRUE(clickAt(editorRowX, editorRowY));
        ASSERT_TRUE(clickIntoTheText());
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
        const QString script = QStringLiteral("And Mister John Dashwood had then leisure to consider how much there "
                                              "might be prudently in his power to do for them. He was not an "
                                              "ill-disposed young man.");
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), script}));
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
        ASSERT_TRUE(waitForLog(QStringLiteral("Prompter session started: And Mister John"))) << log.toStdString();

        // The recording (7.1 s) says the first sentence. The text is looked
        // at every 200 ms until the read position has passed the sentence's
        // last words, as the log tells, and once more after.
        const int saidToTheEnd = int(script.indexOf(QStringLiteral("for them.")));
        static const QRegularExpression readUpTo(QStringLiteral("read up to character (\\d+)"));
        const auto position = [&] {
            log += QString::fromUtf8(app.readAllStandardError());
            int last = -1;
            for (QRegularExpressionMatchIterator it = readUpTo.globalMatch(log); it.hasNext();)
                last = it.next().captured(1).toInt();
            return last;
        };
        QList<Ink> seen;
        QElapsedTimer clock;
        clock.start();
        bool reachedTheEnd = false;
        for (int after = 0; after < 2 && clock.elapsed() < deadlineMs;) {
            const std::optional<Ink> now = ink();
            ASSERT_TRUE(now) << "no screenshot";
            seen.append(*now);
            reachedTheEnd = reachedTheEnd || position() >= saidToTheEnd;
            after += reachedTheEnd ? 1 : 0;
            QTest::qWait(200); // the pace of the pictures
        }
        // The prompter at the end, for a look (beside the other tests' pictures).
        QDir().mkpath(QStringLiteral(PELQUIN_BINARY_DIR "/screens"));
        lastScreen.save(QStringLiteral(PELQUIN_BINARY_DIR "/screens/e2e-russian-desktop.png"));
        log += QString::fromUtf8(app.readAllStandardError());
        QStringList counts;
        int mostRead = 0;
        int rises = 0;
        for (qsizetype i = 0; i < seen.size(); ++i) {
            counts << QStringLiteral("%1/%2").arg(seen[i].read).arg(seen[i].unread);
            mostRead = std::max(mostRead, seen[i].read);
            // The view scrolls read lines away now and then; a word turning
            // grey is a rise.
            rises += i > 0 && seen[i].read > seen[i - 1].read + 20 ? 1 : 0;
        }
        const std::string trace = counts.join(QLatin1Char(' ')).toStdString();
        // The read position from the first words on, word by word (the
        // pictures come when a busy machine lets them, the log as it goes).
        QList<int> positions;
        for (QRegularExpressionMatchIterator it = readUpTo.globalMatch(log); it.hasNext();)
            positions << it.next().captured(1).toInt();
        ASSERT_FALSE(positions.isEmpty()) << log.toStdString();
        EXPECT_LE(positions.first(), int(script.indexOf(QStringLiteral("John")))) << log.toStdString();
        EXPECT_GE(positions.size(), 10) << log.toStdString();
        // On the screen, lines of read words in many steps; and at the end
        // the second sentence, never said, is still there to be read.
        EXPECT_GE(rises, 5) << trace << "\n" << log.toStdString();
        EXPECT_GE(mostRead, 1000) << trace;
        // (The bottom line fades out, so the unsaid words light fewer pixels
        // than a line of their own would.)
        EXPECT_GE(seen.last().unread, 120) << trace;
        EXPECT_TRUE(reachedTheEnd) << "read up to character " << position() << " of " << saidToTheEnd;
        EXPECT_FALSE(log.contains(QStringLiteral("isn't supported"))) << log.toStdString();
        EXPECT_TRUE(modelLoaded) << log.toStdString();

        // Esc ends the reading; the script is kept as the draft, and SIGTERM
        // quits without the unsaved-script question.
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        EXPECT_TRUE(waitForLog(QStringLiteral("Prompter session ended"))) << log.toStdString();
        ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
        ASSERT_TRUE(app.waitForFinished(deadlineMs));
    }

    QImage lastScreen;
};

TEST_F(EndToEndOnARussianDesktop, FollowsTheRecordingWordByWordWithTheDefaultSettings)
{
    followTheRecording(QStringLiteral(" loaded in "));
}

// With a model the user installed for Russian (here the English one under
// that name), the Russian desktop's language is heard with it.
TEST_F(EndToEndOnARussianDesktop, FollowsWithTheModelTheUserInstalledForTheDesktopsLanguage)
{
    const QString model = pelquin::test::installUserSpeechModel(
        QStringLiteral("ru-ru"), home.filePath(QStringLiteral("data/Pelquin/pocketsphinx")));
    ASSERT_FALSE(model.isEmpty());
    followTheRecording(QStringLiteral("model %1 loaded in").arg(model));
}

// What an X screen shows, read from xwd's dump; a null image when it cannot
// be read.
QImage screenImage(const QProcessEnvironment &env, const QString &screenDisplay)
{
    QProcess xwd;
    xwd.setProcessEnvironment(env);
    xwd.start(QStringLiteral("xwd"),
              {QStringLiteral("-root"), QStringLiteral("-silent"), QStringLiteral("-display"), screenDisplay});
    if (!xwd.waitForFinished(deadlineMs) || xwd.exitCode() != 0)
        return {};
    return xvfb::readXwd(xwd.readAllStandardOutput());
}

// Lit pixels inside the part of a full-screen reading view where its words
// are, whatever the screen's width: inside the side padding, below the
// elapsed time and above the bottom bar.
int litWordPixels(const QImage &image, QRect *area)
{
    *area = QRect(image.width() / 10, 100, image.width() * 8 / 10, image.height() - 260);
    return wordarea::litPixels(image, *area);
}

// Two screens: the main one at 1920 px for the prompter, a second one at
// 1280 px for the external display, each with its window manager.
class EndToEndOnTwoScreens : public EndToEndWithWindowManager
{
protected:
    EndToEndOnTwoScreens() { screens = {QStringLiteral("1920x1080"), QStringLiteral("1280x800")}; }

    // The reading screens show words once their windows are mapped and
    // drawn: the external display's (screen 1) and, full screen, the
    // prompter's (screen 0). The screens' pictures go to shots when given.
    void expectWordsOnTheScreens(bool fullScreen, const QString &name, const QString &shots)
    {
        const auto reading = [&](int screen) { return screen == 1 || fullScreen; };
        const auto lit = [&](int screen, QImage *shot, QRect *area) {
            *shot = screenImage(env, screenDisplay(screen));
            return shot->isNull() ? 0 : litWordPixels(*shot, area);
        };
        for (int screen = 0; screen < 2; ++screen) {
            QImage shot;
            QRect area;
            // Lines of 64 to 96 px words light far more than 2 % of the area.
            // (xwd now and then fails while windows map: it is asked again.)
            const bool shown = QTest::qWaitFor(
                [&] {
                    const int pixels = lit(screen, &shot, &area);
                    return !shot.isNull() && (!reading(screen) || pixels > area.width() * area.height() / 50);
                },
                deadlineMs);
            ASSERT_FALSE(shot.isNull()) << "xwd of screen " << screen;
            EXPECT_EQ(shot.width(), screen == 0 ? 1920 : 1280);
            if (!shots.isEmpty())
                shot.save(QDir(shots).filePath(QStringLiteral("e2e-%1-screen%2.png").arg(name).arg(screen)));
            EXPECT_TRUE(shown) << "screen " << screen << ": " << litWordPixels(shot, &area) << " lit pixels in "
                               << area.width() << "x" << area.height();
        }
    }
};

// The prompter started from the program as the README says (Ctrl+Return in
// the main window), in each presentation with the external display on, plain
// and mirrored: the full-screen prompter and the external display show the
// script's words, and the keyboard is the prompter's at once, with no click
// into it: Space pauses and plays on, Esc ends the session. The keyboard
// passes from the main window to the prompter as the main window goes, and
// a window manager on each X screen is there to take it on the way (the
// keyboard of an unmapped window goes to the screens' roots, and each
// manager then hands it to a window of its own); each presentation is
// started twice, as the timing of the two managers differs from start to
// start.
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
        bool followPointer;
        const char *externalMode;
    };
    for (const Run &run : {Run{"fullscreen", false, "teleprompter"}, Run{"pinned", false, "mirror"},
                           Run{"floating", false, "teleprompter"}, Run{"floating", true, "mirror"}}) {
        SCOPED_TRACE(std::string(run.overlayMode) + (run.followPointer ? " following the pointer" : ""));
        // A user past the first run (whose one-time reset of the prompter's
        // layout has been made) who chose these outputs.
        QJsonObject preferences{{QStringLiteral("pelquin.enteredWorkspace"), true},
                                {QStringLiteral("pelquin.prompter.simpleControlsV1"), true},
                                {QStringLiteral("overlayMode"), QString::fromLatin1(run.overlayMode)},
                                {QStringLiteral("followCursorWhenUndocked"), run.followPointer},
                                {QStringLiteral("externalDisplayMode"), QString::fromLatin1(run.externalMode)},
                                {QStringLiteral("mirrorAxis"), QStringLiteral("horizontal")},
                                {QStringLiteral("pelquin.workspace.draft"), QJsonArray{script}}};
        writePreferences(QJsonDocument(preferences).toJson());
        startApp({});
        ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus")))
            << log.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows() == 1; }, deadlineMs));
        const QStringList mainWindow = programWindows();
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            const qsizetype before = readLog();
            ASSERT_TRUE(clickIntoTheText());
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
            ASSERT_TRUE(waitForLogAfter(before, QStringLiteral("Prompter session started: Пример0"))) << log.toStdString();
            ASSERT_TRUE(waitForLogAfter(before, QStringLiteral("Main window hidden"))) << log.toStdString();
            if (start == 0)
                expectWordsOnTheScreens(QLatin1String(run.overlayMode) == QLatin1String("fullscreen"),
                                        QStringLiteral("%1-%2").arg(QLatin1String(run.overlayMode),
                                                                    QLatin1String(run.externalMode)),
                                        shots);

            // The keyboard is the prompter's.
            ASSERT_TRUE(waitForKeyboardInANewWindow(mainWindow)) << windowsSeen() << "\n" << log.toStdString();
            const qsizetype pressed = readLog();
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
            EXPECT_TRUE(waitForLogAfter(pressed, QStringLiteral("Prompter paused"))) << windowsSeen();
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
            EXPECT_TRUE(waitForLogAfter(pressed, QStringLiteral("Prompter playing"))) << windowsSeen();
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            ASSERT_TRUE(waitForLogAfter(pressed, QStringLiteral("Prompter session ended")))
                << windowsSeen() << "\n" << log.toStdString();
            // The main window comes back for the next start.
            ASSERT_TRUE(QTest::qWaitFor([&] { return programWindows() == mainWindow; }, deadlineMs)) << windowsSeen();
        }
        // The script is kept as the draft; SIGTERM quits without the unsaved-script question.
        ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
        ASSERT_TRUE(app.waitForFinished(deadlineMs));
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return callAction(QStringLiteral("quit")); }, deadlineMs));
        ASSERT_TRUE(app.waitForFinished(deadlineMs));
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
