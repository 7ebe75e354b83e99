#include "app/SetAsideNotice.h"

#include "service/QuorbellService.h"
#include "style/PelquinButtons.h"
#include "style/PelquinPalette.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace {

// The system orange of cautions: nothing is lost, but the user should know.
const QColor cautionOrange(255, 149, 0);

} // namespace

SetAsideNotice::SetAsideNotice(QuorbellService &service, QWidget *parent)
    : QWidget(parent), m_service(service), m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("setAsideNotice"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 14, 10);
    row->setSpacing(10);
    m_text->setObjectName(QStringLiteral("setAsideNoticeText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = m_text->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    m_text->setFont(font);
    row->addWidget(m_text, 1);

    auto *folder = new PelquinSecondaryButton(QStringLiteral("Открыть папку"), this);
    folder->setObjectName(QStringLiteral("setAsideNoticeFolder"));
    row->addWidget(folder, 0, Qt::AlignVCenter);
    auto *dismiss = new PelquinPrimaryButton(QStringLiteral("Понятно"), this);
    dismiss->setObjectName(QStringLiteral("setAsideNoticeDismiss"));
    row->addWidget(dismiss, 0, Qt::AlignVCenter);
    folder->setFocusPolicy(Qt::TabFocus);
    dismiss->setFocusPolicy(Qt::TabFocus);
    connect(folder, &QPushButton::clicked, this, [this] {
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
    m_text->setText(lines.join(QLatin1Char('\n')));
    setVisible(!lines.isEmpty());
}

void SetAsideNotice::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = cautionOrange;
    fill.setAlphaF(PelquinPalette::isDark(palette()) ? 0.26 : 0.14);
    painter.fillRect(rect(), fill);
    QColor edge = cautionOrange;
    edge.setAlphaF(0.55);
    painter.fillRect(QRect(0, height() - 1, width(), 1), edge);
}
