#pragma once

#include "core/CueIndex.h"
#include "core/IncrementalTextCounts.h"
#include "core/TextDirection.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class QPlainTextEdit;
namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin
class CueHighlighter;

// A range of the script text in UTF-16 code units, as the editor's owner
// hands it over (a dictated stretch to flash).
struct TextRange
{
    int location = 0;
    int length = 0;
    bool operator==(const TextRange &) const = default;
};

// The script page's editing surface: plain text only, kept in two-way sync
// with its owner, bracketed cues ("[pause]") styled as they are typed, base
// writing direction from the first letter outside cues, caret requests
// performed and caret moves reported, and a short flash of a range that
// dictation has just written.
//
// The owner drives it like a view bound to its state: every setter below is
// one update, after which the view brings itself in line in a fixed order
// (text, direction, flash, caret request). The owner listens to
// textEditedAt() (or textEdited()) to store typing and to
// editorCaretPositionChanged() for the caret.
//
// A keystroke costs what it changed, not the page: the text, its cues and
// its character count follow each edit of the document, and only the lines
// whose styling changed are styled again.
class HighlightingTextEditor : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int editorCaretPosition READ editorCaretPosition NOTIFY editorCaretPositionChanged)

public:
    // The flash of highlightRange stays this long after the last update
    // that carried it.
    static constexpr int bumpDurationMs = 600;
    // A text longer than this (UTF-16 units) enters the view in slices of
    // about this length, one per turn of the event loop: a slice costs the
    // view a few milliseconds, well within a frame. The first slice shows
    // at once; the cues of the whole text are found on a worker meanwhile,
    // and the other slices follow once they are.
    static constexpr int loadSliceLength = 64 * 1024;

    // System font, 16 px, regular weight.
    static QFont defaultFont();

    // The font applies to all text (cues use its italic) and is fixed for
    // the life of the view. clock times the flash; null: the system's.
    explicit HighlightingTextEditor(const QFont &font = defaultFont(), QWidget *parent = nullptr,
                                    pelquin::Clock *clock = nullptr);
    ~HighlightingTextEditor() override;

    QString text() const { return m_text; }
    void setText(const QString &text);

    // An edit from the owner's side (dictation): the `removed` code units at
    // `position` of text() become `inserted`, made in the view as typing
    // would be (only the lines it touches are laid out and drawn again) and
    // reported back through textEdited() and textEditedAt(). False, and
    // nothing done, when the view cannot take it as an edit: the owner's
    // last text is not the view's, or a long text is still going in; the
    // owner then hands over the whole text. `flash`, a range of the text
    // after the edit, is drawn with the edit (the flash the owner is about
    // to set), so the edited line is laid out once.
    bool editText(int position, int removed, const QString &inserted, std::optional<TextRange> flash = std::nullopt);

    // While present, every update flashes this range again.
    std::optional<TextRange> highlightRange() const { return m_highlightRange; }
    void setHighlightRange(std::optional<TextRange> range);

    // A caret-move request (UTF-16 offset). Performed at once when it lies
    // within the text, then reset to none on the next turn of the event
    // loop (caretRequestPerformed); a request past the end stays pending
    // and is tried again on the next update.
    std::optional<int> caretPosition() const { return m_caretRequest; }
    void setCaretPosition(std::optional<int> position);

    // Where the caret is (UTF-16 offset of the selection start), reported
    // on the next turn of the event loop after it moves.
    int editorCaretPosition() const { return m_editorCaretPosition; }

    // Length of text() in user-perceived characters.
    int characterCount();

    TextBaseDirection baseDirection() const { return m_direction; }
    QPlainTextEdit *textView() const { return m_view; }

    // Whether a flash is showing at this moment.
    bool isFlashing() const;

signals:
    // text() changed, by typing or by the owner.
    void textChanged(const QString &text);
    // The user edited the text; the owner stores it.
    void textEdited(const QString &text);
    // The same edit as a change of the owner's last text: the `removed` code
    // units at `position` became `inserted`. Sent right after textEdited().
    void textEditedAt(int position, int removed, const QString &inserted);
    void editorCaretPositionChanged(int position);
    // A caret request was carried out and is now reset to none.
    void caretRequestPerformed(int position);

private:
    struct PendingEdit
    {
        int position = 0;
        int removed = 0;
        int added = 0;
        // The text added, kept so the report copies no second time.
        QString inserted;
    };

    // A long text's cues, found on a worker while the view shows its first
    // slice: the text's length when the scan began and the stretch edited
    // since (in the text as it is now: [editedFrom, length - untouchedEnd);
    // in the scanned one the same start and end).
    struct CueScan
    {
        quint64 generation = 0;
        int scannedLength = 0;
        bool edited = false;
        int editedFrom = 0;
        int untouchedEnd = 0;
    };

    void syncFromOwner();
    void replaceText(const QString &ownerText, bool carriageReturns);
    void scanCues();
    void cuesScanned(quint64 generation, CueIndex cues);
    int sliceEnd(int from) const;
    void loadSlice(quint64 generation);
    void documentChanged(int position, int removed, int added);
    // The text the document now holds at [position, position + added).
    QString insertedText(int position, int added) const;
    void textDidChange();
    void selectionDidChange();
    void applyHighlighting();
    void applyBumpHighlight(TextRange range);
    void applyDirection(const QString &text);
    void restyle(int from, int to);
    bool holdsCharacters(qint64 count);

    QPlainTextEdit *m_view = nullptr;
    CueHighlighter *m_highlighter = nullptr;
    std::unique_ptr<pelquin::Timer> m_bumpTimer;
    // The text as the document holds it, kept from each of its changes.
    QString m_text;
    // The cues of m_text; while a scan is out, of the part the document holds.
    CueIndex m_cues;
    std::optional<CueScan> m_cueScan;
    quint64 m_cueScanGeneration = 0;
    // Made the first time a character count is needed.
    std::optional<IncrementalTextCounts> m_counts;
    // What the owner last stored differs from m_text (line ends the view
    // keeps in its own form, or a canonically equal text): the next edit
    // hands the owner the whole text.
    bool m_ownerBehind = false;
    int m_ownerLength = 0;
    std::optional<PendingEdit> m_pendingEdit;
    // While a long text goes in: this view's own copy of m_text so far
    // (null when there is none to make).
    QString m_ownText;
    // How much of m_text the document holds: all of it, except while a
    // long text is still going in slice by slice (the rest is m_text's end).
    int m_documentLength = 0;
    quint64 m_loadGeneration = 0;
    bool m_loadingText = false;
    // Stretches whose cue styling changed beyond the edited lines.
    std::optional<std::pair<int, int>> m_restyle;
    std::optional<TextRange> m_highlightRange;
    std::optional<int> m_caretRequest;
    quint64 m_caretRequestGeneration = 0;
    int m_editorCaretPosition = 0;
    TextBaseDirection m_direction = TextBaseDirection::natural;
    bool m_replacingText = false;
    bool m_restyling = false;
    bool m_caretReportPending = false;
};
