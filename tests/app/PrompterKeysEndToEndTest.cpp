// Esc and Space reach a prompter started from the program in every
// presentation, also after the user switched between them, with no click
// into the prompter: the real program on Xvfb under openbox, its main window
// left with Ctrl+Return, the keys sent with XTest to whatever has the focus.
#include "common/LitPixels.h"
#include "common/ProgramUnderTest.h"
#include "common/TestSupport.h"
#include "common/XvfbScenario.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// Waits on anything the program or the display must do.
constexpr int deadlineMs = 60000;

// What the user does to the prompter once it shows.
enum class Switch {
    none,      // nothing: the window it opened in
    dragDown,  // drags the strip's text down, which makes it a floating window
    pinButton, // presses the pin button of the floating window
};

struct Case
{
    const char *name;
    const char *overlayMode;
    bool followPointer;
    Switch change;
    // The presentation the keys are tried in.
    const char *finalMode;
};

const Case cases[] = {
    {"PointerFollowing", "floating", true, Switch::none, "floating"},
    {"StripDraggedIntoAFloatingWindow", "pinned", false, Switch::dragDown, "floating"},
    {"FloatingWindowPinned", "floating", false, Switch::pinButton, "pinned"},
};

// A script long enough that the timed scrolling never reaches its end here.
QString longScript()
{
    QStringList words;
    for (int i = 0; i < 400; ++i)
        words << QStringLiteral("Слово%1").arg(i);
    return words.join(QLatin1Char(' '));
}

class PrompterKeys : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "openbox", "xdotool", "xwd", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is needed";
        ASSERT_TRUE(pelquin::test::programProblem(program).isEmpty()) << pelquin::test::programProblem(program).toStdString();
        ASSERT_TRUE(home.isValid());
        env = xvfb::environmentWithHome(home.path());

        // A black root window: only the prompter's words are lit.
        start(xvfb, QStringLiteral("Xvfb"),
              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
               QStringLiteral("1280x1024x24"), QStringLiteral("-br"), QStringLiteral("-nolisten"),
               QStringLiteral("tcp")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, deadlineMs));
        display = QLatin1Char(':') + QString::fromUtf8(xvfb.readLine()).trimmed();
        env.insert(QStringLiteral("DISPLAY"), display);

        start(bus, QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
               QStringLiteral("--address=unix:dir=") + home.path()});
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, deadlineMs));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine()).trimmed());

        start(manager, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        int managerStarts = 1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // A window manager that gave up on a busy machine is started again.
                if (manager.state() == QProcess::NotRunning && managerStarts < 5) {
                    ++managerStarts;
                    manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
                    manager.waitForStarted(deadlineMs);
                }
                return run(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .value_or(QString())
                    .contains(QStringLiteral("window id"));
            },
            deadlineMs))
            << managerStarts << " starts, state " << manager.state() << ", exit " << manager.exitCode() << " "
            << manager.readAllStandardError().toStdString() << manager.readAllStandardOutput().toStdString();

        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pelquin.*.debug=true"));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" PELQUIN_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0"));
    }

    void TearDown() override
    {
        // The program first, then what it ran on.
        for (QProcess *process : {&app, &manager, &bus, &xvfb}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    void start(QProcess &process, const QString &program, const QStringList &arguments)
    {
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted(deadlineMs)) << program.toStdString();
    }

    // What a tool printed, or nothing when it failed.
    std::optional<QString> run(const QString &program, const QStringList &arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(program, arguments);
        if (!tool.waitForFinished(deadlineMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    bool xdotool(const QStringList &arguments) { return run(QStringLiteral("xdotool"), arguments).has_value(); }

    // Waits for a line of the program's log, written after the given point of it.
    bool waitForLog(const QString &text, qsizetype after = 0)
    {
        return QTest::qWaitFor(
            [&] {
                log += QString::fromUtf8(app.readAllStandardError());
                return log.indexOf(text, after) >= 0;
            },
            deadlineMs);
    }

    // The program's visible windows.
    QStringList programWindows() { return xvfb::visibleWindows(env, QStringLiteral("pelquin")); }

    // The window on the screen, as the X server places it.
    QRect geometry(const QString &window) { return xvfb::windowGeometry(env, window); }

    QImage screen()
    {
        QProcess grab;
        grab.setProcessEnvironment(env);
        grab.start(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")});
        if (!grab.waitForFinished(deadlineMs))
            return {};
        return xvfb::readXwd(grab.readAllStandardOutput());
    }

    // The only window of the program left on the screen (the prompter), once
    // there is one.
    QString onlyWindow()
    {
        QStringList windows;
        const bool one = QTest::qWaitFor([&] { return (windows = programWindows()).size() == 1; }, deadlineMs);
        return one ? windows.first() : QString();
    }

    // What the display shows of the program: its windows, the one with the
    // keyboard, the largest (the prompter's) and the lit pixels of its words.
    struct Shown
    {
        QStringList windows;
        QString focused;
        QRect reading;
        QImage shot;
        int lit = 0;
        bool wordsDrawn() const
        {
            const QRect words(reading.x(), reading.y(), reading.width(), reading.height() * 3 / 5);
            return reading.width() > 100 && lit > words.width() * words.height() / 100;
        }
        std::string describe() const
        {
            return "focus on " + focused.toStdString() + ", program windows " +
                   windows.join(QLatin1Char(' ')).toStdString() + "; " + std::to_string(lit) +
                   " lit pixels in the prompter's words at " + std::to_string(reading.x()) + "," +
                   std::to_string(reading.y()) + " " + std::to_string(reading.width()) + "x" +
                   std::to_string(reading.height());
        }
    };
    Shown showing()
    {
        Shown shown;
        shown.focused =
            run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).value_or(QString()).trimmed();
        shown.windows = programWindows();
        for (const QString &window : shown.windows) {
            const QRect r = geometry(window);
            if (r.width() * r.height() > shown.reading.width() * shown.reading.height())
                shown.reading = r;
        }
        shown.shot = screen();
        if (!shown.shot.isNull() && shown.reading.isValid())
            shown.lit = wordarea::litPixels(
                shown.shot, QRect(shown.reading.x(), shown.reading.y(), shown.reading.width(),
                                  shown.reading.height() * 3 / 5));
        return shown;
    }

    // Sends a key to whatever has the focus and waits for what it must do.
    void pressKey(const char *key, const QString &then)
    {
        log += QString::fromUtf8(app.readAllStandardError());
        const qsizetype after = log.size();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QString::fromLatin1(key)}));
        EXPECT_TRUE(waitForLog(then, after)) << key << ": " << log.toStdString();
    }

    const QString program = pelquin::test::programUnderTest(PELQUIN_EXECUTABLE);
    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess xvfb, bus, manager, app;
    QString display;
    QString log;
};

TEST_P(PrompterKeys, EscAndSpaceReachThePrompterWithNoClick)
{
    const Case &c = GetParam();
    const QJsonObject preferences{{QStringLiteral("pelquin.enteredWorkspace"), true},
                                  {QStringLiteral("pelquin.prompter.simpleControlsV1"), true},
                                  {QStringLiteral("overlayMode"), QString::fromLatin1(c.overlayMode)},
                                  {QStringLiteral("followCursorWhenUndocked"), c.followPointer},
                                  {QStringLiteral("pelquin.workspace.draft"), QJsonArray{longScript()}}};
    const QString config = home.filePath(QStringLiteral("config/Pelquin/Pelquin"));
    ASSERT_TRUE(QDir().mkpath(config));
    QFile file(config + QStringLiteral("/preferences.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(preferences).toJson());
    file.close();

    start(app, program, {});
    ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus"))) << log.toStdString();
    const QString mainWindow = onlyWindow();
    ASSERT_FALSE(mainWindow.isEmpty());

    // The user, in the main window, starts reading with Ctrl+Return.
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow}));
    pressKey("ctrl+Return", QStringLiteral("Prompter session started: Слово0"));
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(waitForLog(QStringLiteral("Main window hidden"))) << log.toStdString();

    // The pointer-following prompter comes with its stop button; the others alone.
    QStringList windows;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            windows = programWindows();
            return !windows.contains(mainWindow) && windows.size() == (c.followPointer ? 2 : 1);
        },
        deadlineMs))
        << windows.join(QLatin1Char(' ')).toStdString();
    // Its entrance over: the words are drawn.
    Shown shown;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = showing()).wordsDrawn(); }, deadlineMs)) << shown.describe();

    if (c.change == Switch::dragDown) {
        // Presses in the strip's text and drags it 300 px down.
        const QPoint from = shown.reading.center();
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())}));
        ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        for (int step = 1; step <= 10; ++step) {
            ASSERT_TRUE(xdotool(
                {QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y() + 30 * step)}));
            QTest::qWait(50); // the hand's pace
        }
        ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    } else if (c.change == Switch::pinButton) {
        // The pin is the last of the four small buttons centred in the
        // controls' bottom row (24 px each, 16 px apart, 8 px above the edge).
        const QPoint pin(shown.reading.center().x() + 60, shown.reading.bottom() - 19);
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(pin.x()), QString::number(pin.y()),
                             QStringLiteral("click"), QStringLiteral("1")}));
    }
    if (c.change != Switch::none) {
        ASSERT_TRUE(waitForLog(QStringLiteral("Prompter presentation: ") + QString::fromLatin1(c.finalMode)))
            << log.toStdString();
    }
    // The pointer goes elsewhere (the pointer-following window goes with it).
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("600")}));

    // The keyboard is in a window of the program (for the pointer-following
    // prompter, its stop button's), and the prompter's window, the largest,
    // shows the words.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            shown = showing();
            return shown.wordsDrawn() && shown.windows.contains(shown.focused);
        },
        deadlineMs))
        << shown.describe();
    shown.shot.copy(shown.reading)
        .save(pelquin::test::screenshotPath(QStringLiteral("keys-%1.png").arg(QLatin1String(c.name))));

    // Space pauses and plays on; Esc ends the session.
    pressKey("space", QStringLiteral("Prompter paused"));
    pressKey("space", QStringLiteral("Prompter playing"));
    pressKey("Escape", QStringLiteral("Prompter session ended"));
}

INSTANTIATE_TEST_SUITE_P(Presentations, PrompterKeys, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
