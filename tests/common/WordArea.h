#pragma once

// Where the full-screen reading view shows the script's words, and how many
// pixels there are lit: what tells a view that draws its words from one that
// shows only its bars and buttons.

#include "overlay/ExternalDisplayView.h"
#include "common/LitPixels.h"
#include "reading/SpeechScrollView.h"

#include <QRect>

namespace wordarea {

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
