#pragma once

// The real program on a display of its own, as a user has it: Xvfb with one
// screen, openbox on it, a private session bus and a fresh home; the test
// drives it with xdotool and looks at it with xwd.

#include "common/TestSupport.h"
#include "common/XvfbScenario.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class ProgramOnDisplay : public ::testing::Test
{
protected:
    // "<width>x<height>" of the one screen.
    QString screenSize = QStringLiteral("1600x1000");

    void SetUp() override
    {
        using pelquin::test::deadlineMs;
        for (const char *tool : {"Xvfb", "openbox", "xdotool", "xwd", "xprop", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is needed";
        ASSERT_TRUE(home.isValid());
        env = xvfb::environmentWithHome(home.path());

        start(server.process, QStringLiteral("Xvfb"),
              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
               screenSize + QStringLiteral("x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.process.canReadLine(); }, deadlineMs));
        env.insert(QStringLiteral("DISPLAY"),
                   QLatin1Char(':') + QString::fromUtf8(server.process.readLine()).trimmed());

        start(bus.process, QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
               QStringLiteral("--address=unix:dir=") + home.path()});
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus.process.canReadLine(); }, deadlineMs));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.process.readLine()).trimmed());

        manager.process.setProgram(QStringLiteral("openbox"));
        manager.process.setArguments({QStringLiteral("--sm-disable")});
        manager.process.setProcessEnvironment(env);
        manager.process.start();
        ASSERT_TRUE(manager.process.waitForStarted(deadlineMs));
        ASSERT_TRUE(xvfb::waitForWindowManager(env, &manager));

        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pelquin.*.debug=true"));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" PELQUIN_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0"));
    }

    void TearDown() override
    {
        // The program first, then what it ran on (the owned processes stop
        // themselves in reverse order of their members).
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(pelquin::test::deadlineMs);
        }
    }

    void start(QProcess &process, const QString &program, const QStringList &arguments)
    {
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted(pelquin::test::deadlineMs)) << program.toStdString();
    }

    // The program with these arguments; its log starts afresh.
    void startApp(const QStringList &arguments = {})
    {
        log.clear();
        app.setProcessChannelMode(QProcess::SeparateChannels);
        start(app, QStringLiteral(PELQUIN_EXECUTABLE), arguments);
    }

    // Waits for a line of the program's log.
    bool waitForLog(const QString &text)
    {
        return QTest::qWaitFor(
            [&] {
                log += QString::fromUtf8(app.readAllStandardError());
                return log.contains(text);
            },
            pelquin::test::deadlineMs);
    }

    // Started, on the bus and with its one window shown.
    void waitForTheWindow()
    {
        ASSERT_TRUE(waitForLog(QStringLiteral("Running as app.pelquin.Pelquin on the session bus")))
            << log.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return programWindows().size() == 1; }, pelquin::test::deadlineMs))
            << log.toStdString();
    }

    // Quits with SIGTERM, as the desktop would, and waits for the end.
    void terminateApp()
    {
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(pelquin::test::deadlineMs));
        log += QString::fromUtf8(app.readAllStandardError());
        EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
    }

    // A second process with the same bus and home; its exit code.
    int runSecond(const QStringList &arguments)
    {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(PELQUIN_EXECUTABLE), arguments);
        if (!second.waitForFinished(pelquin::test::deadlineMs))
            return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    // What a tool printed, or nothing when it failed.
    std::optional<QString> run(const QString &program, const QStringList &arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(program, arguments);
        if (!tool.waitForFinished(pelquin::test::deadlineMs) || tool.exitStatus() != QProcess::NormalExit
            || tool.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(tool.readAllStandardOutput());
    }
    bool xdotool(const QStringList &arguments) { return run(QStringLiteral("xdotool"), arguments).has_value(); }

    QStringList programWindows() { return xvfb::visibleWindows(env, QStringLiteral("pelquin")); }
    QString focusedWindow()
    {
        return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).value_or(QString()).trimmed();
    }
    QString windowName(const QString &window)
    {
        return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).value_or(QString()).trimmed();
    }
    // Waits until a window of the program has the title.
    bool waitForTitle(const QString &title)
    {
        return QTest::qWaitFor(
            [&] {
                for (const QString &window : programWindows())
                    if (windowName(window) == title)
                        return true;
                return false;
            },
            pelquin::test::deadlineMs);
    }
    // Waits until one of the program's windows that is not among these has the keyboard.
    bool waitForKeyboardInANewWindow(const QStringList &before)
    {
        return QTest::qWaitFor(
            [&] {
                const QString focused = focusedWindow();
                return !before.contains(focused) && programWindows().contains(focused);
            },
            pelquin::test::deadlineMs);
    }

    QRect geometry(const QString &window) { return xvfb::windowGeometry(env, window); }

    // A window's pixels (or the whole screen's for an empty id), or a null image.
    QImage shot(const QString &window = {})
    {
        QProcess grab;
        grab.setProcessEnvironment(env);
        grab.start(QStringLiteral("xwd"), window.isEmpty()
                                              ? QStringList{QStringLiteral("-root"), QStringLiteral("-silent")}
                                              : QStringList{QStringLiteral("-id"), window, QStringLiteral("-silent")});
        if (!grab.waitForFinished(pelquin::test::deadlineMs) || grab.exitCode() != 0)
            return {};
        return xvfb::readXwd(grab.readAllStandardOutput());
    }
    // Saves a picture for people to look at, beside the other tests' ones.
    static void keep(const QImage &image, const QString &name)
    {
        image.save(pelquin::test::screenshotPath(name + QStringLiteral(".png")));
    }

    // Activates the main window and clicks at a point of it.
    bool clickAt(int x, int y)
    {
        const QString window = programWindows().value(0);
        return !window.isEmpty()
               && xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                           QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                           QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    }

    QString settingsPath() const { return home.filePath(QStringLiteral("config/Pelquin/Pelquin/preferences.json")); }
    // The program's settings file before it starts.
    void writePreferences(const QByteArray &json)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsPath()).path()));
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(json), json.size());
    }
    QByteArray storedPreferences() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString writeDocument(const QString &name, const QByteArray &content)
    {
        const QString path = home.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    // Stopped in reverse order: the window manager, the bus, then the display.
    xvfb::OwnedProcess server;
    xvfb::OwnedProcess bus;
    xvfb::OwnedProcess manager;
    QProcess app;
    QString log;
};
