/*
 * Turns presses, drags and releases of the left button into new frames for a prompter window.
 * begin() decides from the press point whether a resize, a possible move or nothing starts, and
 * stores the point and the body frame of that moment. While an interaction is stored, the
 * application's event filter feeds moves and releases to continueInteraction(). Each new frame is
 * computed from the stored start and the whole offset, so adjustments made by the controller on
 * the way do not add up. cancel() drops the filter and the interaction together.
 */
#include "overlay/PelquinPrompterPointerRouter.h"

#include "core/NotchSettings.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/OverlayContent.h"
#include "overlay/PelquinOverlayGeometry.h"
#include "overlay/PrompterPanel.h"
#include "overlay/ScreenGeometry.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include <chrono>
#include <cmath>

// No QObject parent is set, so Qt does not delete the router along with the controller; m_owner
// turns null if the controller goes first, and the methods check for that.
PelquinPrompterPointerRouter::PelquinPrompterPointerRouter(NotchOverlayController *owner)
    : QObject(nullptr), m_owner(owner)
{
}

PelquinPrompterPointerRouter::~PelquinPrompterPointerRouter()
{
    cancel();
}

double PelquinPrompterPointerRouter::uptime()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so the tap suppression keeps its
    // length.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool PelquinPrompterPointerRouter::blocksWordTaps() const
{
    // A release clears the interaction, so after a drag the time limit goes on answering true for
    // another 0.2 s.
    return (m_interaction && m_interaction->didDrag) || uptime() < m_suppressTapsUntil;
}

QPointF PelquinPrompterPointerRouter::windowPoint(const QPointF &qtLocal, const QWidget *window)
{
    // Qt counts y from the top. In a window 200 high, a Qt y of 30 becomes 170.
    return QPointF(qtLocal.x(), (window ? window->height() : 0) - qtLocal.y());
}

// The result is a set of bits, so a corner reports two edges: a point at (3, 3) gives left |
// bottom, which is 5. Being pinned widens the side bands only: in a window 310 wide the right band
// starts at 287 instead of 303.
int PelquinPrompterPointerRouter::edges(const QPointF &p, const QSizeF &size) const
{
    const bool pinned = m_owner && m_owner->settingsModel().overlayMode() == OverlayMode::pinned;
    const double side = pinned ? pinnedSideBand : edgeBand;
    int e = 0;
    if (p.x() <= side)
        e |= left;
    if (p.x() >= size.width() - side)
        e |= right;
    if (p.y() <= edgeBand)
        e |= bottom;
    if (p.y() >= size.height() - edgeBand)
        e |= top;
    return e;
}

bool PelquinPrompterPointerRouter::begin(QMouseEvent *event, PrompterPanel *window)
{
    return begin(windowPoint(event->position(), window), ScreenGeometry::pointFromQt(event->globalPosition()), window);
}

bool PelquinPrompterPointerRouter::begin(const QPointF &p, const QPointF &screenPoint, PrompterPanel *window)
{
    // Drops an interaction whose release did not arrive, so two can't overlap.
    cancel();
    if (!m_owner || !window)
        return false;
    const std::optional<QRectF> body = m_owner->pointerBodyFrame();
    if (!body)
        return false;
    const NotchSettings &settings = m_owner->settingsModel();
    // Fullscreen and pointer-following prompters are not moved or resized by dragging.
    if (settings.overlayMode() == OverlayMode::fullscreen || settings.followCursorWhenUndocked())
        return false;
    const OverlayContent *content = m_owner->overlayContent();
    const int e = edges(p, QSizeF(window->frame().size()));
    // For a body 200 high the band lies between 74 and 196. An open inspector switches moving off,
    // so a drag inside the editor can select text; the edge bands still resize.
    const bool inMoveBand = p.y() > moveBandBottom && p.y() < body->height() - moveBandTopInset
                            && content->inspector() == PelquinOverlayInspector::none;
    if (inMoveBand) {
        // With the picker open, a press away from the edges belongs to its rows.
        if (e == 0 && content->showPagePicker())
            return false;
    } else if (e == 0) {
        return false;
    }
    m_interaction = Interaction{window, screenPoint, *body, e, false};
    // The filter sits on the application, not on the panel, so the drag does not depend on which
    // window gets the events.
    qApp->installEventFilter(this);
    m_monitor = true;
    // A move leaves the press to the widgets below, because until the threshold is passed it may
    // still be a tap on a word.
    return e != 0;
}

bool PelquinPrompterPointerRouter::continueInteraction(bool isRelease, const QPointF &screenPoint)
{
    if (!m_interaction || !m_owner)
        return false;
    const double dx = screenPoint.x() - m_interaction->startPoint.x();
    const double dy = screenPoint.y() - m_interaction->startPoint.y();
    if (isRelease) {
        // Read before cancel() clears the interaction. A resize consumes its release even without
        // a drag, since its press was consumed as well.
        const bool consumed = m_interaction->didDrag || m_interaction->edges != 0;
        if (m_interaction->didDrag)
            m_suppressTapsUntil = uptime() + tapSuppression;
        // Copied out because cancel() destroys the interaction that holds it.
        QPointer<QWidget> window = m_interaction->window;
        cancel();
        if (window)
            window->setCursor(Qt::ArrowCursor);
        return consumed;
    }
    // An offset of (3, 2) is about 3.6 and still a tap; (3, 3) is about 4.2 and starts the drag.
    // Once started, the threshold no longer applies, so the window can be dragged back to where it
    // began.
    if (!m_interaction->didDrag && std::hypot(dx, dy) < dragThreshold)
        return false;
    m_interaction->didDrag = true;
    const QRectF start = m_interaction->frame;
    if (m_interaction->edges == 0) {
        m_owner->applyPointerFrame(start.translated(dx, dy), false);
        return true;
    }
    // Any open inspector raises the least height, to leave room for the editor.
    const double minHeight = m_owner->overlayContent()->inspector() != PelquinOverlayInspector::none
                                 ? editorMinimumHeight
                                 : NotchSettings::minHeight;
    // Past the minimum or the maximum the edge opposite the dragged one stays put.
    const QRectF frame = PelquinOverlayGeometry::resized(start, m_interaction->edges, dx, dy, NotchSettings::minWidth,
                                                         minHeight, NotchSettings::maxWidth, NotchSettings::maxHeight);
    m_owner->applyPointerFrame(frame, true);
    return true;
}

void PelquinPrompterPointerRouter::cancel()
{
    if (m_monitor) {
        qApp->removeEventFilter(this);
        m_monitor = false;
    }
    m_interaction.reset();
}

// isWindowType() holds for a QWindow and not for a QWidget, so the copies of an event that Qt
// later delivers to widgets pass through untouched. Returning true at the window keeps the event
// from them altogether.
bool PelquinPrompterPointerRouter::eventFilter(QObject *watched, QEvent *event)
{
    // Each pointer event is seen once, at its window, before any widget.
    if (!watched->isWindowType())
        return false;
    if (event->type() == QEvent::MouseMove) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!(mouse->buttons() & Qt::LeftButton))
            return false;
        return continueInteraction(false, ScreenGeometry::pointFromQt(mouse->globalPosition()));
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        return continueInteraction(true, ScreenGeometry::pointFromQt(mouse->globalPosition()));
    }
    return false;
}

void PelquinPrompterPointerRouter::updateCursor(QMouseEvent *event, PrompterPanel *window)
{
    updateCursor(windowPoint(event->position(), window), window);
}

void PelquinPrompterPointerRouter::updateCursor(const QPointF &p, PrompterPanel *window)
{
    // During a drag the cursor keeps the shape it had at the press.
    if (m_interaction || !m_owner || !window)
        return;
    // Edges are tested before the move band, so the resize shapes win where the two overlap, as
    // begin() does with its return value.
    const int e = edges(p, QSizeF(window->frame().size()));
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (e & (left | right))
        shape = (e & (top | bottom)) ? Qt::CrossCursor : Qt::SizeHorCursor;
    else if (e & (top | bottom))
        shape = Qt::SizeVerCursor;
    else if (p.y() > moveBandBottom && m_owner->overlayContent()->inspector() == PelquinOverlayInspector::none
             && !m_owner->overlayContent()->showPagePicker())
        shape = Qt::OpenHandCursor;
    window->setCursor(shape);
}

PelquinPrompterResizeHandle::PelquinPrompterResizeHandle(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(20, 20);
}

void PelquinPrompterResizeHandle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.35f), 1.2));
    const double maxX = width();
    const double h = height();
    // Bottom-left drawing coordinates flipped into the widget's.
    auto pt = [h](double x, double y) { return QPointF(x, h - y); };
    // Each stroke rises at 45 degrees and the three are 4 pt apart. In the 20 pt square the first
    // runs from (13, 3) to (17, 7), which is (13, 17) to (17, 13) in widget coordinates.
    p.drawLine(pt(maxX - 7, 3), pt(maxX - 3, 7));
    p.drawLine(pt(maxX - 11, 3), pt(maxX - 3, 11));
    p.drawLine(pt(maxX - 15, 3), pt(maxX - 3, 15));
}
