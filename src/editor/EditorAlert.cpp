#include "editor/EditorAlert.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>

namespace {

// A message box as wide as its title needs. The window manager draws the
// title in its own, usually bold, font beside its buttons (window menu,
// minimise, maximise, close); QMessageBox only allows a narrow font and a
// little room, so a short message cut the title off.
class TitledAlertBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

    void fitTitle()
    {
        const int wanted = EditorAlert::widthForTitle(windowTitle());
        const QScreen *shown = screen();
        const int limit = shown ? shown->availableGeometry().width() - 40 : wanted;
        const int width = std::min(wanted, limit);
        if (this->width() >= width || !layout())
            return;
        layout()->activate();
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                         : layout()->totalMinimumSize().height();
        setFixedSize(width, std::max(height, layout()->totalMinimumSize().height()));
    }

protected:
    // QMessageBox sizes itself again on these; the title's width comes after.
    bool event(QEvent *event) override
    {
        const bool handled = QMessageBox::event(event);
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::LayoutRequest:
        case QEvent::WindowTitleChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            fitTitle();
            break;
        default:
            break;
        }
        return handled;
    }
};

} // namespace

EditorAlert::EditorAlert(const QString &objectName, QWidget *parent)
    : QObject(parent), m_parent(parent), m_name(objectName)
{}

int EditorAlert::widthForTitle(const QString &title)
{
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + titleBarRoom;
}

void EditorAlert::show(const QString &title, const QString &message)
{
    if (m_box) {
        m_box->setWindowTitle(title);
        m_box->setText(message);
        static_cast<TitledAlertBox *>(m_box.data())->fitTitle();
        return;
    }
    auto *box = new TitledAlertBox(QMessageBox::Warning, title, message, QMessageBox::Ok, m_parent);
    m_box = box;
    box->setObjectName(m_name);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, &EditorAlert::dismissed);
    box->open();
}

void EditorAlert::close()
{
    if (m_box)
        m_box->close();
}
