#pragma once

// The outer half of a test on a real X server: start Xvfb on a free display
// (and a window manager), then run this test executable again inside it on
// the xcb platform for the inner scenario.

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

namespace xvfb {

using pelquin::test::deadlineMs;

// The environment for what a test starts on X: everything it starts, the
// window manager and the bus included, keeps its files in the test's own
// home, so that runs side by side never share them.
inline QProcessEnvironment environmentWithHome(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home).filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(home).filePath(QStringLiteral("cache")));
    return env;
}

// A process of the test's own, stopped (and waited for) when it goes.
struct OwnedProcess
{
    QProcess process;
    ~OwnedProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(deadlineMs)) {
                process.kill();
                process.waitForFinished(deadlineMs);
            }
        }
    }
};

// Starts Xvfb with the screen arguments (the server picks a free display
// itself and names it on stdout) and sets display to ":N".
inline void startServer(OwnedProcess &server, const QString &xvfb, const QStringList &screens, QString *display)
{
    server.process.start(xvfb, QStringList{QStringLiteral("-displayfd"), QStringLiteral("1")} + screens
                                   + QStringList{QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(server.process.waitForStarted(deadlineMs));
    QByteArray number;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            server.process.waitForReadyRead(50);
            number += server.process.readAllStandardOutput();
            return number.contains('\n');
        },
        deadlineMs));
    *display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

// Waits until a window manager has taken the display of the environment:
// it names itself on the root window (_NET_SUPPORTING_WM_CHECK). A manager
// handed in that exits first (as openbox now and then does at start on a
// busy machine) is started again, a few times at most.
inline bool waitForWindowManager(const QProcessEnvironment &environment, OwnedProcess *manager = nullptr)
{
    int starts = 1;
    return QTest::qWaitFor(
        [&] {
            if (manager && manager->process.state() == QProcess::NotRunning && starts < 5) {
                ++starts;
                manager->process.start();
                manager->process.waitForStarted(deadlineMs);
            }
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            probe.waitForFinished(deadlineMs);
            return probe.readAllStandardOutput().contains("window id");
        },
        deadlineMs);
}

// Runs the tests of filter in this executable again with the environment
// (DISPLAY set by the caller) on xcb, scenarioVariable set; expects `tests`
// of them to pass.
inline void runScenario(QProcessEnvironment environment, const char *scenarioVariable, const QString &filter,
                        int tests = 1)
{
    OwnedProcess scenario;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QString::fromLatin1(scenarioVariable), QStringLiteral("1"));
    scenario.process.setProcessEnvironment(environment);
    scenario.process.setProcessChannelMode(QProcess::MergedChannels);
    scenario.process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(scenario.process.waitForStarted(deadlineMs));
    const bool finished = scenario.process.waitForFinished(10 * deadlineMs);
    const QString output = QString::fromLocal8Bit(scenario.process.readAll());
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(scenario.process.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(scenario.process.exitCode(), 0) << output.toStdString();
    const QString passed = tests == 1 ? QStringLiteral("[  PASSED  ] 1 test.")
                                      : QStringLiteral("[  PASSED  ] %1 tests.").arg(tests);
    EXPECT_TRUE(output.contains(passed)) << output.toStdString();
}

// The visible windows of a class on the display the environment names.
// xdotool's search walks the window tree and gives up when a window goes
// away under it (a program builds and drops unseen windows): such a search
// is made again. Empty when none is found within the deadline.
inline QStringList visibleWindows(const QProcessEnvironment &environment, const QString &windowClass)
{
    QStringList windows;
    const bool searched = QTest::qWaitFor(
        [&] {
            QProcess search;
            search.setProcessEnvironment(environment);
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), windowClass});
            if (!search.waitForFinished(deadlineMs) || search.exitStatus() != QProcess::NormalExit)
                return false;
            // Exit 1 with nothing printed is a search that found nothing.
            if (search.exitCode() != 0 && search.readAllStandardError().contains("X Error"))
                return false;
            windows = QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return true;
        },
        deadlineMs);
    return searched ? windows : QStringList();
}

// A window's place and size on the screen, as the X server has them
// (xdotool's word); an empty rectangle when it cannot tell.
inline QRect windowGeometry(const QProcessEnvironment &environment, const QString &window)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    if (!tool.waitForFinished(deadlineMs) || tool.exitCode() != 0)
        return {};
    QRect r;
    for (const QString &line : QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QStringLiteral("X=")))
            r.moveLeft(value);
        else if (line.startsWith(QStringLiteral("Y=")))
            r.moveTop(value);
        else if (line.startsWith(QStringLiteral("WIDTH=")))
            r.setWidth(value);
        else if (line.startsWith(QStringLiteral("HEIGHT=")))
            r.setHeight(value);
    }
    return r;
}

// A window's screenshot as xwd writes it (24 or 32 bits per pixel in
// the server's byte order, rows padded), or a null image.
inline QImage readXwd(const QByteArray &data)
{
    auto field = [&](int i) -> quint32 {
        if (data.size() < (i + 1) * 4)
            return 0;
        const auto *b = reinterpret_cast<const uchar *>(data.constData()) + i * 4;
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    };
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                  bitsPerPixel = field(11), bytesPerLine = field(12), redMask = field(14), greenMask = field(15),
                  blueMask = field(16), colours = field(19);
    const quint32 bytesPerPixel = bitsPerPixel / 8;
    if (field(1) != 7 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0 || width > 8192
        || height > 8192 || bytesPerLine < width * bytesPerPixel)
        return {};
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    if (data.size() < start + qint64(bytesPerLine) * height)
        return {};
    auto shift = [](quint32 mask) {
        int n = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++n;
        }
        return n;
    };
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const uchar *>(data.constData()) + start + qint64(y) * bytesPerLine;
        for (quint32 x = 0; x < width; ++x) {
            const uchar *p = row + x * bytesPerPixel;
            quint32 v = 0;
            for (quint32 k = 0; k < bytesPerPixel; ++k)
                v |= quint32(p[byteOrder == 0 ? k : bytesPerPixel - 1 - k]) << (8 * k);
            reinterpret_cast<QRgb *>(image.scanLine(int(y)))[x] =
                qRgb(int((v & redMask) >> shift(redMask)), int((v & greenMask) >> shift(greenMask)),
                     int((v & blueMask) >> shift(blueMask)));
        }
    }
    return image;
}

} // namespace xvfb
