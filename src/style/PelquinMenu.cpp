/*
 * Keeps the destructive mark as a dynamic property on the action itself and turns it into a text
 * colour when the menu prepares an item for drawing. Any PelquinMenu showing the same action
 * therefore sees the mark.
 */
#include "style/PelquinMenu.h"

#include <QAction>
#include <QStyleOptionMenuItem>

namespace {
const char *const destructiveProperty = "pelquinDestructive";
}

void PelquinMenu::setDestructive(QAction *action, bool destructive)
{
    if (action)
        action->setProperty(destructiveProperty, destructive);
}

bool PelquinMenu::isDestructive(const QAction *action)
{
    return action && action->property(destructiveProperty).toBool();
}

QColor PelquinMenu::destructiveColor()
{
    return QColor(0xe0, 0x1b, 0x24);
}

void PelquinMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    QMenu::initStyleOption(option, action);
    // A null action counts as not destructive, so the second test never dereferences null.
    // Disabled items keep their usual disabled colour.
    if (!isDestructive(action) || !action->isEnabled())
        return;
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        option->palette.setColor(role, destructiveColor());
}
