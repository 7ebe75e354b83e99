#pragma once

// How many pixels of a screenshot are lit: what tells words drawn from an
// empty or dark area.

#include <QImage>
#include <QRect>

namespace wordarea {

// Pixels inside rect at least as bright as a read word (white at 30 %).
inline int litPixels(const QImage &image, const QRect &rect)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRect inside = rect.intersected(rgb.rect());
    int lit = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qGray(row[x]) >= 60)
                ++lit;
    }
    return lit;
}

} // namespace wordarea
