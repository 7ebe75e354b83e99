#pragma once

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

// Opens the About sheet over a screen, one at a time; the sheet is deleted
// once closed.
class AboutSheetHost : public QObject
{
    Q_OBJECT

public:
    explicit AboutSheetHost(QWidget *screen);

    void open();

private:
    QWidget *m_screen;
    QPointer<QDialog> m_sheet;
};
