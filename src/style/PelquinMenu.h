#pragma once

#include <QMenu>

// A menu whose destructive items (deleting something the user cannot get
// back without work) are drawn in the desktop's conventional red.
class PelquinMenu : public QMenu
{
    Q_OBJECT
public:
    using QMenu::QMenu;

    static void setDestructive(QAction *action, bool destructive = true);
    static bool isDestructive(const QAction *action);
    static QColor destructiveColor();

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;
};
