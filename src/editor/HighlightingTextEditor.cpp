#include "editor/HighlightingTextEditor.h"

#include "platform/Clock.h"

#include "core/Graphemes.h"
#include "core/SpeechTextAlignment.h"
#include "editor/LimitedTextEdit.h"
#include "style/PaletteFollower.h"

#include <QFontDatabase>
#include <QFutureWatcher>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// The platform accent (system blue) that marks freshly dictated text.
const QColor kAccentColor(0, 122, 255);

// Secondary text is the label colour at half strength.
QColor secondaryColor(const QColor &label)
{
    QColor c = label;
    c.setAlphaF(0.5f);
    return c;
}

// Whether two different texts may still be canonically equivalent (one
// composed, the other decomposed). A canonical decomposition makes a text
// at most a few times longer or half as long, so texts of very different
// lengths never are, and a long new text is not normalised to learn it.
bool mayBeCanonicallyEqual(const QString &a, const QString &b)
{
    const qsizetype shorter = std::min(a.size(), b.size());
    if (std::max(a.size(), b.size()) > 18 * shorter + 18)
        return false;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

struct Span
{
    int start = 0; // UTF-16
    int end = 0;
    bool operator==(const Span &) const = default;
};

} // namespace

// The plain-text layout, told of a change as the stretch of the new text
// it covers. A change is reported as the text removed and the text added;
// the plain-text layout lays out again every line up to their sum past the
// start, and when that reaches a second line draws the whole view. New
// formats report their whole line as removed and added again, so with any
// styling every keystroke would draw the view. Here only the lines the new
// text (and the styled lines) lie on are laid out again, and a change that
// stays within one line of the same height draws that line alone.
class EditorTextLayout : public QPlainTextDocumentLayout
{
public:
    static constexpr int kLongParagraph = 8192;

    explicit EditorTextLayout(QTextDocument *document) : QPlainTextDocumentLayout(document)
    {
        // Told before the layout: the edit itself, which formats set while
        // it is reported may hide from the change the layout is told of.
        connect(document, &QTextDocument::contentsChange, this,
                [this](int position, int, int added) { m_edit = std::pair(position, position + added); });
    }

    void documentChanged(int from, int removed, int added) override
    {
        Q_UNUSED(removed);
        int start = from;
        int end = from + std::max(added, 1);
        if (m_edit) {
            start = std::min(start, m_edit->first);
            end = std::max(end, m_edit->second);
            m_edit.reset();
        }
        // A long paragraph is laid out once, when it is next drawn: told
        // of a change within it, the plain-text layout would lay it out
        // twice on the spot (once to learn its old size, once anew). Its
        // lines fill the view anyway, so drawing the view costs nothing more.
        // (The change is reported as reaching the next line's first
        // character, which takes the layout's path that lays out later.)
        const QTextBlock block = document()->findBlock(start);
        const int pastBlock = block.position() + block.length();
        if (block.isValid() && block.length() > kLongParagraph && end <= pastBlock) {
            QPlainTextDocumentLayout::documentChanged(start, pastBlock + 1 - end, end - start);
            return;
        }
        QPlainTextDocumentLayout::documentChanged(start, 0, end - start);
    }

private:
    std::optional<std::pair<int, int>> m_edit;
};

// Paints cues and the flash as layout formats, so styling never touches the
// document's own text, its undo history or the selection. Each line is
// styled from the editor's cue list when it changes, as a syntax
// highlighter does; the editor asks again for lines that a cue elsewhere
// reached or left.
//
// Lines an edit changed are styled before the document lays them out
// again, and only they are laid out and drawn again (a syntax highlighter
// marks its lines changed a second time, which makes the plain-text layout
// lay out lines beyond them and draw the whole view on every keystroke).
class CueHighlighter : public QObject
{
public:
    CueHighlighter(QTextDocument *document, const CueIndex &cues, const QFont &font, const QColor &label)
        : QObject(document), m_document(document), m_cues(cues)
    {
        QFont italic = font;
        italic.setItalic(true);
        m_cue.setFont(italic);
        setCueColours(label);
        QColor bump = kAccentColor;
        bump.setAlphaF(0.15f);
        m_bump.setBackground(bump);
        m_cueAndBump = m_cue;
        m_cueAndBump.setBackground(m_bump.background());
        connect(document, &QTextDocument::contentsChange, this,
                [this](int position, int removed, int added) { documentChanged(position, removed, added); });
    }

    // Cues are drawn in the label colour of the appearance.
    void setLabel(const QColor &label)
    {
        if (m_cue.foreground().color() == secondaryColor(label))
            return;
        setCueColours(label);
        restyle(0, m_document->characterCount());
    }

    std::optional<Span> bump() const { return m_bumpSpan; }
    void setBump(std::optional<Span> bump) { m_bumpSpan = bump; }

    // Styles again every line that meets [from, to]. The layout takes in
    // the lines whose styling changed: one line is laid out again at once,
    // more are laid out again when next shown.
    void restyle(int from, int to)
    {
        int changedFrom = -1, changedTo = -1;
        for (QTextBlock block = m_document->findBlock(std::max(from, 0)); block.isValid() && block.position() <= to;
             block = block.next()) {
            if (!style(block))
                continue;
            if (changedFrom < 0)
                changedFrom = block.position();
            changedTo = block.position() + block.length();
        }
        if (changedFrom >= 0)
            m_document->markContentsDirty(changedFrom, changedTo - changedFrom);
    }

private:
    // The document changed: the lines holding the change are styled before
    // the document's layout, told right after this, lays them out again
    // (new formats add their line to the change it is told of).
    void documentChanged(int position, int removed, int added)
    {
        const auto [from, end] = linesOfChange(position, removed, added);
        // Positions are counted along rather than asked of each line: a long
        // paste makes many thousands of lines.
        int at = from;
        for (QTextBlock block = m_document->findBlock(from); block.isValid() && at < end; block = block.next()) {
            const int length = block.length();
            // Lines wholly inside the new text were made by this edit and
            // hold no formats yet: only those with a cue or the flash need
            // styling.
            const bool made = at > position && at + length <= position + added;
            style(block, at, made);
            at += length;
        }
    }

public:
    // The stretch of lines that a change is styled over as it is reported.
    std::pair<int, int> linesOfChange(int position, int removed, int added) const
    {
        const QTextBlock first = m_document->findBlock(position);
        const QTextBlock last = m_document->findBlock(position + added + (removed > 0 ? 1 : 0));
        return {first.isValid() ? first.position() : position,
                last.isValid() ? last.position() + last.length() : m_document->characterCount()};
    }

private:
    // Gives a line the formats of its cues and of the flash; whether they
    // changed.
    bool style(const QTextBlock &block) { return style(block, block.position(), false); }
    bool style(const QTextBlock &block, int blockStart, bool made)
    {
        const int blockEnd = blockStart + block.length() - 1; // without the line end
        if (made && !(m_bumpSpan && m_bumpSpan->start < blockEnd && m_bumpSpan->end > blockStart)) {
            const std::vector<CueIndex::Range> &cues = m_cues.cues();
            const auto cue = std::upper_bound(cues.begin(), cues.end(), blockStart,
                                              [](int p, const CueIndex::Range &r) { return p < r.end; });
            if (cue == cues.end() || cue->start >= blockEnd)
                return false;
        }
        QTextLayout *layout = block.layout();
        if (!layout)
            return false;
        QList<QTextLayout::FormatRange> ranges;
        // Text being composed with an input method keeps the formats the
        // method gave it.
        if (const int preeditLength = int(layout->preeditAreaText().size())) {
            const int preeditStart = layout->preeditAreaPosition();
            for (const QTextLayout::FormatRange &r : layout->formats())
                if (r.start >= preeditStart && r.start + r.length <= preeditStart + preeditLength)
                    ranges.append(r);
        }
        const auto add = [&](int from, int to, const QTextCharFormat &format) {
            if (from < to)
                ranges.append({from - blockStart, to - from, format});
        };
        const std::optional<Span> bump =
            m_bumpSpan && m_bumpSpan->start < blockEnd && m_bumpSpan->end > blockStart ? m_bumpSpan : std::nullopt;
        const std::vector<CueIndex::Range> &cues = m_cues.cues();
        // First cue that ends inside or after this line.
        auto it = std::upper_bound(cues.begin(), cues.end(), blockStart,
                                   [](int p, const CueIndex::Range &r) { return p < r.end; });
        // Stretches in order: plain flash before a cue, the cue (its part
        // under the flash with the flash's background too), and the flash
        // after the last cue.
        int at = blockStart;
        const auto flashTo = [&](int to) {
            if (bump)
                add(std::max(at, bump->start), std::min(to, bump->end), m_bump);
        };
        for (; it != cues.end() && it->start < blockEnd; ++it) {
            // "[]" holds nothing to hide from the speaker and is left plain.
            if (it->end - it->start < 3)
                continue;
            const int from = std::max(it->start, blockStart);
            const int to = std::min(it->end, blockEnd);
            if (from >= to)
                continue;
            flashTo(from);
            if (bump && bump->start < to && bump->end > from) {
                const int flashFrom = std::max(from, bump->start), flashEnd = std::min(to, bump->end);
                add(from, flashFrom, m_cue);
                add(flashFrom, flashEnd, m_cueAndBump);
                add(flashEnd, to, m_cue);
            } else {
                add(from, to, m_cue);
            }
            at = to;
        }
        flashTo(blockEnd);
        if (layout->formats() == ranges)
            return false;
        layout->setFormats(ranges);
        return true;
    }

    void setCueColours(const QColor &label)
    {
        m_cue.setForeground(secondaryColor(label));
        QColor background = secondaryColor(label);
        background.setAlphaF(0.08f);
        m_cue.setBackground(background);
        m_cueAndBump = m_cue;
        m_cueAndBump.setBackground(m_bump.background());
    }

    QTextDocument *m_document;
    const CueIndex &m_cues;
    QTextCharFormat m_cue;
    QTextCharFormat m_bump;
    QTextCharFormat m_cueAndBump;
    std::optional<Span> m_bumpSpan;
};

QFont HighlightingTextEditor::defaultFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

HighlightingTextEditor::HighlightingTextEditor(const QFont &font, QWidget *parent, pelquin::Clock *clock)
    : QWidget(parent), m_view(new LimitedTextEdit(this)),
      m_bumpTimer((clock ? *clock : pelquin::Clock::system()).makeTimer([this] { applyHighlighting(); }, false))
{
    auto *document = new QTextDocument(m_view);
    document->setDocumentLayout(new EditorTextLayout(document));
    m_view->setDocument(document);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    // A bare writing surface: no scroll bars (the wheel still scrolls), no
    // frame, no background of its own, no inset around the text.
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_view->setBackgroundVisible(false);
    m_view->viewport()->setAutoFillBackground(false);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_view->setPalette(palette);
    m_view->setFont(font);
    m_view->document()->setDefaultFont(font);
    m_view->document()->setDocumentMargin(0);
    m_view->setUndoRedoEnabled(true);
    m_view->setTabChangesFocus(false);

    // The text and its cues follow the document before the highlighter,
    // connected after this, styles the changed lines.
    connect(m_view->document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) { documentChanged(position, removed, added); });
    m_highlighter = new CueHighlighter(m_view->document(), m_cues, font, palette.color(QPalette::Text));
    followPalette(m_view,
                  [this] { m_highlighter->setLabel(m_view->palette().color(QPalette::Active, QPalette::Text)); });

    connect(m_view, &QPlainTextEdit::textChanged, this, [this] { textDidChange(); });
    connect(m_view, &QPlainTextEdit::cursorPositionChanged, this, [this] { selectionDidChange(); });
    connect(m_view, &QPlainTextEdit::selectionChanged, this, [this] { selectionDidChange(); });

    applyDirection(m_text);
}

HighlightingTextEditor::~HighlightingTextEditor()
{
    // The highlighter reads this view's cues and the document reports to
    // it: both go while the view is still whole.
    disconnect(m_view->document(), nullptr, this, nullptr);
    disconnect(m_view, nullptr, this, nullptr);
    delete m_highlighter;
}

void HighlightingTextEditor::setText(const QString &text)
{
    // Only a real difference replaces the view's text, so the owner echoing
    // what was just typed never moves the selection. Canonically
    // equivalent texts count as equal.
    if (text != m_text) {
        const bool carriageReturns = text.contains(u'\r');
        if (carriageReturns || !mayBeCanonicallyEqual(text, m_text)) {
            replaceText(text, carriageReturns);
            emit textChanged(m_text);
        }
    }
    m_ownerBehind = text != m_text;
    m_ownerLength = int(text.size());
    syncFromOwner();
}

bool HighlightingTextEditor::editText(int position, int removed, const QString &inserted,
                                      std::optional<TextRange> flash)
{
    if (m_ownerBehind || m_pendingEdit || m_documentLength != m_text.size() || position < 0 || removed < 0
        || position > m_text.size() || removed > m_text.size() - position || inserted.contains(u'\r'))
        return false;
    const qint64 newLength = m_text.size() - removed + inserted.size();
    const std::optional<Span> oldFlash = m_highlighter->bump();
    if (flash && flash->location >= 0 && flash->length > 0 && flash->location + qint64(flash->length) <= newLength)
        m_highlighter->setBump(Span{flash->location, flash->location + flash->length});
    QTextCursor cursor(m_view->document());
    cursor.setPosition(position);
    cursor.setPosition(position + removed, QTextCursor::KeepAnchor);
    cursor.insertText(inserted);
    // Lines of the old flash the edit did not reach lose it.
    if (oldFlash && m_highlighter->bump() != oldFlash)
        restyle(std::min<int>(oldFlash->start, int(m_text.size())), std::min<int>(oldFlash->end, int(m_text.size())));
    return true;
}

void HighlightingTextEditor::setHighlightRange(std::optional<TextRange> range)
{
    m_highlightRange = range;
    syncFromOwner();
}

void HighlightingTextEditor::setCaretPosition(std::optional<int> position)
{
    m_caretRequest = position;
    ++m_caretRequestGeneration;
    syncFromOwner();
}

bool HighlightingTextEditor::isFlashing() const
{
    return m_highlighter->bump().has_value();
}

int HighlightingTextEditor::characterCount()
{
    if (!m_counts)
        m_counts.emplace(m_text, IncrementalTextCounts::characters);
    return m_counts->characterCount();
}

bool HighlightingTextEditor::holdsCharacters(qint64 count)
{
    if (count <= 0)
        return true;
    if (count > m_text.size())
        return false;
    if (!m_counts) {
        // Near the start a look at the first few characters settles it
        // without counting the page (a stretch cut inside a character may
        // count one more, hence the margin).
        const qsizetype look = std::min<qsizetype>(m_text.size(), 4 * count + 16);
        if (pelquin::graphemeCount(QStringView(m_text).left(look)) > count)
            return true;
        if (look == m_text.size())
            return pelquin::graphemeCount(m_text) >= count;
    }
    return characterCount() >= count;
}

void HighlightingTextEditor::syncFromOwner()
{
    // 1. Text: setText() brought it in line.

    // 2. Direction, on every update.
    applyDirection(m_text);

    // End-of-text checks count user-perceived characters, as the owner's
    // offsets are meant to land on whole characters.

    // 3. Flash; every update while a range is set flashes it again.
    if (m_highlightRange && m_highlightRange->location >= 0 && m_highlightRange->length >= 0
        && holdsCharacters(qint64(m_highlightRange->location) + m_highlightRange->length))
        applyBumpHighlight(*m_highlightRange);

    // 4. Caret request; one past the end stays pending.
    if (m_caretRequest && *m_caretRequest >= 0 && *m_caretRequest <= m_documentLength
        && holdsCharacters(*m_caretRequest)) {
        const int target = *m_caretRequest;
        QTextCursor cursor = m_view->textCursor();
        cursor.setPosition(target);
        m_view->setTextCursor(cursor);
        m_view->ensureCursorVisible();
        const quint64 generation = m_caretRequestGeneration;
        QMetaObject::invokeMethod(
            this,
            [this, generation, target] {
                // A newer request made meanwhile is the owner's to keep.
                if (generation != m_caretRequestGeneration || !m_caretRequest)
                    return;
                m_caretRequest.reset();
                emit caretRequestPerformed(target);
            },
            Qt::QueuedConnection);
    }
}

void HighlightingTextEditor::replaceText(const QString &ownerText, bool carriageReturns)
{
    QTextCursor cursor = m_view->textCursor();
    const int anchor = cursor.anchor();
    const int position = cursor.position();
    // The view keeps every line end as its own: CR LF and CR become LF.
    QString text = ownerText;
    if (carriageReturns)
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    m_text = text;
    m_counts.reset();
    m_pendingEdit.reset();
    m_restyle.reset();
    // Restyling from scratch also ends any flash.
    m_highlighter->setBump(std::nullopt);
    // A long text goes into the view in slices, one per turn of the event
    // loop, so the window keeps answering; the text and its counts are
    // whole from the start, and typing may begin at once. Its cues are
    // found on a worker: until they come the view holds the first slice,
    // styled from that slice's own cues.
    const int first = sliceEnd(0);
    ++m_loadGeneration;
    m_cueScan.reset();
    m_cues.reset(QStringView(m_text).first(first));
    {
        const QScopedValueRollback replacing(m_replacingText, true);
        const QScopedValueRollback restyling(m_restyling, true);
        m_view->setPlainText(first == m_text.size() ? m_text : m_text.left(first));
    }
    // The new lines have no earlier height to weigh against, so the layout
    // draws only the first line's new extent: the old text's further lines
    // and its caret would stay on the screen under the new text.
    m_view->viewport()->update();
    m_documentLength = first;
    m_ownText = QString();
    if (first < m_text.size()) {
        // m_text is the owner's string: the first keystroke would copy it
        // whole. A copy of this view's own is made slice by slice instead,
        // and taken if nothing was typed before the last slice.
        m_ownText.reserve(m_text.size() + loadSliceLength);
        m_ownText.append(QStringView(m_text).left(first));
        m_view->setUndoRedoEnabled(false);
        scanCues();
    }
    // The old selection may reach past the end of a shorter text.
    const int length = m_documentLength;
    QTextCursor restored(m_view->document());
    restored.setPosition(std::clamp(anchor, 0, length));
    restored.setPosition(std::clamp(position, 0, length), QTextCursor::KeepAnchor);
    m_view->setTextCursor(restored);
    selectionDidChange();
}

void HighlightingTextEditor::scanCues()
{
    // The worker reads its own reference to the text; typing meanwhile
    // changes a copy of it, and is taken into the result as one edit.
    const quint64 generation = ++m_cueScanGeneration;
    m_cueScan = CueScan{generation, int(m_text.size())};
    auto *watcher = new QFutureWatcher<CueIndex>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        cuesScanned(generation, watcher->future().takeResult());
    });
    watcher->setFuture(QtConcurrent::run([text = m_text]() mutable {
        // The text is let go before the result is told, so the view's
        // string is its own again by the time it takes the cues.
        const QString scanned = std::exchange(text, QString());
        return CueIndex(scanned);
    }));
}

void HighlightingTextEditor::cuesScanned(quint64 generation, CueIndex cues)
{
    // A newer text, or a change taken whole, made this scan stale.
    if (!m_cueScan || m_cueScan->generation != generation)
        return;
    const CueScan scan = *m_cueScan;
    m_cueScan.reset();
    if (scan.edited) {
        const int length = int(m_text.size());
        cues.edit(m_text, scan.editedFrom, scan.scannedLength - scan.untouchedEnd - scan.editedFrom,
                  length - scan.untouchedEnd - scan.editedFrom);
    }
    const CueIndex old = std::exchange(m_cues, std::move(cues));
    // The lines in the view keep their cues, except from a cue that the
    // rest of the text closes (or a bracket its next character joins) on.
    const std::vector<CueIndex::Range> &before = old.cues();
    const std::vector<CueIndex::Range> &after = m_cues.cues();
    size_t same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same])
        ++same;
    int from = m_documentLength;
    if (same < before.size())
        from = std::min(from, before[same].start);
    if (same < after.size())
        from = std::min(from, after[same].start);
    if (from < m_documentLength)
        restyle(from, m_documentLength);
    if (m_documentLength < m_text.size())
        QMetaObject::invokeMethod(
            this, [this, g = m_loadGeneration] { loadSlice(g); }, Qt::QueuedConnection);
}

int HighlightingTextEditor::sliceEnd(int from) const
{
    const int size = int(m_text.size());
    if (size - from <= loadSliceLength)
        return size;
    // End the slice after a line end: a paragraph that takes a second slice
    // is laid out again with it (and a paragraph in many slices once per
    // slice). The pages break their paragraphs well below the slice length.
    const int target = from + loadSliceLength;
    const int least = from + loadSliceLength / 4;
    const qsizetype lastEnd = QStringView(m_text).mid(least, target - least).lastIndexOf(u'\n');
    if (lastEnd >= 0)
        return least + int(lastEnd) + 1;
    const qsizetype lineEnd = m_text.indexOf(u'\n', target);
    if (lineEnd >= 0 && lineEnd < target + loadSliceLength / 4)
        return int(lineEnd) + 1;
    // Never between the two halves of a surrogate pair.
    return QChar::isLowSurrogate(m_text.at(target).unicode()) ? target + 1 : target;
}

void HighlightingTextEditor::loadSlice(quint64 generation)
{
    if (generation != m_loadGeneration || m_documentLength >= m_text.size())
        return;
    const int end = sliceEnd(m_documentLength);
    {
        const QScopedValueRollback loading(m_loadingText, true);
        QTextCursor cursor(m_view->document());
        cursor.movePosition(QTextCursor::End);
        const QStringView slice = QStringView(m_text).mid(m_documentLength, end - m_documentLength);
        if (!m_ownText.isNull())
            m_ownText.append(slice);
        cursor.insertText(slice.toString());
    }
    m_documentLength = end;
    if (end < m_text.size()) {
        QMetaObject::invokeMethod(
            this, [this, generation] { loadSlice(generation); }, Qt::QueuedConnection);
        return;
    }
    if (m_ownText.size() == m_text.size())
        m_text = std::exchange(m_ownText, QString());
    m_view->setUndoRedoEnabled(true);
    // A caret request that lay beyond the text loaded so far is tried again.
    if (m_caretRequest)
        syncFromOwner();
}

QString HighlightingTextEditor::insertedText(int position, int added) const
{
    QTextDocument *doc = m_view->document();
    const auto read = [doc](int from, int to) {
        QTextCursor range(doc);
        range.setPosition(from);
        range.setPosition(to, QTextCursor::KeepAnchor);
        return range.selectedText().replace(QChar::ParagraphSeparator, u'\n');
    };
    // A paste or a drop: its own text, when the document took it as it
    // stands (line breaks of one \n each, nothing the document turns into a
    // line break) and both its ends read back the same. Reading a long
    // insertion back from the document costs as much as the paste itself.
    if (const auto *limited = qobject_cast<const LimitedTextEdit *>(m_view)) {
        const LimitedTextEdit::Insertion insertion = limited->insertionUnderway();
        constexpr int kEnds = 64;
        if (insertion.text && insertion.position == position && insertion.text->size() == added && added > 2 * kEnds) {
            const QString &text = *insertion.text;
            const bool asItStands = std::none_of(text.begin(), text.end(), [](QChar c) {
                return c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
            });
            if (asItStands && read(position, position + kEnds) == QStringView(text).left(kEnds)
                && read(position + added - kEnds, position + added) == QStringView(text).right(kEnds))
                return text;
        }
    }
    return read(position, position + added);
}

void HighlightingTextEditor::documentChanged(int position, int removed, int added)
{
    if (m_restyling || m_replacingText || m_loadingText)
        return;
    QTextDocument *doc = m_view->document();
    const int oldLength = int(m_text.size());
    const int oldDocumentLength = m_documentLength;
    const int newDocumentLength = doc->characterCount() - 1;
    m_documentLength = newDocumentLength;
    // The document may count its final paragraph end in the change.
    removed = std::min(removed, oldDocumentLength - position);
    added = newDocumentLength - oldDocumentLength + removed;
    if (position < 0 || removed < 0 || added < 0 || position + added > newDocumentLength) {
        // Not a change this view can follow piece by piece: take it whole
        // (a slice still to come is dropped with it).
        ++m_loadGeneration;
        m_view->setUndoRedoEnabled(true);
        m_text = doc->toPlainText();
        m_ownText = QString();
        m_documentLength = int(m_text.size());
        m_cueScan.reset();
        m_cues.reset(m_text);
        m_counts.reset();
        m_pendingEdit = PendingEdit{0, oldLength, int(m_text.size()), {}};
        m_ownerBehind = true;
        m_restyle = std::pair(0, int(m_text.size()));
        return;
    }
    QString inserted = insertedText(position, added);

    m_ownText = QString(); // m_text becomes a string of its own here
    m_text.replace(position, removed, inserted);
    if (m_counts)
        m_counts->edit(m_text, position, removed, added);
    QStringView indexed = m_text;
    if (m_cueScan) {
        // The cues so far are those of the part the view holds; the stretch
        // edited is taken into the scan's result when it comes.
        const int untouched = oldLength - position - removed;
        m_cueScan->editedFrom = m_cueScan->edited ? std::min(m_cueScan->editedFrom, position) : position;
        m_cueScan->untouchedEnd = m_cueScan->edited ? std::min(m_cueScan->untouchedEnd, untouched) : untouched;
        m_cueScan->edited = true;
        indexed = indexed.first(m_documentLength);
    }
    // Cues that changed beyond the edited lines are styled again (the
    // edited lines are styled as the change is reported, right after this).
    const std::optional<CueIndex::Range> changed = m_cues.edit(indexed, position, removed, added);
    const auto [editedFrom, editedTo] = m_highlighter->linesOfChange(position, removed, added);
    if (changed && (changed->start < editedFrom || changed->end > editedTo)) {
        m_restyle =
            m_restyle ? std::pair(std::min(m_restyle->first, changed->start), std::max(m_restyle->second, changed->end))
                      : std::pair(changed->start, changed->end);
    }

    if (m_pendingEdit) {
        // Two changes before one report: hand over everything between.
        m_pendingEdit = PendingEdit{0, oldLength, int(m_text.size()), {}};
        m_ownerBehind = true;
    } else {
        m_pendingEdit = PendingEdit{position, removed, added, std::move(inserted)};
    }
}

void HighlightingTextEditor::textDidChange()
{
    // Restyling reports a content change too; it is not an edit.
    if (m_replacingText || m_restyling || !m_pendingEdit)
        return;
    PendingEdit edit = std::move(*m_pendingEdit);
    m_pendingEdit.reset();
    if (m_restyle) {
        // The document has laid itself out by now; lines that a cue
        // elsewhere reached or left are styled again.
        const auto [from, to] = *m_restyle;
        m_restyle.reset();
        restyle(from, to);
    }
    applyDirection(m_text);
    emit textChanged(m_text);
    emit textEdited(m_text);
    if (m_ownerBehind) {
        const int ownerLength = m_ownerLength;
        m_ownerBehind = false;
        m_ownerLength = int(m_text.size());
        emit textEditedAt(0, ownerLength, m_text);
        return;
    }
    m_ownerLength = int(m_text.size());
    emit textEditedAt(edit.position, edit.removed, edit.inserted);
}

void HighlightingTextEditor::restyle(int from, int to)
{
    const QScopedValueRollback restyling(m_restyling, true);
    m_highlighter->restyle(from, to);
}

void HighlightingTextEditor::selectionDidChange()
{
    if (m_replacingText || m_caretReportPending)
        return;
    if (m_view->textCursor().selectionStart() == m_editorCaretPosition)
        return;
    // Reported on the next turn so the owner is never changed in the middle
    // of its own update; the location is read then, so a burst of moves in
    // one turn reports where the caret ended up. `this` as context drops
    // the report when the view is gone.
    m_caretReportPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_caretReportPending = false;
            const int location = m_view->textCursor().selectionStart();
            if (location == m_editorCaretPosition)
                return;
            m_editorCaretPosition = location;
            emit editorCaretPositionChanged(location);
        },
        Qt::QueuedConnection);
}

void HighlightingTextEditor::applyHighlighting()
{
    // The flash is over: its lines lose the background.
    const std::optional<Span> bump = m_highlighter->bump();
    if (!bump)
        return;
    m_highlighter->setBump(std::nullopt);
    restyle(bump->start, bump->end);
}

void HighlightingTextEditor::applyBumpHighlight(TextRange range)
{
    const int length = int(m_text.size());
    if (range.length <= 0 || range.location < 0 || qint64(range.location) + range.length > length)
        return;
    const std::optional<Span> old = m_highlighter->bump();
    const Span span{range.location, range.location + range.length};
    m_highlighter->setBump(span);
    // The old and the new flash usually share their line: styled, laid out
    // and drawn again once.
    if (old && old->start <= span.end && span.start <= old->end) {
        restyle(std::min(old->start, span.start), std::max(old->end, span.end));
    } else {
        if (old)
            restyle(old->start, old->end);
        restyle(span.start, span.end);
    }
    m_bumpTimer->start(std::chrono::milliseconds(bumpDurationMs));
}

void HighlightingTextEditor::applyDirection(const QString &text)
{
    const TextBaseDirection direction = textBaseDirection(text);
    QTextOption option = m_view->document()->defaultTextOption();
    Qt::LayoutDirection layout = Qt::LayoutDirectionAuto;
    // Lines start at the leading edge of the base direction; the plain-text
    // layout does not mirror its alignment on its own.
    Qt::Alignment alignment = Qt::AlignLeft;
    if (direction == TextBaseDirection::leftToRight) {
        layout = Qt::LeftToRight;
        alignment = Qt::AlignLeft | Qt::AlignAbsolute;
    } else if (direction == TextBaseDirection::rightToLeft) {
        layout = Qt::RightToLeft;
        alignment = Qt::AlignRight | Qt::AlignAbsolute;
    }
    m_direction = direction;
    if (option.textDirection() == layout && option.alignment() == alignment)
        return;
    option.setTextDirection(layout);
    option.setAlignment(alignment);
    m_view->document()->setDefaultTextOption(option);
}
