#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

// One warning sheet of the editor screen at a time: showing it again while
// it is open changes its title and message in place. However it goes away,
// dismissed() follows.
class EditorAlert : public QObject
{
    Q_OBJECT

public:
    // objectName is given to the sheet each time it opens.
    EditorAlert(const QString &objectName, QWidget *parent);

    void show(const QString &title, const QString &message);
    void close();
    bool isShowing() const { return !m_box.isNull(); }

signals:
    void dismissed();

private:
    QWidget *m_parent;
    QString m_name;
    QPointer<QMessageBox> m_box;
};
