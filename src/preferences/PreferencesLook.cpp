#include "preferences/PreferencesLook.h"

#include "core/NotchSettings.h"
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
    f.setPixelSize(qMax(1, qRound(size)));
    f.setWeight(weight);
    return f;
}

QLabel *label(const QString &text, double size, QFont::Weight weight, const QColor &colour, bool wrap, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setFont(font(size, weight));
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour.isValid() ? colour : PelquinPalette::primary());
    result->setPalette(palette);
    result->setTextFormat(Qt::PlainText);
    if (wrap) {
        result->setWordWrap(true);
        result->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    return result;
}

namespace {
const QStringList kOwnSymbols = {QStringLiteral("minus"), QStringLiteral("chevron.down"), QStringLiteral("chevron.left"),
                                 QStringLiteral("checkmark"), QStringLiteral("circle"),
                                 QStringLiteral("magnifyingglass")};
} // namespace

bool hasSymbol(const QString &name) { return kOwnSymbols.contains(name) || PelquinSymbols::isKnown(name); }

void drawSymbol(QPainter &painter, const QString &name, const QRectF &box, const QColor &colour)
{
    if (!kOwnSymbols.contains(name)) {
        PelquinSymbols::draw(painter, name, box, colour, PelquinSymbols::Style::Editor);
        return;
    }
    const double side = qMin(box.width(), box.height());
    const QRectF r(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, qMax(1.2, side / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    auto at = [&](double x, double y) { return QPointF(r.left() + x * side, r.top() + y * side); };
    if (name == QLatin1String("minus")) {
        painter.drawLine(at(0.15, 0.5), at(0.85, 0.5));
    } else if (name == QLatin1String("chevron.down")) {
        painter.drawPolyline(QList<QPointF>{at(0.2, 0.35), at(0.5, 0.65), at(0.8, 0.35)});
    } else if (name == QLatin1String("chevron.left")) {
        painter.drawPolyline(QList<QPointF>{at(0.65, 0.2), at(0.35, 0.5), at(0.65, 0.8)});
    } else if (name == QLatin1String("checkmark")) {
        painter.drawPolyline(QList<QPointF>{at(0.15, 0.55), at(0.4, 0.8), at(0.85, 0.25)});
    } else if (name == QLatin1String("circle")) {
        painter.drawEllipse(r.adjusted(side * 0.08, side * 0.08, -side * 0.08, -side * 0.08));
    } else if (name == QLatin1String("magnifyingglass")) {
        painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.68, 0.68)));
        painter.drawLine(at(0.62, 0.62), at(0.88, 0.88));
    }
    painter.restore();
}

void observeEverySetting(NotchSettings &settings, QObject *receiver, const char *slot)
{
    const QMetaObject *meta = settings.metaObject();
    const QMetaMethod method = receiver->metaObject()->method(receiver->metaObject()->indexOfSlot(slot));
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal())
            QObject::connect(&settings, property.notifySignal(), receiver, method);
    }
}

QIcon symbolIcon(const QString &name, const QColor &colour, int size)
{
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
