#pragma once

#include "style/PelquinSpinner.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

// The pieces the sign-in screen and the profile page are built from.

// A text-only button in the link colour, with the pointing hand.
class PelquinLinkButton : public QPushButton
{
    Q_OBJECT

public:
    explicit PelquinLinkButton(const QString &text, int pixelSize, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A symbol followed by a wrapping message (plain text), in one colour: the
// error and notice rows. Hidden while its text is empty.
class PelquinMessageRow : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { error, notice };
    PelquinMessageRow(Kind kind, int pixelSize, QWidget *parent = nullptr);

    void setMessage(const QString &message);
    QString message() const;

private:
    void restyle();

    Kind m_kind;
    QLabel *m_icon;
    QLabel *m_text;

protected:
    void changeEvent(QEvent *event) override;
};

// A labelled input: the caption above a frameless field on the inset fill
// with a rounded outline, 40 px high.
class PelquinFormField : public QWidget
{
    Q_OBJECT

public:
    PelquinFormField(const QString &label, const QString &placeholder, bool secret, QWidget *parent = nullptr);

    QLineEdit *input() const { return m_input; }
    void setLabel(const QString &label);

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();
    QLabel *m_label;
    QLineEdit *m_input;
};

// A label that shows its text as plain text. Every label in these screens
// that may show a name, an address or a backend message is made with this.
QLabel *plainLabel(const QString &text = {}, QWidget *parent = nullptr);

// The system font at a pixel size and weight.
void setPixelFont(QWidget *widget, int size, QFont::Weight weight = QFont::Normal);
// The widget's text colour (the window text role only).
void setTextColour(QWidget *widget, const QColor &colour);
// The red of error texts, the same in light and dark.
QColor errorRed();
