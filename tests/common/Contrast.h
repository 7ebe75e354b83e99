#pragma once

// Whether text reads on its ground, as the accessibility guidelines measure
// it: relative luminance and the contrast ratio of two colours (body text
// wants at least 4.5).

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace contrast {

inline double luminance(const QColor &colour)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

inline double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixel of an area of the image that stands out most from the ground.
inline QColor inkOf(const QImage &image, const QRect &area, const QColor &ground)
{
    QColor ink = ground;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if (ratio(image.pixelColor(x, y), ground) > ratio(ink, ground))
                ink = image.pixelColor(x, y);
    return ink;
}

} // namespace contrast
