/*
 * Derives each colour from a palette at the moment of the call and caches none but the accent,
 * which does not vary. The overloads without a palette pass the application's to the same
 * functions, so both forms follow one rule. A widget with a palette of its own should pass that
 * one, as the two can differ in appearance.
 */
#include "style/PelquinPalette.h"

#include <QGuiApplication>

namespace PelquinPalette {

namespace {

QColor either(const QPalette &palette, QColor light, QColor dark)
{
    return isDark(palette) ? dark : light;
}

// Only the alpha changes, so the result is dark on a light appearance and light on a dark one
// without a pair of values.
QColor foregroundAt(const QPalette &palette, double opacity)
{
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace

bool isDark(const QPalette &palette)
{
    // Compares the two colours rather than using a fixed threshold; equal lightness counts as
    // light.
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

bool isDark()
{
    return isDark(QGuiApplication::palette());
}

const QColor &accent()
{
    // The static local lives until the program ends, which keeps the returned reference valid.
    static const QColor colour = QColor::fromRgbF(0.16f, 0.36f, 0.83f);
    return colour;
}

QColor sidebar(const QPalette &palette)
{
    return either(palette, QColor::fromRgbF(0.955f, 0.96f, 0.97f), QColor::fromRgbF(0.12f, 0.13f, 0.15f));
}

QColor secondary(const QPalette &palette)
{
    return either(palette, QColor::fromRgbF(0.32f, 0.32f, 0.32f), QColor::fromRgbF(0.73f, 0.73f, 0.73f));
}

QColor link(const QPalette &palette)
{
    return either(palette, QColor::fromRgbF(0.16f, 0.36f, 0.83f), QColor::fromRgbF(0.55f, 0.70f, 0.98f));
}

QColor canvas(const QPalette &palette)
{
    return palette.color(QPalette::Base);
}

QColor inset(const QPalette &palette)
{
    return foregroundAt(palette, 0.035);
}

QColor line(const QPalette &palette)
{
    return foregroundAt(palette, 0.1);
}

QColor sidebar() { return sidebar(QGuiApplication::palette()); }
QColor secondary() { return secondary(QGuiApplication::palette()); }
QColor link() { return link(QGuiApplication::palette()); }
QColor primary() { return QGuiApplication::palette().color(QPalette::WindowText); }
QColor canvas() { return canvas(QGuiApplication::palette()); }
QColor inset() { return inset(QGuiApplication::palette()); }
QColor line() { return line(QGuiApplication::palette()); }

QString css(const QColor &colour)
{
    // All four channels are written as integers from 0 to 255, alpha too: an opaque QColor(224,
    // 27, 36) becomes rgba(224, 27, 36, 255).
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace PelquinPalette
