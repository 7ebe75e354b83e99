#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QToolButton;

// The fixed colours and fonts of the model library screens. Their symbols are
// drawn by PelquinSymbols in the library style.
namespace ModelSymbols {

QColor accent();
QColor red();
QColor green();
QColor secondary();

// Fonts of the screens, in pixels.
QFont headline();
QFont callout();
QFont caption();
QFont title2();
QFont title3();

// An icon followed by a text, as one widget; the text label is returned in *text.
QWidget *label(const QString &symbolName, const QString &text, const QColor &color, const QFont &font,
               QLabel **textLabel = nullptr, QWidget *parent = nullptr);

void setTextColor(QWidget *widget, const QColor &color);

// The "More actions" button of a model row; its menu is the caller's.
QToolButton *moreActionsButton(QWidget *parent);

} // namespace ModelSymbols

// A filled dot of one colour.
class StatusDot : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    explicit StatusDot(int side = 7, QWidget *parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    QColor m_color;
};
