#pragma once

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

// A strip across the top of a window or a screen: a line of selectable text
// on a faint tint of its colour, with its buttons at the end; the program's
// notices that need no answer, in place of a dialog. Clicking a button
// leaves the keyboard where the user was typing; Tab still reaches them.
class NoticeStrip : public QWidget
{
    Q_OBJECT

public:
    // name: the strip's object name; its text is "<name>Text".
    NoticeStrip(const QString &name, const QColor &tint, qreal darkAlpha, QWidget *parent = nullptr);

    void setText(const QString &text);
    void addButton(QPushButton *button);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
    qreal m_darkAlpha;
    QHBoxLayout *m_row;
    QLabel *m_text;
};
