#pragma once

#include "style/PelquinPalette.h"

#include <QColor>
#include <QFont>
#include <QString>

class NotchSettings;
class QIcon;
class QObject;
class QLabel;
class QPainter;
class QRectF;
class QWidget;

// Fonts, labels and symbols of the preferences page. Its colours are the
// workspace palette's (PelquinPalette).
namespace PreferencesLook {

// The system font at size px (points of the design), in weight.
QFont font(double size, QFont::Weight weight = QFont::Normal);

// A label in that font and colour; wrapping labels grow downwards. The
// palette's primary (the default) and secondary inks follow a change of
// appearance.
QLabel *label(const QString &text, double size, QFont::Weight weight = QFont::Normal, const QColor &colour = {},
              bool wrap = false, QWidget *parent = nullptr);

// The application's symbols (PelquinSymbols) in the editor's strokes.
// Unknown names draw nothing; hasSymbol() tells.
bool hasSymbol(const QString &name);
void drawSymbol(QPainter &painter, const QString &name, const QRectF &box, const QColor &colour);
QIcon symbolIcon(const QString &name, const QColor &colour, int size);

// Connects the change signal of every setting to the receiver's slot (a
// normalised signature such as "refresh()").
void observeEverySetting(NotchSettings &settings, QObject *receiver, const char *slot);

} // namespace PreferencesLook
