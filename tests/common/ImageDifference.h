#pragma once

// How many pixels of two images of one size differ by more than a shade:
// glyphs rasterised along another path may differ slightly at their edges.

#include <QColor>
#include <QImage>

#include <cstdlib>

inline int differingPixels(const QImage &x, const QImage &y, int threshold = 96)
{
    int count = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QColor p = x.pixelColor(col, row), q = y.pixelColor(col, row);
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue())
                > threshold)
                ++count;
        }
    return count;
}
