/*
 * Renders words, with their trailing blank, into images once and then draws those images. use()
 * fixes the lines, colours and pixel ratio that word images are made for, so it has to come before
 * draw() and prepare(), which do nothing while no lines are set. Word images are found by text,
 * while line images are found by the index of the line's first word and aged by a frame counter
 * that nextFrame() advances. Under a mirroring painter the flip is put into the image instead of
 * being left to the painter.
 */
#include "reading/WordImageCache.h"

#include "reading/WordFlowLayout.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QSet>

#include <cmath>

// Smallest rectangle holding every pixel that isn't fully transparent, or a null one when there is
// none. Rows are read as QRgb, so the image must have 32-bit pixels with alpha in the top byte.
QRect WordImageCache::inkRect(const QImage &image)
{
    const int width = image.width(), height = image.height();
    int left = width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        // The first and the last inked pixel of the row, each found from its end.
        int first = 0;
        while (first < width && qAlpha(row[first]) == 0)
            ++first;
        if (first == width)
            continue;
        int last = width - 1;
        // Needs no bounds check: the row has ink at `first`, so the scan stops there at the
        // latest.
        while (qAlpha(row[last]) == 0)
            --last;
        if (top < 0)
            top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

namespace {

QImage mirroredImage(const QImage &image, Qt::Orientations axes)
{
    return image.mirrored(axes.testFlag(Qt::Horizontal), axes.testFlag(Qt::Vertical));
}

} // namespace

bool WordImageCache::isLarge(const QFont &font, const QTransform &deviceTransform)
{
    // The rule Qt's paint engines apply to each glyph run.
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    // The determinant is the factor by which area grows, so both sides are squared sizes and no
    // root is needed. Its absolute value makes mirrored transforms count like upright ones.
    return pixels * pixels * std::abs(deviceTransform.determinant()) > largestCachedGlyph * largestCachedGlyph;
}

void WordImageCache::use(const std::shared_ptr<const WordFlowLines> &lines, const QColor &wordColour,
                         const QColor &cueColour, qreal devicePixelRatio)
{
    const QRgb word = wordColour.rgba();
    const QRgb cue = cueColour.rgba();
    if (lines == m_lines && word == m_wordColour && cue == m_cueColour && devicePixelRatio == m_ratio)
        return;
    // Keys hold neither colour, font nor ratio, so images made for the former inputs would still
    // be found if they stayed.
    m_words.clear();
    m_lines = lines;
    m_wordColour = word;
    m_cueColour = cue;
    m_ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
}

WordImageCache::Word WordImageCache::make(int index) const
{
    const WordItem &item = m_lines->items.at(index);
    QFont font = m_lines->font;
    font.setItalic(item.isAnnotation);
    const QFontMetricsF fm(font);
    // Room around the advance for glyphs that reach beyond it (italics, accents).
    const double margin = std::ceil(fm.height() * 0.3);
    // With a width of 50, a font height of 20 and a ratio of 2, the margin is 6 and the canvas is
    // 124 by 64 pixels.
    const QSize pixels(int(std::ceil((item.width + 2 * margin) * m_ratio)),
                       int(std::ceil((fm.height() + 2 * margin) * m_ratio)));
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.scale(m_ratio, m_ratio);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(item.isAnnotation ? m_cueColour : m_wordColour));
        // With its blank, as the reading view lays it out (a right-to-left
        // word stands after its blank).
        painter.drawText(QPointF(margin, margin + fm.ascent()), item.word + QLatin1Char(' '));
    }
    Word word;
    const QRect ink = inkRect(canvas);
    // The caller stores this null image too, so a word without ink is not rendered again at each
    // draw.
    if (ink.isEmpty())
        return word;
    word.image = canvas.copy(ink);
    word.image.setDevicePixelRatio(m_ratio);
    // Relative to the top left of the text box, not the canvas, hence minus the margin: ink
    // starting at pixel 16 with ratio 2 and margin 6 lies 2 to the right of the origin.
    word.rect =
        QRectF(ink.x() / m_ratio - margin, ink.y() / m_ratio - margin, ink.width() / m_ratio, ink.height() / m_ratio);
    return word;
}

QString WordImageCache::keyOf(const WordItem &item)
{
    // Repeats of a word share one image. The suffix keeps an annotation apart from the same text
    // read normally, as it differs in slant and colour.
    return item.word + QChar(item.isAnnotation ? u'\x01' : u'\x00');
}

void WordImageCache::draw(QPainter &painter, int index, const QPointF &origin)
{
    if (!m_lines || index < 0 || index >= m_lines->items.size())
        return;
    const QString key = keyOf(m_lines->items.at(index));
    auto it = m_words.find(key);
    if (it == m_words.end())
        it = m_words.insert(key, make(index));
    Word &word = it.value();
    if (word.image.isNull())
        return;
    const Qt::Orientations axes = flips(painter);
    // The flipped copy is kept beside the image and remade only when the axes change.
    if (axes && (word.mirrored.isNull() || word.mirroredAxes != axes)) {
        word.mirrored = mirroredImage(word.image, axes);
        word.mirroredAxes = axes;
    }
    drawUnflipped(painter, word.rect.translated(origin), word.image, word.mirrored);
}

// True only when an image was really made, so a caller can count the costly calls. Lines other
// than those given to use() are refused, as the index would point into a different word list.
bool WordImageCache::prepare(const WordFlowLines &lines, int index)
{
    if (m_lines.get() != &lines || index < 0 || index >= lines.items.size())
        return false;
    const QString key = keyOf(lines.items.at(index));
    if (m_words.contains(key))
        return false;
    m_words.insert(key, make(index));
    return true;
}

// The range [first, end) counts words. A word image survives if its text occurs anywhere in the
// range; a line image survives if its first word lies in it.
void WordImageCache::keepOnly(int first, int end)
{
    if (!m_words.isEmpty()) {
        QSet<QString> shown;
        if (m_lines) {
            const int from = std::max(first, 0), to = std::min(end, int(m_lines->items.size()));
            for (int i = from; i < to; ++i)
                shown.insert(keyOf(m_lines->items.at(i)));
        }
        m_words.removeIf([&shown](const auto &entry) { return !shown.contains(entry.key()); });
    }
    for (auto it = m_lineImages.begin(); it != m_lineImages.end();) {
        if (it.key() < first || it.key() >= end)
            it = m_lineImages.erase(it);
        else
            ++it;
    }
}

// Starts a frame. If whole frames begin at 5 and 8, the one at 8 drops lines last seen in frame 4
// or before and keeps those seen from 5 on, including in partial frames between.
void WordImageCache::nextFrame(bool whole)
{
    ++m_frame;
    if (!whole)
        return;
    // Kept: the lines some frame showed since the last whole one began.
    m_lineImages.removeIf([since = m_wholeFrame](const auto &entry) { return entry.value().seen < since; });
    m_wholeFrame = m_frame;
}

WordImageCache::Line &WordImageCache::line(int firstWord)
{
    Line &line = m_lineImages[firstWord];
    line.seen = m_frame;
    return line;
}

// Marks a line as seen without creating an entry, unlike line().
void WordImageCache::seeLine(int firstWord)
{
    const auto it = m_lineImages.find(firstWord);
    if (it != m_lineImages.end())
        it->seen = m_frame;
}

bool WordImageCache::drawsLines(const std::shared_ptr<const WordFlowLines> &lines, double fraction)
{
    // The address alone isn't enough: new lines may be allocated where freed ones stood, which the
    // expired check catches.
    if (lines.get() != m_lineSourceAddress || m_lineSource.expired()) {
        m_lineImages.clear();
        m_lineSource = lines;
        m_lineSourceAddress = lines.get();
    }
    if (fraction != m_stillFraction) {
        m_stillFraction = fraction;
        m_stillSince = m_frame;
    }
    // False in the frame where the fraction changed, true from the next one with the same value:
    // first seen in frame 10, it allows line images from frame 11.
    return m_frame != m_stillSince;
}

Qt::Orientations WordImageCache::flips(const QPainter &painter)
{
    const QTransform t = painter.deviceTransform();
    // Rotation or shear can't be undone by flipping along the axes, so such painters count as
    // unflipped.
    if (t.type() > QTransform::TxScale)
        return {};
    Qt::Orientations axes;
    if (t.m11() < 0)
        axes |= Qt::Horizontal;
    if (t.m22() < 0)
        axes |= Qt::Vertical;
    return axes;
}

void WordImageCache::drawUnflipped(QPainter &painter, const QRectF &target, const QImage &image, const QImage &mirrored)
{
    const Qt::Orientations axes = flips(painter);
    if (!axes) {
        painter.drawImage(target.topLeft(), image);
        return;
    }
    // The flip goes into the image: through the painter's transform combined
    // with the same flip, the mirrored image lands upright where the
    // flipped one would, and Qt copies it instead of transforming it.
    const QTransform flip =
        QTransform::fromScale(axes.testFlag(Qt::Horizontal) ? -1 : 1, axes.testFlag(Qt::Vertical) ? -1 : 1);
    const QTransform world = painter.worldTransform();
    // The flip applies before the world transform and cancels its mirroring. A target spanning x
    // 10 to 40 maps to -40 to -10, so the image is drawn at -40 and covers the same device pixels.
    painter.setWorldTransform(flip * world);
    painter.drawImage(flip.mapRect(target).topLeft(), mirrored);
    painter.setWorldTransform(world);
}
