/*
 * Shows a word-wrapped text and buttons in one row over a background painted from a single tint.
 * The palette is read at each paint, so the strength of the fill follows a switch between light
 * and dark.
 */
#include "style/NoticeStrip.h"

#include "style/PelquinPalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

NoticeStrip::NoticeStrip(const QString &name, const QColor &tint, qreal darkAlpha, QWidget *parent)
    : QWidget(parent), m_tint(tint), m_darkAlpha(darkAlpha), m_row(new QHBoxLayout(this)), m_text(new QLabel(this))
{
    setObjectName(name);
    m_row->setContentsMargins(20, 10, 14, 10);
    m_row->setSpacing(10);
    m_text->setObjectName(name + QStringLiteral("Text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = m_text->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    m_text->setFont(font);
    // Stretch 1 gives the text all the spare width, so buttons added later with stretch 0 stay at
    // the far end.
    m_row->addWidget(m_text, 1);
}

void NoticeStrip::setText(const QString &text)
{
    m_text->setText(text);
}

void NoticeStrip::addButton(QPushButton *button)
{
    button->setFocusPolicy(Qt::TabFocus);
    m_row->addWidget(button, 0, Qt::AlignVCenter);
}

void NoticeStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = m_tint;
    // Only the light alpha is fixed; the dark one comes from the caller, chosen per tint.
    fill.setAlphaF(PelquinPalette::isDark(palette()) ? m_darkAlpha : 0.14);
    painter.fillRect(rect(), fill);
    QColor edge = m_tint;
    edge.setAlphaF(0.55);
    painter.fillRect(QRect(0, height() - 1, width(), 1), edge);
}
