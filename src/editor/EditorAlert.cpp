#include "editor/EditorAlert.h"

#include <QMessageBox>

EditorAlert::EditorAlert(const QString &objectName, QWidget *parent)
    : QObject(parent), m_parent(parent), m_name(objectName)
{}

void EditorAlert::show(const QString &title, const QString &message)
{
    if (m_box) {
        m_box->setWindowTitle(title);
        m_box->setText(message);
        return;
    }
    m_box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, m_parent);
    m_box->setObjectName(m_name);
    m_box->setTextFormat(Qt::PlainText);
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_box, &QMessageBox::finished, this, &EditorAlert::dismissed);
    m_box->open();
}

void EditorAlert::close()
{
    if (m_box)
        m_box->close();
}
