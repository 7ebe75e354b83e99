#include "editor/DictationEditorLink.h"

#include "editor/EditorDictation.h"
#include "editor/HighlightingTextEditor.h"

#include <QPlainTextEdit>

DictationEditorLink::DictationEditorLink(EditorDictation *dictation, HighlightingTextEditor *editor)
    : QObject(editor), m_dictation(dictation), m_editor(editor)
{
    connect(m_dictation, &EditorDictation::highlightRangeChanged, this,
            [this] { m_editor->setHighlightRange(m_dictation->highlightRange()); });
    connect(m_dictation, &EditorDictation::caretRequestChanged, this, &DictationEditorLink::placeCaret);
    connect(m_editor, &HighlightingTextEditor::caretRequestPerformed, m_dictation,
            &EditorDictation::caretRequestPerformed);
    connect(m_editor, &HighlightingTextEditor::editorCaretPositionChanged, m_dictation,
            &EditorDictation::setEditorCaretPosition);
}

void DictationEditorLink::placeCaret()
{
    const std::optional<int> request = m_dictation->caretRequest();
    if (!request)
        return;
    if (*request > m_editor->characterCount() && *request <= m_editor->text().size()) {
        // The view measures the end of its text in characters but places
        // the caret in UTF-16 units: behind the last words of a page with
        // emoji it would keep the request pending for good. Place it here.
        QTextCursor cursor = m_editor->textView()->textCursor();
        cursor.setPosition(*request);
        m_editor->textView()->setTextCursor(cursor);
        m_editor->textView()->ensureCursorVisible();
        m_dictation->caretRequestPerformed();
        return;
    }
    m_editor->setCaretPosition(request);
}
