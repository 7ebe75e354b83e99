#include "editor/LimitedTextEdit.h"

#include "core/LongParagraphs.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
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
    QString text = source->text();
    // The paragraphs the text ends up in run on into the text before and
    // after the selection it replaces.
    const QTextCursor cursor = textCursor();
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    const qsizetype before = cursor.selectionStart() - first.position();
    const qsizetype after = last.position() + last.length() - 1 - cursor.selectionEnd();
    bool broken = false;
    bool changed = false;
    const bool longParagraph = before + text.size() + after > LongParagraphs::maxLength
                               && LongParagraphs::hasLongParagraph(text, LongParagraphs::maxLength - std::max(before, after));
    if (longParagraph || LongParagraphs::hasLongCluster(text)) {
        // A cluster may run on from the text before into the insertion.
        const QString around = first.text().left(before) + text + last.text().right(after);
        LongParagraphs::Result split = LongParagraphs::splitWithin(around, before, before + text.size());
        broken = split.breaks > 0;
        changed = broken || split.cuts > 0;
        if (changed)
            text = std::move(split.text);
    }
    if (refuses(text.size()))
        return;
    m_insertion = Insertion{cursor.selectionStart(), &text};
    if (changed) {
        // The text as broken goes in where the clipboard's would have: one
        // insertion, undone in one step.
        QMimeData plain;
        plain.setText(text);
        QPlainTextEdit::insertFromMimeData(&plain);
    } else {
        QPlainTextEdit::insertFromMimeData(source);
    }
    m_insertion = Insertion{};
    if (broken)
        emit longParagraphsSplit();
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
