#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

// One warning sheet of the editor screen at a time: showing it again while
// it is open changes its title and message in place. However it goes away,
// dismissed() follows. The sheet is at least widthForTitle() wide (as far
// as the screen allows), so the window manager shows its whole title.
class EditorAlert : public QObject
{
    Q_OBJECT

public:
    // Room beside the title in the window manager's title bar: its buttons
    // and their padding.
    static constexpr int titleBarRoom = 120;
    // The title in a bold face of the application's font, and that room.
    static int widthForTitle(const QString &title);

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
