/*
 * Checks the arithmetic that places and sizes the prompter panel, then the objects that apply it.
 * Frames have a bottom-left origin with y growing upward, so a QRectF's y is the lower edge and y
 * plus height the upper one. The pure functions run over tables of inputs and expected results,
 * while the tracker, content and panel are driven through setters and observed through frames,
 * geometry and signal counts. The screen cases need a running QGuiApplication with a primary
 * screen.
 */
#include "overlay/NotchFrameTracker.h"
#include "overlay/OverlayContent.h"
#include "overlay/PelquinOverlayGeometry.h"
#include "overlay/PrompterPanel.h"
#include "overlay/ScreenGeometry.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace PelquinOverlayGeometry;

TEST(PelquinOverlayGeometry, ClampedSettlesTheSizeThenPullsTheOriginInside)
{
    const QRectF screen(0, 0, 1440, 900);
    struct Case { QRectF frame; QRectF expected; };
    // An 8-point margin applies on each side, so an oversized frame shrinks to 1440 - 16 by 900 -
    // 16. The second case first grows to the 310 by 170 minimum and then moves from -50 to 8. Size
    // has to come first because the largest allowed origin depends on it.
    const Case cases[] = {
        {{0, 0, 2000, 1000}, {8, 8, 1424, 884}},
        {{-50, -50, 100, 100}, {8, 8, 310, 170}},
        {{400, 300, 340, 180}, {400, 300, 340, 180}},
        {{1300, 850, 340, 180}, {1440 - 8 - 340, 900 - 8 - 180, 340, 180}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clamped(c.frame, screen), c.expected) << c.frame.x() << "," << c.frame.y();
    // On a screen smaller than the minimum the area wins.
    EXPECT_EQ(clamped(QRectF(0, 0, 400, 400), QRectF(100, 100, 200, 100)), QRectF(108, 108, 184, 84));
}

TEST(PelquinOverlayGeometry, CharacterOffsetOfATimedProgress)
{
    const QStringList words{"ab", "cde"};
    struct Case { double progress; int offset; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One separator counts between words: "ab" and its separator make 3, and half of "cde" adds
    // 1.5, which drops to an offset of 4. Progress past the end stops at 2 + 1 + 3 = 6, but
    // infinity gives 0 like NaN, not the end.
    for (const Case c : {Case{1.5, 4}, Case{2, 6}, Case{-1, 0}, Case{0, 0}, Case{0.5, 1}, Case{1e300, 6},
                         Case{nan, 0}, Case{inf, 0}, Case{-inf, 0}}) {
        EXPECT_EQ(characterOffset(words, c.progress), c.offset) << c.progress;
    }
    for (double p : {0.0, 1.0, 7.5})
        EXPECT_EQ(characterOffset({}, p), 0);
    // Lengths are user-perceived characters.
    EXPECT_EQ(characterOffset({"e\u0301te\u0301", "x"}, 1), 4);
}

TEST(PelquinOverlayGeometry, ResizingPastTheLimitsKeepsTheOppositeEdge)
{
    using E = ResizeEdge;
    const QRectF start(100, 100, 400, 300); // right edge 500, top edge 400
    // The edges form a bit mask, so a corner combines two of them. A positive dy points up: it
    // shrinks the frame from the bottom edge and grows it from the top edge.
    struct Case { int edges; double dx, dy; QRectF expected; };
    const Case cases[] = {
        // Dragging the left edge far out stops at the maximum width; the right edge stays at 500.
        {int(E::left), -2000, 0, {500 - 1600, 100, 1600, 300}},
        // ...and far in stops at the minimum width.
        {int(E::left), 1000, 0, {500 - 310, 100, 310, 300}},
        {int(E::right), 5000, 0, {100, 100, 1600, 300}},
        {int(E::right), -5000, 0, {100, 100, 310, 300}},
        // The bottom edge (lowest y) moves; the top edge stays at 400.
        {int(E::bottom), -3000, -3000, {100, 400 - 850, 400, 850}},
        {int(E::bottom), 0, 500, {100, 400 - 170, 400, 170}},
        {int(E::top), 0, 3000, {100, 100, 400, 850}},
        {int(E::left) | int(E::bottom), -50, -20, {50, 80, 450, 320}},
    };
    // The limits are passed as minimum width and height, then maximum width and height. No screen
    // is involved, so a result may reach below zero, as with y = 400 - 850 = -450.
    for (const Case &c : cases)
        EXPECT_EQ(resized(start, c.edges, c.dx, c.dy, 310, 170, 1600, 850), c.expected) << c.edges << " " << c.dx;
}

TEST(ScreenGeometry, RectStringsRoundTripAndReadLeniently)
{
    EXPECT_EQ(ScreenGeometry::rectToString(QRectF(100, 200.5, 340, 180)), "{{100, 200.5}, {340, 180}}");
    EXPECT_EQ(ScreenGeometry::rectFromString("{{100, 200.5}, {340, 180}}"), QRectF(100, 200.5, 340, 180));
    // A missing size reads as zero while the origin is kept.
    EXPECT_EQ(ScreenGeometry::rectFromString("{{-5, 7}}"), QRectF(-5, 7, 0, 0));
    EXPECT_EQ(ScreenGeometry::rectFromString("garbage"), QRectF());
    // A NaN survives parsing, so callers have to check for finite values before using the
    // rectangle.
    EXPECT_FALSE(std::isfinite(ScreenGeometry::rectFromString("{{nan, 1}, {2, 3}}").x()));
}

TEST(ScreenGeometry, BottomLeftConversionAndDisplayIds)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect g = screen->geometry();
    // Flipping leaves this rectangle unchanged only because the primary screen starts at y = 0.
    EXPECT_EQ(ScreenGeometry::frame(screen), QRectF(g));
    const QRectF qt(10, 20, 100, 50);
    // The Qt rectangle's lower edge is 20 + 50 = 70 below the top, which becomes its distance from
    // the top in the flipped system.
    EXPECT_EQ(ScreenGeometry::fromQt(qt), QRectF(10, g.height() - 70, 100, 50));
    EXPECT_EQ(ScreenGeometry::toQt(ScreenGeometry::fromQt(qt)), qt);

    EXPECT_EQ(ScreenGeometry::displayID("HDMI-1", "123"), ScreenGeometry::displayID("HDMI-1", "123"));
    EXPECT_NE(ScreenGeometry::displayID("HDMI-1", "123"), ScreenGeometry::displayID("HDMI-2", "123"));
    // Zero is kept for "no screen", so a real screen must never get it; the lookup of 0 below
    // returns null.
    EXPECT_NE(ScreenGeometry::displayID(screen), 0u);
    EXPECT_EQ(ScreenGeometry::screenWithID(ScreenGeometry::displayID(screen)), screen);
    EXPECT_EQ(ScreenGeometry::screenWithID(0), nullptr);
}

TEST(NotchFrameTracker, HangsThePanelFromTheTopEdgeOnEveryAssignment)
{
    // Declared before the tracker, which is given its address, so the panel is destroyed last.
    PrompterPanel panel(PrompterPanel::Kind::pinned);
    NotchFrameTracker tracker;
    EXPECT_EQ(tracker.visibleHeight(), 37);
    EXPECT_EQ(tracker.visibleWidth(), 200);
    tracker.setScreenMidX(720);
    tracker.setScreenMaxY(900);
    tracker.setMenuBarHeight(24);
    tracker.setPanel(&panel);
    QSignalSpy widthSpy(&tracker, &NotchFrameTracker::visibleWidthChanged);
    tracker.setVisibleWidth(340);
    tracker.setVisibleHeight(204);
    // The panel is centred on x = 720 and its upper edge sits at 900, so extra height extends
    // downward.
    EXPECT_EQ(panel.frame(), QRectF(720 - 170, 900 - 204, 340, 204));
    // An unchanged value notifies nobody but still re-places the panel.
    panel.setFrame(QRectF(0, 0, 10, 10));
    tracker.setVisibleWidth(340);
    EXPECT_EQ(widthSpy.count(), 1);
    EXPECT_EQ(panel.frame(), QRectF(720 - 170, 900 - 204, 340, 204));
}

TEST(OverlayContent, StartsEmptyAndNotifiesOnlyOnChange)
{
    OverlayContent content;
    EXPECT_EQ(content.pageCount(), 1);
    EXPECT_EQ(content.currentPageIndex(), 0);
    EXPECT_TRUE(content.words().isEmpty());
    EXPECT_FALSE(content.jumpToPageIndex().has_value());
    EXPECT_EQ(content.inspector(), PelquinOverlayInspector::none);

    QSignalSpy jump(&content, &OverlayContent::jumpToPageIndexChanged);
    // Page 0 is a real target, distinct from no request, so both setting it and clearing it later
    // notify.
    content.setJumpToPageIndex(0);
    EXPECT_EQ(jump.count(), 1);
    content.setJumpToPageIndex(0);
    EXPECT_EQ(jump.count(), 1);
    content.setJumpToPageIndex(std::nullopt);
    EXPECT_EQ(jump.count(), 2);

    QSignalSpy paused(&content, &OverlayContent::isPlaybackPausedChanged);
    content.setIsPlaybackPaused(false);
    EXPECT_EQ(paused.count(), 0);
    content.setIsPlaybackPaused(true);
    EXPECT_EQ(paused.count(), 1);

    QSignalSpy error(&content, &OverlayContent::editErrorChanged);
    content.setEditError(QString());
    content.setEditError(QString());
    EXPECT_EQ(error.count(), 1); // an empty text differs from none

    EXPECT_EQ(rawValue(PelquinOverlayInspector::text), "text");
    EXPECT_EQ(pelquinOverlayInspectorFromRaw("none"), PelquinOverlayInspector::none);
    // Lookup is case-sensitive, and a failed one yields no value, which differs from the valid
    // entry "none".
    EXPECT_FALSE(pelquinOverlayInspectorFromRaw("Text").has_value());
}

TEST(PrompterPanel, FramesFromBrokenValuesStayWithinRange)
{
    // Conversions to whole pixels are checked: no overflow, no NaN cast.
    PrompterPanel panel(PrompterPanel::Kind::floating);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These values don't fit an int, so only a non-negative size is required, not a particular
    // one.
    panel.setFrame(QRectF(1e300, -1e300, 1e300, nan));
    EXPECT_GE(panel.geometry().width(), 0);
    EXPECT_GE(panel.geometry().height(), 0);
    // Sizes round to the nearest pixel; truncation would give a height of 180.
    panel.setFrame(QRectF(10, 20, 340.4, 180.6));
    EXPECT_EQ(panel.size(), QSize(340, 181));
}
