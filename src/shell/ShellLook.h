#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

class QRectF;

// The workspace's fonts and its text colours that follow the appearance.
namespace ShellLook {

// Which colour a text or a symbol takes; resolved when drawn, so a change of
// appearance recolours it.
enum class Ink { primary, secondary, link, white };

QColor colour(Ink ink);

// The system font at size px (the design's points), in weight, with letter
// tracking in px.
QFont font(double size, QFont::Weight weight = QFont::Normal, double tracking = 0);

} // namespace ShellLook

// A label in one of the shell's fonts and inks. Plain text unless asked:
// names, titles and server texts are never read as markup.
class ShellLabel : public QLabel
{
    Q_OBJECT
public:
    ShellLabel(const QString &text, double size, QFont::Weight weight = QFont::Normal,
               ShellLook::Ink ink = ShellLook::Ink::primary, QWidget *parent = nullptr);

    void setInk(ShellLook::Ink ink);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyInk();

    ShellLook::Ink m_ink;
};

// A symbol drawn in a fixed box, in an ink.
class ShellSymbol : public QWidget
{
    Q_OBJECT
public:
    ShellSymbol(const QString &name, int symbolSize, int boxWidth, ShellLook::Ink ink, QWidget *parent = nullptr);

    void setInk(ShellLook::Ink ink);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_symbolSize;
    int m_boxWidth;
    ShellLook::Ink m_ink;
};

// A rounded card on the inset fill of its palette.
class ShellCard : public QWidget
{
    Q_OBJECT
public:
    explicit ShellCard(QWidget *parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A one-pixel line in the line colour; vertical ones take the height given.
class ShellDivider : public QWidget
{
    Q_OBJECT
public:
    explicit ShellDivider(Qt::Orientation orientation, QWidget *parent = nullptr, int length = 0);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Plain text wrapped at the width it gets, with extra space between lines,
// cut after maxLines lines (0: no limit) with an ellipsis.
class ShellText : public QWidget
{
    Q_OBJECT
public:
    ShellText(double size, QFont::Weight weight, ShellLook::Ink ink, int maxLines, int lineGap,
              QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // The lines drawn at a width.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int lineHeight() const;

    QString m_text;
    QFont m_font;
    ShellLook::Ink m_ink;
    int m_maxLines;
    int m_gap;
};
