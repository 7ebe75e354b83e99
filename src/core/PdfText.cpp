/*
 * Rebuilds readable paragraphs from the positioned words of a PDF. read() opens the document with
 * Poppler, turns away locked ones and those over the limits, and copies the words into plain
 * structs, which pagesText() handles without Poppler. pagesText() works in two passes: the first
 * groups words into lines and measures one layout for the whole document, the second joins each
 * page's lines by it. The order matters, because the column's edges and usual line spacing are
 * known only after the last page.
 */
#include "core/PdfText.h"

#include "core/ScriptLimits.h"

#include <QLoggingCategory>
#include <QMap>
#include <QRegularExpression>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <mutex>

Q_LOGGING_CATEGORY(lcPdfText, "pelquin.pdf")

namespace PdfText {

namespace {

struct Line
{
    QString text;
    qreal left = 0;
    qreal textLeft = 0; // after a list marker
    qreal right = 0;
    qreal top = 0;
    qreal bottom = 0;
    qreal firstWordWidth = 0;
    bool listItem = false;

    qreal height() const { return bottom - top; }
    qreal middle() const { return (top + bottom) / 2; }
};

bool isBullet(QChar c)
{
    switch (c.unicode()) {
    case 0x2022: // •
    case 0x25E6: // ◦
    case 0x25AA: // ▪
    case 0x25CF: // ●
    case 0x2023: // ‣
    case 0x2219: // ∙
    case 0x25A0: // ■
    case 0x25A1: // □
    case 0x27A2: // ➢
    case 0x25BA: // ►
    case 0x00B7: // ·
    case 0xF0A7: // bullets of the Symbol and Wingdings fonts
    case 0xF0B7:
    case 0xF076:
    case 0xF0D8:
        return true;
    default:
        return false;
    }
}

bool isHyphen(QChar c)
{
    return c == u'-' || c == QChar(0x2010) || c == QChar(0x00AD);
}

// Words linked on one line, then pieces of one line (a tab, a table's
// cells) put side by side.
QList<Line> linesOf(const QList<Word> &words)
{
    QList<Line> fragments;
    QList<Word> current;
    auto flush = [&] {
        if (current.isEmpty())
            return;
        // Both are measured over the whole line before a word is judged. With a tallest word of 12
        // and a lowest bottom of 100, a word 7 high that ends at 96 is dropped (7 < 9 and 96 <
        // 97.6), while small type on the baseline stays.
        qreal tallest = 0;
        qreal bottom = 0;
        for (const Word &word : std::as_const(current)) {
            tallest = std::max(tallest, word.box.height());
            bottom = std::max(bottom, word.box.bottom());
        }
        Line line;
        bool first = true;
        bool space = false;
        for (const Word &word : std::as_const(current)) {
            // A small word set high is a note's mark, not text.
            const bool superscript = word.box.height() < 0.75 * tallest && word.box.bottom() < bottom - 0.2 * tallest;
            if (superscript || word.text.isEmpty())
                continue;
            if (first) {
                line.left = line.textLeft = word.box.left();
                line.top = word.box.top();
                line.bottom = word.box.bottom();
                line.firstWordWidth = word.box.width();
            } else if (space) {
                line.text += u' ';
            }
            line.text += word.text;
            line.right = std::max(line.right, word.box.right());
            line.top = std::min(line.top, word.box.top());
            line.bottom = std::max(line.bottom, word.box.bottom());
            space = word.spaceAfter;
            first = false;
        }
        current.clear();
        if (!first)
            fragments.append(line);
    };
    for (const Word &word : words) {
        // A NaN or infinite coordinate would pass through the minima and maxima into the layout
        // shared by all pages.
        if (!std::isfinite(word.box.x()) || !std::isfinite(word.box.y()) || !std::isfinite(word.box.width())
            || !std::isfinite(word.box.height()))
            continue;
        current.append(word);
        if (word.lineEnd)
            flush();
    }
    flush();

    QList<Line> lines;
    for (const Line &fragment : std::as_const(fragments)) {
        if (!lines.isEmpty()) {
            Line &last = lines.last();
            // Fragments share a line when their middles lie less than half the smaller height
            // apart and the second starts right of the first, give or take a point. At height 12,
            // middles 4 apart match; a gap of 5 then gives a space and one of 20 a tab.
            const qreal shorter = std::min(last.height(), fragment.height());
            if (std::abs(last.middle() - fragment.middle()) < 0.5 * shorter && fragment.left >= last.right - 1) {
                // A wide gap was a tab or a table's column.
                last.text += fragment.left - last.right > shorter ? u'\t' : u' ';
                last.text += fragment.text;
                last.right = fragment.right;
                last.top = std::min(last.top, fragment.top);
                last.bottom = std::max(last.bottom, fragment.bottom);
                continue;
            }
        }
        lines.append(fragment);
    }

    // One to three digits or a single lowercase letter, then a dot or closing bracket and white
    // space: "12. " and "b) " match, "2020. " and "3.5" do not. Unlike a bullet, the marker stays
    // in the text.
    static const QRegularExpression enumerator(QStringLiteral("^(\\d{1,3}|[a-zа-я])[.)]\\s"));
    for (Line &line : lines) {
        if (!line.text.isEmpty() && isBullet(line.text.front())) {
            // The text starts where the bullet's word ended; the bullet goes.
            line.listItem = true;
            qsizetype cut = 1;
            while (cut < line.text.size() && line.text.at(cut).isSpace())
                ++cut;
            line.text.remove(0, cut);
            line.textLeft = line.left + line.firstWordWidth;
        } else if (enumerator.match(line.text).hasMatch()) {
            line.listItem = true;
            line.textLeft = line.left + line.firstWordWidth;
        }
    }
    return lines;
}

bool isPageNumber(const Line &line)
{
    static const QRegularExpression number(
        QStringLiteral("^[-\\x{2013}\\x{2014}\\s]*\\d{1,4}[-\\x{2013}\\x{2014}\\s]*$"));
    return number.match(line.text).hasMatch();
}

qreal heightClass(qreal height)
{
    // Rounds to half points, so 11.8 and 12.1 both give 12. Halves are exact in binary, which
    // makes the result fit as a map key.
    return std::round(height * 2) / 2;
}

struct Layout
{
    qreal left = 0; // the text column's edges
    qreal right = 0;
    QMap<qreal, qreal> pitch; // line height class -> spacing of lines in a paragraph
};

// Compares neighbouring lines of one page only, so a paragraph never runs on across a page break.
QString pageText(const QList<Line> &lines, const Layout &layout)
{
    QString text;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line &line = lines.at(i);
        if (i == 0) {
            text += line.text;
            continue;
        }
        const Line &previous = lines.at(i - 1);
        const qreal height = std::max<qreal>(previous.height(), 1);
        const qreal spacing = line.top - previous.top;
        // A height class without a known pitch falls back to the spacing itself, so the test for
        // grown spacing cannot fire.
        const qreal pitch = layout.pitch.value(heightClass(previous.height()), spacing);
        const bool hyphenated = previous.text.size() > 1 && isHyphen(previous.text.back())
                                && previous.text.at(previous.text.size() - 2).isLetter();
        // A line that ends a paragraph leaves room: the next line's first
        // word would have fitted. A no-break space makes that word look
        // shorter than it was, so a line that ends without a sentence's end
        // must also be clearly short.
        static const QString sentenceEnds = QStringLiteral(".!?:;\u2026\u00BB\")");
        const bool endsSentence = !previous.text.isEmpty() && sentenceEnds.contains(previous.text.back());
        const qreal width = std::max<qreal>(layout.right - layout.left, 1);
        const bool clearlyShort = (previous.right - layout.left) / width < 0.75;
        const bool wouldHaveFitted = previous.right + 0.3 * height + line.firstWordWidth <= layout.right && !hyphenated
                                     && (endsSentence || clearlyShort);
        // For a height of 12 these are: a step down of 6 or less, as when the text jumps up to
        // another column; heights more than 2.4 apart; spacing more than 2 over the pitch; a start
        // more than 6 right of the text above.
        const bool breaks = line.listItem || spacing <= 0.5 * height
                            || std::abs(line.height() - previous.height()) > 0.2 * height
                            || spacing - pitch > std::max<qreal>(2.0, 0.15 * height) || wouldHaveFitted
                            || line.left > previous.textLeft + 0.5 * height;
        if (breaks) {
            text += u'\n';
            text += line.text;
        } else if (hyphenated) {
            // A word the layout hyphenated is one word again; a hyphen that
            // was the text's own ("2020-2021") stays, without a space.
            if (previous.text.back() == QChar(0x00AD) || (!line.text.isEmpty() && line.text.front().isLower()))
                text.chop(1);
            text += line.text;
        } else {
            text += u' ';
            text += line.text;
        }
    }
    return text;
}

} // namespace

QStringList pagesText(const QList<Page> &pages)
{
    QList<QList<Line>> linesOfPages;
    Layout layout;
    bool anyLine = false;
    for (const Page &page : pages) {
        QList<Line> lines = linesOf(page.words);
        // Dropped before measuring, so a number out in the margin does not widen the column. Only
        // the outermost lines are tried.
        if (!lines.isEmpty() && isPageNumber(lines.first()))
            lines.removeFirst();
        if (!lines.isEmpty() && isPageNumber(lines.last()))
            lines.removeLast();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            layout.right = std::max(layout.right, lines.at(i).right);
            // The first line sets the left edge outright, since the minimum with the initial 0
            // would stay 0.
            layout.left = anyLine ? std::min(layout.left, lines.at(i).left) : lines.at(i).left;
            anyLine = true;
            if (i == 0)
                continue;
            const Line &previous = lines.at(i - 1);
            const qreal spacing = lines.at(i).top - previous.top;
            const qreal key = heightClass(previous.height());
            if (heightClass(lines.at(i).height()) != key || spacing <= 0.5 * previous.height())
                continue;
            // The smallest spacing wins, as gaps between paragraphs are wider.
            const auto known = layout.pitch.constFind(key);
            if (known == layout.pitch.cend() || spacing < *known)
                layout.pitch.insert(key, spacing);
        }
        linesOfPages.append(std::move(lines));
    }
    QStringList texts;
    for (const QList<Line> &lines : std::as_const(linesOfPages))
        texts.append(pageText(lines, layout).trimmed());
    return texts;
}

Result read(const QString &path)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        // Poppler's complaints about a damaged file go to the log, not stderr.
        Poppler::setDebugErrorFunction(
            [](const QString &message, const QVariant &) { qCDebug(lcPdfText).noquote() << message; }, QVariant());
    });
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document)
        return Result{{}, Failure::damaged};
    if (document->isLocked())
        return Result{{}, Failure::encrypted};
    const int count = document->numPages();
    if (count > ScriptLimits::maxPages)
        return Result{{}, Failure::overLimit};
    QList<Page> pages;
    qsizetype characters = 0;
    for (int i = 0; i < count; ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        Page words;
        // A page Poppler cannot deliver counts as one without text instead of failing the file.
        if (page) {
            const std::vector<std::unique_ptr<Poppler::TextBox>> boxes = page->textList();
            words.words.reserve(qsizetype(boxes.size()));
            for (const std::unique_ptr<Poppler::TextBox> &box : boxes) {
                words.words.append(
                    Word{box->text(), box->boundingBox(), box->hasSpaceAfter(), box->nextWord() == nullptr});
                // One more for each word's space or line break. The limit is checked after each
                // page, before the next is loaded.
                characters += box->text().size() + 1;
            }
        }
        if (characters > ScriptLimits::maxCharacters)
            return Result{{}, Failure::overLimit};
        pages.append(std::move(words));
    }
    QStringList texts = pagesText(pages);
    // Empty pages go only here, so positions in the result need not match the PDF's page numbers.
    texts.removeAll(QString());
    if (texts.isEmpty())
        return Result{{}, Failure::noText};
    return Result{texts, Failure::none};
}

} // namespace PdfText
