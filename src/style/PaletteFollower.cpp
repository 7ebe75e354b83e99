/*
 * Calls the given function once, then leaves an event filter on the widget that calls it again at
 * each palette change.
 */
#include "style/PaletteFollower.h"

#include <QEvent>
#include <QWidget>

namespace {

class Follower : public QObject
{
public:
    Follower(QWidget *widget, std::function<void()> apply) : QObject(widget), m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
            && watched == parent() && !m_applying) {
            // What apply sets on the widget is a palette change of its own.
            m_applying = true;
            m_apply();
            m_applying = false;
        }
        return false;
    }

private:
    std::function<void()> m_apply;
    bool m_applying = false;
};

} // namespace

void followPalette(QWidget *widget, std::function<void()> apply)
{
    // Running apply before the filter exists means its own palette changes cannot trigger a second
    // call; it must also come before the move empties it.
    apply();
    // The widget is the follower's QObject parent and deletes it, so nothing keeps the pointer.
    new Follower(widget, std::move(apply));
}
