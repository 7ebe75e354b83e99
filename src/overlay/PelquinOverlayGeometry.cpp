/*
 * Computes frames and text positions from its arguments alone, without touching a window. Two
 * functions fit or resize a frame, and the third turns a word progress into a character offset.
 */
#include "overlay/PelquinOverlayGeometry.h"

#include "core/Graphemes.h"
#include "core/NotchSettings.h"
#include "platform/Numeric.h"

#include <algorithm>
#include <cmath>

namespace PelquinOverlayGeometry {

QRectF clamped(const QRectF &frame, const QRectF &screenFrame)
{
    const QRectF area = screenFrame.adjusted(screenMargin, screenMargin, -screenMargin, -screenMargin);
    const double width = std::min(std::max(frame.width(), double(NotchSettings::minWidth)), area.width());
    const double height = std::min(std::max(frame.height(), double(NotchSettings::minHeight)), area.height());
    // In the bottom-left space QRectF::top() is the lowest y and bottom() the highest.
    const double x = std::min(std::max(frame.left(), area.left()), area.left() + area.width() - width);
    // On a screen from 0 to 800 the area spans 8 to 792, so a frame 200 high can start at 592 at
    // most.
    const double y = std::min(std::max(frame.top(), area.top()), area.top() + area.height() - height);
    return QRectF(x, y, width, height);
}

int characterOffset(const QStringList &words, double progress)
{
    const int count = int(words.size());
    // NaN and both infinities count as no progress.
    const double p = (!std::isfinite(progress) || progress < 0) ? 0.0 : std::min(progress, double(count));
    const int whole = pelquin::checkedInt(std::floor(p), 0, count);
    long long offset = 0;
    long long joined = 0;
    for (int i = 0; i < count; ++i) {
        const int length = pelquin::graphemeCount(words.at(i));
        // Passed words count with the blank after them, the current one by its fraction. For "ab"
        // and "cdef", progress 1.5 gives 3 + 2 = 5.
        if (i < whole)
            offset += length + 1;
        else if (i == whole)
            offset += pelquin::checkedInt((p - whole) * length, 0, length);
        joined += length + (i > 0 ? 1 : 0);
    }
    // The last word has no blank after it: progress 2 in that example adds up to 8, but the joined
    // text has 7 characters.
    return int(std::min(offset, joined));
}

QRectF resized(const QRectF &start, int edges, double dx, double dy, double minWidth,
               double minHeight, double maxWidth, double maxHeight)
{
    double x = start.x(), y = start.y(), w = start.width(), h = start.height();
    const double maxX = x + w;
    const double maxY = y + h;
    if (edges & int(ResizeEdge::left)) {
        // The right edge stays: the left one moves within [maxX - maxWidth, maxX - minWidth].
        x = std::max(std::min(x + dx, maxX - minWidth), maxX - maxWidth);
        w = maxX - x;
    }
    if (edges & int(ResizeEdge::right))
        w = std::min(std::max(minWidth, w + dx), maxWidth);
    if (edges & int(ResizeEdge::bottom)) {
        y = std::max(std::min(y + dy, maxY - minHeight), maxY - maxHeight);
        h = maxY - y;
    }
    if (edges & int(ResizeEdge::top))
        h = std::min(std::max(minHeight, h + dy), maxHeight);
    // Also cuts a start frame that exceeds the maximum on an axis that isn't dragged.
    return QRectF(x, y, std::min(w, maxWidth), std::min(h, maxHeight));
}

} // namespace PelquinOverlayGeometry
