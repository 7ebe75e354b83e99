// The external display on a real X server with two screens and a window
// manager: the outer test starts Xvfb with two X screens (which Qt's xcb
// platform lists as two QScreens) and openbox on each, then runs this
// executable again inside it; the inner scenario opens the panel for a
// session and checks where it went, that it covers the second screen above
// another window, that it took no focus and that its words are drawn. Screenshots of the second
// screen, plain and mirrored, go to PELQUIN_SCREENSHOT_DIR when it is set.

#include "common/TestSupport.h"
#include "common/FakeReadingRecognizer.h"
#include "common/MemoryPreferencesStore.h"
#include "common/WordArea.h"
#include "common/XvfbScenario.h"
#include "core/NotchSettings.h"
#include "overlay/ExternalDisplayView.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterPanel.h"
#include "remote/ExternalDisplayController.h"
#include "remote/ScreenProvider.h"
#include "session/ReadingSession.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

using pelquin::test::deadlineMs;

namespace {

constexpr const char *scenarioVariable = "PELQUIN_XVFB_DISPLAY_SCENARIO";

// Share of the pixels of an image that are (nearly) pure red.
double redShare(const QImage &image)
{
    const QImage small = image.scaled(160, 100).convertToFormat(QImage::Format_RGB32);
    int red = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            const QColor c = small.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                ++red;
        }
    return double(red) / (small.width() * small.height());
}

// Share of the pixels that are black.
double blackShare(const QImage &image)
{
    const QImage small = image.scaled(160, 100).convertToFormat(QImage::Format_RGB32);
    int black = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            if (qGray(small.pixel(x, y)) < 20)
                ++black;
    return double(black) / (small.width() * small.height());
}

// The X display name of a screen: DISPLAY with that screen's number.
QString screenDisplay(const QScreen *screen)
{
    QString display = qEnvironmentVariable("DISPLAY");
    const int dot = display.lastIndexOf(QLatin1Char('.'));
    if (dot > display.lastIndexOf(QLatin1Char(':')))
        display.truncate(dot);
    return display + QLatin1Char('.') + QString::number(QGuiApplication::screens().indexOf(screen));
}

} // namespace

TEST(XvfbExternalDisplay, SessionPanelCoversTheSecondScreen)
{
    if (qEnvironmentVariableIsSet(scenarioVariable))
        GTEST_SKIP() << "inner run";
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        GTEST_SKIP() << "openbox is not installed";

    xvfb::OwnedProcess server;
    QString display;
    xvfb::startServer(server, xvfb,
                      {QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                       QStringLiteral("-screen"), QStringLiteral("1"), QStringLiteral("1280x800x24")},
                      &display);
    if (HasFatalFailure())
        return;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // openbox manages one X screen per instance.
    xvfb::OwnedProcess managers[2];
    for (int screen = 0; screen < 2; ++screen) {
        QProcessEnvironment own = environment;
        own.insert(QStringLiteral("DISPLAY"), display + QStringLiteral(".%1").arg(screen));
        managers[screen].process.setProcessEnvironment(own);
        managers[screen].process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(managers[screen].process.waitForStarted(deadlineMs));
        ASSERT_TRUE(xvfb::waitForWindowManager(own, &managers[screen])) << "openbox did not take screen " << screen;
    }

    environment.insert(QStringLiteral("DISPLAY"), display);
    xvfb::runScenario(environment, scenarioVariable, QStringLiteral("XvfbExternalDisplayScenario.*"));
}

TEST(XvfbExternalDisplayScenario, PanelOnTheSecondScreenAboveOtherWindowsWithoutFocus)
{
    if (!qEnvironmentVariableIsSet(scenarioVariable))
        GTEST_SKIP() << "runs inside the X server started by XvfbExternalDisplay";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen *second = screens[0] == QGuiApplication::primaryScreen() ? screens[1] : screens[0];

    MemoryPreferencesStore store;
    NotchSettings settings(&store);
    settings.setListeningMode(ListeningMode::wordTracking);
    settings.setShowElapsedTime(true);
    settings.setExternalDisplayMode(ExternalDisplayMode::teleprompter);

    // The speaker's editor on the main screen, active.
    QWidget editor;
    editor.setWindowTitle(QStringLiteral("editor"));
    editor.setGeometry(100, 100, 800, 500);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor, deadlineMs));

    // Some other window covering the second screen, bright red.
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.setAutoFillBackground(true);
    QPalette red = other.palette();
    red.setColor(QPalette::Window, Qt::red);
    other.setPalette(red);
    other.setScreen(second);
    other.setGeometry(second->geometry());
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, deadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return redShare(second->grabWindow(0).toImage()) > 0.8; }, deadlineMs));
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor, deadlineMs));

    FakeReadingRecognizer recognizer;
    ReadingSession session(&recognizer);
    OverlayContent prompterContent;
    ExternalDisplayController controller(&settings, &prompterContent);
    session.setPage(QStringLiteral("Добрый вечер. Сегодня мы поговорим о том, как читать текст с экрана "
                                   "и смотреть при этом в камеру. [пауза] Второй экран показывает тот же "
                                   "текст крупно, для стекла суфлёра — зеркально."));
    recognizer.setIsListening(true);
    recognizer.setAudioLevels({0.1, 0.3, 0.6, 0.9, 0.5, 0.2, 0.7, 0.4});
    recognizer.setLastSpokenText(QStringLiteral("добрый вечер сегодня мы поговорим о том"));

    const QString shots = qEnvironmentVariable("PELQUIN_SCREENSHOT_DIR");
    for (const bool mirror : {true, false}) {
        SCOPED_TRACE(mirror ? "mirrored" : "plain");
        settings.setExternalDisplayMode(mirror ? ExternalDisplayMode::mirror : ExternalDisplayMode::teleprompter);
        settings.setMirrorAxis(MirrorAxis::horizontal);
        const ReadingPage &page = session.page();
        controller.show(&session, page.words, page.totalCharCount, page.paragraphBreaks, true);
        recognizer.setRecognizedCharCount(40);
        PrompterPanel *panel = controller.panel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, deadlineMs));
        // Drawn over the red window once the second screen is mostly black.
        (void)QTest::qWaitFor([&] { return blackShare(second->grabWindow(0).toImage()) > 0.6; }, deadlineMs);

        EXPECT_EQ(panel->screen(), second);
        EXPECT_EQ(panel->geometry(), second->geometry());
        // No focus taken: the editor is still the active window.
        EXPECT_EQ(QApplication::activeWindow(), &editor);
        EXPECT_FALSE(panel->isActiveWindow());

        // Above the red window: the second screen shows the black panel.
        const QImage shot = second->grabWindow(0).toImage();
        EXPECT_LT(redShare(shot), 0.01);
        EXPECT_GT(blackShare(shot), 0.6);
        // The words are drawn where the reading view is, not only the bars.
        const QRect words = wordarea::shownRect(*controller.view());
        ASSERT_FALSE(words.isEmpty());
        EXPECT_GT(wordarea::litPixels(shot, words), words.width() * words.height() / 50);
        if (!shots.isEmpty())
            shot.save(QDir(shots).filePath(mirror ? QStringLiteral("external-mirrored.png")
                                                  : QStringLiteral("external-plain.png")));

        // Kept on every desktop by the window manager.
        if (!QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-display"), screenDisplay(second),
                                                  QStringLiteral("-id"), QString::number(panel->winId()),
                                                  QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_DESKTOP")});
            ASSERT_TRUE(xprop.waitForFinished(deadlineMs));
            const QString properties = QString::fromLocal8Bit(xprop.readAllStandardOutput());
            // openbox has no sticky state; it keeps the window on every
            // desktop through the desktop number "all".
            EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_STATE_STICKY"))
                        || properties.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295")))
                << properties.toStdString();
            EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << properties.toStdString();
        }

        // Raising the other window does not cover the panel.
        other.raise();
        QTest::qWait(300);
        EXPECT_LT(redShare(second->grabWindow(0).toImage()), 0.01);
    }
    controller.dismiss();
    EXPECT_TRUE(QTest::qWaitFor([&] { return redShare(second->grabWindow(0).toImage()) > 0.8; }, deadlineMs));
}
