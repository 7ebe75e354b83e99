#pragma once

#include <QColor>
#include <QWidget>

#include <memory>

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// The program's one activity indicator: a small turning arc, in the
// secondary colour of its palette unless given one. It turns, on its clock,
// only while visible.
class PelquinSpinner : public QWidget
{
    Q_OBJECT

public:
    PelquinSpinner(pelquin::Clock &clock, int size, QWidget *parent = nullptr);
    ~PelquinSpinner() override;

    // An invalid colour goes back to the palette's secondary colour.
    void setColour(const QColor &colour);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_step = 0;
    QColor m_colour;
    std::unique_ptr<pelquin::Timer> m_timer;
};
