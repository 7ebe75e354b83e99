/*
 * Keeps the wheel from changing input controls that lack keyboard focus. takeWheelOnlyWhenFocused
 * walks root and its descendants and hands each matching control to guard, which adjusts its focus
 * policy and installs one shared event filter; that filter then decides on each wheel event.
 */
#include "style/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace {

class WheelGuard : public QObject
{
public:
    static WheelGuard &shared()
    {
        static WheelGuard *guard = new WheelGuard;
        return *guard;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        // guard installs the filter on widgets only, so the cast holds.
        auto *control = static_cast<QWidget *>(watched);
        if (control->hasFocus())
            return false;
        // Ignored and taken: the wheel goes on to the scrolling page around.
        event->ignore();
        return true;
    }
};

bool guarded(const QWidget *widget)
{
    return qobject_cast<const QAbstractSlider *>(widget) || qobject_cast<const QComboBox *>(widget)
           || qobject_cast<const QAbstractSpinBox *>(widget);
}

void guard(QWidget *control)
{
    // Never focused by the wheel itself.
    if (control->focusPolicy() == Qt::WheelFocus)
        control->setFocusPolicy(Qt::StrongFocus);
    // The pair leaves the filter installed once, however often root is walked.
    control->removeEventFilter(&WheelGuard::shared());
    control->installEventFilter(&WheelGuard::shared());
}

} // namespace

void takeWheelOnlyWhenFocused(QWidget *root)
{
    if (!root)
        return;
    if (guarded(root))
        guard(root);
    for (QWidget *child : root->findChildren<QWidget *>())
        if (guarded(child))
            guard(child);
}
