#pragma once

#include <QStringList>
#include <QWidget>

// The program's one segmented control: a row of choices drawn as one
// control, a faint track with the chosen choice standing out on it (white
// in the light appearance, a lighter grey in the dark). A click chooses;
// the left and right arrows move the choice from the keyboard. It keeps no
// setting: its owner sets current() and listens to chosen().
class PelquinSegmentedControl : public QWidget
{
    Q_OBJECT
public:
    explicit PelquinSegmentedControl(const QStringList &labels, QWidget *parent = nullptr);

    const QStringList &labels() const { return m_labels; }
    // -1 while none is chosen.
    int current() const { return m_current; }
    void setCurrent(int index);
    // The choice at a point, or -1; the rectangle of a choice.
    int indexAt(const QPoint &point) const;
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The user chose (also the one already chosen).
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QRectF segment(int index) const;

    QStringList m_labels;
    int m_current = -1;
    bool m_keyboardFocus = false;
};
