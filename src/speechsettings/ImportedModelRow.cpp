/*
 * Builds one row for a model file: icon, name and size on the left, then an In Use mark or a Use
 * button, and a menu with the delete action. The row changes nothing itself; clicks go to the two
 * callbacks handed to the constructor. Nothing here updates the row after construction, so a new
 * selection shows only in a newly built row.
 */
#include "speechsettings/ImportedModelRow.h"

#include "speechsettings/ModelSymbols.h"
#include "style/PelquinMenu.h"
#include "style/PelquinSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using SymbolStyle = PelquinSymbols::Style;

ImportedModelRow::ImportedModelRow(const LocalSpeechModel &model, bool isActive, std::function<void()> onSelect,
                                   std::function<void()> onDelete, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    using namespace ModelSymbols;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto *symbol = new QLabel(this);
    // The icon is as tall as a line of the title font and sits centred in a fixed 24 px column, so
    // the names of stacked rows line up.
    const int side = QFontMetrics(title3()).height();
    symbol->setPixmap(PelquinSymbols::icon(QStringLiteral("waveform"), accent(), side, SymbolStyle::Library).pixmap(side, side));
    symbol->setFixedWidth(24);
    symbol->setAlignment(Qt::AlignCenter);
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    m_name = new QLabel(model.displayName(), this);
    // Plain text keeps a name that looks like markup from being interpreted.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(headline());
    m_detail = new QLabel(QStringLiteral("Imported file \u00B7 ") + QString::number(model.sizeMB) + QStringLiteral(" MB"),
                          this);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setFont(caption());
    setTextColor(m_detail, secondary());
    text->addWidget(m_name);
    text->addWidget(m_detail);
    row->addLayout(text);
    row->addStretch(1);

    QFont inUseFont = callout();
    inUseFont.setWeight(QFont::Medium);
    m_inUse = label(QStringLiteral("checkmark.circle.fill"), QStringLiteral("In Use"), green(), inUseFont, nullptr, this);
    m_inUse->setObjectName(QStringLiteral("inUse"));
    m_use = new QPushButton(QStringLiteral("Use"), this);
    m_use->setObjectName(QStringLiteral("primaryAction"));
    QFont small;
    small.setPixelSize(11);
    m_use->setFont(small);
    // Calling an empty std::function throws, so a missing callback makes the click do nothing.
    connect(m_use, &QPushButton::clicked, this, [onSelect] {
        if (onSelect)
            onSelect();
    });
    // Both widgets exist in either state and exactly one is shown.
    m_inUse->setVisible(isActive);
    m_use->setVisible(!isActive);
    row->addWidget(m_inUse, 0, Qt::AlignVCenter);
    row->addWidget(m_use, 0, Qt::AlignVCenter);

    m_more = moreActionsButton(this);
    auto *menu = new PelquinMenu(m_more);
    QAction *remove = menu->addAction(QStringLiteral("Delete Model"));
    remove->setObjectName(QStringLiteral("deleteModel"));
    PelquinMenu::setDestructive(remove);
    connect(remove, &QAction::triggered, this, [onDelete] {
        if (onDelete)
            onDelete();
    });
    m_more->setMenu(menu);
    row->addWidget(m_more, 0, Qt::AlignVCenter);
}
