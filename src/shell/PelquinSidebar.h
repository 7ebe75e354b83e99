#pragma once

#include "shell/PelquinDestination.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class PelquinAccount;
class PelquinShell;
class QVariantAnimation;

// One destination of the sidebar: its symbol and label, drawn bold on a
// faint rounded fill when it is the current one. A choice made in the
// sidebar moves the fill and the ink over highlightDuration, easing out.
class PelquinDestinationRow : public QAbstractButton
{
    Q_OBJECT
    // 0 plain, 1 fully highlighted; what is drawn.
    Q_PROPERTY(double highlight READ highlight)
public:
    static constexpr int highlightDuration = 120; // ms

    PelquinDestinationRow(PelquinDestination destination, QWidget *parent = nullptr);

    PelquinDestination destination() const { return m_destination; }
    void setSelected(bool selected, bool animated = false);
    bool isSelected() const { return m_selected; }
    double highlight() const { return m_highlight; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    PelquinDestination m_destination;
    bool m_selected = false;
    bool m_keyboardFocus = false;
    double m_highlight = 0;
    QVariantAnimation *m_animation;
};

// The account at the bottom of the sidebar: the avatar, the name (or the
// invitation to sign in), the status line and a chevron.
class PelquinAccountRow : public QAbstractButton
{
    Q_OBJECT
public:
    PelquinAccountRow(PelquinAccount &account, QWidget *parent = nullptr);

    // The two lines for the account's present state.
    QString nameLine() const;
    QString statusLine() const;
    QSize sizeHint() const override;

    // The circular avatar: the first letter of the name, or the person
    // symbol when nobody is signed in.
    static void paintAvatar(QPainter &painter, const QRectF &box, const std::optional<QString> &name);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    PelquinAccount &m_account;
    bool m_keyboardFocus = false;
};

// The sidebar: the brand, the destination rows, and the account row.
class PelquinSidebar : public QWidget
{
    Q_OBJECT
public:
    PelquinSidebar(PelquinShell &shell, QWidget *parent = nullptr);

private:
    void updateSelection();

    PelquinShell &m_shell;
    bool m_chosenHere = false;
    QList<PelquinDestinationRow *> m_rows;
};
