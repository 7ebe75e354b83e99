#include "style/PelquinPalette.h"

namespace PelquinPalette {

const QColor &accent()
{
    static const QColor colour = QColor::fromRgbF(0.16f, 0.36f, 0.83f);
    return colour;
}

} // namespace PelquinPalette
