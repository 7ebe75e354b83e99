#include "editor/LimitedTextEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

#include <algorithm>

bool LimitedTextEdit::refuses(qsizetype inserted)
{
    if (!check || inserted == 0)
        return false;
    const QTextCursor cursor = textCursor();
    const std::optional<QString> refusal = check(inserted - (cursor.selectionEnd() - cursor.selectionStart()));
    if (refusal)
        emit insertionRefused(*refusal);
    return refusal.has_value();
}

void LimitedTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = source->text();
    if (refuses(text.size()))
        return;
    m_insertion = Insertion{textCursor().selectionStart(), &text};
    QPlainTextEdit::insertFromMimeData(source);
    m_insertion = Insertion{};
}

void LimitedTextEdit::keyPressEvent(QKeyEvent *event)
{
    // Only keys that type something: shortcuts carry control characters.
    const QString text = event->text();
    const bool types = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isPrint() || c == u'\r' || c == u'\n' || c == u'\t';
    });
    if (types && refuses(text.size())) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void LimitedTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (refuses(event->commitString().size())) {
        // What the input method was composing is dropped with the refusal.
        QInputMethodEvent cleared;
        QPlainTextEdit::inputMethodEvent(&cleared);
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}
