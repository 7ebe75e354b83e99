#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// A button of the prompter: a symbol or a short text, optionally on a
// circle. Its opacity gives the press and disabled feedback of the small
// overlay buttons: 1.0, 0.55 while pressed, 0.35 while disabled (disabled wins).
class PrompterSymbolButton : public QAbstractButton
{
    Q_OBJECT
public:
    PrompterSymbolButton(const QString &symbol, double symbolSize, QWidget *parent = nullptr);

    const QString &symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    QColor colour() const { return m_colour; }
    void setColour(const QColor &colour);
    // A filled circle behind the label (none when invalid).
    void setCircle(const QColor &fill);
    // Shows a small spinner instead of the symbol.
    void setSpinning(bool spinning);
    bool isSpinning() const { return m_spinning; }
    void setTextSize(double pixels, QFont::Weight weight);
    // Opacity the label is drawn at now.
    double labelOpacity() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    QString m_symbol;
    double m_symbolSize;
    QColor m_colour = Qt::white;
    QColor m_circle;
    bool m_spinning = false;
    int m_spinTimer = 0;
    int m_spinStep = 0;
};
