/*
 * Builds the home page as one column of four blocks and keeps their changing parts current. Each
 * block function creates its widgets once and stores pointers to the labels, the link and the list
 * layout that change later. The refresh functions then pull fresh values from the account, the
 * service or the activity and write them through those pointers. A signal only tells which refresh
 * to run; the refresh takes no value from it. The buttons and the statistics link leave the page
 * through the go action.
 */
#include "shell/PelquinHome.h"

#include "account/PelquinAccount.h"
#include "account/PelquinActivity.h"
#include "service/QuorbellService.h"
#include "service/ScriptPages.h"
#include "shell/PelquinFormParts.h"
#include "shell/PelquinHomeModel.h"
#include "shell/PelquinSessionRow.h"
#include "shell/PelquinStatisticsModel.h"
#include "shell/ShellLook.h"
#include "style/PelquinButtons.h"
#include "style/PelquinSymbols.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

// The account, the activity and the service are kept as references, so they must outlive the page.
// The go action is called without a test when a button or the link is clicked, so it must hold a
// callable.
PelquinHome::PelquinHome(PelquinAccount &account, PelquinActivity &activity, QuorbellService &service, Actions actions,
                         QWidget *parent)
    : QWidget(parent), m_account(account), m_activity(activity), m_service(service), m_actions(std::move(actions))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(30);
    // These four calls set the pointers that the refreshes write through. Until they have run the
    // pointers are null, so no refresh may come earlier.
    column->addWidget(greetingBlock());
    column->addWidget(currentTextCard());
    column->addWidget(metricTiles());
    column->addWidget(recentActivity());

    connect(&account, &PelquinAccount::userChanged, this, &PelquinHome::refreshGreeting);
    // Moving between pages changes the text shown, not the word count.
    connect(&service, &QuorbellService::pagesChanged, this, &PelquinHome::refreshWordCount);
    // A count that was still pending when the pages changed is announced here; pagesChanged alone
    // would not bring it to the label.
    connect(&service.scriptPages(), &ScriptPages::wordCountChanged, this, &PelquinHome::refreshWordCount);
    connect(&service, &QuorbellService::pagesChanged, this, &PelquinHome::refreshCurrentText);
    // The text shown depends on the pages and on which of them is current, so a change of either
    // one redraws it.
    connect(&service, &QuorbellService::currentPageIndexChanged, this, &PelquinHome::refreshCurrentText);
    connect(&activity, &PelquinActivity::sessionsChanged, this, &PelquinHome::refreshRuns);
    // Another owner's runs come with the user.
    connect(&account, &PelquinAccount::userChanged, this, &PelquinHome::refreshRuns);
    // Signals report only later changes. These calls draw the state that already holds when the
    // page is made.
    refreshGreeting();
    refreshWordCount();
    refreshCurrentText();
    refreshRuns();
}

QWidget *PelquinHome::greetingBlock()
{
    auto *block = new QWidget(this);
    auto *stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    // Made empty because the words depend on who is signed in; refreshGreeting fills it. The lead
    // under it is fixed text.
    m_title = new ShellLabel(QString(), 31, QFont::DemiBold, ShellLook::Ink::primary, block);
    m_title->setFont(ShellLook::font(31, QFont::DemiBold, -0.8));
    m_title->setObjectName(QStringLiteral("greeting"));
    m_title->setWordWrap(true);
    stack->addWidget(m_title);
    auto *lead = new ShellText(15, QFont::Normal, ShellLook::Ink::secondary, 0, 5, block);
    lead->setObjectName(QStringLiteral("greetingLead"));
    lead->setText(QStringLiteral("Подготовьте мысль. Найдите свой ритм.\n"
                                 "Pelquin поможет не потерять нить выступления."));
    stack->addWidget(lead);
    return block;
}

QWidget *PelquinHome::currentTextCard()
{
    auto *card = new ShellCard(this);
    card->setObjectName(QStringLiteral("currentTextCard"));
    auto *stack = new QVBoxLayout(card);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new ShellSymbol(QStringLiteral("doc.text"), 13, 14, ShellLook::Ink::secondary, card));
    header->addWidget(
        new ShellLabel(QStringLiteral("Текущий текст"), 12, QFont::Medium, ShellLook::Ink::secondary, card));
    header->addStretch(1);
    // Stays blank until a first count is in, because refreshWordCount writes nothing without one.
    m_wordCount = new ShellLabel(QString(), 12, QFont::Normal, ShellLook::Ink::secondary, card);
    m_wordCount->setObjectName(QStringLiteral("wordCount"));
    header->addWidget(m_wordCount);
    stack->addLayout(header);

    m_currentText = new ShellText(19, QFont::Medium, ShellLook::Ink::primary, 3, 6, card);
    m_currentText->setObjectName(QStringLiteral("currentText"));
    stack->addWidget(m_currentText);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto *open = new PelquinPrimaryButton(QStringLiteral("Открыть суфлёр"), card);
    open->setObjectName(QStringLiteral("openEditor"));
    open->setIcon(PelquinSymbols::icon(QStringLiteral("arrow.up.right"), Qt::white, 13, PelquinSymbols::Style::Editor));
    open->setIconSize(QSize(13, 13));
    connect(open, &QPushButton::clicked, this, [this] { m_actions.go(PelquinDestination::editor); });
    actions->addWidget(open);
    auto *import = new PelquinSecondaryButton(QStringLiteral("Импортировать"), card);
    import->setObjectName(QStringLiteral("import"));
    import->setIcon(PelquinSymbols::icon(QStringLiteral("square.and.arrow.down"),
                                         ShellLook::colour(ShellLook::Ink::primary), 13,
                                         PelquinSymbols::Style::Editor));
    import->setIconSize(QSize(13, 13));
    connect(import, &QPushButton::clicked, this, [this] {
        // Whatever the open panel does, the editor is shown behind it.
        m_service.openFile();
        m_actions.go(PelquinDestination::editor);
    });
    actions->addWidget(import);
    actions->addStretch(1);
    // A caption only: nothing in this class binds the key.
    auto *hint =
        new ShellLabel(QStringLiteral("Ctrl+↩  начать показ"), 11, QFont::Normal, ShellLook::Ink::secondary, card);
    hint->setObjectName(QStringLiteral("startHint"));
    actions->addWidget(hint);
    stack->addLayout(actions);

    return card;
}

QWidget *PelquinHome::metricTiles()
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("metricTiles"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The tiles for an empty list of runs settle how many tiles there are and what their captions
    // say. refreshRuns replaces only the values afterwards, so homeTiles has to keep the same
    // tiles in the same order whatever runs it is given.
    const QList<PelquinStatisticsModel::Tile> tiles = PelquinStatisticsModel::homeTiles({});
    for (int i = 0; i < tiles.size(); ++i) {
        // A divider goes before each tile but the first, so three tiles would get two dividers.
        if (i > 0)
            layout->addWidget(new ShellDivider(Qt::Vertical, row, 35), 0, Qt::AlignVCenter);
        auto *tile = new QWidget(row);
        tile->setObjectName(QStringLiteral("tile%1").arg(i));
        auto *stack = new QVBoxLayout(tile);
        stack->setContentsMargins(14, 0, 0, 0);
        stack->setSpacing(6);
        auto *value = new ShellLabel(tiles.at(i).value, 25, QFont::DemiBold, ShellLook::Ink::primary, tile);
        value->setObjectName(QStringLiteral("tileValue"));
        stack->addWidget(value);
        auto *caption = new ShellLabel(tiles.at(i).caption, 12, QFont::Normal, ShellLook::Ink::secondary, tile);
        caption->setObjectName(QStringLiteral("tileCaption"));
        stack->addWidget(caption);
        layout->addWidget(tile, 1);
        // The position in this list is the only link back to the model: refreshRuns writes the
        // value of tile i into label i.
        m_tileValues.append(value);
    }
    return row;
}

QWidget *PelquinHome::recentActivity()
{
    auto *block = new QWidget(this);
    block->setObjectName(QStringLiteral("recentActivity"));
    auto *stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    auto *heading = new QHBoxLayout;
    heading->addWidget(
        new ShellLabel(QStringLiteral("Последние выступления"), 16, QFont::DemiBold, ShellLook::Ink::primary, block));
    heading->addStretch(1);
    auto *all = new PelquinLinkButton(QStringLiteral("Вся статистика"), 12, block);
    all->setObjectName(QStringLiteral("allStatistics"));
    connect(all, &QAbstractButton::clicked, this, [this] { m_actions.go(PelquinDestination::statistics); });
    heading->addWidget(all);
    // Kept so that refreshRuns can hide the link while there are no runs to look at.
    m_allStatistics = all;
    stack->addLayout(heading);
    // Only the empty layout is made here. Its rows, or the block shown when there are none, come
    // from refreshRuns.
    m_recentList = new QVBoxLayout;
    m_recentList->setContentsMargins(0, 0, 0, 0);
    m_recentList->setSpacing(0);
    stack->addLayout(m_recentList);
    return block;
}

void PelquinHome::refreshGreeting()
{
    const std::optional<PelquinUser> &user = m_account.user();
    // The presence of a user decides the greeting, not the name: nullopt asks the model for the
    // text meant for nobody.
    m_title->setText(PelquinHomeModel::greeting(user ? std::optional<QString>(user->name) : std::nullopt));
}

// Without a count the label is left alone, so the previous number stays visible until the new one
// arrives.
void PelquinHome::refreshWordCount()
{
    // A long page just opened may still be counted on a worker; its count
    // follows when it is in.
    if (const std::optional<int> words = m_service.scriptPages().wordCount())
        m_wordCount->setText(PelquinStatisticsModel::wordCount(*words));
}

void PelquinHome::refreshCurrentText()
{
    // The page text goes over uncut; the model shortens a long one and puts an invitation in place
    // of a blank one.
    m_currentText->setText(PelquinHomeModel::currentText(m_service.currentPageText()));
}

// Redraws all that depends on the runs. The tiles are computed from all visible sessions while the
// list is capped, so the totals can cover more runs than there are rows.
void PelquinHome::refreshRuns()
{
    const QList<PelquinSession> visible = m_activity.visibleSessions();
    const QList<PelquinStatisticsModel::Tile> tiles = PelquinStatisticsModel::homeTiles(visible);
    // Both lists bound the loop, so a tile without a label, or a label without a tile, is passed
    // over.
    for (int i = 0; i < tiles.size() && i < m_tileValues.size(); ++i)
        m_tileValues.at(i)->setText(tiles.at(i).value);
    m_allStatistics->setVisible(!visible.isEmpty());

    // takeAt hands over the layout item but the widget still belongs to its parent, so both are
    // deleted here; with the item alone gone, the old row would stay on screen. The widget is read
    // from the item, so it goes first. Deletion is immediate, so this must not run from inside an
    // event of one of these rows.
    while (QLayoutItem *item = m_recentList->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (visible.isEmpty()) {
        // The page is the parent only at first: adding the widget to the list layout moves it to
        // the block that holds that layout. The same goes for the session rows below.
        auto *empty = new QWidget(this);
        empty->setObjectName(QStringLiteral("noRuns"));
        auto *row = new QHBoxLayout(empty);
        row->setContentsMargins(0, 18, 0, 18);
        row->setSpacing(12);
        row->addWidget(new ShellSymbol(QStringLiteral("play.rectangle"), 25, 30, ShellLook::Ink::secondary, empty));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(new ShellLabel(QStringLiteral("Первое выступление впереди"), 13, QFont::Medium,
                                        ShellLook::Ink::primary, empty));
        auto *detail = new ShellLabel(QStringLiteral("После показа здесь появятся время и история практики."), 12,
                                      QFont::Normal, ShellLook::Ink::secondary, empty);
        detail->setWordWrap(true);
        texts->addWidget(detail);
        row->addLayout(texts, 1);
        m_recentList->addWidget(empty);
        return;
    }
    for (const PelquinSession &session : PelquinStatisticsModel::capped(visible, PelquinStatisticsModel::recentLimit)) {
        auto *row = new PelquinSessionRow(session, this);
        row->setObjectName(QStringLiteral("sessionRow"));
        m_recentList->addWidget(row);
    }
}
