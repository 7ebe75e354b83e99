#pragma once

#include <QColor>
#include <QPalette>
#include <QProxyStyle>

// The program's widget style: Fusion, except for the thumb of scroll bars.
// Fusion fills it with the button colour, which in the light appearance is
// the white of the page it scrolls; here it is a grey between the page and
// its text, which stands out in light and dark alike.
class PelquinStyle : public QProxyStyle
{
    Q_OBJECT
public:
    PelquinStyle();

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

    // The thumb's colour in a palette: halfway and a little more from the
    // page (base) to the text; further still under the pointer or held.
    static QColor scrollThumb(const QPalette &palette, bool active);
};
