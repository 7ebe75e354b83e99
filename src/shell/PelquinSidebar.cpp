/*
 * Paints the rows of the navigation column by hand and keeps their highlight in step with the
 * shell. The sidebar stores no selection of its own: a click asks the shell to change the
 * destination, and the shell's destinationChanged signal leads to updateSelection, so a change
 * made elsewhere takes the same path. m_chosenHere is set for the length of a click on a
 * destination row and decides whether the highlight fades or jumps. The account row reads the
 * account whenever it paints and repaints on userChanged.
 */
#include "shell/PelquinSidebar.h"

#include "account/PelquinAccount.h"
#include "shell/PelquinShell.h"
#include "shell/ShellLook.h"
#include "style/PelquinButtons.h"
#include "style/PelquinPalette.h"
#include "style/PelquinSymbols.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace {

constexpr int rowHeight = 43;
constexpr int rowInset = 14;
constexpr int avatarSize = 34;
constexpr int accountInset = 16;

} // namespace

PelquinDestinationRow::PelquinDestinationRow(PelquinDestination destination, QWidget *parent)
    : QAbstractButton(parent), m_destination(destination), m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(highlightDuration);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step of the animation lands in m_highlight, from 0 for unselected to 1 for selected,
    // which paintEvent uses for both the fill and the ink.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_highlight = value.toDouble();
        update();
    });
    setObjectName(QStringLiteral("row:") + PelquinDestinations::rawValue(destination));
    setText(PelquinDestinations::label(destination));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PelquinDestinationRow::setSelected(bool selected, bool animated)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("выбрано") : QString());
    // Stopped in both cases, or a fade still running would overwrite the value set below.
    m_animation->stop();
    const double target = selected ? 1 : 0;
    if (animated) {
        // Starts from the present value, not from 0 or 1: a row deselected at 0.4 fades from 0.4
        // to 0 without a jump.
        m_animation->setStartValue(m_highlight);
        m_animation->setEndValue(target);
        m_animation->start();
    } else {
        m_highlight = target;
    }
    update();
}

QSize PelquinDestinationRow::sizeHint() const
{
    return {180, rowHeight};
}

void PelquinDestinationRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = ShellLook::colour(ShellLook::Ink::primary);
    if (m_highlight > 0) {
        QColor fill = primary;
        fill.setAlphaF(float(0.07 * m_highlight));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, fill);
    }
    // The ink goes from the secondary grey to the primary with the fill.
    const QColor secondary = PelquinPalette::secondary();
    const auto blend = [this](double from, double to) { return from + (to - from) * m_highlight; };
    const QColor ink = QColor::fromRgbF(float(blend(secondary.redF(), primary.redF())),
                                        float(blend(secondary.greenF(), primary.greenF())),
                                        float(blend(secondary.blueF(), primary.blueF())));
    // In a 43 pixel row the 22 pixel box starts at 10.5, and the inset of 2.5 on each side leaves
    // 17 for the symbol.
    const QRectF icon(rowInset, (height() - 22) / 2.0, 22, 22);
    PelquinSymbols::draw(painter, PelquinDestinations::icon(m_destination), icon.adjusted(2.5, 2.5, -2.5, -2.5), ink,
                         PelquinSymbols::Style::Editor);
    // The weight follows m_selected and switches at once, while the colours fade with m_highlight.
    painter.setFont(ShellLook::font(14, m_selected ? QFont::DemiBold : QFont::Normal));
    painter.setPen(ink);
    // The label starts at 14 + 22 + 12 = 48 and stops 14 before the right edge, which leaves 118
    // of a 180 pixel row.
    painter.drawText(QRectF(icon.right() + 12, 0, width() - icon.right() - 12 - rowInset, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
    if (m_keyboardFocus) {
        painter.setPen(QPen(PelquinPalette::accent(), 1.5));
        // Inset by 1 so the 1.5 pixel pen stays inside the widget, where it is not clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
}

namespace {

// The focus ring shows only when the keyboard brought the focus.
bool fromKeyboard(const QFocusEvent *event)
{
    // Other reasons do not count as the keyboard, a return to the window among them: the ring is
    // gone until the keyboard moves the focus again.
    return event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
           || event->reason() == Qt::ShortcutFocusReason;
}

} // namespace

void PelquinDestinationRow::focusInEvent(QFocusEvent *event)
{
    // Set before the base call, which schedules the repaint that shows or hides the ring.
    m_keyboardFocus = fromKeyboard(event);
    QAbstractButton::focusInEvent(event);
}

void PelquinDestinationRow::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void PelquinAccountRow::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = fromKeyboard(event);
    QAbstractButton::focusInEvent(event);
}

void PelquinAccountRow::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

PelquinAccountRow::PelquinAccountRow(PelquinAccount &account, QWidget *parent)
    : QAbstractButton(parent), m_account(account)
{
    setObjectName(QStringLiteral("accountRow"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(avatarSize + 2 * accountInset);
    // The name and status are not cached, so a change of user needs just a new accessible name and
    // a repaint.
    auto refresh = [this] {
        setAccessibleName(nameLine() + QStringLiteral(", ") + statusLine());
        update();
    };
    connect(&m_account, &PelquinAccount::userChanged, this, refresh);
    refresh();
}

QString PelquinAccountRow::nameLine() const
{
    if (const std::optional<PelquinUser> &user = m_account.user())
        return user->name;
    return QStringLiteral("Войти в аккаунт");
}

QString PelquinAccountRow::statusLine() const
{
    return m_account.user() ? QStringLiteral("Личный аккаунт") : QStringLiteral("Без синхронизации");
}

QSize PelquinAccountRow::sizeHint() const
{
    return {220, avatarSize + 2 * accountInset};
}

// The circle is drawn in each case. A name adds its first letter in upper case, an empty name adds
// nothing, and no name at all means signed out and adds the person symbol. The painter is saved
// and restored, so the caller's pen, brush and font survive.
void PelquinAccountRow::paintAvatar(QPainter &painter, const QRectF &box, const std::optional<QString> &name)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor circle = PelquinPalette::accent();
    circle.setAlphaF(0.12f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle);
    painter.drawEllipse(box);
    if (name) {
        const QString letter = name->left(1).toUpper();
        if (!letter.isEmpty()) {
            const QFont font = ShellLook::font(box.height() * 0.38, QFont::DemiBold);
            painter.setFont(font);
            painter.setPen(ShellLook::colour(ShellLook::Ink::primary));
            painter.drawText(box, Qt::AlignCenter, letter);
        }
    } else {
        // For the 34 pixel avatar this is 15.3, centred in the circle.
        const double s = box.height() * 0.45;
        PelquinSymbols::draw(painter, QStringLiteral("person"),
                             QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s), PelquinPalette::link(),
                             PelquinSymbols::Style::Editor);
    }
    painter.restore();
}

void PelquinAccountRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::optional<PelquinUser> &user = m_account.user();
    const QRectF avatar(accountInset, accountInset, avatarSize, avatarSize);
    paintAvatar(painter, avatar, user ? std::optional<QString>(user->name) : std::nullopt);

    const QRectF chevron(width() - accountInset - 10, (height() - 10) / 2.0, 10, 10);
    PelquinSymbols::draw(painter, QStringLiteral("chevron.right"), chevron, PelquinPalette::secondary(),
                         PelquinSymbols::Style::Editor);

    const double left = avatar.right() + 10;
    // The text gets what the avatar and the chevron leave: in a 220 pixel row the avatar ends at
    // 50, the text starts at 60 and the chevron at 194, so 132 remain. Longer lines are elided.
    const double textWidth = chevron.left() - 2 - left;
    const QFont nameFont = ShellLook::font(12, QFont::DemiBold);
    const QFont statusFont = ShellLook::font(10);
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF statusMetrics(statusFont);
    const double total = nameMetrics.height() + 3 + statusMetrics.height();
    const double top = (height() - total) / 2;
    painter.setFont(nameFont);
    painter.setPen(ShellLook::colour(ShellLook::Ink::primary));
    painter.drawText(QRectF(left, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(nameLine(), Qt::ElideRight, textWidth));
    painter.setFont(statusFont);
    painter.setPen(PelquinPalette::secondary());
    painter.drawText(QRectF(left, top + nameMetrics.height() + 3, textWidth, statusMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, statusMetrics.elidedText(statusLine(), Qt::ElideRight, textWidth));
    if (m_keyboardFocus) {
        painter.setPen(QPen(PelquinPalette::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 10, 10);
    }
}

PelquinSidebar::PelquinSidebar(PelquinShell &shell, QWidget *parent) : QWidget(parent), m_shell(shell)
{
    setObjectName(QStringLiteral("sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *brandHolder = new QHBoxLayout;
    brandHolder->setContentsMargins(24, 40, 24, 32);
    brandHolder->addWidget(new PelquinBrand(this));
    brandHolder->addStretch(1);
    column->addLayout(brandHolder);

    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(12, 0, 12, 0);
    rows->setSpacing(5);
    for (PelquinDestination destination : PelquinDestinations::all()) {
        // The account has its own row at the bottom, so no row here is selected while its page is
        // open.
        if (destination == PelquinDestination::account)
            continue;
        auto *row = new PelquinDestinationRow(destination, this);
        connect(row, &QAbstractButton::clicked, this, [this, destination] {
            // setDestination emits destinationChanged before it returns, so updateSelection sees
            // the flag during the call. Changes from elsewhere, a menu for instance, come without
            // it and the highlight jumps.
            m_chosenHere = true;
            m_shell.setDestination(destination);
            m_chosenHere = false;
        });
        rows->addWidget(row);
        m_rows.append(row);
    }
    column->addLayout(rows);
    column->addStretch(1);
    column->addSpacing(24);

    auto *divider = new ShellDivider(Qt::Horizontal, this);
    divider->setObjectName(QStringLiteral("sidebarDivider"));
    auto *dividerHolder = new QHBoxLayout;
    dividerHolder->setContentsMargins(16, 0, 16, 0);
    dividerHolder->addWidget(divider);
    column->addLayout(dividerHolder);

    auto *account = new PelquinAccountRow(shell.account(), this);
    connect(account, &QAbstractButton::clicked, this, [this] {
        // Checked at the click: a signed-in user gets the account page, anybody else the sign-in
        // sheet, with the destination left as it was. m_chosenHere is not set here, so the old
        // row's highlight goes without a fade.
        if (m_shell.account().user())
            m_shell.setDestination(PelquinDestination::account);
        else
            m_shell.setShowAuthentication(true);
    });
    column->addWidget(account);

    connect(&shell, &PelquinShell::destinationChanged, this, &PelquinSidebar::updateSelection);
    updateSelection();
}

void PelquinSidebar::updateSelection()
{
    // Rows whose state does not change return at once, so at most the old and the new row repaint.
    for (PelquinDestinationRow *row : std::as_const(m_rows))
        row->setSelected(row->destination() == m_shell.destination(), m_chosenHere);
}
