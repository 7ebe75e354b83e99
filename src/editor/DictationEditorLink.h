#pragma once

#include <QObject>

class EditorDictation;
class HighlightingTextEditor;

// Ties dictation to the text view: the words just said are highlighted,
// the caret follows them, and the caret the user places is where the next
// words go.
class DictationEditorLink : public QObject
{
    Q_OBJECT

public:
    DictationEditorLink(EditorDictation *dictation, HighlightingTextEditor *editor);

private:
    void placeCaret();

    EditorDictation *m_dictation;
    HighlightingTextEditor *m_editor;
};
