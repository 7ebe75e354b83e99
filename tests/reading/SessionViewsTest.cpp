/*
 * Checks the elapsed time, level bars, waveform and stop button of a reading session, partly
 * through static helpers such as format and progressFilled and partly through live widgets.
 * Colours are read from single pixels of an image rendered over black. Redraws are counted by
 * event filters, which need a fixed order: show the widget, let pending paints run, zero the
 * counter, then make the change under test. The elapsed time runs on a ManualClock, so its seconds
 * pass only when a test advances it.
 */
#include "reading/SessionViews.h"

#include "common/ManualClock.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QSignalSpy>
#include <QTest>
#include "common/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Draws a view over black, as the prompter's dark background shows it.
QImage renderOverBlack(QWidget &view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is filled first. DrawChildren without
    // DrawWindowBackground leaves this black visible wherever the view paints nothing or paints
    // translucently.
    image.fill(Qt::black);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST(ElapsedTimeView, FormatsWholeMinutesAndSeconds)
{
    struct Case { double seconds; const char *text; };
    // Seconds are cut, not rounded (59.9 gives 00:59), and minutes never roll over into hours.
    // Negative input shows as zero. Huge input is capped: 18325193796 * 60 + 16 is 2^40 seconds.
    for (const Case c : {Case{0, "00:00"}, Case{59.9, "00:59"}, Case{60, "01:00"}, Case{75 * 60 + 3, "75:03"},
                         Case{100 * 60, "100:00"}, Case{-5, "00:00"}, Case{1e300, "18325193796:16"}}) {
        EXPECT_EQ(ElapsedTimeView::format(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    }
}

TEST(ElapsedTimeView, CountsFromItsCreationAndRedrawsEverySecond)
{
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            // Returning false passes the event on, so the view still paints while it is counted.
            return false;
        }
    };
    ManualClock clock;
    // Moving the clock before the view exists proves that time is counted from the view's
    // creation: counting from the clock's start would give 00:05.
    clock.advance(5s);
    ElapsedTimeView view(14, nullptr, &clock);
    EXPECT_EQ(view.text(), "00:00");
    view.resize(view.sizeHint());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PaintCounter counter;
    view.installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;

    clock.advance(999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0) << "nothing to draw within the first second";
    clock.advance(1ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, pelquin::test::deadlineMs));
    EXPECT_EQ(view.text(), "00:01");
    // 1 s + 60.5 s = 61.5 s since creation, cut to 01:01.
    clock.advance(60500ms);
    EXPECT_EQ(view.text(), "01:01");
}

TEST(LevelBars, HeightsAndProgressColouring)
{
    EXPECT_EQ(LevelBars::plainHeight(0), 3);
    EXPECT_EQ(LevelBars::plainHeight(1), 31);
    EXPECT_EQ(LevelBars::progressHeight(0), 3);
    EXPECT_EQ(LevelBars::progressHeight(1), 28);
    // NaN compares false with everything, so it could slip through a plain range check; it has to
    // end at the floor height.
    EXPECT_EQ(LevelBars::progressHeight(std::nan("")), 3);
    // One bar is yellow from the start.
    EXPECT_TRUE(LevelBars::progressFilled(0, 1, 0));
    // 30 bars at half progress: 0..14 yellow (14/29 <= 0.5 < 15/29).
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(LevelBars::progressFilled(i, 30, 0.5), i <= 14) << i;
}

TEST(AudioWaveformProgressView, PaintsFilledBarsYellowAndTheRestFaint)
{
    QList<double> levels(10, 1.0);
    AudioWaveformProgressView view(levels, 0.5);
    view.resize(60, 40);
    QTest::qWait(120); // let the level animation settle
    const QImage image = renderOverBlack(view);
    // Bars start at (60 - 48) / 2 = 6 and repeat every 5 pt; bar 0 and bar 9 at mid height.
    const QColor first = image.pixelColor(7, 20);
    // x = 52, one point inside bar 9. Its position 9/9 lies beyond the progress of 0.5, so it is
    // unfilled.
    const QColor last = image.pixelColor(6 + 9 * 5 + 1, 20);
    EXPECT_GT(first.red(), 200);
    EXPECT_GT(first.green(), 150);
    EXPECT_LT(first.blue(), 80);
    EXPECT_NEAR(last.red(), 38, 6); // white at 0.15
    EXPECT_EQ(last.red(), last.blue());
}

TEST(AudioWaveformProgressView, RepaintsOnlyForLevelsThatDrawOtherBars)
{
    struct PaintCounter : QObject
    {
        int paints = 0;
        QRegion painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                ++paints;
                // Regions are united over all paints, so the width checked below covers every
                // redraw since the reset.
                painted += static_cast<QPaintEvent *>(event)->region();
            }
            return false;
        }
    };
    QWidget window;
    window.resize(400, 60);
    // The window is the parent and deletes the view, hence no delete here.
    auto *view = new AudioWaveformProgressView(QList<double>(30, 0.0), 0, &window);
    view->setGeometry(0, 0, 400, 31);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PaintCounter counter;
    view->installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;
    counter.painted = QRegion();

    // A quiet room: every level below the bars' floor height.
    for (int i = 0; i < 6; ++i) {
        // Levels cycle through 0, 0.03 and 0.06. The last pass (i = 5) sets 0.06, which levels()
        // must return even though nothing was redrawn.
        view->setLevels(QList<double>(30, 0.03 * (i % 3)));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(view->levels(), QList<double>(30, 0.06));

    // Speech: the bars grow, and only their strip is drawn again.
    view->setLevels(QList<double>(30, 0.6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, pelquin::test::deadlineMs));
    const QRect bars = counter.painted.boundingRect();
    EXPECT_LT(bars.width(), view->width());
    EXPECT_GE(bars.width(), 30 * 3);
}

TEST(StopButtonView, PressCallsOnStop)
{
    int stops = 0;
    StopButtonView button([&stops] { ++stops; });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(18, 18));
    EXPECT_EQ(stops, 1);
    const QImage image = renderOverBlack(button);
    EXPECT_GT(image.pixelColor(4, 18).red(), 150);   // red disc
    // (4, 18) lies 14 points left of the centre, outside the white square but on the disc; (1, 1)
    // is about 24 points away, beyond the circle.
    EXPECT_LT(image.pixelColor(4, 18).green(), 80);
    EXPECT_EQ(image.pixelColor(18, 18), QColor(Qt::white)); // white square
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black));    // clipped to a circle
}
