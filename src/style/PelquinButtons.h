#pragma once

#include <QPushButton>
#include <QWidget>

// The workspace's two button looks. Both are at least 40 px high with the
// label centred, and grow with a label that needs more; the corners are
// rounded by 9 px.
//
// Primary: white semibold 13 px label on the accent colour, 18 px side and
// 11 px top and bottom padding; disabled it takes the palette's mid grey at
// 55 % opacity; pressed it is drawn at 80 % opacity.
class PelquinPrimaryButton : public QPushButton
{
    Q_OBJECT

public:
    explicit PelquinPrimaryButton(const QString &text = {}, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The fill and the opacity the button is drawn with in its present state.
    QColor fill() const;
    double opacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Secondary: medium 13 px label in the window's text colour on the faint inset
// fill, 16 px side and 11 px top and bottom padding; pressed it is drawn at
// 65 % opacity; it looks the same enabled or not.
class PelquinSecondaryButton : public QPushButton
{
    Q_OBJECT

public:
    explicit PelquinSecondaryButton(const QString &text = {}, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QColor fill() const;
    double opacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The brand mark: the waveform symbol in the link colour beside the word
// "Pelquin", 10 px apart, centred vertically.
class PelquinBrand : public QWidget
{
    Q_OBJECT

public:
    explicit PelquinBrand(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
