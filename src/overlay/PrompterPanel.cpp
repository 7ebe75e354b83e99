/*
 * Sets up one top-level window whose flags, background and mouse tracking follow from its kind,
 * and which callers place in bottom-left screen coordinates. Conversion to Qt's top-left
 * coordinates happens only in frame() and setFrame(). Once an owner is set, an event filter on the
 * native window passes left presses and hover moves to the owner's pointer router before the
 * widgets see them.
 */
#include "overlay/PrompterPanel.h"

#include "overlay/NotchOverlayController.h"
#include "overlay/PelquinPrompterPointerRouter.h"
#include "overlay/ScreenGeometry.h"
#include "overlay/X11WindowState.h"
#include "platform/Numeric.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace {

// Pinned, floating and fullscreen windows get just the common flags, so they can still take the
// keyboard when it is given to them.
Qt::WindowFlags flagsFor(PrompterPanel::Kind kind)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    switch (kind) {
    case PrompterPanel::Kind::pointerFollowing:
        // Click-through: the window rides along under the pointer.
        flags |= Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;
        break;
    case PrompterPanel::Kind::stopButton:
        // Shown without taking focus; it holds the keyboard for the
        // click-through window beside it when the keyboard is given to it.
        break;
    case PrompterPanel::Kind::externalDisplay:
        flags |= Qt::WindowDoesNotAcceptFocus;
        break;
    default:
        break;
    }
    return flags;
}

} // namespace

PrompterPanel::PrompterPanel(Kind kind, QWidget *parent) : QWidget(parent, flagsFor(kind)), m_kind(kind)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing only hides the panel, so whoever holds it can show it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (kind == Kind::fullscreen || kind == Kind::externalDisplay) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
    } else {
        // Set before the native window is created, because its surface format, alpha channel
        // included, is chosen at that point.
        setAttribute(Qt::WA_TranslucentBackground);
    }
    if (kind == Kind::pinned || kind == Kind::floating)
        setMouseTracking(true);
}

NotchOverlayController *PrompterPanel::pointerOwner() const
{
    return m_pointerOwner;
}

void PrompterPanel::setPointerOwner(NotchOverlayController *owner)
{
    m_pointerOwner = owner;
    if (owner) {
        // Presses and moves are looked at on the window, before any widget
        // of the panel gets them.
        create();
        // windowHandle() is null until create() has made the native window. Passing a null owner
        // later leaves the filter installed, but eventFilter() then lets everything through.
        if (QWindow *window = windowHandle())
            window->installEventFilter(this);
    }
}

bool PrompterPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_pointerOwner || watched != windowHandle())
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The router's answer decides the fate of the press: true swallows it, false lets it reach
        // the widget under the pointer. Hover moves are passed on in either case.
        if (mouse->button() == Qt::LeftButton)
            return m_pointerOwner->pointerRouter().begin(mouse, this);
    } else if (event->type() == QEvent::MouseMove) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() == Qt::NoButton)
            m_pointerOwner->pointerRouter().updateCursor(mouse, this);
    }
    return false;
}

QRectF PrompterPanel::frame() const
{
    return ScreenGeometry::fromQt(QRectF(geometry()));
}

void PrompterPanel::setFrame(const QRectF &bottomLeftFrame)
{
    const QRectF r = ScreenGeometry::toQt(bottomLeftFrame);
    // Whole pixels, every value checked: a frame may come from stored settings.
    const int x = pelquin::checkedRound(r.x(), -1000000, 1000000);
    // Positions may be negative, as on a screen left of or above the primary one, while sizes
    // start at 0.
    const int y = pelquin::checkedRound(r.y(), -1000000, 1000000);
    const int w = pelquin::checkedRound(r.width(), 0, 1000000);
    const int h = pelquin::checkedRound(r.height(), 0, 1000000);
    setGeometry(x, y, w, h);
}

void PrompterPanel::orderFront()
{
    // Only a hidden window needs this: the state is applied to the native window before it is
    // mapped, so create() has to come first. It is applied again each time the panel comes back
    // from hidden.
    const bool sticky = m_kind == Kind::externalDisplay && !isVisible();
    if (sticky) {
        create();
        X11WindowState::makeSticky(windowHandle());
    }
    show();
    // show() does nothing for a window that is already visible, so the stacking order needs its
    // own call.
    raise();
}

void PrompterPanel::orderOut()
{
    hide();
}

void PrompterPanel::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Also sent for moves made through setFrame(), so a slot that sets the frame again must expect
    // to be called back.
    emit moved();
}

void PrompterPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

void PrompterPanel::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}
