#pragma once

#include "core/Presets.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;
class QToolButton;

// The row builders of the preferences sections. They keep no setting:
// each reads its value through the function it is handed and writes only
// through its writer or action; refresh() re-reads.
namespace PelquinPreferencesRows {

// A title in 14 pt semibold, an optional wrapping detail, then the content
// widgets 12 pt apart. No frame: a heading over its controls.
QWidget *group(const QString &title, const QString &detail, const QList<QWidget *> &content, QWidget *parent = nullptr);

// A thin horizontal line.
QWidget *divider(QWidget *parent = nullptr);

// The number a range row shows: value x multiplier, halves away from zero.
long long shownNumber(double value, double multiplier);
// One press of minus / plus from value within [lower, upper]: no snapping.
double decremented(double value, double lower, double step);
double incremented(double value, double upper, double step);
// The slider's step index for a value, and the value of an index.
int stepIndex(double value, double lower, double upper, double step);
double stepValue(int index, double lower, double upper, double step);

} // namespace PelquinPreferencesRows

// A selectable card of a list of exclusive choices.
class PelquinOptionCard : public QAbstractButton
{
    Q_OBJECT
public:
    PelquinOptionCard(const QString &title, const QString &detail, const QString &symbol,
                      std::function<bool()> selected, std::function<void()> action, QWidget *parent = nullptr);
    bool isSelectedOption() const { return m_selected(); }
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<bool()> m_selected;
    QLabel *m_symbol;
    QLabel *m_mark;
    QString m_symbolName;
};

// A numeric row: title, minus, the value with its unit, plus, and a slider
// moving in whole steps from the lower bound. A value the model holds
// between grid points stays as it is until the user moves it.
class PelquinRangeRow : public QWidget
{
    Q_OBJECT
public:
    PelquinRangeRow(const QString &title, std::function<double()> value, std::function<void(double)> write,
                    double lower, double upper, double step, const QString &unit, double multiplier,
                    QWidget *parent = nullptr);
    QString shownText() const;
    QToolButton *minusButton() const { return m_minus; }
    QToolButton *plusButton() const { return m_plus; }
    QSlider *slider() const { return m_slider; }
    void refresh();

private:
    std::function<double()> m_value;
    std::function<void(double)> m_write;
    double m_lower, m_upper, m_step, m_multiplier;
    QString m_unit;
    QToolButton *m_minus;
    QToolButton *m_plus;
    QLabel *m_label;
    QSlider *m_slider;
};

// A row of round swatches, one per text colour, with the chosen one's name.
class PelquinColorChoices : public QWidget
{
    Q_OBJECT
public:
    PelquinColorChoices(const QString &title, std::function<FontColorPreset()> value,
                        std::function<void(FontColorPreset)> write, QWidget *parent = nullptr);
    static QString name(FontColorPreset preset);
    void refresh();

private:
    std::function<FontColorPreset()> m_value;
    QLabel *m_name;
    QList<QAbstractButton *> m_swatches;
};

// A typeface card: a sample in the family's font and its name.
class PelquinTypefaceCard : public QAbstractButton
{
    Q_OBJECT
public:
    PelquinTypefaceCard(FontFamilyPreset family, std::function<bool()> selected, std::function<void()> action,
                        QWidget *parent = nullptr);
    static QString name(FontFamilyPreset family);
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<bool()> m_selected;
    QList<QLabel *> m_labels;
    QLabel *m_mark;
};
