// Two offscreen screens side by side: the prompter picks, follows and fills
// the right one. Runs in its own executable because the screens are fixed
// when the application starts.

#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/OffscreenScreens.h"
#include "core/NotchSettings.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "overlay/PrompterPointerFollower.h"
#include "overlay/ScreenGeometry.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

namespace {

// Set before the test main creates the application.
const bool screensConfigured = configureOffscreenScreens(R"([
    {"name": "Left", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96},
    {"name": "Right", "x": 1440, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96}])");

// Builds a controller over two screens of different height. Settings, store and clock are declared
// before the controller because it holds pointers to them.
class TwoScreens : public ::testing::Test
{
protected:
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    ManualClock clock;
    std::unique_ptr<NotchOverlayController> controller;
    QScreen *left = nullptr;
    QScreen *right = nullptr;

    void SetUp() override
    {
        // Reading the constant ties the tests to the set-up made before the application started;
        // the number of screens is then checked before they are indexed.
        ASSERT_TRUE(screensConfigured);
        const QList<QScreen *> screens = QGuiApplication::screens();
        ASSERT_EQ(screens.size(), 2);
        left = screens[0];
        right = screens[1];
        // Classic mode scrolls by time, so the empty recognizer factory handed over below is
        // enough.
        settings.setListeningMode(ListeningMode::classic);
        settings.setNotchWidth(340);
        settings.setTextAreaHeight(180);
        controller = std::make_unique<NotchOverlayController>(&settings, nullptr, nullptr,
                                                              NotchOverlayController::RecognizerFactory(), &clock);
    }
    void TearDown() override
    {
        // The controller goes first and the deferred deletions are then flushed by hand, because
        // no event loop runs between tests and old windows would otherwise still exist in the next
        // one.
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The expected frame of a 340 by 180 window under the top centre. Here y grows upwards, so the
    // top edge is y + height: the right screen gives x 2400 - 170 = 2230 and y -180 + 1080 - 180 =
    // 720.
    static QRectF pinnedFrame(QScreen *screen)
    {
        const QRectF f = ScreenGeometry::frame(screen);
        return QRectF(f.center().x() - 170, f.y() + f.height() - 180, 340, 180);
    }
};

} // namespace

TEST_F(TwoScreens, FramesAreMeasuredFromTheBottomLeftOfTheMainScreen)
{
    EXPECT_EQ(ScreenGeometry::frame(left), QRectF(0, 0, 1440, 900));
    // Both screens share the top edge at 900. The right one is 180 taller, so its bottom lies at
    // -180.
    EXPECT_EQ(ScreenGeometry::frame(right), QRectF(1440, 900 - 1080, 1920, 1080));
    EXPECT_NE(ScreenGeometry::displayID(left), ScreenGeometry::displayID(right));
    EXPECT_EQ(ScreenGeometry::screenContaining(QPointF(2000, 800)), right);
    // Half a point below the shared top edge still belongs to the screen.
    EXPECT_EQ(ScreenGeometry::screenContaining(QPointF(2000, 899.5)), right);
    // y -100 is within the height of the right screen, but x 100 is under the left one, whose
    // bottom is 0, so no screen contains the point.
    EXPECT_EQ(ScreenGeometry::screenContaining(QPointF(100, -100)), nullptr);
}

TEST_F(TwoScreens, FixedDisplayPinsToTheChosenScreen)
{
    settings.setNotchDisplayMode(NotchDisplayMode::fixedDisplay);
    settings.setPinnedScreenID(ScreenGeometry::displayID(right));
    controller->show("Hello there", false, {});
    EXPECT_EQ(controller->panel()->frame(), pinnedFrame(right));
    EXPECT_FALSE(controller->isMouseTracking());

    // An unknown screen falls back to the main one.
    settings.setPinnedScreenID(12345);
    // Showing again replaces the open session, and only then is the changed screen setting looked
    // up.
    controller->show("Hello there", false, {});
    EXPECT_EQ(controller->panel()->frame(), pinnedFrame(left));
}

TEST_F(TwoScreens, PinnedWindowFollowsThePointerToTheOtherScreen)
{
    settings.setNotchDisplayMode(NotchDisplayMode::followMouse);
    // Qt's cursor position has its origin at the top left, unlike the frames checked here; x 2000
    // is on the right screen, which starts at 1440.
    QCursor::setPos(2000, 500);
    controller->show("Hello there", false, {});
    EXPECT_EQ(controller->panel()->frame(), pinnedFrame(right));
    EXPECT_EQ(controller->currentScreenID(), ScreenGeometry::displayID(right));

    QCursor::setPos(300, 300);
    // One millisecond short of the check interval the window must not have moved; the next one
    // makes the check due.
    clock.advance(PrompterPointerFollower::screenCheckInterval - std::chrono::milliseconds(1));
    EXPECT_EQ(controller->panel()->frame(), pinnedFrame(right));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(controller->panel()->frame(), pinnedFrame(left));
    EXPECT_EQ(controller->currentScreenID(), ScreenGeometry::displayID(left));
}

TEST_F(TwoScreens, FullscreenUsesItsOwnScreenSetting)
{
    settings.setOverlayMode(OverlayMode::fullscreen);
    settings.setNotchDisplayMode(NotchDisplayMode::fixedDisplay);
    // Only the fullscreen setting names the right screen. Had the controller read the pinned one,
    // the window would not land there.
    settings.setFullscreenScreenID(ScreenGeometry::displayID(right));
    controller->show("Hello there", false, {});
    EXPECT_EQ(controller->panel()->frame(), ScreenGeometry::frame(right));
    EXPECT_EQ(controller->panel()->screen(), right);
}

TEST_F(TwoScreens, FloatingFrameSavedOnAScreenThatIsGoneIsPulledInside)
{
    settings.setOverlayMode(OverlayMode::floating);
    settings.setNotchDisplayMode(NotchDisplayMode::fixedDisplay);
    // Written straight into the store, as a frame left by an earlier run would be. Fitting it
    // gives x 1092 and y 712.
    store.setString(NotchSettings::floatingFrameKey, "{{5000, 3000}, {340, 180}}");
    controller->show("Hello there", false, {});
    // Fitted into the main screen's visible frame, 8 pt from its edges.
    EXPECT_EQ(controller->panel()->frame(), QRectF(1440 - 8 - 340, 900 - 8 - 180, 340, 180));
}
