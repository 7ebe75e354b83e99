/*
 * Builds the small widgets that forms share: a link-like button, a message row and a labelled
 * input, plus helpers for label text, fonts and colours. The row and the input copy palette
 * colours into a pixmap, a child's palette or a style sheet, so each calls restyle() once when
 * built and again on a palette change. The button instead reads the palette at every paint.
 */
#include "shell/PelquinFormParts.h"

#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

PelquinLinkButton::PelquinLinkButton(const QString &text, int pixelSize, QWidget *parent)
    : QPushButton(text, parent)
{
    QFont f = font();
    f.setPixelSize(pixelSize);
    setFont(f);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(text);
}

// The 2 extra pixels are the 1 pixel inset on each side in paintEvent(): a text 60 wide asks for
// 62 and is drawn into 60.
QSize PelquinLinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 4};
}

// The style draws nothing here, so the disabled, pressed and focused looks all have to be made in
// this method.
void PelquinLinkButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor colour = PelquinPalette::link(palette());
    if (!isEnabled())
        colour.setAlphaF(0.45);
    else if (isDown())
        colour.setAlphaF(0.7);
    p.setPen(colour);
    p.setFont(font());
    p.drawText(rect().adjusted(1, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        QColor ring = colour;
        ring.setAlphaF(0.5);
        p.setPen(QPen(ring, 1, Qt::DotLine));
        // The half pixel puts the 1 pixel pen on the centre of a pixel row: at height 20 the line
        // lies at 18.5, in row 18.
        p.drawLine(QPointF(1, height() - 1.5), QPointF(width() - 1, height() - 1.5));
    }
}

PelquinMessageRow::PelquinMessageRow(Kind kind, int pixelSize, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_icon(new QLabel(this))
    , m_text(plainLabel({}, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_icon->setFixedSize(pixelSize + 3, pixelSize + 3);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    QFont f = m_text->font();
    f.setPixelSize(pixelSize);
    m_text->setFont(f);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text, 1);
    restyle();
    hide();
}

// Empty text hides the row. The error prefix goes only into the accessible name, where it stands
// in for the icon and colour.
void PelquinMessageRow::setMessage(const QString &message)
{
    m_text->setText(message);
    setAccessibleName(message.isEmpty() ? QString()
                      : m_kind == Kind::error ? QString::fromUtf8("Ошибка. ") + message
                                              : message);
    setVisible(!message.isEmpty());
}

QString PelquinMessageRow::message() const
{
    return m_text->text();
}

void PelquinMessageRow::restyle()
{
    const QColor colour = m_kind == Kind::error ? errorRed() : PelquinPalette::secondary(palette());
    setTextColour(m_text, colour);
    const int size = m_icon->width();
    // The colour is baked into the pixmap, so a new colour needs a new pixmap.
    m_icon->setPixmap(PelquinSymbols::icon(m_kind == Kind::error ? QStringLiteral("exclamationmark.circle")
                                                                 : QStringLiteral("checkmark.circle"),
                                           colour, size, PelquinSymbols::Style::Library)
                          .pixmap(size, size));
}

void PelquinMessageRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

PelquinFormField::PelquinFormField(const QString &label, const QString &placeholder, bool secret, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_input(new QLineEdit(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_label->setTextFormat(Qt::PlainText);
    QFont lf = m_label->font();
    lf.setPixelSize(12);
    lf.setWeight(QFont::Medium);
    m_label->setFont(lf);
    column->addWidget(m_label);

    m_input->setPlaceholderText(placeholder);
    m_input->setAccessibleName(label);
    m_input->setFixedHeight(40);
    if (secret)
        m_input->setEchoMode(QLineEdit::Password);
    QFont inf = m_input->font();
    inf.setPixelSize(13);
    m_input->setFont(inf);
    column->addWidget(m_input);
    restyle();
}

void PelquinFormField::setLabel(const QString &label)
{
    m_label->setText(label);
    m_input->setAccessibleName(label);
}

void PelquinFormField::restyle()
{
    const QPalette pal = palette();
    using PelquinPalette::css;
    // The style sheet holds fixed colour values and does not follow the palette, so it is written
    // again in full.
    m_input->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px;"
                                          " padding: 0 12px; color: %3; }")
                               .arg(css(PelquinPalette::inset(pal)), css(PelquinPalette::line(pal)),
                                    css(pal.color(QPalette::Text))));
}

void PelquinFormField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // QLabel guesses rich text by default; plain text shows any markup in the string as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void setPixelFont(QWidget *widget, int size, QFont::Weight weight)
{
    QFont f = widget->font();
    f.setPixelSize(size);
    f.setWeight(weight);
    widget->setFont(f);
}

// Changes only the role QLabel paints its text with. From then on the colour no longer follows the
// parent's palette, so callers that want a theme colour must set it again on a palette change.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, colour);
    widget->setPalette(pal);
}

QColor errorRed()
{
    return QColor(0xd7, 0x3a, 0x31);
}
