#pragma once

#include <QPlainTextEdit>

#include <functional>
#include <optional>

// The editor's text view, which takes text (typed, pasted, dropped or
// committed by an input method) only while the owner's check lets the text
// grow by that much: a text over the program's limit never reaches the
// layout. A paste or a drop that would make a paragraph longer than
// LongParagraphs::maxLength goes in with line breaks in it (and a cluster
// of too many marks cut), as one step of the undo history, and
// longParagraphsSplit() follows the breaks.
class LimitedTextEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    using QPlainTextEdit::QPlainTextEdit;

    // Given how many characters the text would gain (what is inserted less
    // the selection it replaces), nullopt to take the insertion or why not.
    // Unset: everything is taken.
    std::function<std::optional<QString>(qsizetype growth)> check;

    // While a paste or a drop goes in: where it goes and its text as the
    // clipboard gave it, so that a long insertion need not be read back
    // from the document. Null at other times.
    struct Insertion
    {
        int position = 0;
        const QString *text = nullptr;
    };
    Insertion insertionUnderway() const { return m_insertion; }

signals:
    void insertionRefused(const QString &reason);
    void longParagraphsSplit();

protected:
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    // True (and the refusal sent) when inserting that many characters in
    // place of the selection would make the text too long.
    bool refuses(qsizetype inserted);

    Insertion m_insertion;
};
