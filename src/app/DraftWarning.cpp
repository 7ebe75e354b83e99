#include "app/DraftWarning.h"

#include "service/QuorbellService.h"
#include "service/ScriptPages.h"
#include "style/PelquinButtons.h"

DraftWarning::DraftWarning(QuorbellService &service, QWidget *parent)
    // The system red of alerts, faint behind the text.
    : NoticeStrip(QStringLiteral("draftWarning"), QColor(255, 59, 48), 0.28, parent), m_service(service)
{
    auto *retry = new PelquinSecondaryButton(QStringLiteral("Повторить"), this);
    retry->setObjectName(QStringLiteral("draftWarningRetry"));
    addButton(retry);
    auto *saveAs = new PelquinPrimaryButton(QStringLiteral("Сохранить в файл…"), this);
    saveAs->setObjectName(QStringLiteral("draftWarningSaveAs"));
    addButton(saveAs);
    // (The strip goes away under a retry that succeeds.)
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
    setText(text);
    setVisible(!text.isEmpty() && m_service.hasUnsavedChanges());
}
