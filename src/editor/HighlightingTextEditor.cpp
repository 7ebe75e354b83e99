#include "editor/HighlightingTextEditor.h"

#include "platform/Clock.h"

#include "core/Graphemes.h"
#include "core/SpeechTextAlignment.h"
#include "style/PaletteFollower.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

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

struct Span
{
    int start = 0;  // UTF-16
    int end = 0;
};

} // namespace

// Paints cues and the flash as layout formats, so styling never touches the
// document's own text, its undo history or the selection.
class CueHighlighter : public QSyntaxHighlighter
{
public:
    CueHighlighter(QTextDocument *document, const QFont &font, const QColor &label)
        : QSyntaxHighlighter(document)
    {
        QFont italic = font;
        italic.setItalic(true);
        m_cue.setFont(italic);
        setCueColours(label);
        QColor bump = kAccentColor;
        bump.setAlphaF(0.15f);
        m_bump.setBackground(bump);
    }

    // Cues are drawn in the label colour of the appearance.
    void setLabel(const QColor &label)
    {
        if (m_cue.foreground().color() == secondaryColor(label))
            return;
        setCueColours(label);
        rehighlight();
    }

    void setSpans(QList<Span> cues, std::optional<Span> bump)
    {
        m_cues = std::move(cues);
        m_bumpSpan = bump;
        rehighlight();
    }

    void setBump(std::optional<Span> bump)
    {
        m_bumpSpan = bump;
        rehighlight();
    }

    bool hasBump() const { return m_bumpSpan.has_value(); }
    const QList<Span> &cues() const { return m_cues; }

protected:
    void highlightBlock(const QString &text) override
    {
        const int blockStart = currentBlock().position();
        const int blockEnd = blockStart + int(text.size());
        for (const Span &cue : std::as_const(m_cues)) {
            const int from = std::max(cue.start, blockStart);
            const int to = std::min(cue.end, blockEnd);
            if (from < to)
                setFormat(from - blockStart, to - from, m_cue);
        }
        if (m_bumpSpan) {
            // The flash adds a background; the cue styling underneath stays.
            const int from = std::max(m_bumpSpan->start, blockStart);
            const int to = std::min(m_bumpSpan->end, blockEnd);
            for (int i = from; i < to; ++i) {
                QTextCharFormat f = format(i - blockStart);
                f.setBackground(m_bump.background());
                setFormat(i - blockStart, 1, f);
            }
        }
    }

private:
    void setCueColours(const QColor &label)
    {
        m_cue.setForeground(secondaryColor(label));
        QColor background = secondaryColor(label);
        background.setAlphaF(0.08f);
        m_cue.setBackground(background);
    }

    QTextCharFormat m_cue;
    QTextCharFormat m_bump;
    QList<Span> m_cues;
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
    : QWidget(parent)
    , m_view(new QPlainTextEdit(this))
    , m_bumpTimer((clock ? *clock : pelquin::Clock::system()).makeTimer([this] { applyHighlighting(); }, false))
{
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

    m_highlighter = new CueHighlighter(m_view->document(), font, palette.color(QPalette::Text));
    followPalette(m_view,
                  [this] { m_highlighter->setLabel(m_view->palette().color(QPalette::Active, QPalette::Text)); });

    connect(m_view, &QPlainTextEdit::textChanged, this, [this] { textDidChange(); });
    connect(m_view, &QPlainTextEdit::cursorPositionChanged, this, [this] { selectionDidChange(); });
    connect(m_view, &QPlainTextEdit::selectionChanged, this, [this] { selectionDidChange(); });

    applyHighlighting();
    applyDirection(m_text);
}

HighlightingTextEditor::~HighlightingTextEditor() = default;

void HighlightingTextEditor::setText(const QString &text)
{
    if (text == m_text) {
        syncFromOwner();
        return;
    }
    m_text = text;
    emit textChanged(m_text);
    syncFromOwner();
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
    return m_highlighter->hasBump();
}

void HighlightingTextEditor::syncFromOwner()
{
    // 1. Text: only a real difference replaces the view's text, so the
    // owner echoing what was just typed never moves the selection.
    // Canonically equivalent texts count as equal.
    const QString current = m_view->toPlainText();
    if (current != m_text
        && current.normalized(QString::NormalizationForm_C) != m_text.normalized(QString::NormalizationForm_C)) {
        QTextCursor cursor = m_view->textCursor();
        const int anchor = cursor.anchor();
        const int position = cursor.position();
        m_replacingText = true;
        m_view->setPlainText(m_text);
        m_replacingText = false;
        // The old selection may reach past the end of a shorter text.
        const int length = int(m_text.size());
        QTextCursor restored(m_view->document());
        restored.setPosition(std::clamp(anchor, 0, length));
        restored.setPosition(std::clamp(position, 0, length), QTextCursor::KeepAnchor);
        m_view->setTextCursor(restored);
        applyHighlighting();
        selectionDidChange();
    }

    // 2. Direction, on every update.
    applyDirection(m_text);

    // End-of-text checks count user-perceived characters, as the owner's
    // offsets are meant to land on whole characters.
    const int characters = pelquin::graphemeCount(m_view->toPlainText());

    // 3. Flash; every update while a range is set flashes it again.
    if (m_highlightRange && m_highlightRange->location >= 0 && m_highlightRange->length >= 0
        && qint64(m_highlightRange->location) + m_highlightRange->length <= characters)
        applyBumpHighlight(*m_highlightRange);

    // 4. Caret request; one past the end stays pending.
    if (m_caretRequest && *m_caretRequest >= 0 && *m_caretRequest <= characters) {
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

void HighlightingTextEditor::textDidChange()
{
    // Restyling reports a content change too; it is not an edit.
    if (m_replacingText || m_restyling)
        return;
    const QString current = m_view->toPlainText();
    applyDirection(current);
    applyHighlighting();
    if (current == m_text)
        return;
    m_text = current;
    emit textChanged(m_text);
    emit textEdited(m_text);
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
    const pelquin::Graphemes graphemes(m_view->toPlainText());
    QList<Span> cues;
    for (const SpeechTextAlignment::AnnotationRange &range : SpeechTextAlignment::annotationRanges(graphemes)) {
        // "[]" holds nothing to hide from the speaker and is left plain.
        if (range.length() < 3)
            continue;
        cues.append({graphemes.toUtf16(range.lowerBound), graphemes.toUtf16(range.upperBound)});
    }
    // Restyling from scratch also ends any flash.
    const QScopedValueRollback restyling(m_restyling, true);
    m_highlighter->setSpans(std::move(cues), std::nullopt);
}

void HighlightingTextEditor::applyBumpHighlight(TextRange range)
{
    const int length = int(m_view->toPlainText().size());
    if (range.length <= 0 || range.location < 0 || qint64(range.location) + range.length > length)
        return;
    {
        const QScopedValueRollback restyling(m_restyling, true);
        m_highlighter->setBump(Span{range.location, range.location + range.length});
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
