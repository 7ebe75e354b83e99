#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QVariantAnimation;

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// Platform colours used by the prompter views, fixed constants.
namespace PelquinColors {
inline const QColor yellow = QColor::fromRgbF(1.0f, 0.8f, 0.0f);
inline const QColor red = QColor::fromRgbF(1.0f, 0.23f, 0.19f);
inline const QColor green = QColor::fromRgbF(0.2f, 0.78f, 0.35f);
// A colour at an opacity.
inline QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}
// White at an opacity, the prompter's text and circles over black.
inline QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
} // namespace PelquinColors

// Running clock of the reading time, "mm:ss" with minutes not wrapped at 60.
class ElapsedTimeView : public QWidget
{
    Q_OBJECT
public:
    // Time comes from clock; default: the system clock.
    explicit ElapsedTimeView(double fontSize, QWidget *parent = nullptr, pelquin::Clock *clock = nullptr);
    ~ElapsedTimeView() override;

    static QString format(double elapsedSeconds);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_fontSize;
    pelquin::Clock &m_clock;
    QDateTime m_startDate;
    std::unique_ptr<pelquin::Timer> m_repaint;
};

// Shared drawing of the level-bar rows.
namespace LevelBars {
inline constexpr double barWidth = 3.0;
inline constexpr double barSpacing = 2.0;
inline constexpr double cornerRadius = 1.5;
// Height of a plain bar for a level 0...1 (3 pt base added).
double plainHeight(double level);
// Height of a progress bar (no base, at least 3 pt).
double progressHeight(double level);
// Whether bar i of n is filled for a reading progress 0...1.
bool progressFilled(int index, int count, double progress);
// How many of n bars are filled for a reading progress 0...1.
int progressFilledCount(int count, double progress);
} // namespace LevelBars

// Base of the two bar rows: levels animate ease-out over 0.08 s.
class LevelBarsView : public QWidget
{
    Q_OBJECT
public:
    explicit LevelBarsView(QWidget *parent = nullptr);
    void setLevels(const QList<double> &levels);
    const QList<double> &levels() const { return m_target; }
    QSize sizeHint() const override;

    // The part of the widget the bars are drawn in.
    QRect barsRect() const;

protected:
    // Drawn height of a bar for a level.
    virtual double barHeight(double level) const;
    void paintBars(const std::function<void(int index, double level, QRectF &bar, QColor &colour)> &style);
    QList<double> m_shown;

private:
    QList<double> m_from;
    QList<double> m_target;
    QVariantAnimation *m_animation;
};

class AudioWaveformView : public LevelBarsView
{
    Q_OBJECT
public:
    AudioWaveformView(const QList<double> &levels, const QColor &color, QWidget *parent = nullptr);
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_color;
};

class AudioWaveformProgressView : public LevelBarsView
{
    Q_OBJECT
public:
    AudioWaveformProgressView(const QList<double> &levels, double progress, QWidget *parent = nullptr);
    void setProgress(double progress);
    double progress() const { return m_progress; }

protected:
    double barHeight(double level) const override;
    void paintEvent(QPaintEvent *) override;

private:
    double m_progress;
};

// Red circular stop button shown beside the pointer-following prompter.
class StopButtonView : public QAbstractButton
{
    Q_OBJECT
public:
    explicit StopButtonView(std::function<void()> onStop, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent *) override;
};
