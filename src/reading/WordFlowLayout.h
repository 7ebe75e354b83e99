#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QStaticText>
#include <QStringList>

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class QPainter;
class WordImageCache;

// One laid-out display word.
struct WordItem
{
    int id = 0; // index in the page
    QString word;
    int charOffset = 0; // start in the words joined by single blanks
    bool isAnnotation = false;
    int length = 0; // user-perceived characters
    int letterDigitCount = 0;
    double x = 0;     // left edge of word plus blank, in column coordinates
    double width = 0; // word plus one blank
};

// Line metrics derived from a font; positions are arithmetic, never measured.
struct WordFlowMetrics
{
    double pointSize = 0;
    double rawLineHeight = 0;
    double lineHeight = 0;
    double lineSpacing = 8;
    double lineAdvance = 0;
    double dividerOffset = 1.5;
    static WordFlowMetrics of(const QFont &font);
};

// How the words are drawn.
struct WordFlowStyle
{
    QColor highlightColor = Qt::white;
    QColor cueColor = Qt::white;
    double cueUnreadOpacity = 0.2;
    double cueReadOpacity = 0.5;
    bool highlightWords = true;
};

// Wrapped lines of one page for one font, width and break set. Built once per
// key and word list and shared by every layout in the process (one entry), so
// a growing read count only recolours words.
struct WordFlowLines
{
    QString key;
    QStringList words;
    QFont font;
    WordFlowMetrics metrics;
    double containerWidth = 0;
    QList<WordItem> items;
    QList<int> lineStarts;   // first item of each line; line k ends where line k+1 starts
    QList<int> prefixCounts; // lines.size() + 1 entries: paragraph-opening lines before line k
    QList<double> wordY;     // centre of each word's line, by word index
    bool rightToLeft = false;
    // Shaped text of a word plus its blank, by word index, made when the
    // word is drawn and dropped again once the view has moved far from it:
    // a long page holds shaped text only for the words around the window.
    mutable QHash<int, QStaticText> shaped;
    static constexpr int shapedLimit = 4096;

    int lineCount() const { return int(lineStarts.size()); }
    int lineEnd(int line) const { return line + 1 < lineCount() ? lineStarts[line + 1] : int(items.size()); }
    bool lineIsEmpty(int line) const { return lineEnd(line) == lineStarts[line]; }
    // Top of line k including its own paragraph gap.
    double lineTop(int line) const;
    // Slot of line k without its own paragraph gap.
    double slotTop(int line) const;
    double slotBottom(int line) const;
    double columnHeight() const;
};

// Lays out and draws a page's display words as wrapped lines coloured by
// reading state. Only the lines near the visible window are drawn.
class WordFlowLayout
{
public:
    WordFlowLayout() = default;
    WordFlowLayout(const WordFlowLayout &) = delete;
    WordFlowLayout &operator=(const WordFlowLayout &) = delete;
    ~WordFlowLayout();

    // True for "[...]" words and words without any letter or digit.
    static bool isAnnotationWord(const QString &word);

    // Pages up to this many words are laid out at once; a longer one only
    // this far at once (more than a window shows at usual type sizes) and
    // finished on a worker thread.
    static constexpr int immediateWordLimit = 800;

    // Builds or reuses the shared lines for these inputs. A page longer than
    // immediateWordLimit gets its first lines now and the rest later:
    // `completed` is called on context's thread once lines() holds the whole
    // page, unless newer inputs came meanwhile (or context is gone).
    void setInputs(const QStringList &words, const QFont &font, const QSet<int> &paragraphBreaks, double containerWidth,
                   QObject *context = nullptr, std::function<void()> completed = {});
    const WordFlowLines &lines() const { return *m_lines; }

    // Vertical centre of every word's line in column coordinates (0 = column
    // top, unaffected by scrolling); empty for no words.
    const QList<double> &wordYPositions() const { return m_lines->wordY; }

    // Lines [first, end) within 400 pt of the window seen through scrollOffset;
    // every line when viewportHeight <= 0.
    std::pair<int, int> visibleLines(double scrollOffset, double viewportHeight) const;

    // First word that is neither a cue nor read yet; -1 when none.
    int nextWordIndex(int highlightedCharCount) const;
    static bool isRead(const WordItem &item, int highlightedCharCount);

    // How a word is drawn at a read count: its colour at full strength, the
    // opacity over it and whether it is underlined.
    struct Look
    {
        QColor colour;
        double opacity = 1;
        bool underline = false;
    };
    static Look look(const WordItem &item, int next, int highlightedCharCount, const WordFlowStyle &style);

    // Draws the column moved down by scrollOffset into a viewport of the
    // given height. With images, type too large for Qt's glyph cache and
    // words drawn through a mirroring painter come from them, and so do
    // whole lines of other type while the column stands still.
    void paint(QPainter &painter, double scrollOffset, double viewportHeight, int highlightedCharCount,
               const WordFlowStyle &style, WordImageCache *images = nullptr) const;

    // What paint() would draw at these inputs, as numbers that differ when
    // the drawing does (for the same lines, painter and place): each line
    // drawn, then its words' colours and underlines.
    QList<QRgb> drawnLooks(double scrollOffset, double viewportHeight, int highlightedCharCount,
                           const WordFlowStyle &style) const;
    const std::shared_ptr<const WordFlowLines> &sharedLines() const { return m_lines; }

    // Makes at most `count` images of words in the window around the
    // viewport that are not in view yet, nearest below it first, so that a
    // line scrolling into view is drawn without making its images then.
    void prepareImages(WordImageCache &images, double scrollOffset, double viewportHeight, int count) const;

    // Word under a point in column coordinates; -1 when none.
    int wordAt(const QPointF &columnPoint) const;

    struct PendingLines;

private:
    std::shared_ptr<const WordFlowLines> m_lines = emptyLines();
    static std::shared_ptr<const WordFlowLines> emptyLines();
    // The whole page being laid out for m_lines, and who waits for it.
    std::shared_ptr<PendingLines> m_pending;
    QPointer<QObject> m_pendingWatcher;
};
