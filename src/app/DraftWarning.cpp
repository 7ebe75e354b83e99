#include "app/DraftWarning.h"

#include "service/QuorbellService.h"
#include "service/ScriptPages.h"
#include "style/PelquinButtons.h"
#include "style/PelquinPalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

// The system red of alerts, faint behind the text.
const QColor warningRed(255, 59, 48);

} // namespace

DraftWarning::DraftWarning(QuorbellService &service, QWidget *parent)
    : QWidget(parent), m_service(service), m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("draftWarning"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 14, 10);
    row->setSpacing(10);
    m_text->setObjectName(QStringLiteral("draftWarningText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = m_text->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    m_text->setFont(font);
    row->addWidget(m_text, 1);

    auto *retry = new PelquinSecondaryButton(QStringLiteral("Повторить"), this);
    retry->setObjectName(QStringLiteral("draftWarningRetry"));
    row->addWidget(retry, 0, Qt::AlignVCenter);
    auto *saveAs = new PelquinPrimaryButton(QStringLiteral("Сохранить в файл…"), this);
    saveAs->setObjectName(QStringLiteral("draftWarningSaveAs"));
    row->addWidget(saveAs, 0, Qt::AlignVCenter);

    // A click leaves the keyboard where the user was typing (the strip goes
    // away under a retry that succeeds); Tab still reaches the buttons.
    retry->setFocusPolicy(Qt::TabFocus);
    saveAs->setFocusPolicy(Qt::TabFocus);
    connect(retry, &QPushButton::clicked, this, [this] { m_service.flushDraft(); });
    connect(saveAs, &QPushButton::clicked, this, [this] { m_service.saveFileAs(); });
    connect(&m_service, &QuorbellService::draftFailureChanged, this, &DraftWarning::refresh);
    connect(&m_service.scriptPages(), &ScriptPages::hasUnsavedChangesChanged, this, &DraftWarning::refresh);
    refresh();
}

void DraftWarning::refresh()
{
    // Pages that a document holds are kept there: only changes nothing holds are at risk.
    const QString text = m_service.draftFailureText();
    m_text->setText(text);
    setVisible(!text.isEmpty() && m_service.hasUnsavedChanges());
}

void DraftWarning::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = warningRed;
    fill.setAlphaF(PelquinPalette::isDark(palette()) ? 0.28 : 0.14);
    painter.fillRect(rect(), fill);
    QColor edge = warningRed;
    edge.setAlphaF(0.55);
    painter.fillRect(QRect(0, height() - 1, width(), 1), edge);
}
