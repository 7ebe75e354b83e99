#include "reading/SpeechScrollView.h"

#include "common/ImageDifference.h"
#include "common/ManualClock.h"
#include "core/Presets.h"
#include "core/WordSplitting.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QThreadPool>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

using namespace std::chrono_literals;

namespace {

QFont pixelFont(int size)
{
    QFont font;
    font.setPixelSize(size);
    font.setWeight(QFont::DemiBold);
    return font;
}

QStringList numberedWords(int count)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words << QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0')); // offsets 5 * i
    return words;
}

void settle(SpeechScrollView &view)
{
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isAnimating(); }, pelquin::test::deadlineMs));
    QCoreApplication::processEvents();
}

// A view of size w x h showing words, shown offscreen and settled.
struct Fixture
{
    ManualClock clock;
    SpeechScrollView view{nullptr, &clock};
    Fixture(const QStringList &words, int fontSize, int w = 400, int h = 400)
    {
        view.setFont(pixelFont(fontSize));
        view.resize(w, h);
        view.setWords(words);
        view.show();
        settle(view);
    }
    // First word index of each line.
    QList<int> lineStarts() const { return view.layout().lines().lineStarts; }
    double y(int word) const { return view.wordYPositions().at(word); }
};

void wheel(SpeechScrollView &view, QPoint angle, QPoint pixels, Qt::ScrollPhase phase)
{
    QWheelEvent event(QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), pixels, angle, Qt::NoButton,
                      Qt::NoModifier, phase, false);
    QApplication::sendEvent(&view, &event);
}

QImage renderOverBlack(QWidget &view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Brightest colour inside a rectangle of the image.
QColor brightest(const QImage &image, const QRect &rect)
{
    QColor best(Qt::black);
    for (int y = std::max(rect.top(), 0); y <= std::min(rect.bottom(), image.height() - 1); ++y)
        for (int x = std::max(rect.left(), 0); x <= std::min(rect.right(), image.width() - 1); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue())
                best = c;
        }
    return best;
}

} // namespace

TEST(SpeechScrollView, StartOffsetCentresAFirstLineOrStaysAtTheTop)
{
    // Before the first tracking pass the column's top sits 0.7 x the size above the middle.
    SpeechScrollView view;
    view.setFont(pixelFont(30));
    view.resize(400, 400);
    view.setWords(numberedWords(20));
    view.show();
    EXPECT_DOUBLE_EQ(view.scrollOffset(), 200 - 21);
    // Then the first line's centre goes to the middle.
    settle(view);
    EXPECT_DOUBLE_EQ(view.scrollOffset(), 200 - view.wordYPositions()[0]);
    view.setReadingPosition(ReadingPosition::nearTop);
    EXPECT_DOUBLE_EQ(view.scrollOffset(), 0);
    settle(view);
    EXPECT_DOUBLE_EQ(view.scrollOffset(), 0);
}

TEST(SpeechScrollView, WordTrackingCentresTheLineAndNeverMovesBackOnItsOwn)
{
    Fixture f(numberedWords(60), 24, 200, 300);
    const QList<int> starts = f.lineStarts();
    ASSERT_GT(starts.size(), 6);
    const int fifthLineWord = starts[4];
    const int offset = fifthLineWord * 5;
    f.view.setHighlightedCharCount(offset + 1);
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), 150 - f.y(fifthLineWord));

    // A smaller count alone leaves the column where it is.
    f.view.setHighlightedCharCount(1);
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), 150 - f.y(fifthLineWord));

    // A tap on an earlier word moves back at once and reports the offset.
    int tapped = -1;
    f.view.setOnWordTap([&](int c) { tapped = c; });
    f.view.tapWord(starts[1] * 5);
    EXPECT_EQ(tapped, starts[1] * 5);
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), 150 - f.y(starts[1]));
}

TEST(SpeechScrollView, TimerModeGlidesBetweenLinesAndDropsSubPointMoves)
{
    Fixture f(numberedWords(60), 24, 200, 300);
    f.view.setSmoothScroll(true);
    const QList<int> starts = f.lineStarts();
    const int last = starts[2] - 1; // last word of line 1
    f.view.setSmoothWordProgress(last + 0.5);
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), 150 - (f.y(last) + f.y(last + 1)) / 2);

    const double advance = f.y(last + 1) - f.y(last);
    const double base = 150 - f.y(last);
    f.view.setSmoothWordProgress(last - 1); // backwards: allowed once
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), base);
    f.view.setSmoothWordProgress(last + 0.8 / advance);
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), base);
    f.view.setSmoothWordProgress(last + 1.2 / advance);
    EXPECT_NEAR(f.view.scrollOffset(), base - 1.2, 1e-9);
}

TEST(SpeechScrollView, NearTopHoldsTheTrackedLineAtTheSecondLine)
{
    Fixture f(numberedWords(60), 24, 200, 300);
    f.view.setReadingPosition(ReadingPosition::nearTop);
    settle(f.view);
    const QList<int> starts = f.lineStarts();
    f.view.setHighlightedCharCount(starts[1] * 5 - 2); // still on the first line
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), 0);
    const double anchor = f.y(starts[1]);
    EXPECT_DOUBLE_EQ(f.view.topReadingAnchor(), anchor);
    f.view.setHighlightedCharCount(starts[4] * 5 + 1);
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), anchor - f.y(starts[4]));
    // The anchor survives a width change that re-wraps the lines.
    f.view.resize(260, 300);
    settle(f.view);
    EXPECT_DOUBLE_EQ(f.view.topReadingAnchor(), anchor);
}

TEST(SpeechScrollView, WheelScrollsOnlyWhenLiveTrackingIsOff)
{
    Fixture f(numberedWords(200), 24, 200, 300);
    // Live word tracking: wheel input is ignored.
    wheel(f.view, {0, 120}, {}, Qt::NoScrollPhase);
    EXPECT_EQ(f.view.manualOffset(), 0);

    f.view.setIsListening(false);
    wheel(f.view, {0, -120}, {}, Qt::NoScrollPhase); // one notch: ten points
    EXPECT_DOUBLE_EQ(f.view.manualOffset(), -10);
    wheel(f.view, {}, {0, -1}, Qt::ScrollUpdate); // trackpad: one point
    EXPECT_DOUBLE_EQ(f.view.manualOffset(), -11);

    // Pushing the column down past half the height moves it a fifth as far, and it springs back.
    f.view.scrollBy(11 + 150 + 50);
    EXPECT_DOUBLE_EQ(f.view.manualOffset(), 150 + 10);
    f.view.endScroll();
    EXPECT_DOUBLE_EQ(f.view.manualOffset(), 150);

    // Listening again drops the manual offset.
    f.view.setIsListening(true);
    EXPECT_EQ(f.view.manualOffset(), 0);
}

TEST(SpeechScrollView, TimerModeManualScrollReportsTheWordAtTheReadingLine)
{
    Fixture f(numberedWords(200), 24, 200, 300);
    f.view.setSmoothScroll(true);
    QList<std::pair<bool, double>> reports;
    f.view.setOnManualScroll([&](bool scrolling, double progress) { reports.append({scrolling, progress}); });
    const QList<int> starts = f.lineStarts();
    const double advance = f.y(starts[1]) - f.y(starts[0]);
    // Move the text up by three lines: the reading line is then over line 3.
    f.view.scrollBy(-3 * advance);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0], std::make_pair(true, 0.0));
    wheel(f.view, {}, {0, 0}, Qt::ScrollEnd);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_FALSE(reports[1].first);
    EXPECT_NEAR(reports[1].second, starts[3] - 1 + (f.y(starts[3]) - f.y(starts[3] - 1)) / advance, 1e-6);
    EXPECT_EQ(f.view.manualOffset(), 0);
}

TEST(SpeechScrollView, NotchedWheelGestureEndsAfterAQuarterSecondOfQuiet)
{
    Fixture f(numberedWords(200), 24, 200, 300);
    f.view.setSmoothScroll(true);
    QList<bool> reports;
    f.view.setOnManualScroll([&](bool scrolling, double) { reports.append(scrolling); });
    wheel(f.view, {0, -120}, {}, Qt::NoScrollPhase);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.last());
    // Each notch starts the quiet period again.
    f.clock.advance(200ms);
    wheel(f.view, {0, -120}, {}, Qt::NoScrollPhase);
    f.clock.advance(249ms);
    EXPECT_FALSE(reports.contains(false));
    f.clock.advance(1ms);
    EXPECT_EQ(reports.count(false), 1);
    EXPECT_FALSE(reports.last());
    // A trackpad gesture ends with its own end event; its momentum waits for no quiet.
    wheel(f.view, {}, {0, -4}, Qt::ScrollUpdate);
    f.clock.advance(10s);
    EXPECT_EQ(reports.count(false), 1);
    wheel(f.view, {}, {0, 0}, Qt::ScrollEnd);
    EXPECT_EQ(reports.count(false), 2);
}

// Type up to 64 px comes from Qt's glyph cache; larger type (the full-screen
// view's 96 px) from images of the words, in the same colours, and through a
// mirroring painter exactly mirrored.
TEST(SpeechScrollView, PaintsReadCurrentUnreadAndCueWordsInTheirColours)
{
    // A known page: "Read this [cue] now", the rest filler. Reading has
    // covered "Read"; "this" is current.
    QStringList words{"Read", "this", "[cue]", "now", "more", "text", "here"};
    for (const int fontSize : {40, 96}) {
        SCOPED_TRACE(fontSize);
        SpeechScrollView view;
        view.setFont(pixelFont(fontSize));
        view.setHighlightColor(Qt::white);
        view.setCueColor(QColor(255, 214, 10));
        view.setCueUnreadOpacity(0.2);
        view.setCueReadOpacity(0.5);
        view.resize(fontSize * 22, 400);
        view.setWords(words);
        view.show();
        settle(view);

        const QString outDir = QFileInfo(pelquin::test::screenshotPath(QStringLiteral("reading/x.png"))).path();
        struct Step
        {
            int count;
            QList<int> expectedBrightness;
        };
        // Expected max channel per word: read 0.3 x 255, current 0.6 x 255,
        // untouched 255; the cue is drawn in yellow at 0.2 unread, 0.5 read.
        const QList<Step> steps{
            {0, {153, 255, -1, 255, 255, 255, 255}},
            {5, {77, 153, -1, 255, 255, 255, 255}},
            {16, {77, 77, -2, 153, 255, 255, 255}},
        };
        for (const Step &step : steps) {
            view.setHighlightedCharCount(step.count);
            settle(view);
            const QImage image = renderOverBlack(view);
            image.save(QDir(outDir).filePath(QStringLiteral("reading-%1-%2.png").arg(fontSize).arg(step.count)));
            const WordFlowLines &lines = view.layout().lines();
            for (int i = 0; i < words.size(); ++i) {
                const WordItem &item = lines.items[i];
                const double centre = view.wordYPositions()[i] + view.displayedOffset();
                ASSERT_GT(centre, 20);
                ASSERT_LT(centre, 380);
                const QRect box(int(item.x), int(centre - 14), int(item.width - 12), 28);
                const QColor c = brightest(image, box);
                const int expected = step.expectedBrightness[i];
                if (expected == -1 || expected == -2) {
                    // Yellow cue: red high relative to blue.
                    const double opacity = expected == -1 ? 0.2 : 0.5;
                    EXPECT_NEAR(c.red(), 255 * opacity, 16) << "count " << step.count << " word " << i;
                    EXPECT_LT(c.blue(), c.red() / 3) << "count " << step.count << " word " << i;
                } else {
                    EXPECT_NEAR(c.red(), expected, 16) << "count " << step.count << " word " << i;
                    EXPECT_EQ(c.red(), c.blue()) << "count " << step.count << " word " << i;
                }
            }

            // Through a painter that flips left and right: the same picture, mirrored.
            QImage flipped(view.size(), QImage::Format_ARGB32_Premultiplied);
            flipped.fill(Qt::black);
            {
                QPainter painter(&flipped);
                painter.setTransform(QTransform(-1, 0, 0, 1, view.width(), 0));
                view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
            }
            const QImage expected = image.mirrored(true, false);
            const int differing = differingPixels(flipped, expected);
            EXPECT_LT(differing, expected.width() * expected.height() / 200) << "count " << step.count;
        }
    }
}

TEST(SpeechScrollView, ClickingAWordReportsItsOffsetAndParagraphsShowDividers)
{
    QStringList words{"First", "paragraph", "here.", "Second", "one", "[pause]", "follows."};
    SpeechScrollView view;
    view.setFont(pixelFont(28));
    view.resize(600, 300);
    view.setWords(words);
    view.setParagraphBreakBeforeWordIndices({3});
    view.setIsListening(false);
    view.show();
    settle(view);
    QList<int> taps;
    view.setOnWordTap([&](int c) { taps << c; });
    const WordFlowLines &lines = view.layout().lines();
    ASSERT_EQ(lines.lineCount(), 2);
    // "First paragraph here. " is 22 characters: "Second" starts at 22.
    const WordItem &second = lines.items[3];
    const QPoint inWord(int(second.x + 10), int(view.wordYPositions()[3] + view.displayedOffset()));
    QTest::mouseClick(&view, Qt::LeftButton, {}, inWord);
    EXPECT_EQ(taps, QList<int>{22});
    // A click beside the words reports nothing.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(590, 5));
    EXPECT_EQ(taps.size(), 1);

    settle(view);
    const QImage image = renderOverBlack(view);
    image.save(pelquin::test::screenshotPath(QStringLiteral("reading/paragraphs.png")));
    // The divider: three faint dots centred in the gap above the second paragraph.
    const double gapCentre = lines.lineTop(1) - 14 + lines.metrics.dividerOffset + 1.5 + view.displayedOffset();
    const QColor dot = brightest(image, QRect(300 - 2, int(gapCentre) - 2, 4, 4));
    EXPECT_GT(dot.red(), 20);
    EXPECT_LT(dot.red(), 70); // white at 0.16
}

TEST(SpeechScrollView, NewPageFontAndHeightChangesReanchorTracking)
{
    Fixture f(numberedWords(80), 24, 200, 300);
    f.view.setReadingPosition(ReadingPosition::nearTop);
    settle(f.view);
    QList<int> starts = f.lineStarts();
    f.view.setHighlightedCharCount(starts[3] * 5 + 1);
    const double anchor24 = f.view.topReadingAnchor();
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), anchor24 - f.y(starts[3]));

    // A new font forgets the captured anchor and follows the new line metrics.
    f.view.setFont(pixelFont(40));
    settle(f.view);
    starts = f.lineStarts();
    EXPECT_DOUBLE_EQ(f.view.topReadingAnchor(), f.y(starts[1]));
    EXPECT_GT(f.view.topReadingAnchor(), anchor24);
    const int active = f.view.activeWordIndex();
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), std::min(f.view.topReadingAnchor(), f.y(active)) - f.y(active));

    // A new page starts again at the top, whatever was read before.
    f.view.setHighlightedCharCount(0);
    f.view.setWords(numberedWords(81));
    settle(f.view);
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), 0);
    EXPECT_EQ(f.view.manualOffset(), 0);

    // Centred: a taller view re-centres the tracked line.
    f.view.setReadingPosition(ReadingPosition::centered);
    f.view.setHighlightedCharCount(starts[2] * 5 + 1);
    settle(f.view);
    f.view.resize(200, 500);
    settle(f.view);
    EXPECT_DOUBLE_EQ(f.view.scrollOffset(), 250 - f.y(f.view.activeWordIndex()));
}

TEST(SpeechScrollView, TopEdgeFadeMovesWithTheReadingPosition)
{
    Fixture f(numberedWords(60), 24, 200, 300);
    EXPECT_EQ(f.view.topFade(), 1.0); // centred: the top edge fades

    // Without a transition the fade follows at once.
    f.view.setReadingPosition(ReadingPosition::nearTop);
    EXPECT_EQ(f.view.topFade(), 0.0);
    f.view.setReadingPosition(ReadingPosition::centered);
    EXPECT_EQ(f.view.topFade(), 1.0);
    settle(f.view);

    // With one it goes with the text's move, from where it is.
    f.view.setReadingPositionTransitionDuration(0.4);
    f.view.setReadingPosition(ReadingPosition::nearTop);
    auto *fade = f.view.findChild<QVariantAnimation *>(QStringLiteral("topFade"));
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 400);
    EXPECT_EQ(f.view.topFade(), 1.0);
    fade->pause();
    fade->setCurrentTime(200);
    EXPECT_GT(f.view.topFade(), 0.0);
    EXPECT_LT(f.view.topFade(), 1.0);
    const double halfWay = f.view.topFade();
    // Turned back half way: it returns from there.
    f.view.setReadingPosition(ReadingPosition::centered);
    EXPECT_DOUBLE_EQ(fade->startValue().toDouble(), halfWay);
    fade->setCurrentTime(400);
    EXPECT_EQ(f.view.topFade(), 1.0);
    f.view.setReadingPosition(ReadingPosition::nearTop);
    fade->setCurrentTime(400);
    EXPECT_EQ(f.view.topFade(), 0.0);
    settle(f.view);
    // Near the top the first line is drawn at full strength up to the edge.
    const QImage image = renderOverBlack(f.view);
    const int firstLineTop = int(f.y(0) - 6);
    EXPECT_GT(brightest(image, QRect(0, std::max(0, firstLineTop), 200, 6)).lightness(), 200);
}

// A long page shows its first lines at once and gets the rest from a worker
// thread: the same lines as laid out in one go. A newer page wins over one
// still being laid out, and a view that goes away meanwhile is left alone.
TEST(SpeechScrollView, ALongPageIsLaidOutInFullAfterItsFirstLines)
{
    const auto page = [](const QString &stem, int count) {
        QStringList words;
        for (int i = 0; i < count; ++i)
            words << stem + QString::number(i);
        return words;
    };
    const QStringList first = page(QStringLiteral("alpha"), 3000);
    ManualClock clock;
    SpeechScrollView view(nullptr, &clock);
    view.setFont(pixelFont(20));
    view.resize(400, 400);
    WordFlowLayout whole; // laid out in one go
    whole.setInputs(first, view.font(), {}, view.width());
    WordFlowLayout other; // the process's shared lines are another page's now
    other.setInputs({QStringLiteral("other")}, view.font(), {}, view.width());

    view.setWords(first);
    const QList<double> early = view.wordYPositions();
    ASSERT_GT(early.size(), 100);
    EXPECT_LT(early.size(), first.size());
    EXPECT_EQ(early, whole.wordYPositions().mid(0, early.size()));
    // A read position past the first lines waits for the whole page.
    const int deep = 2500;
    view.setHighlightedCharCount(whole.lines().items[deep].charOffset + 1);
    EXPECT_GE(view.activeWordIndex(), early.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.wordYPositions().size() == first.size(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(view.activeWordIndex(), deep);
    EXPECT_EQ(view.wordYPositions(), whole.wordYPositions());
    EXPECT_EQ(view.layout().lines().lineStarts, whole.lines().lineStarts);
    EXPECT_EQ(view.layout().lines().items.size(), first.size());

    view.setHighlightedCharCount(0);
    const QStringList second = page(QStringLiteral("beta"), 2600);
    const QStringList third = page(QStringLiteral("gamma"), 2400);
    view.setWords(second);
    view.setWords(third);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.wordYPositions().size() == third.size(); }, pelquin::test::deadlineMs));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.layout().lines().words, third);
    EXPECT_EQ(view.layout().lines().items.size(), third.size());
    EXPECT_EQ(view.wordYPositions().size(), third.size());

    auto gone = std::make_unique<SpeechScrollView>(nullptr, &clock);
    gone->resize(400, 400);
    gone->setWords(page(QStringLiteral("delta"), 2500));
    gone.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.layout().lines().words, third);
}

TEST(SpeechScrollView, FadedEdgesShowTheLinesUnderThemFadingOut)
{
    // Scrolled far into a page, so lines stand under both edges (centred: both fade).
    const int w = 400, h = 600;
    Fixture f(numberedWords(600), 20, w, h);
    f.view.setHighlightedCharCount(5 * 300 + 1);
    settle(f.view);
    ASSERT_LT(f.view.displayedOffset(), -1000);
    const QImage shown = renderOverBlack(f.view);
    shown.save(pelquin::test::screenshotPath(QStringLiteral("reading/faded-edges.png")));
    // The same lines drawn straight, without any fade.
    QImage plain(w, h, QImage::Format_ARGB32_Premultiplied);
    plain.fill(Qt::black);
    {
        QPainter painter(&plain);
        f.view.layout().paint(painter, f.view.displayedOffset(), h, f.view.highlightedCharCount(), WordFlowStyle());
    }
    const auto rowInk = [](const QImage &image, int y) {
        qint64 sum = 0;
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(image.pixel(x, y));
        return sum;
    };
    const int band = int(std::ceil(h * 0.05));
    double shownBands = 0, expectedBands = 0;
    for (int y = 0; y < h; ++y) {
        const qint64 seen = rowInk(shown, y), drawn = rowInk(plain, y);
        // Full strength in the middle, fading to nothing at either edge.
        const double alpha = y < band ? (y + 0.5) / band : y >= h - band ? (h - y - 0.5) / band : 1.0;
        if (alpha == 1.0) {
            EXPECT_NEAR(double(seen), double(drawn), 0.02 * double(drawn) + 64) << "row " << y;
            continue;
        }
        shownBands += double(seen);
        expectedBands += alpha * double(drawn);
        if (alpha > 0.2)
            EXPECT_EQ(seen > 0, drawn > 0) << "row " << y;
    }
    ASSERT_GT(expectedBands, 0) << "no line stands under the edges";
    EXPECT_NEAR(shownBands, expectedBands, 0.15 * expectedBands);
}

namespace {

// The region of the paint events a widget gets.
class PaintedRegion : public QObject
{
public:
    QRegion region;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

} // namespace

TEST(SpeechScrollView, MovingOnAWordRedrawsOnlyWhereTheViewChanges)
{
    QStringList words = numberedWords(90);
    words[6] = QStringLiteral("[pause]");
    words[11] = QStringLiteral("—");
    words[12] = QStringLiteral("[laughs]");
    const QList<int> offsets = wordCharOffsets(words);
    Fixture f(words, 24, 400, 400);
    f.view.setParagraphBreakBeforeWordIndices({20});
    settle(f.view);
    PaintedRegion painted;
    f.view.installEventFilter(&painted);
    // Forward word by word and part of a word, once back; lines start on the way.
    QList<int> counts;
    for (int w = 0; w < 40; ++w)
        counts << offsets[w] + 1 << offsets[w] + 4;
    counts << offsets[17] << offsets[30] + 2;
    int partial = 0;
    for (int count : std::as_const(counts)) {
        const QImage before = renderOverBlack(f.view);
        painted.region = QRegion();
        f.view.setHighlightedCharCount(count);
        settle(f.view);
        // (Rendering the view below is a paint event of its own.)
        const QRegion repainted = painted.region;
        const QImage after = renderOverBlack(f.view);
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y))
                    ASSERT_TRUE(repainted.contains(QPoint(x, y)))
                        << "read to " << count << ": (" << x << ", " << y << ") changed unpainted";
        if (!repainted.isEmpty() && repainted.boundingRect() != f.view.rect())
            ++partial;
    }
    // Moving on within a line redraws that line, not the view.
    EXPECT_GT(partial, counts.size() / 2);
}

TEST(SpeechScrollView, FadedEdgesFollowTheColoursOfAStillView)
{
    Fixture f(numberedWords(300), 24);
    const QRect bottomBand(0, 400 - 20, 400, 20);
    ASSERT_GT(brightest(renderOverBlack(f.view), bottomBand).green(), 100);
    // The view stands still: the edges are drawn again only for what changed.
    f.view.setHighlightColor(QColor(255, 0, 0));
    QColor shown = brightest(renderOverBlack(f.view), bottomBand);
    EXPECT_GT(shown.red(), 100);
    EXPECT_LT(shown.green(), 20);
    f.view.setHighlightColor(QColor(0, 0, 255));
    shown = brightest(renderOverBlack(f.view), bottomBand);
    EXPECT_LT(shown.red(), 20);
    EXPECT_GT(shown.blue(), 100);
}
