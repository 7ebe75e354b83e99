/*
 * Builds two form controls, a drop-down and an on/off row, that reach their setting only through
 * the reader and writer callbacks they are given. The toggle asks its reader at each paint, while
 * the drop-down keeps the current title as its button text, so a change made elsewhere shows there
 * after refresh(). A choice runs from open(), which builds the popup, through fillList(), which
 * puts the ids on the rows, to the writer callback, then closes the popup and re-reads. The
 * accessibility classes at the end report values through the same readers, and work once
 * installPreferencesAccessibility() has registered their factory.
 */
#include "preferences/PelquinSettingControls.h"

#include "preferences/PreferencesLook.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSwitch.h"
#include "style/PelquinSymbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int kPopupWidth = 220;
// Taken from the switch itself, so the space kept free in heightForWidth() and the track drawn in
// paintEvent() agree.
constexpr int kSwitchWidth = PelquinSwitch::trackWidth;
constexpr int kSwitchHeight = PelquinSwitch::trackHeight;

// fillPath() takes its own brush, so the painter's current pen and brush are neither used nor
// changed.
void fillRounded(QPainter &painter, const QRectF &rect, double radius, const QColor &colour)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

} // namespace

// --- select ---

PelquinSettingSelect::PelquinSettingSelect(const QString &label, std::function<QString()> selection,
                                           std::function<void(const QString &)> choose,
                                           QList<PelquinSettingChoice> choices, bool searchable, QWidget *parent)
    : QAbstractButton(parent), m_selection(std::move(selection)), m_choose(std::move(choose)),
      m_choices(std::move(choices)), m_searchable(searchable)
{
    setAccessibleName(label);
    setFont(PreferencesLook::font(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // clicked also fires for the keyboard, so Space on the focused field opens the list too.
    connect(this, &QAbstractButton::clicked, this, &PelquinSettingSelect::open);
    // Calls the selection callback at once: it must be set and ready to answer before the
    // constructor runs.
    refresh();
}

QString PelquinSettingSelect::currentTitle() const
{
    const QString selected = m_selection();
    for (const PelquinSettingChoice &choice : m_choices) {
        if (choice.id == selected)
            return choice.title;
    }
    return selected;
}

// Matching the id as well lets a code find an entry whose title is in another script: "ru" finds
// the id "ru-RU" under the title "Русский". The order of the choices is kept.
QList<PelquinSettingChoice> PelquinSettingSelect::filtered(const QList<PelquinSettingChoice> &choices,
                                                           const QString &query)
{
    if (query.isEmpty())
        return choices;
    QList<PelquinSettingChoice> result;
    for (const PelquinSettingChoice &choice : choices) {
        if (choice.title.contains(query, Qt::CaseInsensitive) || choice.id.contains(query, Qt::CaseInsensitive))
            result.append(choice);
    }
    return result;
}

// A popup that is already open keeps its rows until fillList() runs again, on the next change of
// the query or the next opening.
void PelquinSettingSelect::setChoices(QList<PelquinSettingChoice> choices)
{
    m_choices = std::move(choices);
    refresh();
}

void PelquinSettingSelect::refresh()
{
    const QString title = currentTitle();
    // The layout is asked for a new size only when the title changed. The accessibility event and
    // the repaint below happen on each call.
    if (title != text()) {
        setText(title);
        updateGeometry();
    }
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, title);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QSize PelquinSettingSelect::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The width adds up what paintEvent() lays out: 12 px padding on both sides, an 8 px gap and
    // the 12 px chevron, so a 100 px title asks for 144 px. A font 17 px high gives 41 and is
    // raised to 42.
    return {metrics.horizontalAdvance(text()) + 24 + 8 + 12, qMax(42, metrics.height() + 24)};
}

QSize PelquinSettingSelect::minimumSizeHint() const { return {80, 42}; }

void PelquinSettingSelect::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, rect(), 9, PelquinPalette::inset());
    // The outline is inset by 1 px so that its 1.5 px stroke, 0.75 px to each side, stays inside
    // the widget.
    if (hasFocus())
        painter.setPen(QPen(PelquinPalette::accent(), 1.5)), painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    painter.setPen(PelquinPalette::primary());
    painter.setFont(font());
    // The right edge gives up 32 px for the gap, the chevron and its padding. A title too long for
    // one line wraps in what is left.
    const QRect textRect = rect().adjusted(12, 6, -12 - 8 - 12, -6);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    PreferencesLook::drawSymbol(painter, QStringLiteral("chevron.down"), QRectF(width() - 12 - 12, (height() - 12) / 2.0, 12, 12),
                         PelquinPalette::secondary());
}

void PelquinSettingSelect::open()
{
    // Each opening starts unfiltered: fillList() below reads this query, which would otherwise
    // still hold the last search.
    m_query.clear();
    if (m_popup)
        m_popup->close();
    // A child of this control for ownership, yet a window of its own because of the popup flag, so
    // it can reach beyond the page.
    auto *popup = new QFrame(this, Qt::Popup | Qt::FramelessWindowHint);
    popup->setObjectName(QStringLiteral("settingSelectPopup"));
    // Closing deletes the popup and its children. m_popup is a QPointer and turns null by itself,
    // but m_search, m_list and m_nothing are plain pointers that keep their old value until the
    // next opening; use them only while a popup exists.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setAutoFillBackground(true);
    QPalette palette = popup->palette();
    palette.setColor(QPalette::Window, PelquinPalette::canvas());
    popup->setPalette(palette);
    // As wide as the field (never narrower than a readable list), right
    // under it.
    popup->setFixedWidth(qMax(width(), kPopupWidth));
    auto *column = new QVBoxLayout(popup);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    m_search = nullptr;
    if (m_searchable) {
        m_search = new QLineEdit(popup);
        m_search->setObjectName(QStringLiteral("settingSelectSearch"));
        m_search->setPlaceholderText(QStringLiteral("Найти язык"));
        m_search->setFrame(false);
        m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none;"
                                               " border-radius: 8px; padding: 8px; }")
                                    .arg(PelquinPalette::css(PelquinPalette::inset())));
        m_search->setClearButtonEnabled(false);
        m_search->addAction(PreferencesLook::symbolIcon(QStringLiteral("magnifyingglass"), PelquinPalette::secondary(), 14),
                            QLineEdit::LeadingPosition);
        // Each edit of the query rebuilds the rows. The field and the list live in the same popup,
        // so the list exists whenever the user can type.
        connect(m_search, &QLineEdit::textChanged, this, [this](const QString &query) {
            m_query = query;
            fillList();
        });
        column->addWidget(m_search);
    }
    m_nothing = PreferencesLook::label(QStringLiteral("Ничего не найдено"), 12, QFont::Normal,
                                       PelquinPalette::secondary(), false, popup);
    m_nothing->setObjectName(QStringLiteral("settingSelectNothing"));
    m_nothing->setContentsMargins(10, 10, 10, 10);
    column->addWidget(m_nothing);
    m_list = new QListWidget(popup);
    m_list->setObjectName(QStringLiteral("settingSelectList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true); // rows are laid out as they scroll into view
    m_list->setFont(PreferencesLook::font(12));
    m_list->setSpacing(1);
    m_list->setMaximumHeight(m_searchable ? 280 : 220);
    // The row under the keyboard is a tint of the accent: its text and check
    // mark stay in the text colour.
    QPalette rows = m_list->palette();
    QColor tint = PelquinPalette::accent();
    tint.setAlphaF(0.18f);
    rows.setColor(QPalette::Highlight, tint);
    rows.setColor(QPalette::HighlightedText, PelquinPalette::primary());
    m_list->setPalette(rows);
    // A click, or Return on the current row, chooses it.
    const auto choose = [this](QListWidgetItem *item) {
        // Copied out first, because the item belongs to the popup's list and the writer runs
        // foreign code. That code must not delete this control directly, since the popup check and
        // refresh() still follow.
        const QString id = item->data(Qt::UserRole).toString();
        m_choose(id);
        if (m_popup)
            m_popup->close();
        refresh();
    };
    connect(m_list, &QListWidget::itemClicked, this, choose);
    connect(m_list, &QListWidget::itemActivated, this, [this, choose](QListWidgetItem *item) {
        if (m_popup) // not again after the click of a double click
            choose(item);
    });
    column->addWidget(m_list);
    // Set before fillList(), which resizes the popup through this pointer.
    m_popup = popup;
    fillList();
    popup->adjustSize();
    // The popup is placed in screen coordinates, so the point 4 px below the field's lower left
    // corner has to be mapped.
    popup->move(mapToGlobal(QPoint(0, height() + 4)));
    popup->show();
    if (m_search)
        m_search->setFocus();
    else
        m_list->setFocus();
    // A list without search opens with the chosen row in its middle.
    if (!m_searchable) {
        // Has to follow fillList(), which ends by scrolling to the top. When the stored id has no
        // row, no row is made current here.
        const QString selected = m_selection();
        for (int row = 0; row < m_list->count(); ++row) {
            if (m_list->item(row)->data(Qt::UserRole).toString() == selected) {
                // Only clicks and activation are connected to the writer, so making a row current
                // does not write the setting.
                m_list->setCurrentRow(row);
                m_list->scrollToItem(m_list->item(row), QAbstractItemView::PositionAtCenter);
                break;
            }
        }
    }
}

// Rebuilds the rows from m_choices and m_query. Runs from open() and from the search field.
void PelquinSettingSelect::fillList()
{
    if (!m_list)
        return;
    const QString selected = m_selection();
    const QList<PelquinSettingChoice> rows = filtered(m_choices, m_query);
    m_list->clear();
    const QIcon check = PreferencesLook::symbolIcon(QStringLiteral("checkmark"), PelquinPalette::primary(), 11);
    for (const PelquinSettingChoice &choice : rows) {
        // Constructing the item with the list as parent appends it and hands it over; clear()
        // above deletes the earlier ones.
        auto *item = new QListWidgetItem(choice.title, m_list);
        // The id travels with the row, so a choice does not depend on its title being unique.
        item->setData(Qt::UserRole, choice.id);
        item->setSizeHint(QSize(qMax(width(), kPopupWidth) - 40, 34));
        if (choice.id == selected) {
            // Fainter than the 0.18 tint of the keyboard row, so the stored choice and the current
            // row can be told apart.
            QColor fill = PelquinPalette::accent();
            fill.setAlphaF(0.08f);
            item->setBackground(fill);
            item->setIcon(check);
        }
    }
    // Exactly one of the two shows: the note when nothing matches, the list otherwise.
    m_nothing->setVisible(rows.isEmpty());
    m_list->setVisible(!rows.isEmpty());
    const int rowHeight = 36;
    m_list->setFixedHeight(qMin(m_list->maximumHeight(), qMax(1, int(rows.size())) * rowHeight + 4));
    m_list->scrollToTop();
    if (m_popup)
        m_popup->adjustSize();
}

// --- toggle ---

PelquinSettingToggle::PelquinSettingToggle(const QString &title, const QString &detail, std::function<bool()> value,
                                           std::function<void(bool)> write, QWidget *parent)
    : QAbstractButton(parent), m_title(title), m_detail(detail), m_value(std::move(value)), m_write(std::move(write))
{
    setText(title);
    setAccessibleName(title);
    // The button holds no checked state of its own that could drift from the setting; on and off
    // come from m_value().
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth(), since the wrapped detail line needs more height in a
    // narrow column.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Flips the value as it is now, not as last painted. If the writer leaves the setting
        // unchanged, the row simply shows the old state again.
        m_write(!m_value());
        refresh();
    });
}

void PelquinSettingToggle::refresh()
{
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, m_value() ? QStringLiteral("Включено") : QStringLiteral("Выключено"));
        QAccessible::updateAccessibility(&event);
    }
    // Nothing is cached here: the repaint calls m_value() again.
    update();
}

int PelquinSettingToggle::heightForWidth(int width) const
{
    // The text gets what the switch and a 16 px gap leave over, but is measured for at least 40
    // px, so a very narrow row does not yield a zero or negative width.
    const int textWidth = qMax(40, width - kSwitchWidth - 16);
    const QFontMetrics titleMetrics(PreferencesLook::font(12, QFont::Medium));
    const QFontMetrics detailMetrics(PreferencesLook::font(11));
    // The rectangle is far taller than needed so that only the width limits the wrapping.
    const int detailHeight =
        detailMetrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, m_detail).height();
    // A 15 px title and a 28 px detail give 15 + 5 + 28 = 48, then 4 more for 2 px above and
    // below: 52, provided the switch is not taller than 48. An empty detail still counts as one
    // line.
    return qMax(kSwitchHeight, titleMetrics.height() + 5 + qMax(detailMetrics.height(), detailHeight)) + 4;
}

QSize PelquinSettingToggle::sizeHint() const { return {360, heightForWidth(360)}; }
// Measured at 360 px like the preferred size; at other widths the layout goes by heightForWidth().
QSize PelquinSettingToggle::minimumSizeHint() const { return {120, heightForWidth(360)}; }

void PelquinSettingToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same split as in heightForWidth(), so the text wraps here where it was measured to wrap.
    const int textWidth = width() - kSwitchWidth - 16;
    const QFont titleFont = PreferencesLook::font(12, QFont::Medium);
    const QFont detailFont = PreferencesLook::font(11);
    const int titleHeight = QFontMetrics(titleFont).height();
    painter.setFont(titleFont);
    painter.setPen(isEnabled() ? PelquinPalette::primary() : PelquinPalette::secondary());
    painter.drawText(QRect(0, 2, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    painter.setFont(detailFont);
    painter.setPen(PelquinPalette::secondary());
    painter.drawText(QRect(0, 2 + titleHeight + 5, textWidth, height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_detail);
    const QRectF capsule(width() - kSwitchWidth, (height() - kSwitchHeight) / 2.0, kSwitchWidth, kSwitchHeight);
    PelquinSwitch::paintTrack(painter, capsule, m_value(), isEnabled(), hasFocus(), palette());
}

// --- accessibility ---

namespace {

class AccessibleSelect : public QAccessibleWidget
{
public:
    explicit AccessibleSelect(QWidget *widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override
    {
        // The cast holds because factory() creates this class only for a PelquinSettingSelect.
        auto *select = static_cast<PelquinSettingSelect *>(widget());
        if (t == QAccessible::Value)
            return select->currentTitle();
        if (t == QAccessible::Name)
            return select->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

class AccessibleToggle : public QAccessibleWidget
{
public:
    explicit AccessibleToggle(QWidget *widget) : QAccessibleWidget(widget, QAccessible::CheckBox) {}
    QString text(QAccessible::Text t) const override
    {
        auto *toggle = static_cast<PelquinSettingToggle *>(widget());
        if (t == QAccessible::Value)
            return toggle->value() ? QStringLiteral("Включено") : QStringLiteral("Выключено");
        if (t == QAccessible::Name)
            return toggle->title();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        // The base state knows nothing of the setting, as the button is not checkable, so the
        // flags are filled in from the live value.
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = static_cast<PelquinSettingToggle *>(widget())->value();
        s.selected = s.checked;
        return s;
    }
};

// Qt calls this with a class name when it needs an interface for an object. Null means "not ours"
// and lets Qt go on looking, so other widgets keep their usual accessibility.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("PelquinSettingSelect"))
        return new AccessibleSelect(static_cast<QWidget *>(object));
    if (className == QLatin1String("PelquinSettingToggle"))
        return new AccessibleToggle(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

void installPreferencesAccessibility()
{
    // Later calls do nothing, so each page may call this when it is built. The flag has no lock
    // and relies on the main thread.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
}
