#include "reading/WordFlowLayout.h"

#include "core/Graphemes.h"
#include "platform/Numeric.h"
#include "core/TextDirection.h"
#include "core/SpeechTextAlignment.h"
#include "reading/WordImageCache.h"

#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QPaintEngine>
#include <QPainter>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double paragraphGap = 14.0;
constexpr double windowSlack = 400.0;

std::shared_ptr<const WordFlowLines> &sharedCache()
{
    static std::shared_ptr<const WordFlowLines> cache;
    return cache;
}

QString cacheKey(const QFont &font, double containerWidth, const QSet<int> &breaks)
{
    QList<int> sorted(breaks.begin(), breaks.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    parts.reserve(sorted.size());
    for (int index : sorted)
        parts << QString::number(index);
    const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    // The width is truncated: a change below one point reuses the lines.
    const long long width = pelquin::checkedInt<long long>(containerWidth);
    return font.family() + QLatin1Char('|') + QString::number(size, 'g', 10) + QLatin1Char('|')
           + (font.bold() ? QStringLiteral("b") : QString()) + QString::number(font.weight()) + QLatin1Char('|')
           + QString::number(width) + QLatin1Char('|') + parts.join(QLatin1Char(','));
}

// Lets go of lines: a long page's, when the main thread lets go of them,
// on a worker thread, as freeing its words one by one would hold up the
// window (the shaped text and the font stay here, with the font cache).
void releaseLines(WordFlowLines *lines)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (lines->items.size() > WordFlowLayout::immediateWordLimit && app
        && QThread::currentThread() == app->thread()) {
        lines->shaped.clear();
        QThreadPool::globalInstance()->start(
            [items = std::move(lines->items), words = std::move(lines->words), wordY = std::move(lines->wordY),
             lineStarts = std::move(lines->lineStarts), prefixCounts = std::move(lines->prefixCounts)]() mutable {
                items = {};
                words = {};
                wordY = {};
                lineStarts = {};
                prefixCounts = {};
            });
    }
    delete lines;
}

// The lines of the first `wordLimit` words (all: -1) measured with
// `measuring` (the same font as `font`, or a copy of its own for another
// thread); null when `cancelled` is set meanwhile.
std::shared_ptr<const WordFlowLines> build(const QString &key, const QStringList &words, const QFont &font,
                                           const QSet<int> &breaks, double containerWidth, int wordLimit = -1,
                                           const QFont *measuring = nullptr,
                                           const std::atomic<bool> *cancelled = nullptr)
{
    const int count = wordLimit < 0 ? int(words.size()) : std::min(wordLimit, int(words.size()));
    std::shared_ptr<WordFlowLines> lines(new WordFlowLines, releaseLines);
    lines->key = key;
    lines->words = words;
    lines->font = font;
    lines->metrics = WordFlowMetrics::of(measuring ? *measuring : font);
    lines->containerWidth = containerWidth;

    const QList<bool> cueFlags =
        SpeechTextAlignment::annotationFlags(count < words.size() ? words.first(count) : words);
    const QFontMetricsF fm(measuring ? *measuring : font);
    const double blank = fm.horizontalAdvance(QLatin1Char(' '));

    // A page repeats most of its words: each distinct word is measured once.
    struct Measured
    {
        int length = 0;
        int letterDigitCount = 0;
        double width = 0;
    };
    QHash<QString, Measured> measured;
    lines->items.reserve(count);
    int offset = 0;
    for (int i = 0; i < count; ++i) {
        if (cancelled && i % 512 == 0 && cancelled->load(std::memory_order_relaxed))
            return nullptr;
        const QString &word = words.at(i);
        auto known = measured.constFind(word);
        if (known == measured.cend()) {
            Measured m;
            const pelquin::Graphemes clusters(word);
            m.length = clusters.count();
            for (int c = 0; c < m.length; ++c) {
                const char32_t cp = clusters.firstCodePoint(c);
                if (QChar::isLetterOrNumber(cp))
                    ++m.letterDigitCount;
            }
            m.width = fm.horizontalAdvance(word) + blank;
            known = measured.insert(word, m);
        }
        WordItem item;
        item.id = i;
        item.word = word;
        item.charOffset = offset;
        item.length = known->length;
        item.letterDigitCount = known->letterDigitCount;
        const bool flagged = i < cueFlags.size() && cueFlags.at(i);
        item.isAnnotation = flagged || (word.startsWith(QLatin1Char('[')) && word.endsWith(QLatin1Char(']')))
                            || item.letterDigitCount == 0;
        item.width = known->width;
        offset += item.length + 1;
        lines->items.append(item);
    }

    // Wrap: a paragraph-break word always starts a line, a word that does not
    // fit starts one unless the line is empty (then it overflows alone).
    lines->lineStarts.append(0);
    double x = 0;
    for (int i = 0; i < lines->items.size(); ++i) {
        WordItem &item = lines->items[i];
        const bool lineEmpty = lines->lineStarts.last() == i;
        if (breaks.contains(i) && !lineEmpty) {
            lines->lineStarts.append(i);
            x = 0;
        }
        if (containerWidth < x + item.width && lines->lineStarts.last() != i) {
            lines->lineStarts.append(i);
            x = 0;
        }
        item.x = x;
        x += item.width;
    }

    const int n = lines->lineCount();
    lines->prefixCounts.reserve(n + 1);
    lines->prefixCounts.append(0);
    for (int k = 0; k < n; ++k) {
        const bool opens = !lines->lineIsEmpty(k) && breaks.contains(lines->items[lines->lineStarts[k]].id);
        lines->prefixCounts.append(lines->prefixCounts.last() + (opens ? 1 : 0));
    }

    // Direction: the first spoken word that has a deciding letter.
    for (const WordItem &item : std::as_const(lines->items)) {
        if (item.isAnnotation)
            continue;
        const TextBaseDirection direction = textBaseDirection(item.word);
        if (direction != TextBaseDirection::natural) {
            lines->rightToLeft = direction == TextBaseDirection::rightToLeft;
            break;
        }
    }
    if (lines->rightToLeft) {
        // Lines hang from the trailing (right) edge and run right to left.
        for (int k = 0; k < n; ++k)
            for (int i = lines->lineStarts[k]; i < lines->lineEnd(k); ++i) {
                WordItem &item = lines->items[i];
                item.x = containerWidth - item.x - item.width;
            }
    }

    lines->wordY.resize(lines->items.size());
    for (int k = 0; k < n; ++k) {
        const double centre = lines->lineTop(k) + lines->metrics.lineHeight * 0.5;
        for (int i = lines->lineStarts[k]; i < lines->lineEnd(k); ++i)
            lines->wordY[i] = centre;
    }
    return lines;
}

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(std::clamp(colour.alphaF() * opacity, 0.0, 1.0)));
    return colour;
}

// Adds a word's look as line images and faded edges are told apart by it:
// its colour with the opacity taken in, then 1 when underlined. Returns that
// colour.
QColor appendLook(QList<QRgb> &looks, const WordFlowLayout::Look &shown)
{
    const QColor colour = withOpacity(shown.colour, shown.opacity);
    looks << colour.rgba() << QRgb(shown.underline ? 1 : 0);
    return colour;
}

} // namespace

WordFlowMetrics WordFlowMetrics::of(const QFont &font)
{
    const QFontMetricsF fm(font);
    WordFlowMetrics m;
    m.pointSize = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    // Qt's descent is positive; ascender − descender + leading in the other sign convention.
    m.rawLineHeight = fm.ascent() + fm.descent() + fm.leading();
    m.lineHeight = std::ceil(m.rawLineHeight);
    const bool tall = m.pointSize > 0 && m.rawLineHeight / m.pointSize > 1.5;
    m.lineSpacing = tall ? 2.0 : 8.0;
    m.dividerOffset = tall ? 4.5 : 1.5;
    m.lineAdvance = m.lineHeight + m.lineSpacing;
    return m;
}

double WordFlowLines::lineTop(int line) const
{
    return line * metrics.lineAdvance + paragraphGap * prefixCounts[line + 1];
}

double WordFlowLines::slotTop(int line) const
{
    return line * metrics.lineAdvance + paragraphGap * prefixCounts[line];
}

double WordFlowLines::slotBottom(int line) const
{
    return slotTop(line) + paragraphGap * (prefixCounts[line + 1] - prefixCounts[line]) + metrics.lineHeight;
}

double WordFlowLines::columnHeight() const
{
    const int n = lineCount();
    return std::max(0.0, n * metrics.lineAdvance + paragraphGap * prefixCounts[n] - metrics.lineSpacing);
}

bool WordFlowLayout::isAnnotationWord(const QString &word)
{
    if (word.startsWith(QLatin1Char('[')) && word.endsWith(QLatin1Char(']')))
        return true;
    const pelquin::Graphemes clusters(word);
    for (int c = 0; c < clusters.count(); ++c)
        if (QChar::isLetterOrNumber(clusters.firstCodePoint(c)))
            return false;
    return true;
}

WordFlowLayout::~WordFlowLayout()
{
    delete m_pendingWatcher.data();
}

std::shared_ptr<const WordFlowLines> WordFlowLayout::emptyLines()
{
    static const std::shared_ptr<const WordFlowLines> empty = [] {
        auto lines = std::make_shared<WordFlowLines>();
        lines->metrics = WordFlowMetrics::of(QFont());
        lines->lineStarts = {0};
        lines->prefixCounts = {0, 0};
        return lines;
    }();
    return empty;
}

// A whole page being laid out on a worker thread, shared by every layout
// waiting for it; the work stops once none waits any more.
struct WordFlowLayout::PendingLines
{
    QString key;
    QStringList words;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    QFuture<std::shared_ptr<const WordFlowLines>> future;
    ~PendingLines() { cancelled->store(true); }
};

namespace {

std::weak_ptr<WordFlowLayout::PendingLines> &sharedPending()
{
    static std::weak_ptr<WordFlowLayout::PendingLines> pending;
    return pending;
}

} // namespace

void WordFlowLayout::setInputs(const QStringList &words, const QFont &font, const QSet<int> &paragraphBreaks,
                               double containerWidth, QObject *context, std::function<void()> completed)
{
    const QString key = cacheKey(font, containerWidth, paragraphBreaks);
    if (m_lines->key == key && m_lines->words == words)
        return;
    // Newer inputs: whatever was being finished for the old ones is not wanted.
    delete m_pendingWatcher.data();
    m_pending.reset();
    auto &cache = sharedCache();
    if (cache && cache->key == key && cache->words == words) {
        m_lines = cache;
        return;
    }
    // A view without words (a new one, before its page comes) leaves the
    // shared lines alone: letting go of a long page's lines is no work for
    // the moment a new page is being set up.
    if (words.isEmpty()) {
        m_lines = build(key, words, font, paragraphBreaks, containerWidth);
        return;
    }
    if (words.size() <= immediateWordLimit || !context) {
        cache = build(key, words, font, paragraphBreaks, containerWidth);
        m_lines = cache;
        return;
    }
    // The first lines now, the whole page on a worker thread.
    m_lines = build(key, words, font, paragraphBreaks, containerWidth, immediateWordLimit);
    std::shared_ptr<PendingLines> pending = sharedPending().lock();
    if (!pending || pending->key != key || pending->words != words) {
        pending = std::make_shared<PendingLines>();
        pending->key = key;
        pending->words = words;
        // A font shares its loaded glyph tables with its copies, which only
        // one thread may fill: the worker measures with a copy of its own
        // (changing a property detaches it), the lines keep the original.
        QFont measuring = font;
        const bool kerning = measuring.kerning();
        measuring.setKerning(!kerning);
        measuring.setKerning(kerning);
        pending->future = QtConcurrent::run(
            [key, words, font, measuring, paragraphBreaks, containerWidth, cancelled = pending->cancelled] {
                return build(key, words, font, paragraphBreaks, containerWidth, -1, &measuring, cancelled.get());
            });
        sharedPending() = pending;
    }
    m_pending = pending;
    auto *watcher = new QFutureWatcher<std::shared_ptr<const WordFlowLines>>(context);
    m_pendingWatcher = watcher;
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [this, watcher, completed = std::move(completed)] {
                         watcher->deleteLater();
                         m_pendingWatcher.clear();
                         const std::shared_ptr<const WordFlowLines> whole =
                             watcher->future().resultCount() > 0 ? watcher->future().result() : nullptr;
                         m_pending.reset();
                         if (!whole)
                             return;
                         sharedCache() = whole;
                         m_lines = whole;
                         if (completed)
                             completed();
                     });
    watcher->setFuture(pending->future);
}

std::pair<int, int> WordFlowLayout::visibleLines(double scrollOffset, double viewportHeight) const
{
    const WordFlowLines &l = *m_lines;
    const int n = l.lineCount();
    if (!(viewportHeight > 0) || !std::isfinite(scrollOffset))
        return {0, n};
    const double advance = l.metrics.lineAdvance > 0 ? l.metrics.lineAdvance : 1.0;
    const double r = -scrollOffset - windowSlack;
    const double s = viewportHeight - scrollOffset + windowSlack;
    auto lineIndex = [n](double value) { return pelquin::checkedInt(value, 0, n); };
    int g = lineIndex(std::floor(std::max(r, 0.0) / advance));
    while (g > 0 && r < l.slotTop(g))
        --g;
    while (g < n && r > l.slotBottom(g))
        ++g;
    int e = lineIndex(std::ceil(std::max(s, 0.0) / advance));
    if (e > g) {
        while (e > g && s < l.slotTop(e))
            --e;
    } else {
        e = g;
    }
    while (e < n && s > l.slotTop(e))
        ++e;
    return {g, std::max(e, g)};
}

bool WordFlowLayout::isRead(const WordItem &item, int highlightedCharCount)
{
    const long long covered = std::min<long long>((long long)highlightedCharCount - item.charOffset, item.length);
    // Trailing punctuation need not be reached: the letters and digits count.
    return covered >= std::max(item.letterDigitCount, 1);
}

int WordFlowLayout::nextWordIndex(int highlightedCharCount) const
{
    const QList<WordItem> &items = m_lines->items;
    // charOffset + max(letters, 1) grows strictly along the page, so the
    // first unread word is found by bisection.
    auto first = std::partition_point(items.begin(), items.end(),
                                      [&](const WordItem &item) { return isRead(item, highlightedCharCount); });
    for (auto it = first; it != items.end(); ++it)
        if (!it->isAnnotation && !isRead(*it, highlightedCharCount))
            return it->id;
    return -1;
}

WordFlowLayout::Look WordFlowLayout::look(const WordItem &item, int next, int highlightedCharCount,
                                          const WordFlowStyle &style)
{
    if (!style.highlightWords)
        return item.isAnnotation ? Look{style.cueColor, style.cueUnreadOpacity, false}
                                 : Look{style.highlightColor, 1, false};
    if (item.isAnnotation)
        return {style.cueColor, isRead(item, highlightedCharCount) ? style.cueReadOpacity : style.cueUnreadOpacity,
                false};
    const long long reached = (long long)highlightedCharCount - item.charOffset;
    const bool read = isRead(item, highlightedCharCount);
    if (item.id == next || (reached >= 0 && !read))
        return {style.highlightColor, 0.6, true};
    if (read)
        return {style.highlightColor, 0.3, false};
    return {style.highlightColor, 1, false};
}

void WordFlowLayout::paint(QPainter &painter, double scrollOffset, double viewportHeight, int highlightedCharCount,
                           const WordFlowStyle &style, WordImageCache *images) const
{
    const WordFlowLines &l = *m_lines;
    if (l.items.isEmpty())
        return;
    const auto [g, e] = visibleLines(scrollOffset, viewportHeight);
    const WordFlowMetrics &m = l.metrics;
    // Grey edges on every surface, as in the word images: coloured subpixel
    // edges are wrong on mirroring glass and on screens of another order.
    QFont regular = l.font;
    regular.setStyleStrategy(QFont::StyleStrategy(regular.styleStrategy() | QFont::NoSubpixelAntialias));
    QFont italic = regular;
    italic.setItalic(true);
    const QFontMetricsF fm(regular);
    const double baselineFromCentre = (fm.ascent() - fm.descent()) * 0.5;
    const double underlineY = fm.underlinePos();
    const double underlineWidth = std::max(1.0, fm.lineWidth());
    const int next = style.highlightWords ? nextWordIndex(highlightedCharCount) : -1;
    // Images for type too large for Qt's glyph cache, and for a mirroring
    // painter, which then shows the upright words exactly mirrored.
    const bool fromImages =
        images && (WordImageCache::isLarge(regular, painter.deviceTransform()) || WordImageCache::flips(painter));
    if (fromImages)
        images->use(m_lines, style.highlightColor, style.cueColor, painter.device()->devicePixelRatioF());

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const double opacity = painter.opacity();
    const bool clip = viewportHeight > 0;

    // Whole lines from images: only where copying one gives the very pixels
    // drawing its words would (a raster device moved by whole pixels, drawn
    // over at full opacity) and while the column stands still.
    const QTransform device = painter.deviceTransform();
    const double dx = device.dx(), dy = device.dy();
    const double firstBaseline = scrollOffset + m.lineHeight * 0.5 + baselineFromCentre;
    const bool wholeLines = images && !fromImages && device.type() <= QTransform::TxTranslate && dx == std::floor(dx)
                            && dy == std::floor(dy) && opacity == 1
                            && painter.compositionMode() == QPainter::CompositionMode_SourceOver
                            && painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster
                            && images->drawsLines(m_lines, dy + firstBaseline - std::floor(dy + firstBaseline));
    // Room around a line's image for glyphs reaching past its advance and
    // its type's ascent and descent.
    const int margin = int(std::ceil(fm.height() * 0.3));
    const int rowsAbove = int(std::ceil(fm.ascent())) + margin;
    const int rowsBelow = int(std::ceil(std::max(fm.descent(), underlineY + underlineWidth))) + margin;

    // The words of line k with their looks (colour, then 1 when underlined)
    // and their colours as drawn.
    QList<QRgb> looks;
    QList<QColor> colours;
    const int firstShown = g, endShown = e; // (a lambda cannot name a structured binding)
    auto drawWords = [&](QPainter &target, int k, double baseline) {
        for (int i = l.lineStarts[k], n = 0; i < l.lineEnd(k); ++i, n += 2) {
            const WordItem &item = l.items[i];
            const QColor &colour = colours[n / 2];
            const QPointF origin(item.x, baseline - fm.ascent());
            target.setFont(item.isAnnotation ? italic : regular);
            target.setPen(colour);
            auto shaped = l.shaped.find(i);
            if (shaped == l.shaped.end()) {
                if (l.shaped.size() >= WordFlowLines::shapedLimit) {
                    // Keep only the words of the lines being drawn.
                    const int from = l.lineStarts[firstShown], to = l.lineEnd(endShown - 1);
                    l.shaped.removeIf(
                        [from, to](const auto &entry) { return entry.key() < from || entry.key() >= to; });
                }
                shaped = l.shaped.insert(i, QStaticText());
            }
            QStaticText &text = *shaped;
            if (text.text().isEmpty()) {
                text.setText(item.word + QLatin1Char(' '));
                text.setTextFormat(Qt::PlainText);
                text.setPerformanceHint(QStaticText::AggressiveCaching);
                text.prepare(QTransform(), item.isAnnotation ? italic : regular);
            }
            target.drawStaticText(origin, text);
            if (looks[n + 1])
                target.fillRect(QRectF(item.x, baseline + underlineY, item.width, underlineWidth), colour);
        }
    };

    for (int k = g; k < e; ++k) {
        const double top = l.lineTop(k) + scrollOffset;
        // Lines kept around the window for tracking are not drawn unless seen.
        if (clip && (top + m.lineHeight < 0 || top - paragraphGap > viewportHeight))
            continue;
        if (l.prefixCounts[k + 1] > l.prefixCounts[k]) {
            // Three dots centred in the gap between two paragraphs.
            const double dotsTop = top - paragraphGap + m.dividerOffset;
            const double left = l.containerWidth * 0.5 - (3 * 3 + 2 * 5) * 0.5;
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.16f));
            for (int d = 0; d < 3; ++d)
                painter.drawEllipse(QRectF(left + d * 8, dotsTop, 3, 3));
        }
        const double baseline = top + m.lineHeight * 0.5 + baselineFromCentre;
        if (fromImages) {
            for (int i = l.lineStarts[k]; i < l.lineEnd(k); ++i) {
                const WordItem &item = l.items[i];
                const Look shown = look(item, next, highlightedCharCount, style);
                const QPointF origin(item.x, baseline - fm.ascent());
                painter.setOpacity(opacity * std::clamp(shown.opacity, 0.0, 1.0));
                images->draw(painter, i, origin);
                painter.setOpacity(opacity);
                if (shown.underline)
                    painter.fillRect(QRectF(item.x, baseline + underlineY, item.width, underlineWidth),
                                     withOpacity(shown.colour, shown.opacity));
            }
            continue;
        }
        looks.clear();
        colours.clear();
        double left = l.containerWidth, right = 0;
        for (int i = l.lineStarts[k]; i < l.lineEnd(k); ++i) {
            const WordItem &item = l.items[i];
            colours << appendLook(looks, look(item, next, highlightedCharCount, style));
            left = std::min(left, item.x);
            right = std::max(right, item.x + item.width);
        }
        // Qt turns coordinates into its fixed point by truncation, which is
        // not the same shifted across zero: a line cut by the device's top
        // or left edge is drawn straight.
        if (!wholeLines || looks.isEmpty() || dx + left < 0 || dy + baseline - fm.ascent() < 0) {
            if (images && !looks.isEmpty())
                images->seeLine(l.lineStarts[k]); // kept for when the column stands still again
            drawWords(painter, k, baseline);
            continue;
        }
        const double row = std::floor(dy + baseline);
        WordImageCache::Line &cached = images->line(l.lineStarts[k]);
        const double fraction = dy + baseline - row;
        if (cached.image.isNull() || cached.fraction != fraction || cached.look != looks) {
            const int leftColumn = int(std::floor(left)) - margin;
            const QSize size(int(std::ceil(right)) + margin - leftColumn, rowsAbove + rowsBelow);
            if (cached.image.size() != size)
                cached.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            cached.image.setDotsPerMeterX(painter.device()->logicalDpiX() * 10000 / 254);
            cached.image.setDotsPerMeterY(painter.device()->logicalDpiY() * 10000 / 254);
            cached.image.fill(Qt::transparent);
            cached.at = QPoint(leftColumn, -rowsAbove);
            cached.fraction = fraction;
            cached.look = looks;
            {
                QPainter p(&cached.image);
                p.setRenderHints(painter.renderHints());
                // Whole pixels away from where the words would be drawn.
                p.translate(-leftColumn, dy - (row - rowsAbove));
                drawWords(p, k, baseline);
            }
            cached.ink = WordImageCache::inkRect(cached.image);
        }
        if (!cached.ink.isEmpty())
            painter.drawImage(QPointF(cached.at.x() + cached.ink.x(), row + cached.at.y() + cached.ink.y() - dy),
                              cached.image, cached.ink);
    }
    painter.restore();
}

QList<QRgb> WordFlowLayout::drawnLooks(double scrollOffset, double viewportHeight, int highlightedCharCount,
                                       const WordFlowStyle &style) const
{
    const WordFlowLines &l = *m_lines;
    QList<QRgb> looks;
    if (l.items.isEmpty())
        return looks;
    const auto [g, e] = visibleLines(scrollOffset, viewportHeight);
    const int next = style.highlightWords ? nextWordIndex(highlightedCharCount) : -1;
    for (int k = g; k < e; ++k) {
        const double top = l.lineTop(k) + scrollOffset;
        if (viewportHeight > 0 && (top + l.metrics.lineHeight < 0 || top - paragraphGap > viewportHeight))
            continue;
        looks << QRgb(k);
        for (int i = l.lineStarts[k]; i < l.lineEnd(k); ++i)
            appendLook(looks, look(l.items[i], next, highlightedCharCount, style));
    }
    return looks;
}

void WordFlowLayout::prepareImages(WordImageCache &images, double scrollOffset, double viewportHeight, int count) const
{
    const WordFlowLines &l = *m_lines;
    if (!(viewportHeight > 0) || count <= 0)
        return;
    const auto [g, e] = visibleLines(scrollOffset, viewportHeight);
    // Below the viewport first (where reading goes), then above it.
    QList<int> ahead;
    for (int k = g; k < e; ++k) {
        const double top = l.lineTop(k) + scrollOffset;
        if (top - paragraphGap > viewportHeight)
            ahead.append(k);
    }
    for (int k = e - 1; k >= g; --k) {
        const double top = l.lineTop(k) + scrollOffset;
        if (top + l.metrics.lineHeight < 0)
            ahead.append(k);
    }
    for (int k : std::as_const(ahead))
        for (int i = l.lineStarts[k]; i < l.lineEnd(k) && count > 0; ++i)
            if (images.prepare(l, i))
                --count;
}

int WordFlowLayout::wordAt(const QPointF &p) const
{
    const WordFlowLines &l = *m_lines;
    const int n = l.lineCount();
    for (int k = 0; k < n; ++k) {
        const double top = l.lineTop(k);
        if (p.y() < top - l.metrics.lineSpacing * 0.5)
            return -1;
        if (p.y() > top + l.metrics.lineHeight + l.metrics.lineSpacing * 0.5)
            continue;
        for (int i = l.lineStarts[k]; i < l.lineEnd(k); ++i) {
            const WordItem &item = l.items[i];
            if (p.x() >= item.x && p.x() < item.x + item.width)
                return item.id;
        }
        return -1;
    }
    return -1;
}
