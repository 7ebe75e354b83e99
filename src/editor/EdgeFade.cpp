#include "editor/EdgeFade.h"

#include "editor/ContentViewSymbols.h"

#include <QPainter>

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
    fade.setColorAt(0.03, EditorSymbols::withAlpha(canvas, 0.0));
    fade.setColorAt(0.93, EditorSymbols::withAlpha(canvas, 0.0));
    fade.setColorAt(1.0, canvas);
    p.fillRect(rect(), fade);
}
