/*
 * Supplies the colours, fonts and small composite widgets that give a group of screens one look,
 * plus a painted dot. The fonts come from one helper, and both the icon-with-text widget and the
 * button take their icons from PelquinSymbols. The functions keep no state; the dot holds just its
 * side and colour and repaints when the colour changes.
 */
#include "speechsettings/ModelSymbols.h"

#include "style/PelquinSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <cmath>

using SymbolStyle = PelquinSymbols::Style;

namespace ModelSymbols {

QColor accent() { return QColor(0x0A, 0x84, 0xFF); }
QColor red() { return QColor(0xFF, 0x3B, 0x30); }
QColor green() { return QColor(0x28, 0xA7, 0x45); }
QColor secondary() { return QColor(0x86, 0x86, 0x8B); }

namespace {

// Sets size and weight alone, so the family stays that of the application's default font.
QFont sized(int px, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

} // namespace

QFont headline() { return sized(13, QFont::DemiBold); }
QFont callout() { return sized(12); }
QFont caption() { return sized(10); }
QFont title2() { return sized(17, QFont::DemiBold); }
QFont title3() { return sized(15); }

// Sets three roles because widgets differ in which one they draw text with: labels use WindowText,
// text fields Text and buttons ButtonText. Starting from the widget's own palette keeps its other
// colours.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

QWidget *label(const QString &symbolName, const QString &text, const QColor &color, const QFont &font,
               QLabel **textLabel, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *image = new QLabel(box);
    // The icon follows the font: a line height of 16 gives an icon of 14 by 14.
    const int side = QFontMetrics(font).height() - 2;
    image->setPixmap(PelquinSymbols::icon(symbolName, color, side, SymbolStyle::Library).pixmap(side, side));
    image->setFixedSize(side, side);
    auto *words = new QLabel(text, box);
    // Plain text keeps markup characters in the text from being read as rich text.
    words->setTextFormat(Qt::PlainText);
    words->setFont(font);
    setTextColor(words, color);
    // Top alignment keeps the icon at the first line when the text grows taller than it.
    row->addWidget(image, 0, Qt::AlignTop);
    row->addWidget(words, 1);
    if (textLabel)
        *textLabel = words;
    return box;
}

QToolButton *moreActionsButton(QWidget *parent)
{
    auto *more = new QToolButton(parent);
    more->setObjectName(QStringLiteral("moreActions"));
    more->setIcon(PelquinSymbols::icon(QStringLiteral("ellipsis.circle"), secondary(), 16, SymbolStyle::Library));
    more->setAutoRaise(true);
    // Pressing the button opens its menu at once; the style sheet below hides the arrow Qt would
    // add.
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    more->setToolTip(QStringLiteral("More actions"));
    more->setAccessibleName(QStringLiteral("More actions"));
    return more;
}

} // namespace ModelSymbols

StatusDot::StatusDot(int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_color(ModelSymbols::secondary())
{
    setFixedSize(side, side);
}

void StatusDot::setColor(const QColor &color)
{
    // An unchanged colour schedules no repaint.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Without this the default pen would draw an outline around the dot.
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(rect());
}
