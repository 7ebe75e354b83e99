/*
 * Builds the inline page editor of the prompter and keeps it in step with the shared
 * OverlayContent. Typing goes from the text field into the content's draft and clears the error;
 * changes to the draft, the error or the open inspector come back through refresh(). Saving and
 * closing are left to the controller. A flag separates text set by refresh() from text typed by
 * the user, as both raise the same signal.
 */
#include "overlay/PelquinOverlayInspectorView.h"

#include "core/RussianPlural.h"
#include "core/ScriptWordCount.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "overlay/OverlayContent.h"
#include "overlay/PrompterSymbols.h"
#include "style/PelquinPalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace {

// Sizes are in pixels, so the text keeps its proportion to the fixed margins and button sizes used
// here.
QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

} // namespace

PelquinOverlayInspectorView::PelquinOverlayInspectorView(OverlayContent *content, NotchOverlayController *controller,
                                                         QWidget *parent)
    : QWidget(parent), m_content(content), m_controller(controller)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Set on the view so that the labels inside inherit white text; the error and the word count
    // below override it with colours of their own.
    QPalette dark = palette();
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Base, Qt::transparent);
    setPalette(dark);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 10, 18, 0);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(systemFont(13, QFont::DemiBold));
    header->addWidget(m_title);
    header->addStretch(1);
    m_close = new PrompterSymbolButton(QStringLiteral("xmark"), 11, this);
    m_close->setFixedSize(24, 24);
    m_close->setToolTip(QStringLiteral("Закрыть настройки"));
    m_close->setAccessibleName(QStringLiteral("Закрыть настройки"));
    header->addWidget(m_close);
    column->addLayout(header);

    m_section = new QWidget(this);
    auto *section = new QVBoxLayout(m_section);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(8);
    m_editor = new QPlainTextEdit(m_section);
    m_editor->setFont(systemFont(14));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setAccessibleName(QStringLiteral("Текст текущей страницы"));
    m_editor->document()->setDocumentMargin(8);
    // White on the prompter's black, its scroll bar too, whatever the
    // application's appearance.
    m_editor->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: rgba(255, 255, 255, 20); color: white; border-radius: 8px; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px 4px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 80); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    section->addWidget(m_editor, 1);
    m_error = new QLabel(m_section);
    // Plain text, so that an error containing markup characters is shown literally and not
    // interpreted as rich text.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(systemFont(11));
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, QColor::fromRgbF(1.0f, 0.65f, 0.5f));
    m_error->setPalette(errorPalette);
    section->addWidget(m_error);
    auto *footer = new QHBoxLayout;
    m_wordCount = new QLabel(m_section);
    m_wordCount->setTextFormat(Qt::PlainText);
    m_wordCount->setFont(systemFont(10));
    QPalette countPalette = m_wordCount->palette();
    countPalette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.75f));
    m_wordCount->setPalette(countPalette);
    footer->addWidget(m_wordCount);
    footer->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), m_section);
    m_cancel->setFlat(true);
    m_cancel->setFont(systemFont(12));
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; padding: 3px 8px; }"));
    footer->addWidget(m_cancel);
    m_save = new QPushButton(QStringLiteral("Сохранить"), m_section);
    m_save->setFont(systemFont(12));
    // Read once during construction, so a later change of accent doesn't reach this button.
    const QColor accent = PelquinPalette::accent();
    m_save->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none;"
                                         " border-radius: 5px; padding: 3px 10px; }")
                              .arg(accent.name()));
    footer->addWidget(m_save);
    section->addLayout(footer);
    column->addWidget(m_section, 1);
    // Takes the free height while the section is hidden, which keeps the header at the top. While
    // the section is visible, its stretch factor of 1 wins the space.
    column->addStretch(0);

    // Ctrl+Return saves. Caught on the text itself: the prompter panel never
    // becomes the active window on some desktops, so window shortcuts would not fire.
    m_editor->installEventFilter(this);

    // The controller is checked on each click and not just here; without one the buttons do
    // nothing.
    auto save = [this] {
        if (m_controller)
            m_controller->saveInlineText();
    };
    auto close = [this] {
        if (m_controller)
            m_controller->closeInspector();
    };
    connect(m_save, &QPushButton::clicked, this, save);
    connect(m_cancel, &QPushButton::clicked, this, close);
    connect(m_close, &QAbstractButton::clicked, this, close);
    // textChanged also fires for setPlainText, which is why draftChangedByUser has to check
    // m_applyingDraft.
    connect(m_editor, &QPlainTextEdit::textChanged, this, &PelquinOverlayInspectorView::draftChangedByUser);

    connect(content, &OverlayContent::inspectorChanged, this, &PelquinOverlayInspectorView::refresh);
    connect(content, &OverlayContent::editDraftChanged, this, &PelquinOverlayInspectorView::refresh);
    connect(content, &OverlayContent::editErrorChanged, this, &PelquinOverlayInspectorView::refresh);
    // The content may already hold a draft or an open inspector, and the signals report later
    // changes only.
    refresh();
}

// Key_Enter is the key on the number pad. The modifiers are tested for Ctrl alone, so
// Ctrl+Shift+Return saves as well.
bool PelquinOverlayInspectorView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & Qt::ControlModifier)) {
            if (m_controller)
                m_controller->saveInlineText();
            // Swallows the key even without a controller, so that the shortcut doesn't also reach
            // the editor as input.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PelquinOverlayInspectorView::draftChangedByUser()
{
    if (m_applyingDraft || !m_content)
        return;
    // The draft's signal runs refresh() before this call returns. The editor already holds the
    // same text by then, so it isn't set again and the cursor stays where the user is typing.
    m_content->setEditDraft(m_editor->toPlainText());
    // A new keystroke makes the last refusal out of date.
    m_content->setEditError(std::nullopt);
}

// Brings all widgets up to date from the content, whichever of the three signals arrived, so it
// may run repeatedly without harm.
void PelquinOverlayInspectorView::refresh()
{
    if (!m_content)
        return;
    const bool editing = m_content->inspector() == PelquinOverlayInspector::text;
    m_title->setText(editing ? QStringLiteral("Изменить текст") : QString());
    m_section->setVisible(editing);
    // Only a differing text is set, because setPlainText moves the cursor to the start and drops
    // the undo history.
    if (m_editor->toPlainText() != m_content->editDraft()) {
        // Without the flag, setting the text would count as typing, write the draft back and clear
        // an error that should stay visible.
        m_applyingDraft = true;
        m_editor->setPlainText(m_content->editDraft());
        m_applyingDraft = false;
    }
    const std::optional<QString> &error = m_content->editError();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    // Counts the draft and not the saved page, so the number follows the typing. The three forms
    // are the Russian plurals as used with 1, 2 and 5.
    m_wordCount->setText(RussianPlural::count(scriptWordCount({m_content->editDraft()}), QStringLiteral("слово"),
                                              QStringLiteral("слова"), QStringLiteral("слов")));
}

// Does nothing while the inspector is closed, since the editor's section is hidden then.
void PelquinOverlayInspectorView::focusEditor()
{
    if (m_content && m_content->inspector() == PelquinOverlayInspector::text)
        m_editor->setFocus(Qt::OtherFocusReason);
}

void PelquinOverlayInspectorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A focus request made while the view was hidden doesn't give it the keyboard at that moment,
    // so it is repeated on each show.
    focusEditor();
}
