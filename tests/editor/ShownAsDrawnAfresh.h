#pragma once

// What a window shows of one of its parts against that part drawn afresh:
// a part that was not drawn again after a change keeps lines that are no
// longer there.

#include "common/ImageDifference.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QScreen>
#include <QWidget>

// The window's own image of `part` (its backing store) against the window
// drawn afresh over the same area, both kept in the temporary folder under
// the name given; up to `allowance` pixels may differ (a caret that blinked
// between the two).
inline void expectShownAsDrawnAfresh(QWidget &part, const QString &name, int allowance)
{
    QWidget *window = part.window();
    const QRect area(part.mapTo(window, QPoint(0, 0)), part.size());
    const QImage shown = window->screen()
                             ->grabWindow(window->winId(), area.x(), area.y(), area.width(), area.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    shown.save(QDir::temp().filePath(name + QStringLiteral("-shown.png")));
    fresh.save(QDir::temp().filePath(name + QStringLiteral("-fresh.png")));
    ASSERT_EQ(shown.size(), fresh.size());
    EXPECT_LE(differingPixels(shown, fresh), allowance) << "the window shows lines the view no longer holds";
}
