#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

// The fixed platform colours of the editor screen; its symbols are drawn by
// PelquinSymbols in the editor style.
namespace EditorSymbols {

QColor accent();
QColor red();
QColor green();

// The application font at a size in pixels.
QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal);
QColor withAlpha(QColor colour, double alpha);
// A widget's text colour, and the same at 0.6 for secondary text.
QColor primaryText(const QWidget *widget);
QColor secondaryText(const QWidget *widget);
// Draws a label's text in `source`'s text colour at `alpha` (secondary text
// by default), in the appearance of the moment and after every switch.
void followSecondaryText(QWidget *label, const QWidget *source, double alpha = 0.6);

} // namespace EditorSymbols

// The round 44 x 44 buttons of the editor's controls: a symbol (or a
// spinner) on a filled circle with a soft shadow; drawn at 0.4 opacity
// while disabled. The circle lies on a disc of the page's own colour, so
// whatever passes under the button never shows through it.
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
    struct Look
    {
        QString symbol;
        QColor foreground;
        QColor circle;
        QColor page;
        bool spinning = false;
        int spinStep = 0;
        bool enabled = true;
        QSize size;
        qreal pixelRatio = 1;
        bool operator==(const Look &) const = default;
    };

    void draw(QPainter &p) const;

    QString m_symbol;
    QColor m_foreground = Qt::white;
    QColor m_circle;
    bool m_spinning = false;
    int m_spinTimer = 0;
    int m_spinStep = 0;
    // The button as last drawn: the text scrolling or changing under it
    // draws it again from here.
    QPixmap m_drawn;
    Look m_drawnLook;
};
