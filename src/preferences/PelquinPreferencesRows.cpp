/*
 * Builds the rows of the preferences page: titled groups, option cards, a stepped range, colour
 * swatches and typeface cards. The widgets keep no copy of the setting they show: they read it
 * through one callback and change it through another, then call refresh() to bring their look in
 * line. A change made elsewhere shows fully only after the owner calls refresh(). The range row
 * does its arithmetic in the free functions of PelquinPreferencesRows, which turn values into
 * slider positions and back.
 */
#include "preferences/PelquinPreferencesRows.h"

#include "preferences/PreferencesLook.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Sets both text roles, so the colour holds for a widget that draws with either one. Starting from
// the widget's own palette keeps its other colours.
void setColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QPixmap symbolPixmap(const QString &name, const QColor &colour, int size)
{
    return PreferencesLook::symbolIcon(name, colour, size).pixmap(size, size);
}

// The background shared by option and typeface cards. The focus outline is inset by 1 while half
// its pen is 0.75, so the stroke stays inside the widget and is not clipped.
void paintCard(QWidget *widget, const QColor &fill, bool focus)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), 9, 9);
    painter.fillPath(path, fill);
    if (focus) {
        painter.setPen(QPen(PelquinPalette::accent(), 1.5));
        painter.drawRoundedRect(QRectF(widget->rect()).adjusted(1, 1, -1, -1), 9, 9);
    }
}

} // namespace

namespace PelquinPreferencesRows {

// Adding the content to the layout makes box its parent, so the widgets are deleted with the
// group. An empty detail adds no label, which leaves no gap under the title.
QWidget *group(const QString &title, const QString &detail, const QList<QWidget *> &content, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *header = new QVBoxLayout;
    header->setSpacing(5);
    header->addWidget(PreferencesLook::label(title, 14, QFont::DemiBold));
    if (!detail.isEmpty())
        header->addWidget(PreferencesLook::label(detail, 11, QFont::Normal, PelquinPalette::secondary(), true));
    column->addLayout(header);
    for (QWidget *widget : content)
        column->addWidget(widget);
    return box;
}

QWidget *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    // A plain widget does not paint its Window colour by itself; without this the line would not
    // show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, PelquinPalette::line());
    line->setPalette(palette);
    return line;
}

// Rounds to the nearest whole number, halves away from zero: 0.125 with a multiplier of 100 is
// 12.5 and shows as 13.
long long shownNumber(double value, double multiplier) { return std::llround(value * multiplier); }

// Steps from the value itself, not from the nearest grid point, and stops at the bound: 12 less a
// step of 4 with a lower bound of 10 gives 10.
double decremented(double value, double lower, double step) { return std::max(lower, value - step); }
double incremented(double value, double upper, double step) { return std::min(value + step, upper); }

// The slider position nearest to value. From 0.5 to 2.0 in steps of 0.1 the last index is 15, and
// 1.23 lies 7.3 steps up, so it gives 7. The step must not be zero and lower must not exceed
// upper.
int stepIndex(double value, double lower, double upper, double step)
{
    const int last = int(std::llround((upper - lower) / step));
    const long long index = std::llround((std::clamp(value, lower, upper) - lower) / step);
    return int(std::clamp<long long>(index, 0, last));
}

double stepValue(int index, double lower, double upper, double step)
{
    // Whole steps from the lower bound, cleaned of the sums' binary noise.
    const double value = lower + index * step;
    // Three steps of 0.1 from 0 add up to 0.30000000000000004, which the rounding to nine decimals
    // turns into 0.3. The minimum matters when the range is no whole number of steps: from 0 to 10
    // by 4 the last index is 3, and its 12 becomes 10.
    return std::min(upper, std::round(value * 1e9) / 1e9);
}

} // namespace PelquinPreferencesRows

// --- option card ---

PelquinOptionCard::PelquinOptionCard(const QString &title, const QString &detail, const QString &symbol,
                                     std::function<bool()> selected, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent), m_selected(std::move(selected)), m_symbol(new QLabel(this)), m_mark(new QLabel(this)),
      m_symbolName(symbol)
{
    // paintEvent() does not draw this text; the labels below show the title.
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    m_symbol->setFixedWidth(24);
    m_symbol->setAlignment(Qt::AlignCenter);
    row->addWidget(m_symbol);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(PreferencesLook::label(title, 12, QFont::Medium));
    texts->addWidget(PreferencesLook::label(detail, 11, QFont::Normal, PelquinPalette::secondary(), true));
    row->addLayout(texts, 1);
    row->addWidget(m_mark);
    // A click on a checkable button flips its checked state before this runs. refresh() sets it
    // back to what m_selected() says, so a click on the chosen card does not uncheck it. It
    // updates this card alone; siblings that lost the selection need their own refresh().
    connect(this, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        action();
        refresh();
    });
    refresh();
}

void PelquinOptionCard::refresh()
{
    const bool selected = m_selected();
    const QColor colour = selected ? PelquinPalette::link() : PelquinPalette::secondary();
    m_symbol->setPixmap(symbolPixmap(m_symbolName, colour, 17));
    m_mark->setPixmap(symbolPixmap(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), colour, 16));
    // Must come before setChecked(), which does nothing on a button that is not checkable.
    setCheckable(true);
    setChecked(selected);
    // The fill depends on m_selected(), so a repaint is asked for even if the checked state did
    // not change.
    update();
}

void PelquinOptionCard::paintEvent(QPaintEvent *)
{
    QColor selectedFill = PelquinPalette::accent();
    selectedFill.setAlphaF(0.07f);
    // Asks m_selected() rather than isChecked(), which is flipped for a moment during a click.
    paintCard(this, m_selected() ? selectedFill : PelquinPalette::inset(), hasFocus());
}

// --- range ---

PelquinRangeRow::PelquinRangeRow(const QString &title, std::function<double()> value, std::function<void(double)> write,
                                 double lower, double upper, double step, const QString &unit, double multiplier,
                                 QWidget *parent)
    : QWidget(parent), m_value(std::move(value)), m_write(std::move(write)), m_lower(lower), m_upper(upper),
      m_step(step), m_multiplier(multiplier), m_unit(unit), m_minus(new QToolButton(this)),
      m_plus(new QToolButton(this)), m_label(PreferencesLook::label(QString(), 12, QFont::Medium)),
      m_slider(new QSlider(Qt::Horizontal, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *line = new QHBoxLayout;
    line->addWidget(PreferencesLook::label(title, 14, QFont::DemiBold));
    line->addStretch(1);
    line->addSpacing(8);
    for (QToolButton *button : {m_minus, m_plus}) {
        button->setAutoRaise(true);
        button->setFixedSize(24, 28);
        button->setIconSize(QSize(14, 14));
        button->setCursor(Qt::PointingHandCursor);
    }
    m_minus->setObjectName(QStringLiteral("rangeMinus"));
    m_plus->setObjectName(QStringLiteral("rangePlus"));
    m_minus->setIcon(PreferencesLook::symbolIcon(QStringLiteral("minus"), PelquinPalette::primary(), 14));
    m_plus->setIcon(PreferencesLook::symbolIcon(QStringLiteral("plus"), PelquinPalette::primary(), 14));
    m_minus->setAccessibleName(QStringLiteral("Уменьшить: ") + title);
    m_plus->setAccessibleName(QStringLiteral("Увеличить: ") + title);
    m_label->setObjectName(QStringLiteral("rangeValue"));
    // Keeps the buttons from shifting as the number gains or loses a digit, while the text fits
    // this width.
    m_label->setMinimumWidth(60);
    m_label->setAlignment(Qt::AlignCenter);
    line->addWidget(m_minus);
    line->addWidget(m_label);
    line->addWidget(m_plus);
    column->addLayout(line);
    m_slider->setObjectName(QStringLiteral("rangeSlider"));
    m_slider->setAccessibleName(title);
    // The slider counts whole steps from the lower bound, since QSlider holds integers. The index
    // of upper is therefore its maximum.
    m_slider->setRange(0, PelquinPreferencesRows::stepIndex(upper, lower, upper, step));
    m_slider->setSingleStep(1);
    // Makes a page key or a click in the groove move by one step, where QSlider's default is 10.
    m_slider->setPageStep(1);
    column->addWidget(m_slider);

    // The value is read at the click, so a change made elsewhere since the last refresh() is the
    // one stepped from.
    connect(m_minus, &QToolButton::clicked, this, [this] {
        m_write(PelquinPreferencesRows::decremented(m_value(), m_lower, m_step));
        refresh();
    });
    connect(m_plus, &QToolButton::clicked, this, [this] {
        m_write(PelquinPreferencesRows::incremented(m_value(), m_upper, m_step));
        refresh();
    });
    // Only the user's moves reach here: refresh() sets the slider with its
    // signals blocked, so a value between grid points is never rewritten.
    connect(m_slider, &QSlider::valueChanged, this, [this](int index) {
        // The index goes back through stepValue(), so a drag always writes a grid value, while the
        // buttons keep an offset from the grid.
        m_write(PelquinPreferencesRows::stepValue(index, m_lower, m_upper, m_step));
        refresh();
    });
    refresh();
}

QString PelquinRangeRow::shownText() const
{
    return QString::number(PelquinPreferencesRows::shownNumber(m_value(), m_multiplier)) + QLatin1Char(' ') + m_unit;
}

// The label and buttons follow the exact value, the slider the nearest step. A value of 1.23 on a
// grid of 0.1 from 0.5 puts the handle at 7, and the setting stays 1.23.
void PelquinRangeRow::refresh()
{
    const double value = m_value();
    m_label->setText(shownText());
    // At or beyond a bound the button on that side is disabled, as a further step would change
    // nothing useful.
    m_minus->setEnabled(m_lower < value);
    m_plus->setEnabled(value < m_upper);
    // While the user holds the handle it is left alone, so that it does not jump under the pointer
    // when the write refreshes the row.
    if (!m_slider->isSliderDown()) {
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(PelquinPreferencesRows::stepIndex(value, m_lower, m_upper, m_step));
    }
}

// --- colours ---

namespace {

// A round button for one colour preset. Whether it is selected comes from the callback at paint
// time, not from the checked state.
class ColorSwatch : public QAbstractButton
{
public:
    ColorSwatch(FontColorPreset preset, std::function<bool()> selected, QWidget *parent)
        : QAbstractButton(parent), m_preset(preset), m_selected(std::move(selected))
    {
        setFixedSize(34, 34);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = m_selected();
        // Leaves 3 pixels around the 28-pixel circle in the 34-pixel widget, room for the ring
        // drawn last.
        const QRectF colourRect(3, 3, 28, 28);
        painter.setPen(Qt::NoPen);
        painter.setBrush(::color(m_preset));
        painter.drawEllipse(colourRect);
        QColor border = PelquinPalette::primary();
        border.setAlphaF(0.2f);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(border, 1));
        // Half a pixel in, the 1-pixel outline falls within the circle's edge. Being faint but
        // present, it keeps a swatch visible on a background of its own colour.
        painter.drawEllipse(colourRect.adjusted(0.5, 0.5, -0.5, -0.5));
        if (selected) {
            // The mark gets 28 - 2 * 8 = 12 pixels a side. It is white on blue and black on the
            // other presets, for contrast.
            PreferencesLook::drawSymbol(painter, QStringLiteral("checkmark"), colourRect.adjusted(8, 8, -8, -8),
                                 m_preset == FontColorPreset::blue ? QColor(Qt::white) : QColor(Qt::black));
        }
        // Selection decides the ring's colour: a focused swatch that is not selected gets the line
        // colour, a selected one the link colour with or without focus.
        if (selected || hasFocus()) {
            painter.setPen(QPen(selected ? PelquinPalette::link() : PelquinPalette::line(), 1.5));
            painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
        }
    }

private:
    FontColorPreset m_preset;
    std::function<bool()> m_selected;
};

} // namespace

PelquinColorChoices::PelquinColorChoices(const QString &title, std::function<FontColorPreset()> value,
                                         std::function<void(FontColorPreset)> write, QWidget *parent)
    : QWidget(parent), m_value(std::move(value)),
      m_name(PreferencesLook::label(QString(), 11, QFont::Normal, PelquinPalette::secondary()))
{
    auto *swatches = new QWidget;
    auto *row = new QHBoxLayout(swatches);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // m_swatches is filled in the order of allCases(), and refresh() relies on that to pair a
    // swatch with its preset by index.
    for (FontColorPreset preset : allCases<FontColorPreset>()) {
        auto *swatch = new ColorSwatch(preset, [this, preset] { return m_value() == preset; }, swatches);
        swatch->setObjectName(QStringLiteral("swatch_") + rawValue(preset));
        swatch->setToolTip(name(preset));
        swatch->setAccessibleName(title + QStringLiteral(": ") + name(preset));
        swatch->setCheckable(true);
        // Each swatch holds its own copy of write. refresh() then covers the whole row, which
        // unchecks the swatch chosen before and undoes the button's own toggle.
        connect(swatch, &QAbstractButton::clicked, this, [this, write, preset] {
            write(preset);
            refresh();
        });
        m_swatches.append(swatch);
        row->addWidget(swatch);
    }
    m_name->setObjectName(QStringLiteral("colorName"));
    row->addWidget(m_name);
    row->addStretch(1);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The swatches have no parent until group() puts them in its layout; from there they belong to
    // this widget.
    column->addWidget(PelquinPreferencesRows::group(title, QString(), {swatches}));
    refresh();
}

// No default case, so the compiler can warn when a preset is added without a name. A value outside
// the enum gives an empty string.
QString PelquinColorChoices::name(FontColorPreset preset)
{
    switch (preset) {
    case FontColorPreset::white:
        return QStringLiteral("Белый");
    case FontColorPreset::yellow:
        return QStringLiteral("Жёлтый");
    case FontColorPreset::green:
        return QStringLiteral("Зелёный");
    case FontColorPreset::blue:
        return QStringLiteral("Синий");
    case FontColorPreset::pink:
        return QStringLiteral("Розовый");
    case FontColorPreset::orange:
        return QStringLiteral("Оранжевый");
    }
    return {};
}

void PelquinColorChoices::refresh()
{
    const FontColorPreset current = m_value();
    m_name->setText(name(current));
    const QList<FontColorPreset> presets = allCases<FontColorPreset>();
    for (int i = 0; i < m_swatches.size(); ++i) {
        m_swatches[i]->setChecked(presets.at(i) == current);
        // The ring and mark are drawn from m_value(), so a repaint is requested even where the
        // checked state stayed the same.
        m_swatches[i]->update();
    }
}

// --- typeface card ---

PelquinTypefaceCard::PelquinTypefaceCard(FontFamilyPreset family, std::function<bool()> selected,
                                         std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent), m_selected(std::move(selected)), m_mark(new QLabel(this))
{
    setText(name(family));
    setAccessibleName(QStringLiteral("Шрифт: ") + name(family));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setCheckable(true);
    setMinimumHeight(52);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(11, 11, 11, 11);
    row->setSpacing(10);
    auto *sample = new QLabel(QStringLiteral("Аа"), this);
    sample->setObjectName(QStringLiteral("typefaceSample"));
    // The sample is set in the family it stands for, while the title beside it keeps the page's
    // font.
    sample->setFont(::font(family, 23));
    sample->setFixedSize(38, 30);
    sample->setAlignment(Qt::AlignCenter);
    auto *title = PreferencesLook::label(name(family), 12, QFont::Medium);
    // The labels refresh() recolours with the selection; a label left out would keep its colour.
    m_labels = {sample, title};
    row->addWidget(sample);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(m_mark);
    // As on the option card, refresh() overrules the toggle of the click and touches this card
    // alone.
    connect(this, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        action();
        refresh();
    });
    refresh();
}

QString PelquinTypefaceCard::name(FontFamilyPreset family)
{
    switch (family) {
    case FontFamilyPreset::sans:
        return QStringLiteral("Системный");
    case FontFamilyPreset::serif:
        return QStringLiteral("С засечками");
    case FontFamilyPreset::mono:
        return QStringLiteral("Моноширинный");
    case FontFamilyPreset::dyslexia:
        return QStringLiteral("OpenDyslexic");
    }
    return {};
}

void PelquinTypefaceCard::refresh()
{
    const bool selected = m_selected();
    setChecked(selected);
    const QColor colour = selected ? PelquinPalette::link() : PelquinPalette::primary();
    for (QLabel *label : m_labels)
        setColour(label, colour);
    // An empty pixmap removes the mark when the card is no longer selected.
    m_mark->setPixmap(selected ? symbolPixmap(QStringLiteral("checkmark"), colour, 10) : QPixmap());
    update();
}

void PelquinTypefaceCard::paintEvent(QPaintEvent *)
{
    QColor selectedFill = PelquinPalette::accent();
    selectedFill.setAlphaF(0.09f);
    paintCard(this, m_selected() ? selectedFill : PelquinPalette::inset(), hasFocus());
}
