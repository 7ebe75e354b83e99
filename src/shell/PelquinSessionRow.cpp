/*
 * Builds a one-line widget from a session it copies, with PelquinStatisticsModel turning the mode,
 * date, word count and duration into display values once, in the constructor. Two things are
 * worked out again later: the colours, when the palette changes, and the visible part of the
 * title, when the row is resized. Both start from kept sources, the icon's symbol property and
 * m_title.
 */
#include "shell/PelquinSessionRow.h"

#include "shell/PelquinFormParts.h"
#include "shell/PelquinStatisticsModel.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

PelquinSessionRow::PelquinSessionRow(const PelquinSession &session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_title(PelquinStatisticsModel::runTitle(session.title))
{
    namespace M = PelquinStatisticsModel;
    setObjectName(QStringLiteral("sessionRow"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 11, 0, 11);
    row->setSpacing(12);

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("sessionModeIcon"));
    m_icon->setFixedSize(26, 26);
    m_icon->setAlignment(Qt::AlignCenter);
    // Kept on the label so that applyColours can draw the same symbol again in a new colour.
    m_icon->setProperty("symbol", M::modeIcon(session.mode));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->setContentsMargins(0, 0, 0, 0);
    m_titleLabel = plainLabel(m_title, this);
    setPixelFont(m_titleLabel, 13, QFont::Medium);
    m_titleLabel->setObjectName(QStringLiteral("sessionTitle"));
    m_titleLabel->setToolTip(m_title);
    // The title is one line and gives way to the numbers: elided, not wrapped.
    m_titleLabel->setMinimumWidth(40);
    // Ignored drops the text's own width from the layout's sums, so a long title cannot widen the
    // row, and shortening the text does not change the space it gets.
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_date = plainLabel(M::startedAt(session.startedAt), this);
    setPixelFont(m_date, 11, QFont::Normal);
    m_date->setObjectName(QStringLiteral("sessionDate"));
    texts->addWidget(m_titleLabel);
    texts->addWidget(m_date);
    row->addLayout(texts, 1);

    m_words = plainLabel(M::wordCount(session.wordCount), this);
    setPixelFont(m_words, 12, QFont::Normal);
    m_words->setObjectName(QStringLiteral("sessionWords"));
    row->addWidget(m_words, 0, Qt::AlignVCenter);

    m_duration = plainLabel(M::duration(session.durationSeconds), this);
    setPixelFont(m_duration, 12, QFont::Medium);
    m_duration->setObjectName(QStringLiteral("sessionDuration"));
    m_duration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_duration->setMinimumWidth(48);
    row->addWidget(m_duration, 0, Qt::AlignVCenter);

    applyColours();
}

void PelquinSessionRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void PelquinSessionRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The layout has placed the children by the time this handler runs, so the title label already
    // has its new width.
    elideTitle();
}

void PelquinSessionRow::applyColours()
{
    const QColor secondary = PelquinPalette::secondary(palette());
    for (QLabel *label : {m_date, m_words})
        setTextColour(label, secondary);
    const QString symbol = m_icon->property("symbol").toString();
    m_icon->setPixmap(PelquinSymbols::icon(symbol, secondary, 17, PelquinSymbols::Style::Editor).pixmap(17, 17));
}

void PelquinSessionRow::elideTitle()
{
    // Cut from the full m_title, not from the label's text, so a row that grows gets the hidden
    // words back.
    const QString shown = m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideRight, m_titleLabel->width());
    if (m_titleLabel->text() != shown)
        m_titleLabel->setText(shown);
}
