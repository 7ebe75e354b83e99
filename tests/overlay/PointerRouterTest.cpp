#include "common/MemoryPreferencesStore.h"
#include "common/OffscreenScreens.h"
#include "overlay/PelquinPrompterPointerRouter.h"

#include "core/NotchSettings.h"
#include "overlay/NotchFrameTracker.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "overlay/ScreenGeometry.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>

namespace {

// One screen wider than the largest prompter, so that resizes past the
// maximum are not also fitted to the screen. Set before the test main
// creates the application.
const bool bigScreenConfigured =
    configureOffscreenScreens(R"([{"name": "Big", "x": 0, "y": 0, "width": 2560, "height": 1440, "logicalDpi": 96}])");

class NoKeepAwake : public KeepAwakeProvider
{
public:
    std::unique_ptr<KeepAwakeActivity> begin(const QString &) override { return nullptr; }
};

using R = PelquinPrompterPointerRouter;

class RouterTest : public ::testing::Test
{
protected:
    MemoryPreferencesStore store;
    NotchSettings settings{&store};
    std::unique_ptr<NotchOverlayController> controller;

    void SetUp() override
    {
        settings.setListeningMode(ListeningMode::classic);
        settings.setNotchDisplayMode(NotchDisplayMode::fixedDisplay);
        settings.setNotchWidth(400);
        settings.setTextAreaHeight(240);
        controller = std::make_unique<NotchOverlayController>(&settings, std::make_unique<NoKeepAwake>());
    }
    void TearDown() override
    {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void show(OverlayMode mode)
    {
        settings.setOverlayMode(mode);
        controller->show(QStringLiteral("One two three four five six"), false, [] {});
    }
    R &router() { return controller->pointerRouter(); }
    PrompterPanel *panel() { return controller->panel(); }
    QRectF frame() { return panel()->frame(); }
    // Press at a bottom-left window point; the screen point follows from the frame.
    bool press(double x, double y)
    {
        const QPointF screen = frame().topLeft() + QPointF(x, y);
        m_start = screen;
        return router().begin(QPointF(x, y), screen, panel());
    }
    bool drag(double dx, double dy) { return router().continueInteraction(false, m_start + QPointF(dx, dy)); }
    bool release(double dx, double dy) { return router().continueInteraction(true, m_start + QPointF(dx, dy)); }

    QPointF m_start;
};

} // namespace

TEST_F(RouterTest, EdgeBandsAreWiderAtTheSidesUnderTheNotch)
{
    show(OverlayMode::floating);
    const QSizeF size(400, 240);
    struct Case
    {
        QPointF point;
        int floating;
        int pinned;
    };
    for (const Case c : {Case{{7, 100}, R::left, R::left}, Case{{8, 100}, 0, R::left}, Case{{23, 100}, 0, R::left},
                         Case{{24, 100}, 0, 0}, Case{{393, 100}, R::right, R::right}, Case{{377, 100}, 0, R::right},
                         Case{{200, 7}, R::bottom, R::bottom}, Case{{200, 233}, R::top, R::top},
                         Case{{0, 0}, R::left | R::bottom, R::left | R::bottom},
                         Case{{400, 240}, R::right | R::top, R::right | R::top}}) {
        settings.setOverlayMode(OverlayMode::floating);
        EXPECT_EQ(router().edges(c.point, size), c.floating) << c.point.x() << "," << c.point.y();
        settings.setOverlayMode(OverlayMode::pinned);
        EXPECT_EQ(router().edges(c.point, size), c.pinned) << c.point.x() << "," << c.point.y();
    }
}

TEST_F(RouterTest, AMoveStartsAtFourPointsAndSuppressesTheTapThatEndsIt)
{
    show(OverlayMode::floating);
    const QRectF start = frame();
    // The control bar's band starts nothing.
    EXPECT_FALSE(press(200, 60));
    EXPECT_FALSE(router().isTracking());
    // The text area starts a move but lets the press through.
    EXPECT_FALSE(press(200, 150));
    EXPECT_TRUE(router().isTracking());
    EXPECT_FALSE(drag(3, 0));
    EXPECT_EQ(frame(), start);
    EXPECT_FALSE(router().blocksWordTaps());
    EXPECT_TRUE(drag(4, 0));
    EXPECT_EQ(frame(), start.translated(4, 0));
    EXPECT_TRUE(drag(-30, -40));
    EXPECT_EQ(frame(), start.translated(-30, -40));
    EXPECT_TRUE(router().blocksWordTaps());
    EXPECT_TRUE(release(-30, -40));
    EXPECT_FALSE(router().isTracking());
    EXPECT_TRUE(router().blocksWordTaps());
    QTest::qWait(250);
    EXPECT_FALSE(router().blocksWordTaps());
    // The moved frame is remembered.
    EXPECT_EQ(ScreenGeometry::rectFromString(*store.string(NotchSettings::floatingFrameKey)), frame());

    // A click without moving changes nothing and is not consumed.
    EXPECT_FALSE(press(200, 150));
    EXPECT_FALSE(release(1, 1));
    EXPECT_FALSE(router().blocksWordTaps());
}

TEST_F(RouterTest, ResizingStopsAtTheMinimumWithTheOppositeEdgeStill)
{
    show(OverlayMode::floating);
    const QRectF start = frame();
    // Left edge dragged far right: the right edge stays, the width stops at 310.
    EXPECT_TRUE(press(2, 150));
    EXPECT_TRUE(drag(1000, 0));
    EXPECT_EQ(frame().width(), 310);
    EXPECT_EQ(frame().right(), start.right());
    EXPECT_TRUE(release(1000, 0));
    EXPECT_EQ(settings.notchWidth(), 310);

    // Bottom edge dragged far up: the top edge stays, the height stops at 170.
    const QRectF second = frame();
    EXPECT_TRUE(press(150, 3));
    EXPECT_TRUE(drag(0, 1000));
    EXPECT_EQ(frame().height(), 170);
    EXPECT_EQ(frame().y() + frame().height(), second.y() + second.height());
    // A resize press is swallowed even when released without moving.
    release(0, 1000);
    EXPECT_TRUE(press(150, 3));
    EXPECT_TRUE(release(0, 0));

}

TEST_F(RouterTest, ResizingPastTheMaximumKeepsTheOppositeEdgeStill)
{
    ASSERT_TRUE(bigScreenConfigured);
    show(OverlayMode::floating);
    // Left edge dragged far left: the width stops at 1600 and the right edge stays.
    controller->moveFloatingWindow(QPointF(2000, 300));
    const QRectF start = frame();
    ASSERT_EQ(start.right(), 2400);
    EXPECT_TRUE(press(2, 100));
    drag(-5000, 0);
    EXPECT_EQ(frame().width(), NotchSettings::maxWidth);
    EXPECT_EQ(frame().right(), 2400);
    EXPECT_EQ(settings.notchWidth(), NotchSettings::maxWidth);
    release(-5000, 0);

    // Bottom edge dragged far down: the height stops at 850 and the top stays.
    controller->moveFloatingWindow(QPointF(100, 1000));
    const QRectF tall = frame();
    EXPECT_TRUE(press(150, 3));
    drag(0, -5000);
    EXPECT_EQ(frame().height(), NotchSettings::maxHeight);
    EXPECT_EQ(frame().y() + frame().height(), tall.y() + tall.height());
    release(0, -5000);
}

TEST_F(RouterTest, EditorAndPickerLimitWhatAPressStarts)
{
    show(OverlayMode::floating);
    controller->toggleInspector(PelquinOverlayInspector::text);
    EXPECT_FALSE(press(200, 150));
    EXPECT_FALSE(router().isTracking());
    // The edges still resize, but not below the editor's 310 pt.
    EXPECT_TRUE(press(150, 3));
    drag(0, 1000);
    EXPECT_EQ(frame().height(), 310);
    release(0, 1000);
    controller->closeInspector();

    controller->overlayContent()->setShowPagePicker(true);
    EXPECT_FALSE(press(200, 150));
    EXPECT_FALSE(router().isTracking());
}

TEST_F(RouterTest, PinnedPressNearTheSideResizesAndAnyDragMakesItFloat)
{
    show(OverlayMode::pinned);
    ASSERT_EQ(panel()->kind(), PrompterPanel::Kind::pinned);
    EXPECT_TRUE(press(20, 150));
    EXPECT_EQ(router().trackedEdges(), int(R::left));
    router().cancel();
    EXPECT_FALSE(press(200, 150));
    EXPECT_TRUE(drag(0, -50));
    EXPECT_EQ(settings.overlayMode(), OverlayMode::floating);
    ASSERT_TRUE(controller->isShowing());
    EXPECT_EQ(panel()->kind(), PrompterPanel::Kind::floating);
    release(0, -50);
}

TEST_F(RouterTest, FullscreenAndPointerFollowingRefuseEveryPress)
{
    show(OverlayMode::fullscreen);
    EXPECT_FALSE(router().begin(QPointF(2, 150), QPointF(2, 150), panel()));
    EXPECT_FALSE(router().isTracking());
    settings.setFollowCursorWhenUndocked(true);
    show(OverlayMode::floating);
    EXPECT_FALSE(router().begin(QPointF(2, 150), QPointF(2, 150), panel()));
    EXPECT_FALSE(router().isTracking());
}

TEST_F(RouterTest, ThePanelHandsItsMouseEventsToTheRouter)
{
    show(OverlayMode::floating);
    QWindow *window = panel()->windowHandle();
    ASSERT_NE(window, nullptr);
    const QRectF start = frame();
    // Qt's y grows downward: 90 px below the top is well inside the text area.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(200, 90));
    EXPECT_TRUE(router().isTracking());
    QTest::mouseMove(window, QPoint(230, 110));
    // The window followed the pointer, so the pointer is back at (200, 90) in it.
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(200, 90));
    EXPECT_FALSE(router().isTracking());
    EXPECT_EQ(frame(), start.translated(30, -20));

    // Hovering an edge sets the resize cursor.
    QTest::mouseMove(window, QPoint(2, 120));
    EXPECT_EQ(panel()->cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(window, QPoint(200, 90));
    EXPECT_EQ(panel()->cursor().shape(), Qt::OpenHandCursor);
}
