/*
 * Shows a strip listing the files set aside at start, with one button for their folder and one to
 * dismiss it. The strip keeps no list of its own: refresh() reads the service's list each time
 * setAsideFilesChanged arrives. Dismissing only tells the service, and the strip hides when a
 * refresh finds the list empty.
 */
#include "app/SetAsideNotice.h"

#include "service/QuorbellService.h"
#include "style/PelquinButtons.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

SetAsideNotice::SetAsideNotice(QuorbellService &service, QWidget *parent)
    // The system orange of cautions: nothing is lost, but the user should know.
    : NoticeStrip(QStringLiteral("setAsideNotice"), QColor(255, 149, 0), 0.26, parent), m_service(service)
{
    auto *folder = new PelquinSecondaryButton(QStringLiteral("Открыть папку"), this);
    folder->setObjectName(QStringLiteral("setAsideNoticeFolder"));
    addButton(folder);
    auto *dismiss = new PelquinPrimaryButton(QStringLiteral("Понятно"), this);
    dismiss->setObjectName(QStringLiteral("setAsideNoticeDismiss"));
    addButton(dismiss);
    connect(folder, &QPushButton::clicked, this, [this] {
        // One click opens one folder, that of the first file with a known path; files without a
        // path are passed over.
        for (const SetAsideFile &file : m_service.setAsideFiles()) {
            if (!file.path.isEmpty()) {
                QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file.path).absolutePath()));
                return;
            }
        }
    });
    connect(dismiss, &QPushButton::clicked, &m_service, &QuorbellService::dismissSetAsideFiles);
    connect(&m_service, &QuorbellService::setAsideFilesChanged, this, &SetAsideNotice::refresh);
    refresh();
    folder->setVisible(std::any_of(m_service.setAsideFiles().cbegin(), m_service.setAsideFiles().cend(),
                                   [](const SetAsideFile &file) { return !file.path.isEmpty(); }));
}

void SetAsideNotice::refresh()
{
    QStringList lines;
    for (const SetAsideFile &file : m_service.setAsideFiles())
        lines.append(QuorbellService::setAsideText(file));
    // One line per file, in the service's order.
    setText(lines.join(QLatin1Char('\n')));
    setVisible(!lines.isEmpty());
}
