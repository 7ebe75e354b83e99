#include "editor/EditorPages.h"

#include "core/Graphemes.h"
#include "core/ScriptLimits.h"
#include "editor/ContentViewSymbols.h"
#include "service/QuorbellService.h"
#include "style/PaletteFollower.h"
#include "style/PelquinSymbols.h"

#include <QAbstractListModel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace EditorSymbols;

namespace {

constexpr int kPreviewWords = 5;
constexpr int kPreviewLength = 30;
constexpr int kRowHeight = 26;

constexpr int kBadgeHeight = 20;

QFont badgeFont()
{
    QFont f = pixelFont(10, QFont::DemiBold);
    f.setStyleHint(QFont::Monospace);
    f.setFamily(QStringLiteral("monospace"));
    return f;
}

// Every badge of a list is as wide as its widest number needs, in one
// face: the last pages of a long script get a wider badge, never a
// smaller number. Where the monospace face falls back to a proportional
// one, the widest digit stands for each.
int badgeWidth(qsizetype pageCount)
{
    const QFontMetrics metrics(badgeFont());
    const qsizetype digits = QString::number(std::max<qsizetype>(pageCount, 1)).size();
    int widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QString(digits, QLatin1Char(digit))));
    return std::max(kBadgeHeight, widest + 6);
}

// The page number on a rounded square (wider for four digits): green once
// the page was read.
QIcon pageBadge(int number, int width, bool read, const QColor &primaryColour)
{
    const qreal dpr = 2.0;
    QPixmap pixmap(int(width * dpr), int(kBadgeHeight * dpr));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(read ? withAlpha(green(), 0.3) : withAlpha(primaryColour, 0.1));
    p.drawRoundedRect(QRectF(0, 0, width, kBadgeHeight), 5, 5);
    p.setFont(badgeFont());
    p.setPen(primaryColour);
    p.drawText(QRectF(0, 0, width, kBadgeHeight), Qt::AlignCenter, QString::number(number));
    return QIcon(pixmap);
}

} // namespace

// The rows of the page list, worked out when the view asks for them: the
// view asks only for the rows it shows, so a long script costs the list
// what its visible rows cost. Qt::UserRole is the read mark.
class EditorPages::Rows : public QAbstractListModel
{
public:
    explicit Rows(QuorbellService *service, QObject *parent) : QAbstractListModel(parent), m_service(service) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_count; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const QStringList &pages = m_service->pages();
        if (!index.isValid() || index.row() >= m_count || index.row() >= pages.size())
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return pagePreview(pages.at(index.row()));
        case Qt::UserRole:
            return m_service->readPages().contains(index.row());
        case Qt::SizeHintRole:
            // As wide as the sidebar, so a long preview is cut at its tail.
            return QSize(EditorPages::width - 8, kRowHeight);
        default:
            return {};
        }
    }

    // Follows the service's page count; every row's content may have changed.
    void refresh()
    {
        const int count = int(m_service->pages().size());
        if (count > m_count) {
            beginInsertRows({}, m_count, count - 1);
            m_count = count;
            endInsertRows();
        } else if (count < m_count) {
            beginRemoveRows({}, count, m_count - 1);
            m_count = count;
            endRemoveRows();
        }
        if (m_count > 0)
            emit dataChanged(index(0), index(m_count - 1));
    }

    void refreshRow(int row)
    {
        if (row >= 0 && row < m_count)
            emit dataChanged(index(row), index(row), {Qt::DisplayRole});
    }

private:
    QuorbellService *m_service;
    int m_count = 0;
};

// Draws each shown row's badge as it paints the row: no picture is kept
// per page.
class EditorPages::RowDelegate : public QStyledItemDelegate
{
public:
    explicit RowDelegate(QWidget *ink) : QStyledItemDelegate(ink), m_ink(ink) {}

    int badgeWidth() const { return m_badgeWidth; }
    void setBadgeWidth(int width) { m_badgeWidth = width; }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = pageBadge(index.row() + 1, m_badgeWidth, index.data(Qt::UserRole).toBool(), primaryText(m_ink));
        option->decorationSize = QSize(m_badgeWidth, kBadgeHeight);
    }

private:
    QWidget *m_ink;
    int m_badgeWidth = kBadgeHeight;
};

EditorPages::EditorPages(QuorbellService *service, QWidget *parent) : QWidget(parent), m_service(service)
{
    setFixedWidth(width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_rows = new Rows(m_service, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("pageList"));
    m_list->setModel(m_rows);
    m_badges = new RowDelegate(this);
    m_list->setItemDelegate(m_badges);
    // Every row is as tall as the first: the view never asks the others.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFont(pixelFont(12));
    m_list->setIconSize(QSize(m_badges->badgeWidth(), kBadgeHeight));
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSpacing(2);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->setAutoFillBackground(false);
    // A right click only opens a row's menu: the list would otherwise make
    // the row current (changing the page and stopping dictation) first.
    m_list->viewport()->installEventFilter(this);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    column->addWidget(m_list, 1);

    m_add = new QPushButton(QStringLiteral("Добавить страницу"), this);
    m_add->setObjectName(QStringLiteral("sidebarAddButton"));
    m_add->setFlat(true);
    m_add->setFont(pixelFont(12, QFont::Medium));
    m_add->setCursor(Qt::PointingHandCursor);
    // Followed on the list's side: the button's own palette takes the colour
    // its style sheet sets.
    followPalette(this, [this] {
        m_add->setIcon(
            PelquinSymbols::icon(QStringLiteral("plus"), secondaryText(this), 12, PelquinSymbols::Style::Editor));
        m_add->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 4px 8px 10px; color: %1; }")
                                 .arg(secondaryText(this).name(QColor::HexArgb)));
    });
    column->addWidget(m_add);
    // The page badges are drawn in the text colour.
    followPalette(m_list, [this] { m_list->viewport()->update(); });

    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (!m_refreshing && current.isValid())
                    selectPage(current.row());
            });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex row = m_list->indexAt(pos);
        if (!row.isValid())
            return;
        QMenu *menu = makePageContextMenu(row.row());
        if (menu->actions().isEmpty()) {
            delete menu;
            return;
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        // The sidebar's button stops dictation itself.
        emit stopDictationRequested();
        addPage();
    });
    connect(m_service, &QuorbellService::readPagesChanged, this, &EditorPages::refresh);
}

bool EditorPages::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        && static_cast<QMouseEvent *>(event)->button() == Qt::RightButton)
        return true;
    return QWidget::eventFilter(watched, event);
}

namespace {

// What the preview splits words at (the pattern's \s, Unicode-aware).
bool isSplitSpace(QChar c)
{
    if (c.unicode() < 0x80)
        return c == u' ' || (c.unicode() >= 0x09 && c.unicode() <= 0x0D);
    if (c.isSurrogate() || c.isLetterOrNumber())
        return false;
    static const QRegularExpression space(QStringLiteral("^\\s$"));
    return space.match(QString(c)).hasMatch();
}

// Length of the start of a page that gives the same preview as the whole
// page: up to the first character of a word after the previewed ones, so a
// long page costs no more than a short one.
qsizetype previewHeadLength(QStringView text, int words)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    int seen = 0;
    while (i < text.size()) {
        if (seen == words)
            return i + 1;
        while (i < text.size() && !isSplitSpace(text[i]))
            ++i;
        ++seen;
        while (i < text.size() && isSplitSpace(text[i]))
            ++i;
    }
    return text.size();
}

} // namespace

QString EditorPages::pagePreview(const QString &text)
{
    const QString trimmed = text.left(previewHeadLength(text, kPreviewWords)).trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Пустая страница");
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList words = trimmed.split(whitespace, Qt::SkipEmptyParts);
    const QString joined = words.mid(0, kPreviewWords).join(u' ');
    const pelquin::Graphemes characters(joined);
    if (characters.count() <= kPreviewLength)
        return joined;
    return characters.mid(0, kPreviewLength).toString() + QStringLiteral("…");
}

void EditorPages::addPage()
{
    if (m_service->pages().size() >= ScriptLimits::maxPages)
        return;
    QStringList pages = m_service->pages();
    pages.append(QString());
    m_service->setPages(pages);
    m_service->setCurrentPageIndex(int(pages.size()) - 1);
    emit pageAdded();
}

void EditorPages::selectPage(int index)
{
    emit stopDictationRequested();
    m_service->setCurrentPageIndex(index);
}

void EditorPages::removePage(int index)
{
    QStringList pages = m_service->pages();
    if (pages.size() <= 1 || index < 0 || index >= pages.size())
        return;
    emit stopDictationRequested();
    pages.removeAt(index);
    const int c = m_service->currentPageIndex();
    const int n = int(pages.size());
    int next = c;
    if (c < n)
        next = index < c ? c - 1 : c;
    else
        next = n - 1;
    m_service->setPages(pages);
    m_service->setCurrentPageIndex(next);
}

QMenu *EditorPages::makePageContextMenu(int row)
{
    auto *menu = new QMenu(this);
    if (m_service->pages().size() >= 2) {
        QAction *remove =
            menu->addAction(PelquinSymbols::icon(QStringLiteral("trash"), red(), 14, PelquinSymbols::Style::Editor),
                            QStringLiteral("Delete Page"));
        connect(remove, &QAction::triggered, this, [this, row] { removePage(row); });
    }
    return menu;
}

void EditorPages::refreshPreview(int index)
{
    if (index < 0 || index >= m_rows->rowCount() || index >= m_service->pages().size())
        return refresh();
    m_rows->refreshRow(index);
}

void EditorPages::refresh()
{
    const qsizetype count = m_service->pages().size();
    if (const int width = badgeWidth(count); width != m_badges->badgeWidth()) {
        m_badges->setBadgeWidth(width);
        m_list->setIconSize(QSize(width, kBadgeHeight));
    }
    m_refreshing = true;
    m_rows->refresh();
    const int current = m_service->currentPageIndex();
    m_list->setCurrentIndex(current >= 0 && current < count ? m_rows->index(current) : QModelIndex());
    m_refreshing = false;
    const bool full = count >= ScriptLimits::maxPages;
    m_add->setEnabled(!full);
    m_add->setToolTip(full ? QStringLiteral("В сценарии не больше %1 страниц")
                                 .arg(ScriptLimits::groupedNumber(ScriptLimits::maxPages))
                           : QString());
}
