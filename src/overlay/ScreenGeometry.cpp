/*
 * Mirrors points and rectangles between the two spaces, and identifies screens and stores frames.
 * Both directions go through flipHeight(), which asks for the primary screen on each call, so
 * converted values go stale when its geometry changes.
 */
#include "overlay/ScreenGeometry.h"

#include <QCursor>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

namespace ScreenGeometry {

double flipHeight()
{
    const QScreen *main = QGuiApplication::primaryScreen();
    if (!main)
        return 0;
    const QRect g = main->geometry();
    return g.y() + g.height();
}

// Mirroring swaps the top and bottom edges, so the height is subtracted too: with a flip height of
// 1080, y 100 and height 200 become 1080 - 100 - 200 = 780. fromQt() is the same formula, as it
// undoes itself.
QRectF toQt(const QRectF &r)
{
    return QRectF(r.x(), flipHeight() - r.y() - r.height(), r.width(), r.height());
}

QRectF fromQt(const QRectF &r)
{
    return QRectF(r.x(), flipHeight() - r.y() - r.height(), r.width(), r.height());
}

QPointF pointFromQt(const QPointF &p)
{
    return QPointF(p.x(), flipHeight() - p.y());
}

QRectF frame(const QScreen *screen)
{
    return screen ? fromQt(QRectF(screen->geometry())) : QRectF();
}

QRectF visibleFrame(const QScreen *screen)
{
    return screen ? fromQt(QRectF(screen->availableGeometry())) : QRectF();
}

QPointF mouseLocation()
{
    return pointFromQt(QPointF(QCursor::pos()));
}

quint32 displayID(const QString &name, const QString &serialNumber)
{
    // FNV-1a over the UTF-8 of "name\nserial": stable across runs and builds.
    const QByteArray bytes = (name + QLatin1Char('\n') + serialNumber).toUtf8();
    quint32 hash = 2166136261u;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits where
        // char is signed.
        hash ^= quint8(c);
        hash *= 16777619u;
    }
    // 0 stands for "no screen" in the overload below and in screenWithID(), so a hash of 0 becomes
    // 1.
    return hash == 0 ? 1u : hash;
}

quint32 displayID(const QScreen *screen)
{
    return screen ? displayID(screen->name(), screen->serialNumber()) : 0;
}

QString displayName(const QScreen *screen)
{
    if (!screen)
        return {};
    const QString model = screen->model().trimmed();
    if (model.isEmpty())
        return screen->name();
    const QString maker = screen->manufacturer().trimmed();
    // A model that already starts with its maker is not prefixed again.
    return maker.isEmpty() || model.startsWith(maker) ? model : maker + QLatin1Char(' ') + model;
}

QScreen *screenContaining(const QPointF &point)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRectF f = frame(screen);
        // The pointer test of the bottom-left space: the lower edges belong to the frame.
        if (point.x() >= f.left() && point.x() < f.left() + f.width() && point.y() >= f.top()
            && point.y() < f.top() + f.height())
            return screen;
    }
    return nullptr;
}

QScreen *screenWithID(quint32 id)
{
    if (id == 0)
        return nullptr;
    // Screens with equal name and serial number share an id; the first listed one wins.
    for (QScreen *screen : QGuiApplication::screens())
        if (displayID(screen) == id)
            return screen;
    return nullptr;
}

QScreen *mainScreen()
{
    return QGuiApplication::primaryScreen();
}

QScreen *firstScreen()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

QString rectToString(const QRectF &r)
{
    auto n = [](double v) { return QString::number(v, 'g', 15); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(n(r.x()), n(r.y()), n(r.width()), n(r.height()));
}

QRectF rectFromString(const QString &text)
{
    // The inf and nan branch lets such a word fill its own place, so the numbers after it do not
    // shift.
    static const QRegularExpression number(QStringLiteral(R"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|[-+]?(?:inf|nan))"),
                                           QRegularExpression::CaseInsensitiveOption);
    double values[4] = {0, 0, 0, 0};
    int found = 0;
    auto it = number.globalMatch(text);
    // Stops at four numbers and ignores the rest; "{{10, 20}, {300" gives 10, 20, 300, 0.
    while (it.hasNext() && found < 4)
        values[found++] = it.next().captured(0).toDouble();
    return QRectF(values[0], values[1], values[2], values[3]);
}

} // namespace ScreenGeometry
