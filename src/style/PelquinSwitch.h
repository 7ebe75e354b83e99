#pragma once

#include <QAbstractButton>

class QPainter;

// The program's one on/off switch: a capsule with a white knob, the accent
// colour when on, a faint grey when off, drawn at half strength while
// disabled. As a widget it is a checkable button with its label before the
// capsule; a click anywhere on the row flips it.
class PelquinSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int trackWidth = 34;
    static constexpr int trackHeight = 20;

    explicit PelquinSwitch(const QString &label = {}, QWidget *parent = nullptr);

    // The capsule alone, as the switch and the preferences' toggle rows draw it.
    static void paintTrack(QPainter &painter, const QRectF &track, bool on, bool enabled, bool focused,
                           const QPalette &palette);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &point) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // The ring shows only when the keyboard brought the focus.
    bool m_keyboardFocus = false;
};
