#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

// The symbols the application draws, by their symbol names ("mic.fill",
// "folder", ...). They are drawn as paths, so they look the same on every
// desktop and take whatever colour the screen asks for.
namespace PelquinSymbols {

// The drawing sets: the prompter overlay's bold strokes, the editor's regular
// strokes and the model library's fine 16-point grid. Where a name is missing
// from the asked set, the first other set that has it draws it.
enum class Style { Overlay, Editor, Library };

// Draws the symbol centred in the largest square that fits box; unknown
// names draw nothing.
void draw(QPainter &painter, const QString &name, const QRectF &box, const QColor &colour, Style style);

// Whether some set draws the name.
bool isKnown(const QString &name);
// The names a set draws itself.
const QStringList &names(Style style);

// A size x size icon, drawn at twice the resolution. With a valid colour the
// symbol is always drawn in it; with an invalid one the colour is left to the
// desktop, so its theme's icon is taken where it has one, else the symbol is
// drawn in the palette's window text colour.
QIcon icon(const QString &name, const QColor &colour, int size, Style style);

} // namespace PelquinSymbols
