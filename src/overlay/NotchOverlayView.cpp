/*
 * Draws a black island that grows from notch size to the full panel and places the prompter's
 * widgets on it. One number, m_expansion from 0 (collapsed) to 1 (open), determines the island's
 * size, its radii, the painted outline and the blurred region. The first show starts the growth
 * and, after a delay, reveals the content; when the session starts ending, the content is hidden
 * first and the island shrinks after it. The widgets are laid out for the full height from the
 * start, so they don't reflow while the island moves.
 */
#include "overlay/NotchOverlayView.h"

#include "core/NotchSettings.h"
#include "overlay/NotchFrameTracker.h"
#include "overlay/BlurBehind.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "overlay/PelquinPrompterControls.h"
#include "overlay/PelquinPrompterPointerRouter.h"
#include "overlay/PrompterMainArea.h"
#include "platform/Clock.h"
#include "platform/Numeric.h"
#include "reading/SessionViews.h"
#include "session/ReadingSession.h"

#include <QHBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

// Uses only the size of rect; its position is ignored and the outline starts at (0, 0). The body
// is narrower than rect by topInset on both sides. With 200 x 37 and both radii 8, the left side
// runs from (0, 0) round to (8, 8), down to (8, 29) and round to (16, 37); the right side mirrors
// it from (184, 37) up to (200, 0).
QPainterPath DynamicIslandShape::path(const QRectF &rect) const
{
    const double w = rect.width(), h = rect.height(), t = topInset, r = bottomRadius;
    QPainterPath p;
    p.moveTo(0, 0);
    p.quadTo(t, 0, t, t);
    p.lineTo(t, h - r);
    p.quadTo(t, h, t + r, h);
    p.lineTo(w - t - r, h);
    p.quadTo(w - t, h, w - t, h - r);
    p.lineTo(w - t, t);
    p.quadTo(w - t, 0, w, 0);
    p.closeSubpath();
    return p;
}

// settings must not be null, as it is read without a check; a null controller is allowed and makes
// the view wait on the system clock instead. The clock is held by reference, so it has to outlive
// the view.
NotchOverlayView::NotchOverlayView(OverlayContent *content, ReadingSession *session, NotchSettings *settings,
                                   NotchOverlayController *controller, double menuBarHeight,
                                   NotchFrameTracker *frameTracker, QWidget *parent)
    : QWidget(parent), m_content(content), m_session(session), m_settings(settings), m_controller(controller),
      m_menuBarHeight(menuBarHeight), m_frameTracker(frameTracker), m_animation(new QVariantAnimation(this)),
      m_clock(controller ? controller->clock() : pelquin::Clock::system())
{
    setAttribute(Qt::WA_TranslucentBackground);

    m_inner = new QWidget(this);
    m_inner->setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(m_inner);
    // The side margins equal the shoulder inset of the open island, which keeps the widgets inside
    // its straight sides.
    column->setContentsMargins(pelquin::checkedRound(topInset), 0, pelquin::checkedRound(topInset), 0);
    column->setSpacing(0);

    m_header = new QWidget(m_inner);
    m_header->setObjectName(QStringLiteral("notchHeader"));
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 0, 12, 0);
    headerRow->addStretch(1);
    m_elapsed = new ElapsedTimeView(11, m_header, &m_clock);
    headerRow->addWidget(m_elapsed);
    column->addWidget(m_header);

    m_main = new PrompterMainArea(PrompterMainArea::Style::notch, false, content, session, settings, controller,
                                  m_inner);
    column->addWidget(m_main, 1);
    m_controls = new PelquinPrompterControls(content, session, settings, controller, m_inner);
    column->addWidget(m_controls);

    m_grip = new PelquinPrompterResizeHandle(this);

    // Both start hidden to agree with m_contentVisible being false; otherwise the first
    // setContentVisible(true) would have nothing to reveal.
    m_inner->setVisible(false);
    m_grip->setVisible(false);
    updateHeader();

    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setExpansion(value.toDouble()); });
    connect(settings, &NotchSettings::showElapsedTimeChanged, this, &NotchOverlayView::updateHeader);
    // The view doesn't resize itself here: the controller lays the panel out, and a changed size
    // comes back through resizeEvent.
    for (auto signal : {&NotchSettings::textAreaHeightChanged, &NotchSettings::notchWidthChanged})
        connect(settings, signal, this, [this] {
            if (m_controller)
                m_controller->updateLayout();
        });
    for (auto signal : {&NotchSettings::backgroundOpacityChanged, &NotchSettings::overlayTransparencyChanged,
                        &NotchSettings::overlayTransparencyOpacityChanged})
        connect(settings, signal, this, qOverload<>(&QWidget::update));
    connect(settings, &NotchSettings::overlayTransparencyChanged, this, &NotchOverlayView::updateBlurBehind);
    connect(session, &ReadingSession::isEndingChanged, this, [this] {
        if (!m_session || !m_session->isEnding())
            return;
        // Collapse back into the notch while the controller tears down.
        setContentVisible(false);
        // The delay starts once the content is hidden, so the shrinking begins after 100 ms and
        // takes another 300 ms.
        m_clock.singleShot(std::chrono::milliseconds(collapseDelayMs), this,
                           [this] { animateExpansion(0, collapseMs, false); });
    });
}

void NotchOverlayView::updateHeader()
{
    // The header row is the menu-bar strip beside the notch. A desktop
    // without a top panel has no strip: the row then takes the elapsed
    // time's height from the content below, so the time still shows.
    const bool elapsed = m_settings->showElapsedTime();
    m_elapsed->setVisible(elapsed);
    int height = pelquin::checkedRound(m_menuBarHeight, 0, 10000);
    if (elapsed)
        height = std::max(height, m_elapsed->sizeHint().height());
    m_header->setFixedHeight(height);
}

// Counts the menu-bar strip itself, not the header row, which may be taller. A content height of
// 150 under a 37 high strip gives 187.
double NotchOverlayView::fullHeight() const
{
    const double content = m_controller ? m_controller->contentHeight() : m_settings->textAreaHeight();
    return content + m_menuBarHeight;
}

// Interpolates linearly from the notch, 200 x 37, to the view's width and the full height. In a
// view 400 wide with a full height of 187, an expansion of 0.5 gives 300 x 112.
QSizeF NotchOverlayView::islandSize() const
{
    const double e = m_expansion;
    return QSizeF((width() - notchWidth) * e + notchWidth, (fullHeight() - notchHeight) * e + notchHeight);
}

// The shoulders go from 8 to 16 and the bottom corners from 8 to 18, so halfway they are 12 and
// 13.
DynamicIslandShape NotchOverlayView::islandShape() const
{
    return DynamicIslandShape{collapsedInset + (topInset - collapsedInset) * m_expansion, 8 + 10 * m_expansion};
}

// Runs for each animation step. The painting and the blur region follow the same outline, so both
// are refreshed together; an unchanged value costs neither.
void NotchOverlayView::setExpansion(double expansion)
{
    const double e = pelquin::clampFinite(expansion, 0, 1, 0);
    if (e != m_expansion) {
        m_expansion = e;
        update();
        updateBlurBehind();
    }
}

// Hiding takes effect at once, while showing fades in. The grip is a child of the view and not of
// m_inner, so it has to be switched separately and takes no part in the fade.
void NotchOverlayView::setContentVisible(bool visible)
{
    if (visible == m_contentVisible)
        return;
    m_contentVisible = visible;
    m_inner->setVisible(visible);
    m_grip->setVisible(visible);
    if (!visible)
        return;
    layoutContent();
    // Fade in through an opacity effect that exists only while it runs.
    auto *effect = new QGraphicsOpacityEffect(m_inner);
    // Set before the effect is installed, so that the content doesn't flash at full strength
    // first.
    effect->setOpacity(0);
    m_inner->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(contentFadeMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QPropertyAnimation::finished, this, [this] {
        // Removed on the next turn, not while its animation is still finishing.
        QTimer::singleShot(0, this, [this] { m_inner->setGraphicsEffect(nullptr); });
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotchOverlayView::animateExpansion(double to, int ms, bool easeOut)
{
    m_animation->stop();
    m_animation->setStartValue(m_expansion);
    m_animation->setEndValue(to);
    m_animation->setDuration(ms);
    m_animation->setEasingCurve(easeOut ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    m_animation->start();
}

// The blur is requested anew on every show, but the entrance plays only on the first one.
void NotchOverlayView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_blur.forget();
    updateBlurBehind();
    if (m_appeared)
        return;
    m_appeared = true;
    animateExpansion(1, expandMs, true);
    // The content appears 350 ms into the 400 ms growth. The session is checked when the delay is
    // over, since it may have begun to end in the meantime.
    m_clock.singleShot(std::chrono::milliseconds(contentDelayMs), this, [this] {
        if (!m_session || !m_session->isEnding())
            setContentVisible(true);
    });
}

void NotchOverlayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutContent();
    updateBlurBehind();
}

void NotchOverlayView::layoutContent()
{
    // The content is framed to the full height (not the animated one) and
    // centred at the top.
    const int full = pelquin::checkedRound(fullHeight(), 0, 100000);
    m_inner->setGeometry(0, 0, width(), std::min(full, height()));
    // The grip's right edge is 18 from the view's, 2 inside the open island's side. It overlaps
    // m_inner, its sibling, so it is raised to stay on top.
    m_grip->move(width() - 18 - m_grip->width(), std::min(full, height()) - 2 - m_grip->height());
    m_grip->raise();
}

QPainterPath NotchOverlayView::islandPath() const
{
    const QSizeF island = islandSize();
    // Centred horizontally and flush with the top: an island 300 wide in a view 400 wide starts at
    // x = 50.
    const QRectF rect((width() - island.width()) / 2, 0, island.width(), island.height());
    QPainterPath path = islandShape().path(QRectF(QPointF(0, 0), rect.size()));
    path.translate(rect.topLeft());
    return path;
}

void NotchOverlayView::updateBlurBehind()
{
    // With transparency on, the compositor blurs the desktop behind the
    // island (where it can); the black layer over it only thins.
    m_blur.request(this, m_settings->overlayTransparency() ? std::optional(islandPath()) : std::nullopt);
}

void NotchOverlayView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = islandPath();
    // The two settings run in opposite directions: a transparency of 0.3 paints with alpha 0.7,
    // while a background opacity of 0.3 is the alpha itself.
    const double opacity = m_settings->overlayTransparency()
                               ? 1 - pelquin::clampFinite(m_settings->overlayTransparencyOpacity(), 0, 1, 0)
                               : pelquin::clampFinite(m_settings->backgroundOpacity(), 0, 1, 1);
    QColor black(Qt::black);
    black.setAlphaF(float(opacity));
    p.fillPath(path, black);
}
