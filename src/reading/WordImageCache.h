#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRectF>

#include <memory>

class QFont;
class QPainter;
class QTransform;
struct WordFlowLines;

// The words of large reading type, each drawn once into an image that every
// frame then copies. Qt 6.4 keeps glyphs of up to 64 device pixels in its
// glyph cache and fills bigger ones as paths each time they are drawn, which
// costs a full-screen frame of 96 px type about 25 ms; raising that limit
// (QT_MAX_CACHED_GLYPH_SIZE) makes Qt 6.4 draw nothing at all. Images are
// made in the word's full colour (the read state is the painter's opacity)
// and, for a painter that mirrors, mirrored once, so that no frame sends an
// image through a flipping transform, which Qt does slowly. Main thread only.
class WordImageCache
{
public:
    // Glyphs above this many device pixels are never cached by Qt.
    static constexpr double largestCachedGlyph = 64;
    // True when Qt fills glyphs of this font drawn through this transform as paths.
    static bool isLarge(const QFont &font, const QTransform &deviceTransform);

    // Uses the images of these lines in these colours at this pixel ratio;
    // any other key drops the images made so far.
    void use(const std::shared_ptr<const WordFlowLines> &lines, const QColor &wordColour, const QColor &cueColour,
             qreal devicePixelRatio);
    // Draws word `index` (in its full colour; the painter's opacity applies)
    // with the top-left of its text at `origin`, as drawStaticText would.
    void draw(QPainter &painter, int index, const QPointF &origin);
    // Makes the image of word `index` of the lines in use before it is first
    // drawn; false when there was nothing to make.
    bool prepare(const WordFlowLines &lines, int index);
    // Forgets the images of words outside [first, end).
    void keepOnly(int first, int end);
    qsizetype size() const { return m_words.size(); }

    // Draws an image over `target` as the painter would, but with any flip
    // of the painter taken into the image: `mirrored` is the image mirrored
    // by flips(painter) (unused when it flips nothing).
    static Qt::Orientations flips(const QPainter &painter);
    static void drawUnflipped(QPainter &painter, const QRectF &target, const QImage &image, const QImage &mirrored);

private:
    struct Word
    {
        QImage image;    // the word's ink, trimmed
        QRectF rect;     // where it goes, relative to the text's top-left
        QImage mirrored; // image mirrored by mirroredAxes, made when first asked for
        Qt::Orientations mirroredAxes;
    };
    Word make(int index) const;

    std::shared_ptr<const WordFlowLines> m_lines;
    QRgb m_wordColour = 0;
    QRgb m_cueColour = 0;
    qreal m_ratio = 1;
    QHash<int, Word> m_words;
};
