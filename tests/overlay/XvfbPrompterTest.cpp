// Window-manager behaviour of the prompter on a real X server: the outer
// test starts Xvfb and openbox on a free display and runs this executable
// again inside it on the xcb platform; the inner scenario drives the pointer
// with xdotool.
#include "common/MemoryPreferencesStore.h"
#include "common/XvfbScenario.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/NotchOverlayView.h"

#include "core/NotchSettings.h"
#include "overlay/BlurBehind.h"
#include "overlay/FloatingOverlayView.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterMainArea.h"
#include "style/MotionEffect.h"
#include "overlay/PelquinPrompterPointerRouter.h"
#include "overlay/PrompterPanel.h"
#include "overlay/ScreenGeometry.h"
#include "platform/PreferencesStore.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QVariantAnimation>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

using pelquin::test::deadlineMs;

namespace {

constexpr const char *scenarioVariable = "PELQUIN_XVFB_SCENARIO";

class NoKeepAwake : public KeepAwakeProvider
{
public:
    std::unique_ptr<KeepAwakeActivity> begin(const QString &) override { return nullptr; }
};

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

bool movePointer(const QPoint &p)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
}

// Colour of one screen pixel as the X server composes it.
QColor screenPixel(const QPoint &p)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, p.x(), p.y(), 1, 1).toImage().pixelColor(0, 0);
}

// The blur-behind property of a window as xprop prints it.
QString blurProperty(const QWidget *window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QString::fromLatin1(BlurBehind::propertyName)});
    if (!xprop.waitForFinished(deadlineMs))
        return {};
    return QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed();
}

// Stops a widget's entrance half way and saves the screen there.
void saveHalfWay(QWidget *widget, const QString &name)
{
    auto *effect = qobject_cast<MotionEffect *>(widget->graphicsEffect());
    ASSERT_NE(effect, nullptr) << name.toStdString();
    auto *animation = effect->findChild<QVariantAnimation *>();
    ASSERT_NE(animation, nullptr);
    animation->pause();
    animation->setCurrentTime(animation->duration() / 2);
    EXPECT_GT(effect->progress(), 0.0);
    EXPECT_LT(effect->progress(), 1.0);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(widget->window()));
    QTest::qWait(150);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        pelquin::test::screenshotPath(QStringLiteral("xvfb-%1.png").arg(name)));
    animation->resume();
}

} // namespace

TEST(XvfbPrompter, PinnedPrompterDraggedUnderAWindowManager)
{
    if (qEnvironmentVariableIsSet(scenarioVariable))
        GTEST_SKIP() << "inner run";
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty());
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());

    xvfb::OwnedProcess server;
    QString display;
    xvfb::startServer(server, xvfb, {QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24")},
                      &display);
    if (HasFatalFailure())
        return;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    xvfb::OwnedProcess manager;
    manager.process.setProcessEnvironment(environment);
    manager.process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(manager.process.waitForStarted(deadlineMs));
    ASSERT_TRUE(xvfb::waitForWindowManager(environment, &manager)) << "openbox did not take the screen";

    xvfb::runScenario(environment, scenarioVariable, QStringLiteral("XvfbScenario.*"), 3);
}

TEST(XvfbScenario, DragTurnsThePinnedPrompterIntoAFloatingOneThatStaysOnTop)
{
    if (!qEnvironmentVariableIsSet(scenarioVariable))
        GTEST_SKIP() << "runs inside the X server started by XvfbPrompter";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    MemoryPreferencesStore store;
    NotchSettings settings(&store);
    settings.setListeningMode(ListeningMode::classic);
    settings.setNotchDisplayMode(NotchDisplayMode::fixedDisplay);
    settings.setOverlayMode(OverlayMode::pinned);
    settings.setNotchWidth(400);
    settings.setTextAreaHeight(240);
    settings.setBackgroundOpacity(1.0);

    // The speaker's own window, active, bright red.
    QWidget editor;
    editor.setWindowTitle(QStringLiteral("editor"));
    editor.setAutoFillBackground(true);
    QPalette red = editor.palette();
    red.setColor(QPalette::Window, Qt::red);
    editor.setPalette(red);
    editor.setGeometry(100, 100, 1000, 600);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor, deadlineMs));

    auto controller = std::make_unique<NotchOverlayController>(&settings, std::make_unique<NoKeepAwake>());
    controller->show(QStringLiteral("One two three four five six seven eight"), false, [] {});
    PrompterPanel *pinned = controller->panel();
    ASSERT_NE(pinned, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pinned, deadlineMs));
    // The island has grown out of the notch once its middle is drawn black.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenPixel(pinned->geometry().center()) == QColor(Qt::black); },
                                deadlineMs));
    // Showing the prompter took no focus.
    EXPECT_TRUE(editor.isActiveWindow());
    EXPECT_EQ(QApplication::activeWindow(), &editor);

    // The editor raised over the prompter's area stays below it.
    editor.setGeometry(0, 0, 1280, 800);
    editor.raise();
    editor.activateWindow();
    // The editor is drawn at its new place (red beside the prompter).
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenPixel(QPoint(640, 700)) == QColor(Qt::red); }, deadlineMs));
    const QRect pinnedGeometry = pinned->geometry();
    const QPoint inside = pinnedGeometry.center();
    EXPECT_EQ(screenPixel(inside), QColor(Qt::black)) << screenPixel(inside).name().toStdString();

    // Press in the text area and drag 300 px to the right.
    const QRectF before = pinned->frame();
    const QPoint start = pinned->mapToGlobal(QPoint(pinned->width() / 2, pinned->height() - 120));
    ASSERT_TRUE(movePointer(start));
    QTest::qWait(100);
    ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    QTest::qWait(100);
    for (int step = 1; step <= 10; ++step) {
        ASSERT_TRUE(movePointer(start + QPoint(30 * step, 0)));
        QTest::qWait(60);
    }
    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return settings.overlayMode() == OverlayMode::floating && controller->panel()
                   && controller->panel()->kind() == PrompterPanel::Kind::floating
                   && !controller->pointerRouter().isTracking();
        },
        deadlineMs));

    EXPECT_EQ(settings.overlayMode(), OverlayMode::floating);
    ASSERT_TRUE(controller->isShowing());
    PrompterPanel *floating = controller->panel();
    EXPECT_EQ(floating->kind(), PrompterPanel::Kind::floating);
    const QRectF after = floating->frame();
    EXPECT_EQ(after.x() - before.x(), 300);
    // Pulled 8 pt below the top edge of the screen at most.
    EXPECT_LE(std::abs(after.y() + after.height() - (before.y() + before.height())), 8);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_FALSE(controller->pointerRouter().isTracking());
    // Still no focus taken, still above the editor.
    EXPECT_EQ(QApplication::activeWindow(), &editor);
    const QPoint floatingCentre = floating->geometry().center();
    EXPECT_EQ(screenPixel(floatingCentre), QColor(Qt::black)) << screenPixel(floatingCentre).name().toStdString();

    // Opening the inline editor takes the keyboard: typing reaches the draft
    // without a click.
    controller->toggleInspector(PelquinOverlayInspector::text);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return floating->isActiveWindow() && floating->isAncestorOf(QApplication::focusWidget()); },
        deadlineMs));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("Zq")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->overlayContent()->editDraft().contains(QStringLiteral("Zq")); },
                                deadlineMs))
        << controller->overlayContent()->editDraft().toStdString();
    controller->closeInspector();

    // Remembered for the next session.
    const std::optional<QString> saved = store.string(NotchSettings::floatingFrameKey);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(ScreenGeometry::rectFromString(*saved), after);
    bool completed = false;
    controller->dismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isShowing(); }, deadlineMs));
    controller->show(QStringLiteral("Next session"), false, [&] { completed = true; });
    ASSERT_TRUE(controller->isShowing());
    EXPECT_EQ(controller->panel()->kind(), PrompterPanel::Kind::floating);
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->panel()->frame() == after; }, deadlineMs));
    EXPECT_EQ(controller->panel()->frame(), after);
    controller->dismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed; }, deadlineMs));
}

TEST(XvfbScenario, TransparentPrompterWindowsAskTheCompositorToBlurBehindThem)
{
    if (!qEnvironmentVariableIsSet(scenarioVariable))
        GTEST_SKIP() << "runs inside the X server started by XvfbPrompter";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty());

    MemoryPreferencesStore store;
    NotchSettings settings(&store);
    settings.setListeningMode(ListeningMode::classic);
    settings.setNotchDisplayMode(NotchDisplayMode::fixedDisplay);
    settings.setNotchWidth(400);
    settings.setTextAreaHeight(240);
    settings.setAutoNextPage(false);
    auto controller = std::make_unique<NotchOverlayController>(&settings, std::make_unique<NoKeepAwake>());

    // The notch with transparency on: the island's outline is the region.
    settings.setOverlayMode(OverlayMode::pinned);
    settings.setOverlayTransparency(true);
    controller->show(QStringLiteral("One two three four five six seven eight"), true, [] {});
    PrompterPanel *notch = controller->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notch, deadlineMs));
    // The island has grown out of the notch.
    auto *island = notch->findChild<NotchOverlayView *>();
    ASSERT_NE(island, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return island->expansion() == 1; }, deadlineMs));
    const auto blurred = [](const QWidget *window) {
        return blurProperty(window).startsWith(QStringLiteral("_KDE_NET_WM_BLUR_BEHIND_REGION(CARDINAL) = "));
    };
    const auto unblurred = [](const QWidget *window) {
        return blurProperty(window).contains(QStringLiteral("not found"));
    };
    (void)QTest::qWaitFor([&] { return blurred(notch); }, deadlineMs);
    const QString withBlur = blurProperty(notch);
    EXPECT_TRUE(withBlur.startsWith(QStringLiteral("_KDE_NET_WM_BLUR_BEHIND_REGION(CARDINAL) = ")))
        << withBlur.toStdString();
    // Transparency off withdraws it.
    settings.setOverlayTransparency(false);
    (void)QTest::qWaitFor([&] { return unblurred(notch); }, deadlineMs);
    EXPECT_TRUE(blurProperty(notch).contains(QStringLiteral("not found"))) << blurProperty(notch).toStdString();

    // The page end half way through its switch.
    controller->overlayContent()->setTimerWordProgress(8);
    auto *main = notch->findChild<PrompterMainArea *>();
    ASSERT_NE(main, nullptr);
    // The switch starts at once; caught before any turn of the event loop,
    // however busy the machine, its entrance is still under way.
    ASSERT_EQ(main->currentPage(), PrompterMainArea::Page::pageEnd);
    saveHalfWay(main->findChild<QWidget *>(QStringLiteral("pageEndPanel")), QStringLiteral("page-end-half-way"));
    controller->dismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isShowing(); }, deadlineMs));

    // The floating card with glass on, caught half way through its scale-in.
    settings.setOverlayMode(OverlayMode::floating);
    settings.setFloatingGlassEffect(true);
    controller->show(QStringLiteral("One two three four five six seven eight"), false, [] {});
    PrompterPanel *card = controller->panel();
    auto *view = card->findChild<FloatingOverlayView *>();
    ASSERT_NE(view, nullptr);
    saveHalfWay(view, QStringLiteral("card-scaling-in"));
    (void)QTest::qWaitFor([&] { return blurred(card); }, deadlineMs);
    EXPECT_TRUE(blurProperty(card).startsWith(QStringLiteral("_KDE_NET_WM_BLUR_BEHIND_REGION(CARDINAL) = ")))
        << blurProperty(card).toStdString();
    settings.setFloatingGlassEffect(false);
    (void)QTest::qWaitFor([&] { return unblurred(card); }, deadlineMs);
    EXPECT_TRUE(blurProperty(card).contains(QStringLiteral("not found"))) << blurProperty(card).toStdString();
    controller->dismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isShowing(); }, deadlineMs));
}

// The pointer-following prompter lets every click and key through and
// takes no keyboard on its own; given the keyboard, its stop button's window
// holds it for it: Space and Esc sent to whatever has the focus reach it.
TEST(XvfbScenario, PointerFollowingPrompterAnswersTheKeyboardItIsGiven)
{
    if (!qEnvironmentVariableIsSet(scenarioVariable))
        GTEST_SKIP() << "runs inside the X server started by XvfbPrompter";

    MemoryPreferencesStore store;
    NotchSettings settings(&store);
    settings.setListeningMode(ListeningMode::classic);
    settings.setOverlayMode(OverlayMode::floating);
    settings.setFollowCursorWhenUndocked(true);
    settings.setNotchWidth(400);
    settings.setTextAreaHeight(240);

    // The speaker's own window, active.
    QWidget editor;
    editor.setGeometry(0, 0, 1280, 800);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor, 60000));

    ASSERT_TRUE(movePointer(QPoint(400, 300)));
    auto controller = std::make_unique<NotchOverlayController>(&settings, std::make_unique<NoKeepAwake>());
    controller->show(QStringLiteral("One two three four five six seven eight"), false, [] {});
    PrompterPanel *panel = controller->panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->kind(), PrompterPanel::Kind::pointerFollowing);
    ASSERT_NE(controller->stopButtonPanel(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->stopButtonPanel(), 60000));
    QTest::qWait(500);
    EXPECT_EQ(QApplication::activeWindow(), &editor);

    controller->takeKeyboardFocus();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QGuiApplication::focusWindow() == controller->stopButtonPanel()->windowHandle(); }, 60000));
    // The window itself still takes no input.
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->overlayContent()->isPlaybackPaused(); }, 60000));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->isShowing(); }, 60000));
}
