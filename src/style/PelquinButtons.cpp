/*
 * Draws the two push buttons and the brand mark entirely with QPainter instead of the widget
 * style. Each button supplies its weight, padding, fill and opacity, while labelSize and
 * paintButton do the shared measuring and drawing. Size hint and paint must use the same font and
 * gaps, or a label would no longer fit the size it was given.
 */
#include "style/PelquinButtons.h"

#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int minimumHeight = 40;
constexpr int verticalPadding = 11;
constexpr qreal cornerRadius = 9;

QFont labelFont(const QWidget &widget, QFont::Weight weight)
{
    QFont font = widget.font();
    font.setPixelSize(13);
    font.setWeight(weight);
    return font;
}

// Measures the label in the font it will be painted with, adding the icon and a 6 px gap if there
// is one. The taller of text and icon sets the height: 16 px of content gives 16 + 22 = 38, raised
// to the minimum of 40, while 20 px gives 42.
QSize labelSize(const QPushButton &button, QFont::Weight weight, int sidePadding)
{
    const QFontMetrics metrics(labelFont(button, weight));
    const QSize text = metrics.size(Qt::TextShowMnemonic, button.text());
    int width = text.width() + 2 * sidePadding;
    if (!button.icon().isNull())
        width += button.iconSize().width() + 6;
    const int height = std::max(minimumHeight, std::max(text.height(), button.iconSize().height()) + 2 * verticalPadding);
    return {width, height};
}

// Paints fill, then icon and label, then the focus ring. The opacity applies to the first three
// together, so a pressed or disabled button fades as a whole.
void paintButton(QPushButton &button, const QColor &fill, const QColor &textColour, double opacity,
                 QFont::Weight weight)
{
    QPainter painter(&button);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(button.rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, fill);
    painter.setFont(labelFont(button, weight));
    painter.setPen(textColour);
    QRect area = button.rect();
    if (!button.icon().isNull()) {
        const QFontMetrics metrics(painter.font());
        const int textWidth = metrics.horizontalAdvance(button.text());
        const QSize icon = button.iconSize();
        // Icon, gap and text are centred as one group. In a button 118 px wide, a 16 px icon and
        // 60 px of text make a total of 82; the centre is 58, so the icon starts at 58 - 41 = 17
        // and the text at 17 + 16 + 6 = 39. An icon alone is centred without the gap.
        const int total = icon.width() + (button.text().isEmpty() ? 0 : 6 + textWidth);
        const int left = area.center().x() - total / 2;
        button.icon().paint(&painter, QRect(QPoint(left, area.center().y() - icon.height() / 2), icon));
        area.setLeft(left + icon.width() + 6);
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, button.text());
    } else {
        painter.drawText(area, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextWordWrap, button.text());
    }
    if (button.hasFocus()) {
        QPen focus(PelquinPalette::accent().lighter(130), 2);
        // The ring is drawn at full opacity even while the button is pressed. Its rectangle is
        // inset by 1 px so that the 2 px pen stays inside the widget and is not clipped.
        painter.setOpacity(1.0);
        painter.setPen(focus);
        painter.drawRoundedRect(QRectF(button.rect()).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
    }
}

} // namespace

PelquinPrimaryButton::PelquinPrimaryButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    // The fixed vertical policy holds the button at the height labelSize computes; a layout may
    // still widen it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize PelquinPrimaryButton::sizeHint() const
{
    return labelSize(*this, QFont::DemiBold, 18);
}

QSize PelquinPrimaryButton::minimumSizeHint() const
{
    // Equal to the size hint, so a layout does not squeeze the button below its label.
    return sizeHint();
}

QColor PelquinPrimaryButton::fill() const
{
    return isEnabled() ? PelquinPalette::accent() : palette().color(QPalette::Mid);
}

double PelquinPrimaryButton::opacity() const
{
    if (isDown())
        return 0.8;
    return isEnabled() ? 1.0 : 0.55;
}

void PelquinPrimaryButton::paintEvent(QPaintEvent *)
{
    paintButton(*this, fill(), Qt::white, opacity(), QFont::DemiBold);
}

PelquinSecondaryButton::PelquinSecondaryButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize PelquinSecondaryButton::sizeHint() const
{
    return labelSize(*this, QFont::Medium, 16);
}

QSize PelquinSecondaryButton::minimumSizeHint() const
{
    return sizeHint();
}

QColor PelquinSecondaryButton::fill() const
{
    // This colour is nearly transparent, so whatever lies behind the button shows through and
    // shapes the final shade.
    return PelquinPalette::inset(palette());
}

double PelquinSecondaryButton::opacity() const
{
    return isDown() ? 0.65 : 1.0;
}

void PelquinSecondaryButton::paintEvent(QPaintEvent *)
{
    paintButton(*this, fill(), palette().color(QPalette::WindowText), opacity(), QFont::Medium);
}

namespace {

// Shared by sizeHint and paintEvent: the negative letter spacing changes the word's width, so
// measuring with another font would misjudge the room it needs.
QFont wordmarkFont(const QWidget &widget)
{
    QFont font = widget.font();
    font.setPixelSize(23);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.7);
    return font;
}

// The word starts at symbolSize + spacing = 32 px from the left, both when measuring and when
// painting.
constexpr int symbolSize = 22;
constexpr int spacing = 10;

} // namespace

PelquinBrand::PelquinBrand(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Pelquin"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PelquinBrand::sizeHint() const
{
    const QFontMetrics metrics(wordmarkFont(*this));
    return {symbolSize + spacing + metrics.horizontalAdvance(QStringLiteral("Pelquin")) + 2,
            std::max(symbolSize, metrics.height())};
}

void PelquinBrand::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the symbol when the font is taller than it: at a height of 30 it starts at (30 - 22)
    // / 2 = 4.
    const int top = (height() - symbolSize) / 2;
    PelquinSymbols::draw(painter, QStringLiteral("waveform"), QRectF(0, top, symbolSize, symbolSize),
                         PelquinPalette::link(palette()), PelquinSymbols::Style::Editor);
    painter.setFont(wordmarkFont(*this));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(symbolSize + spacing, 0, width() - symbolSize - spacing, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Pelquin"));
}
