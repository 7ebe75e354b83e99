/*
 * Builds the visual pieces of a settings page: pixel-sized system fonts, plain-text labels and
 * symbols, painted directly or into an icon. The functions keep no state of their own; label()
 * takes its font from font(), and symbolIcon() paints through drawSymbol(). observeEverySetting()
 * stands apart and walks the settings' meta-object to tie change signals to one slot.
 */
#include "preferences/PreferencesLook.h"

#include "core/NotchSettings.h"
#include "style/PaletteFollower.h"
#include "style/PelquinSymbols.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <QFontDatabase>
#include <QLabel>
#include <QMetaMethod>
#include <QSizePolicy>

namespace PreferencesLook {

QFont font(double size, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // QFont refuses a pixel size of zero or less, hence the floor of 1: 12.6 becomes 13 and 0.2
    // becomes 1.
    f.setPixelSize(qMax(1, qRound(size)));
    f.setWeight(weight);
    return f;
}

QLabel *label(const QString &text, double size, QFont::Weight weight, const QColor &colour, bool wrap, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setFont(font(size, weight));
    // The primary and secondary inks follow the appearance; any other
    // colour is the caller's.
    if (colour == PelquinPalette::secondary()) {
        // The lambda asks for secondary() again at each run; capturing the colour passed in would
        // freeze the old appearance.
        followPalette(result, [result] {
            QPalette palette = result->palette();
            palette.setColor(QPalette::WindowText, PelquinPalette::secondary());
            result->setPalette(palette);
        });
    } else if (colour.isValid() && colour != PelquinPalette::primary()) {
        QPalette palette = result->palette();
        palette.setColor(QPalette::WindowText, colour);
        result->setPalette(palette);
    }
    result->setTextFormat(Qt::PlainText);
    if (wrap) {
        result->setWordWrap(true);
        result->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    return result;
}

bool hasSymbol(const QString &name)
{
    return PelquinSymbols::isKnown(name);
}

void drawSymbol(QPainter &painter, const QString &name, const QRectF &box, const QColor &colour)
{
    PelquinSymbols::draw(painter, name, box, colour, PelquinSymbols::Style::Editor);
}

void observeEverySetting(NotchSettings &settings, QObject *receiver, const char *slot)
{
    const QMetaObject *meta = settings.metaObject();
    // The lookup compares whole signatures, so "refresh" without its parentheses finds no slot.
    const QMetaMethod method = receiver->metaObject()->method(receiver->metaObject()->indexOfSlot(slot));
    // Starting at propertyOffset() leaves out inherited properties such as objectName.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal())
            QObject::connect(&settings, property.notifySignal(), receiver, method);
    }
}

QIcon symbolIcon(const QString &name, const QColor &colour, int size)
{
    // Two pixels per point: a size of 16 paints 32 x 32 pixels and shows at 16 points. The ratio
    // is set after painting, so the box above is in raw pixels.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        drawSymbol(painter, name, QRectF(0, 0, size * 2, size * 2), colour);
    }
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}

} // namespace PreferencesLook
