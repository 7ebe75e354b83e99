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
struct WordItem;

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
    // Forgets the images of words none of [first, end) shows, and of lines
    // starting outside it.
    void keepOnly(int first, int end);
    // Images of words: one per distinct word (a repeated word shares it).
    qsizetype size() const { return m_words.size(); }

    // Lines of type Qt caches are drawn whole from one image each while the
    // view stands still: glyph by glyph they cost a frame several times more
    // than copying a line does. A line's image holds exactly what drawing its
    // words straight onto the frame would, at one fraction of a pixel of its
    // baseline, so each is kept with what it was made for: the colour (and
    // underline) of every word and that fraction.
    struct Line
    {
        QList<QRgb> look; // per word: its colour, then 1 when underlined
        double fraction = -1;
        QImage image;
        QPoint at; // image's top-left in device pixels, from (left edge, baseline row)
        QRect ink; // the part of the image holding any ink
        quint64 seen = 0;
    };
    // Called once at the start of every frame; one that draws the whole
    // view first forgets the images of lines no frame showed since the last
    // whole one.
    void nextFrame(bool whole = true);
    // Whether this frame draws lines from images: only once the column has
    // stood at this fraction of a pixel for more than one frame (a moving
    // column would make every line's image anew each frame).
    bool drawsLines(const std::shared_ptr<const WordFlowLines> &lines, double fraction);
    // The image of the line starting at word `firstWord`, seen in this
    // frame; made empty when new.
    Line &line(int firstWord);
    // Keeps the image of this line, seen in this frame but drawn otherwise.
    void seeLine(int firstWord);
    qsizetype lineCount() const { return m_lineImages.size(); }

    // Draws an image over `target` as the painter would, but with any flip
    // of the painter taken into the image: `mirrored` is the image mirrored
    // by flips(painter) (unused when it flips nothing).
    static Qt::Orientations flips(const QPainter &painter);
    static void drawUnflipped(QPainter &painter, const QRectF &target, const QImage &image, const QImage &mirrored);
    // The smallest rectangle holding every pixel that is not fully transparent.
    static QRect inkRect(const QImage &image);

private:
    struct Word
    {
        QImage image;    // the word's ink, trimmed
        QRectF rect;     // where it goes, relative to the text's top-left
        QImage mirrored; // image mirrored by mirroredAxes, made when first asked for
        Qt::Orientations mirroredAxes;
    };
    Word make(int index) const;
    // Words of one text and kind look the same wherever they stand: one image each.
    static QString keyOf(const WordItem &item);

    std::shared_ptr<const WordFlowLines> m_lines;
    QRgb m_wordColour = 0;
    QRgb m_cueColour = 0;
    qreal m_ratio = 1;
    QHash<QString, Word> m_words;

    std::weak_ptr<const WordFlowLines> m_lineSource;
    const WordFlowLines *m_lineSourceAddress = nullptr;
    quint64 m_frame = 0;
    quint64 m_wholeFrame = 0;
    double m_stillFraction = -1;
    quint64 m_stillSince = 0;
    QHash<int, Line> m_lineImages; // by the line's first word
};
