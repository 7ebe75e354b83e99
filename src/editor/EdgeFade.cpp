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
    QLinearGradient fade(0, 0, 0, height());
    fade.setColorAt(0.0, canvas);
    fade.setColorAt(kTopClear, EditorSymbols::withAlpha(canvas, 0.0));
    fade.setColorAt(kBottomClear, EditorSymbols::withAlpha(canvas, 0.0));
    fade.setColorAt(1.0, canvas);
    p.fillRect(rect(), fade);
}

void EdgeFade::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int top = std::min(height(), int(std::ceil(height() * kTopClear)) + kMargin);
    const int bottom = std::max(top, int(std::floor(height() * kBottomClear)) - kMargin);
    QRegion edges(0, 0, width(), top);
    edges += QRect(0, bottom, width(), height() - bottom);
    setMask(edges);
}
