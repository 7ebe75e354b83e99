#pragma once

#include "editor/HighlightingTextEditor.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DictationManager;
namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// Dictation into the editor's current page: every partial result is written
// live at the caret, replacing what the previous result of the same stretch
// of speech wrote there; the added characters flash and the caret follows
// the dictated text. A caret moved elsewhere starts a new stretch there
// without repeating what was already said.
//
// Positions inside the page (segment start and length) count user-perceived
// characters; the view's caret and flash range are UTF-16 offsets and are
// converted at the boundary. A partial result costs the words it writes:
// the page is measured in characters once per segment, and each update
// replaces the segment's stretch as one edit. Main thread only.
class EditorDictation : public QObject
{
    Q_OBJECT

public:
    // How the dictation reaches the editor's current page.
    struct Page
    {
        // The current page's text; none when the current index lies outside
        // the pages.
        std::function<std::optional<QString>()> read;
        // Stores the current page (only called when read() gave a text).
        std::function<void(const QString &)> write;
        // Stores one edit of the current page: the `removed` UTF-16 units at
        // `position` become `inserted`, of which `flash` (in the page after
        // the edit) is about to flash. Optional; without it the whole page
        // goes through write().
        std::function<void(int position, int removed, const QString &inserted, std::optional<TextRange> flash)> edit;
    };

    // The flash of dictated text ends this long after the last update.
    static constexpr int highlightClearMs = 1000;

    // clock null: the system's.
    EditorDictation(DictationManager *manager, Page page, pelquin::Clock *clock = nullptr, QObject *parent = nullptr);
    ~EditorDictation() override;

    // Starting or recording.
    bool isActive() const;

    // The dictation button.
    void startRecording();
    void stopRecording();

    // Starts a new segment at the caret.
    void beginNewSegment();

    // The caret as the text view reports it (UTF-16 offset).
    int editorCaretPosition() const { return m_editorCaretPosition; }
    void setEditorCaretPosition(int utf16Position);

    // What the text view is handed: the range to flash and a caret request,
    // both in UTF-16 units of the current page.
    std::optional<TextRange> highlightRange() const { return m_highlightRange; }
    std::optional<int> caretRequest() const { return m_caretRequest; }
    // The view performed the caret request.
    void caretRequestPerformed();

    // The splice state, in characters.
    int segmentStart() const { return m_segmentStart; }
    int segmentLength() const { return m_segmentLength; }
    bool segmentNeedsSeparator() const { return m_segmentNeedsSeparator; }
    int spokenSkipOffset() const { return m_spokenSkipOffset; }
    int lastRawSpokenLength() const { return m_lastRawSpokenLength; }

    // The manager's two callbacks, public so the splice can be driven
    // directly.
    void handleTextUpdate(const QString &transcript);
    void handleNewSegment();

signals:
    void highlightRangeChanged();
    void caretRequestChanged();

private:
    void spliceWhole(const QString &page, const QString &written);
    void setHighlightRange(std::optional<TextRange> range);
    void setCaretRequest(std::optional<int> position);

    DictationManager *m_manager;
    Page m_page;
    std::unique_ptr<pelquin::Timer> m_highlightClearTimer;
    std::optional<TextRange> m_highlightRange;
    std::optional<int> m_caretRequest;
    int m_editorCaretPosition = 0;
    int m_segmentStart = 0;
    int m_segmentLength = 0;
    // Where the segment starts in UTF-16 units, and what the last update
    // wrote there (separator included): while the page still holds it
    // there, an update replaces it as one edit and costs its own words,
    // not the page.
    int m_segmentStartUtf16 = 0;
    QString m_written;
    bool m_segmentNeedsSeparator = false;
    int m_spokenSkipOffset = 0;
    int m_lastRawSpokenLength = 0;
};
