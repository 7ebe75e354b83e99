// A widget's entrance drawn through MotionEffect, and the destructive menu item.
#include "style/MotionEffect.h"
#include "style/PelquinMenu.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QVariantAnimation>
#include <QWidget>

namespace {

// A solid white square on a black window.
class Square : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The temporary painter ends with the statement, before the paint event returns.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::white); }
};

// The host owns the square and fills itself with black, so any light pixel comes from the square.
// In place, it covers 50 to 149 both ways.
struct Scene
{
    QWidget host;
    Square *square;
    Scene()
    {
        host.resize(200, 200);
        host.setAutoFillBackground(true);
        QPalette black = host.palette();
        black.setColor(QPalette::Window, Qt::black);
        host.setPalette(black);
        square = new Square(&host);
        square->setGeometry(50, 50, 100, 100);
        host.show();
    }
    // Grabs the host, not the square, so that drawing moved or scaled by the effect is seen where
    // it lands.
    QImage grab() { return host.grab().toImage(); }
};

int brightPixels(const QImage &image)
{
    // The limit of 40 out of 255 still counts white at half opacity, about 127, but not the black
    // ground.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qGray(image.pixel(x, y)) > 40; // drawn, faded or not
    return n;
}

} // namespace

TEST(MotionEffect, PoseBlendsFromTheStartToTheWidgetItself)
{
    const MotionEffect::Pose from{0.2, 0.5, QPointF(0, -1)};
    struct Case
    {
        double progress, opacity, scale, offsetY;
    };
    // Half way from 0.2 to full opacity is 0.2 + 0.8 * 0.5 = 0.6, and the scale goes from 0.5 to
    // 0.75. Progress 2 and -1 check that values outside 0 to 1 are held at the ends.
    for (const Case &c : {Case{0, 0.2, 0.5, -1}, Case{0.5, 0.6, 0.75, -0.5}, Case{1, 1, 1, 0}, Case{2, 1, 1, 0},
                          Case{-1, 0.2, 0.5, -1}}) {
        const MotionEffect::Pose pose = MotionEffect::poseAt(from, c.progress);
        EXPECT_DOUBLE_EQ(pose.opacity, c.opacity) << c.progress;
        EXPECT_DOUBLE_EQ(pose.scale, c.scale) << c.progress;
        EXPECT_DOUBLE_EQ(pose.offset.y(), c.offsetY) << c.progress;
    }
}

TEST(MotionEffect, ScaledEntranceGrowsOnScreenAndEndsAsTheWidgetItself)
{
    Scene scene;
    auto *effect = new MotionEffect(MotionEffect::Pose{0, 0.5, {}}, scene.square);
    // The square takes ownership of the effect, so nothing here deletes it.
    scene.square->setGraphicsEffect(effect);
    effect->setProgress(0);
    EXPECT_EQ(brightPixels(scene.grab()), 0);

    bool finished = false;
    effect->animateTo(1, 300, QEasingCurve::Linear, [&] { finished = true; });
    auto *animation = effect->findChild<QVariantAnimation *>();
    ASSERT_NE(animation, nullptr);
    // Paused and moved by hand, the animation does not depend on real time: 150 of 300 ms on a
    // linear curve is exactly 0.5.
    animation->pause();
    animation->setCurrentTime(150);
    EXPECT_DOUBLE_EQ(effect->progress(), 0.5);
    // Half way: three quarters of the size, so about 75 x 75 drawn, centred.
    const QImage half = scene.grab();
    const int halfBright = brightPixels(half);
    // The expected 75 x 75 is 5625 pixels; the bounds of 3600 and 8100 leave room for soft edges.
    EXPECT_GT(halfBright, 60 * 60);
    EXPECT_LT(halfBright, 90 * 90);
    // Centred, the drawn part runs from about 62 to 138, so 55 is still outside it.
    EXPECT_EQ(qGray(half.pixel(55, 55)), 0); // the corner is not reached yet
    EXPECT_GT(qGray(half.pixel(100, 100)), 0);

    // Reaching the full duration ends the animation inside this call, so the callback has run by
    // the next line.
    animation->setCurrentTime(300);
    EXPECT_TRUE(finished);
    EXPECT_EQ(effect->progress(), 1.0);
    const QImage end = scene.grab();
    // An exact count this time: at the end, no soft or shifted edge may remain.
    EXPECT_EQ(brightPixels(end), 100 * 100);
}

TEST(MotionEffect, ATurnBackHalfWayStartsFromWhereTheWidgetIsAndOnlyTheLastEndIsReported)
{
    Scene scene;
    // The offset is measured in the widget's own size: half of -1 moves the 100 pixel square up by
    // 50, to rows 0 to 99. Row 60 is then lit and row 140 black.
    auto *effect = new MotionEffect(MotionEffect::Pose{0, 1, QPointF(0, -1)}, scene.square);
    scene.square->setGraphicsEffect(effect);
    effect->setProgress(0);
    int appeared = 0;
    int gone = 0;
    effect->animateTo(1, 200, QEasingCurve::Linear, [&] { ++appeared; });
    auto *animation = effect->findChild<QVariantAnimation *>();
    animation->pause();
    animation->setCurrentTime(100);
    // Shifted up by half its height: its lower half lies above its place.
    const QImage half = scene.grab();
    EXPECT_GT(qGray(half.pixel(100, 60)), 0);
    EXPECT_EQ(qGray(half.pixel(100, 140)), 0);

    // Turning back reuses the same animation, starting at the present 0.5 instead of 1, and
    // replaces the first callback, which must then never run.
    effect->animateTo(0, 200, QEasingCurve::Linear, [&] { ++gone; });
    EXPECT_DOUBLE_EQ(animation->startValue().toDouble(), 0.5);
    // The new animateTo() set the animation running again, so it needs a second pause.
    animation->pause();
    animation->setCurrentTime(200);
    EXPECT_EQ(appeared, 0);
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(effect->progress(), 0.0);
    EXPECT_EQ(brightPixels(scene.grab()), 0);
}

TEST(PelquinMenu, DestructiveItemsAreDrawnInRed)
{
    PelquinMenu menu;
    QAction *keep = menu.addAction(QStringLiteral("Keep"));
    QAction *remove = menu.addAction(QStringLiteral("Delete Model"));
    PelquinMenu::setDestructive(remove);
    EXPECT_FALSE(PelquinMenu::isDestructive(keep));
    EXPECT_TRUE(PelquinMenu::isDestructive(remove));
    menu.popup(QPoint(0, 0));
    // The menu must be laid out and on screen before its picture and the items' rectangles are
    // used.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage image = menu.grab().toImage();
    image.save(pelquin::test::screenshotPath(QStringLiteral("destructive-menu.png")));
    const auto reddish = [&](const QRect &area) {
        int n = 0;
        // QRect's bottom() and right() are the last pixels inside the area, hence the <=.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 150 && c.green() < 100 && c.blue() < 100;
            }
        return n;
    };
    // Letters are thin and their edges blend into the background, so a few clearly red pixels are
    // enough; the ordinary item must have none.
    EXPECT_GT(reddish(menu.actionGeometry(remove)), 10);
    EXPECT_EQ(reddish(menu.actionGeometry(keep)), 0);
}
