// The external display on a real X server with two screens and a window
// manager: the outer test starts Xvfb with two X screens (which Qt's xcb
// platform lists as two QScreens) and openbox on each, then runs this
// executable again inside it; the inner scenario opens the panel for a
// session and checks where it went, that it covers the second screen above
// another window, and that it took no focus. Screenshots of the second
// screen, plain and mirrored, go to PELQUIN_SCREENSHOT_DIR when it is set.

#include "common/FakeReadingRecognizer.h"
#include "common/MemoryPreferencesStore.h"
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

namespace {

constexpr const char *scenarioVariable = "PELQUIN_XVFB_DISPLAY_SCENARIO";

struct OwnedProcess
{
    QProcess process;
    ~OwnedProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
};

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

    OwnedProcess server;
    server.process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-screen"),
                                QStringLiteral("1"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
    ASSERT_TRUE(server.process.waitForStarted(5000));
    QByteArray number;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            server.process.waitForReadyRead(50);
            number += server.process.readAllStandardOutput();
            return number.contains('\n');
        },
        10000));
    const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // openbox manages one X screen per instance.
    OwnedProcess managers[2];
    for (int screen = 0; screen < 2; ++screen) {
        QProcessEnvironment own = environment;
        own.insert(QStringLiteral("DISPLAY"), display + QStringLiteral(".%1").arg(screen));
        managers[screen].process.setProcessEnvironment(own);
        managers[screen].process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(managers[screen].process.waitForStarted(5000));
    }
    QTest::qWait(1500); // openbox takes over the screens

    OwnedProcess scenario;
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QString::fromLatin1(scenarioVariable), QStringLiteral("1"));
    scenario.process.setProcessEnvironment(environment);
    scenario.process.setProcessChannelMode(QProcess::MergedChannels);
    scenario.process.start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_filter=XvfbExternalDisplayScenario.*")});
    ASSERT_TRUE(scenario.process.waitForStarted(5000));
    const bool finished = scenario.process.waitForFinished(90000);
    const QString output = QString::fromLocal8Bit(scenario.process.readAll());
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(scenario.process.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(scenario.process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));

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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::qWait(300);
    ASSERT_GT(redShare(second->grabWindow(0).toImage()), 0.8);
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));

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
    for (const bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirrored" : "plain");
        settings.setExternalDisplayMode(mirror ? ExternalDisplayMode::mirror : ExternalDisplayMode::teleprompter);
        settings.setMirrorAxis(MirrorAxis::horizontal);
        const ReadingPage &page = session.page();
        controller.show(&session, page.words, page.totalCharCount, page.paragraphBreaks, true);
        recognizer.setRecognizedCharCount(40);
        PrompterPanel *panel = controller.panel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        QTest::qWait(800);

        EXPECT_EQ(panel->screen(), second);
        EXPECT_EQ(panel->geometry(), second->geometry());
        // No focus taken: the editor is still the active window.
        EXPECT_EQ(QApplication::activeWindow(), &editor);
        EXPECT_FALSE(panel->isActiveWindow());

        // Above the red window: the second screen shows the black panel.
        const QImage shot = second->grabWindow(0).toImage();
        EXPECT_LT(redShare(shot), 0.01);
        EXPECT_GT(blackShare(shot), 0.6);
        EXPECT_LT(blackShare(shot), 0.999) << "the text is drawn";
        if (!shots.isEmpty())
            shot.save(QDir(shots).filePath(mirror ? QStringLiteral("external-mirrored.png")
                                                  : QStringLiteral("external-plain.png")));

        // Raising the other window does not cover the panel.
        other.raise();
        QTest::qWait(300);
        EXPECT_LT(redShare(second->grabWindow(0).toImage()), 0.01);
    }
    controller.dismiss();
    QTest::qWait(300);
    EXPECT_GT(redShare(second->grabWindow(0).toImage()), 0.8);
}
