/*
 * Shows one About sheet at a time: m_sheet turns further open() calls away until the deferred
 * deletion after finished() has cleared it.
 */
#include "editor/AboutSheetHost.h"

#include "editor/AboutView.h"

#include <QDialog>

AboutSheetHost::AboutSheetHost(QWidget *screen) : QObject(screen), m_screen(screen) {}

void AboutSheetHost::open()
{
    if (m_sheet)
        return;
    m_sheet = AboutView::makeSheet(m_screen, AboutConfiguration::configured());
    m_sheet->setObjectName(QStringLiteral("aboutSheet"));
    connect(m_sheet, &QDialog::finished, this, [this] {
        if (m_sheet)
            m_sheet->deleteLater();
    });
    m_sheet->open();
}
