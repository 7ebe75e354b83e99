#include "reading/WordFlowLayout.h"
#include "reading/WordImageCache.h"

#include <gtest/gtest.h>

#include <list>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

namespace {

QFont pixelFont(int size)
{
    QFont font;
    font.setPixelSize(size);
    return font;
}

QStringList numberedWords(int count)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words << QStringLiteral("word%1").arg(i);
    return words;
}

} // namespace

TEST(WordFlowMetrics, LineHeightSpacingAndAdvanceFollowTheFont)
{
    for (int size : {10, 18, 24, 30, 64}) {
        const WordFlowMetrics m = WordFlowMetrics::of(pixelFont(size));
        EXPECT_EQ(m.lineHeight, std::ceil(m.rawLineHeight));
        const bool tall = m.rawLineHeight / size > 1.5;
        EXPECT_EQ(m.lineSpacing, tall ? 2.0 : 8.0) << size;
        EXPECT_EQ(m.dividerOffset, tall ? 4.5 : 1.5) << size;
        EXPECT_EQ(m.lineAdvance, m.lineHeight + m.lineSpacing);
    }
}

TEST(WordFlowLayout, NoWordsGivesOneEmptyLineAndNoPositions)
{
    WordFlowLayout layout;
    layout.setInputs({}, pixelFont(20), {}, 300);
    EXPECT_EQ(layout.lines().lineCount(), 1);
    EXPECT_TRUE(layout.lines().lineIsEmpty(0));
    EXPECT_TRUE(layout.wordYPositions().isEmpty());
    QImage image(300, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layout.paint(painter, 0, 100, 0, {});
    painter.end();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
}

TEST(WordFlowLayout, ParagraphGapMovesLaterLinesDown)
{
    // A column too narrow for two words puts every word on its own line.
    WordFlowLayout layout;
    const QFont font = pixelFont(24);
    layout.setInputs({"aaa", "bbb", "ccc", "ddd", "eee"}, font, {3}, 10);
    const WordFlowMetrics m = WordFlowMetrics::of(font);
    ASSERT_EQ(layout.lines().lineCount(), 5);
    const QList<double> y = layout.wordYPositions();
    EXPECT_DOUBLE_EQ(y[0], m.lineHeight * 0.5);
    EXPECT_DOUBLE_EQ(y[2], 2 * m.lineAdvance + m.lineHeight * 0.5);
    EXPECT_DOUBLE_EQ(y[3], 3 * m.lineAdvance + 14 + m.lineHeight * 0.5);
    EXPECT_DOUBLE_EQ(y[4], 4 * m.lineAdvance + 14 + m.lineHeight * 0.5);
}

TEST(WordFlowLayout, BreakWordStartsALineAndWideWordOverflowsAlone)
{
    WordFlowLayout layout;
    layout.setInputs({"a", "b", "c", "Supercalifragilistic", "d"}, pixelFont(20), {2}, 120);
    const WordFlowLines &l = layout.lines();
    ASSERT_GE(l.lineCount(), 3);
    EXPECT_EQ(l.lineStarts[0], 0);
    EXPECT_EQ(l.lineStarts[1], 2); // the break
    // The long word sits alone on its line.
    int longLine = -1;
    for (int k = 0; k < l.lineCount(); ++k)
        if (l.lineStarts[k] == 3)
            longLine = k;
    ASSERT_NE(longLine, -1);
    EXPECT_EQ(l.lineEnd(longLine), 4);
}

TEST(WordFlowLayout, BreakAtIndexZeroGivesTheFirstLineAGap)
{
    WordFlowLayout layout;
    const QFont font = pixelFont(20);
    layout.setInputs({"a", "b"}, font, {0}, 300);
    EXPECT_EQ(layout.lines().prefixCounts[1], 1);
    EXPECT_DOUBLE_EQ(layout.wordYPositions()[0], 14 + WordFlowMetrics::of(font).lineHeight * 0.5);
}

TEST(WordFlowLayout, ReadingStatesAndNextWord)
{
    WordFlowLayout layout;
    // offsets: one 0, two 4, three 8, four 14, five 19, "don't" 24
    layout.setInputs({"one", "two", "three", "four", "five", "don't", "[pause]", "six"}, pixelFont(20), {}, 2000);
    const QList<WordItem> &items = layout.lines().items;
    ASSERT_EQ(items.size(), 8);

    EXPECT_EQ(layout.nextWordIndex(0), 0);
    for (const WordItem &item : items)
        EXPECT_FALSE(WordFlowLayout::isRead(item, 0));

    // The count at the blank after word 3 ("four" ends at 18).
    EXPECT_EQ(layout.nextWordIndex(18), 4);
    for (int i = 0; i <= 3; ++i)
        EXPECT_TRUE(WordFlowLayout::isRead(items[i], 18)) << i;
    EXPECT_FALSE(WordFlowLayout::isRead(items[4], 18));

    // "don't" has four letters: read once four of its five characters are covered.
    EXPECT_FALSE(WordFlowLayout::isRead(items[5], 24 + 3));
    EXPECT_TRUE(WordFlowLayout::isRead(items[5], 24 + 4));

    // The next word skips a cue.
    EXPECT_EQ(layout.nextWordIndex(24 + 5), 7);
    EXPECT_EQ(layout.nextWordIndex(1000), -1);
}

TEST(WordFlowLayout, CueWords)
{
    EXPECT_TRUE(WordFlowLayout::isAnnotationWord("[pause]"));
    EXPECT_TRUE(WordFlowLayout::isAnnotationWord("—"));
    EXPECT_TRUE(WordFlowLayout::isAnnotationWord("..."));
    EXPECT_FALSE(WordFlowLayout::isAnnotationWord("[louder"));
    EXPECT_FALSE(WordFlowLayout::isAnnotationWord("2024"));

    WordFlowLayout layout;
    layout.setInputs({"Now", "[very", "long", "pause]", "go", "—"}, pixelFont(20), {}, 2000);
    const QList<WordItem> &items = layout.lines().items;
    const QList<bool> expected{false, true, true, true, false, true};
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i].isAnnotation, expected[i]) << i;
}

TEST(WordFlowLayout, HebrewAfterAnEnglishCueRunsRightToLeft)
{
    WordFlowLayout layout;
    layout.setInputs({"[smile]", "שלום", "עולם"}, pixelFont(20), {}, 400);
    const WordFlowLines &l = layout.lines();
    EXPECT_TRUE(l.rightToLeft);
    // The first word hangs from the right edge; the second is left of it.
    EXPECT_NEAR(l.items[0].x + l.items[0].width, 400, 0.01);
    EXPECT_LT(l.items[1].x, l.items[0].x);

    layout.setInputs({"Hello", "שלום"}, pixelFont(20), {}, 400);
    EXPECT_FALSE(layout.lines().rightToLeft);
    EXPECT_EQ(layout.lines().items[0].x, 0);
}

TEST(WordFlowLayout, CacheIsKeyedByFontIntegerWidthBreaksAndWords)
{
    const QStringList words = numberedWords(50);
    QStringList changed = words;
    changed[3] = QStringLiteral("other");
    struct Step
    {
        QStringList words;
        int pixelSize;
        QSet<int> breaks;
        double width;
        bool rebuilt;
    };
    const Step steps[] = {
        {words, 20, {}, 300.7, false},    // below one point: the same lines
        {words, 20, {}, 300.0, false},
        {words, 20, {}, 301, true},
        {words, 20, {7}, 301, true},
        {words, 22, {7}, 301, true},
        {changed, 22, {7}, 301, true},
        {changed, 22, {7}, 301, false},
    };
    // Every layout holds its lines, so a rebuilt set never reuses an old address.
    std::list<WordFlowLayout> layouts(1);
    layouts.back().setInputs(words, pixelFont(20), {}, 300.2);
    for (const Step &step : steps) {
        const WordFlowLines *previous = &layouts.back().lines();
        layouts.emplace_back().setInputs(step.words, pixelFont(step.pixelSize), step.breaks, step.width);
        EXPECT_EQ(&layouts.back().lines() != previous, step.rebuilt) << step.pixelSize << " " << step.width;
    }
    // The first layout keeps drawing its own lines.
    EXPECT_EQ(layouts.front().lines().containerWidth, 300.2);
}

TEST(WordFlowLayout, VisibleWindowCoversTheViewportAndFourHundredPointsAround)
{
    WordFlowLayout layout;
    const QFont font = pixelFont(20);
    QSet<int> breaks;
    for (int i = 10; i < 2000; i += 10)
        breaks.insert(i);
    layout.setInputs(numberedWords(2000), font, breaks, 10); // one word per line
    const WordFlowLines &l = layout.lines();
    struct Case { double offset; double height; };
    for (const Case c : {Case{0, 850}, Case{-5000, 850}, Case{-30000, 600}, Case{200, 300}, Case{-1e6, 850}}) {
        const auto [g, e] = layout.visibleLines(c.offset, c.height);
        const double r = -c.offset - 400, s = c.height - c.offset + 400;
        // Every line that meets [r, s] is built...
        for (int k = 0; k < l.lineCount(); ++k) {
            const bool meets = l.slotBottom(k) >= r && l.slotTop(k) <= s;
            if (meets) {
                EXPECT_TRUE(k >= g && k < e) << "offset " << c.offset << " line " << k;
            }
        }
        // ...and hardly any other.
        EXPECT_LE(e - g, int((s - r) / l.metrics.lineAdvance) + 3);
    }
    const auto [g0, e0] = layout.visibleLines(0, 0);
    EXPECT_EQ(g0, 0);
    EXPECT_EQ(e0, l.lineCount());
}

TEST(WordFlowLayout, BrokenWidthsAndOffsetsDoNotOverflow)
{
    WordFlowLayout layout;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double width : {1e300, -1e300, nan, 0.0}) {
        layout.setInputs(numberedWords(30), pixelFont(20), {}, width);
        const auto [g, e] = layout.visibleLines(-1e300, 1e300);
        EXPECT_LE(g, e);
        EXPECT_EQ(layout.visibleLines(nan, 500), std::make_pair(0, layout.lines().lineCount()));
    }
}

namespace {

// Draws the layout over a background into an image of its own, moved down
// by whole pixels as the reading view's middle is.
QImage drawn(const WordFlowLayout &layout, double offset, int highlighted, const WordFlowStyle &style,
             WordImageCache *images, QColor background, int moved = 0, double opacity = 1)
{
    QImage image(700, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.translate(0, moved);
    painter.setOpacity(opacity);
    layout.paint(painter, offset, image.height() - moved, highlighted, style, images);
    return image;
}

QStringList mixedWords(int count)
{
    static const QStringList vocabulary{"the",   "prompter", "[pause]", "Ёжик",   "slowly,", "—",
                                        "keeps", "word",     "counts.", "читает", "and"};
    QStringList words;
    for (int i = 0; i < count; ++i)
        words << vocabulary[(i * 7 + i / 5) % vocabulary.size()];
    return words;
}

} // namespace

TEST(WordFlowLayout, StillLinesComeFromImagesWithExactlyThePixelsOfTheirWords)
{
    QFont font = pixelFont(24);
    font.setWeight(QFont::DemiBold);
    QSet<int> breaks;
    for (int i = 17; i < 400; i += 23)
        breaks << i;
    WordFlowLayout layout;
    layout.setInputs(mixedWords(400), font, breaks, 680);
    WordFlowStyle coloured;
    coloured.highlightColor = QColor(200, 230, 255);
    coloured.cueColor = QColor(255, 180, 40);
    coloured.cueUnreadOpacity = 0.35;
    WordFlowStyle plain;
    plain.highlightWords = false;
    struct Case
    {
        double offset;
        int highlighted;
        WordFlowStyle style;
        QColor background;
        int moved = 0;
        double opacity = 1;
    };
    // One cache through every case: the reading moving on, the column
    // scrolled by whole and by part pixels, the top line cut by the edge.
    const QList<Case> cases{
        {0, 0, {}, Qt::transparent},
        {-300, 600, {}, Qt::black},
        {-300, 604, {}, Qt::black},
        {-300, 640, {}, Qt::black, 43},
        {-336, 640, coloured, Qt::black, 43},
        {-336.25, 700, coloured, QColor(20, 40, 90)},
        {-336.5, 701, {}, Qt::transparent, 7},
        {-1000.7, 1400, coloured, QColor(20, 40, 90)},
        {-1000.2, 1400, coloured, QColor(20, 40, 90)},
        {-1000.45, 1400, coloured, QColor(20, 40, 90)},
        {-1000.7, 1400, plain, Qt::black},
        {-12.5, 30, {}, Qt::black, 0, 0.5},
    };
    WordImageCache images;
    for (const Case &c : cases) {
        const QImage words = drawn(layout, c.offset, c.highlighted, c.style, nullptr, c.background, c.moved, c.opacity);
        for (int frame = 0; frame < 3; ++frame) {
            images.nextFrame();
            const QImage shown =
                drawn(layout, c.offset, c.highlighted, c.style, &images, c.background, c.moved, c.opacity);
            ASSERT_TRUE(shown == words) << "offset " << c.offset << ", read " << c.highlighted << ", frame " << frame;
        }
        // A column standing still draws its lines from images (not at part opacity).
        EXPECT_EQ(images.lineCount() > 0, c.opacity == 1) << c.offset;
    }
}

TEST(WordFlowLayout, AMovingColumnDrawsItsWordsWithoutMakingLineImages)
{
    WordFlowLayout layout;
    layout.setInputs(mixedWords(400), pixelFont(24), {}, 680);
    WordImageCache images;
    for (int frame = 0; frame < 12; ++frame) {
        images.nextFrame();
        const double offset = -100 - frame * 3.37;
        const QImage shown = drawn(layout, offset, 300, {}, &images, Qt::black);
        ASSERT_TRUE(shown == drawn(layout, offset, 300, {}, nullptr, Qt::black)) << frame;
        EXPECT_EQ(images.lineCount(), 0) << frame;
    }
    // Once it stands still, the next frame keeps the images of the lines it
    // shows, and only those.
    for (int frame = 0; frame < 2; ++frame) {
        images.nextFrame();
        drawn(layout, -200, 300, {}, &images, Qt::black);
    }
    const qsizetype shownLines = images.lineCount();
    EXPECT_GT(shownLines, 5);
    // Five lines on, by whole pixels: the lines coming in get images, and
    // the next frame forgets those of the lines gone.
    images.nextFrame();
    drawn(layout, -200 - 5 * layout.lines().metrics.lineAdvance, 300, {}, &images, Qt::black);
    EXPECT_GE(images.lineCount(), shownLines + 4);
    images.nextFrame();
    EXPECT_LE(images.lineCount(), shownLines + 1);
    images.nextFrame();
    EXPECT_EQ(images.lineCount(), 0);
}

TEST(WordFlowLayout, LargeTypeMakesOneImagePerDistinctWord)
{
    // Three words and a cue over and over, in type too large for Qt's glyph cache.
    static const QStringList vocabulary{"the", "prompter", "[pause]", "reads"};
    QStringList words;
    for (int i = 0; i < 200; ++i)
        words << vocabulary[i % vocabulary.size()];
    QFont font = pixelFont(96);
    WordFlowLayout layout;
    layout.setInputs(words, font, {}, 680);
    WordImageCache images;
    images.nextFrame();
    const QImage first = drawn(layout, -150, 60, {}, &images, Qt::black);
    ASSERT_GT(layout.visibleLines(-150, 400).second - layout.visibleLines(-150, 400).first, 3);
    EXPECT_EQ(images.size(), vocabulary.size());
    // Shared images draw what one image per word drew: the same frame again,
    // and a fresh cache showing only this frame's words.
    images.nextFrame();
    EXPECT_TRUE(drawn(layout, -150, 60, {}, &images, Qt::black) == first);
    WordImageCache fresh;
    fresh.nextFrame();
    EXPECT_TRUE(drawn(layout, -150, 60, {}, &fresh, Qt::black) == first);
    // Words no longer in the window are forgotten, shared ones kept.
    images.keepOnly(0, 2);
    EXPECT_EQ(images.size(), 2);
}
