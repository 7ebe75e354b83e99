/*
 * Wraps the Fusion style and replaces only the scroll bar's thumb. Scroll bars are drawn in two
 * passes, first the base style without its thumb, then a rounded one on top; other complex
 * controls pass straight through.
 */
#include "style/PelquinStyle.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {

// Blends each channel in a straight line and returns an opaque colour. From white to black, a
// share of 0.55 gives 1 - 0.55 = 0.45 and 0.7 gives 0.3, so the active thumb stands out more.
QColor mix(const QColor &from, const QColor &to, double share)
{
    const auto channel = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(float(channel(from.redF(), to.redF())), float(channel(from.greenF(), to.greenF())),
                            float(channel(from.blueF(), to.blueF())));
}

} // namespace

// QProxyStyle takes ownership of the style it is given.
PelquinStyle::PelquinStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QColor PelquinStyle::scrollThumb(const QPalette &palette, bool active)
{
    return mix(palette.color(QPalette::Base), palette.color(QPalette::Text), active ? 0.7 : 0.55);
}

void PelquinStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const
{
    const auto *bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider *>(option) : nullptr;
    if (!bar || !(bar->subControls & SC_ScrollBarSlider)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Fusion draws the track and the arrows; the thumb is drawn here.
    QStyleOptionSlider rest(*bar);
    // Cleared on a copy because the caller's option is const; left set, the base style would draw
    // its own thumb beneath this one.
    rest.subControls &= ~SC_ScrollBarSlider;
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);
    // With no range to scroll, or when disabled, the bar keeps its track but gets no thumb.
    if (bar->minimum == bar->maximum || !(bar->state & State_Enabled))
        return;
    const QRect slider = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    if (slider.isEmpty())
        return;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    // A rounded bar a little narrower than the track, so the track shows
    // around it.
    const QRectF thumb = QRectF(slider).adjusted(horizontal ? 1 : 2.5, horizontal ? 2.5 : 1, horizontal ? -1 : -2.5,
                                                 horizontal ? -2.5 : -1);
    // The stronger colour needs the thumb itself to be hovered or pressed; the pointer over the
    // track or an arrow is not enough.
    const bool active =
        (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & (State_MouseOver | State_Sunken));
    // Half the shorter side makes the ends semicircles: a vertical slider of 14 by 40 becomes a
    // thumb of 9 by 38 with radius 4.5.
    const double radius = std::min(thumb.width(), thumb.height()) / 2;
    // The painter belongs to the caller, so its pen, brush and render hints are restored
    // afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(scrollThumb(bar->palette, active));
    painter->drawRoundedRect(thumb, radius, radius);
    painter->restore();
}
