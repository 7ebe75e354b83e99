#pragma once

#include <QPointer>
#include <QWidget>

class NotchOverlayController;
class OverlayContent;
class PrompterSymbolButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The inline page editor inside a running prompter: a header with a close
// button, the draft of the page, the error of the last refused save, a word
// count and "Отмена" / "Сохранить". It edits OverlayContent::editDraft only;
// opening, closing and saving are the controller's.
class PelquinOverlayInspectorView : public QWidget
{
    Q_OBJECT
public:
    PelquinOverlayInspectorView(OverlayContent *content, NotchOverlayController *controller,
                                QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return m_editor; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *wordCountLabel() const { return m_wordCount; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }
    PrompterSymbolButton *closeButton() const { return m_close; }

    // Takes the keyboard focus into the text when the editor is open.
    void focusEditor();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *) override;

private:
    void refresh();
    void draftChangedByUser();

    QPointer<OverlayContent> m_content;
    QPointer<NotchOverlayController> m_controller;
    QLabel *m_title;
    PrompterSymbolButton *m_close;
    QWidget *m_section;
    QPlainTextEdit *m_editor;
    QLabel *m_error;
    QLabel *m_wordCount;
    QPushButton *m_cancel;
    QPushButton *m_save;
    bool m_applyingDraft = false;
};
