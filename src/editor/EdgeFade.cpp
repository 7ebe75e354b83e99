#include "editor/EdgeFade.h"

#include "editor/ContentViewSymbols.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Where the fade becomes clear, and where it starts again, as parts of the
// height.
constexpr double kTopClear = 0.03;
constexpr double kBottomClear = 0.93;
// Rows kept beyond those lines: the gradient reaches full clarity only
// within a pixel or two of its stop.
constexpr int kMargin = 3;

} // namespace

EdgeFade::EdgeFade(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EdgeFade::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor canvas = palette().color(QPalette::Base);
    const QColor clear = EditorSymbols::withAlpha(canvas, 0.0);
    QLinearGradient fade(0, 0, 0, height());
    fade.setColorAt(0.0, m_above ? canvas : clear);
    fade.setColorAt(kTopClear, clear);
    fade.setColorAt(kBottomClear, clear);
    fade.setColorAt(1.0, m_below ? canvas : clear);
    p.fillRect(rect(), fade);
}

void EdgeFade::setTextBeyond(bool above, bool below)
{
    if (m_above == above && m_below == below)
        return;
    m_above = above;
    m_below = below;
    updateMask();
    update();
}

void EdgeFade::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateMask();
}

void EdgeFade::updateMask()
{
    const int top = std::min(height(), int(std::ceil(height() * kTopClear)) + kMargin);
    const int bottom = std::max(top, int(std::floor(height() * kBottomClear)) - kMargin);
    QRegion edges;
    if (m_above)
        edges += QRect(0, 0, width(), top);
    if (m_below)
        edges += QRect(0, bottom, width(), height() - bottom);
    // An empty mask would show the whole widget: hidden instead.
    setVisible(!edges.isEmpty());
    if (!edges.isEmpty())
        setMask(edges);
}
