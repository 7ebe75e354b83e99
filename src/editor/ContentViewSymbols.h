#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QString>

class QPainter;

// The symbols of the editor screen by their symbol names ("play.fill",
// "folder", ...), drawn as paths so they look the same on every desktop.
namespace EditorSymbols {

// Draws the symbol centred in box; unknown names draw nothing.
void draw(QPainter &painter, const QString &name, const QRectF &box, const QColor &colour);
QIcon icon(const QString &name, const QColor &colour, int size = 16);

// Fixed platform colours.
QColor accent();
QColor red();
QColor green();

} // namespace EditorSymbols

// The round 44 x 44 buttons of the editor's controls: a symbol (or a
// spinner) on a filled circle with a soft shadow; drawn at 0.4 opacity
// while disabled.
class RoundSymbolButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit RoundSymbolButton(QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    const QString &symbol() const { return m_symbol; }
    void setColours(const QColor &foreground, const QColor &circle);
    QColor circleColour() const { return m_circle; }
    void setSpinning(bool spinning);
    bool isSpinning() const { return m_spinning; }

    QSize sizeHint() const override { return {52, 56}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    QString m_symbol;
    QColor m_foreground = Qt::white;
    QColor m_circle;
    bool m_spinning = false;
    int m_spinTimer = 0;
    int m_spinStep = 0;
};
