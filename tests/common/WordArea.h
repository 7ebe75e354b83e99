#pragma once

// Where the full-screen reading view shows the script's words, and how many
// pixels there are lit: what tells a view that draws its words from one that
// shows only its bars and buttons.

#include "overlay/ExternalDisplayView.h"
#include "reading/SpeechScrollView.h"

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

// The reading view's rectangle in the view's coordinates, where it is shown
// (flipped with the view when it is mirrored).
inline QRect shownRect(const ExternalDisplayView &view)
{
    const SpeechScrollView *reading = view.readingView();
    if (!reading)
        return {};
    // The stage covers the view: as its child, or inside its mirror's scene.
    const QWidget *stage = reading;
    while (stage && stage->objectName() != QLatin1String("externalStage"))
        stage = stage->parentWidget();
    QRect rect(reading->mapTo(stage, QPoint(0, 0)), reading->size());
    if (const std::optional<MirrorAxis> axis = view.mirrorAxis()) {
        if (scaleX(*axis) < 0)
            rect.moveLeft(view.width() - rect.right() - 1);
        if (scaleY(*axis) < 0)
            rect.moveTop(view.height() - rect.bottom() - 1);
    }
    return rect;
}

} // namespace wordarea
