/*
 * Builds and paints the floating prompter's card: a column with the main area over an optional
 * control bar, plus two overlays, the elapsed time and the resize grip, which are positioned by
 * hand outside the column. Settings arrive as signals: size changes go to the controller, which
 * sets the window's frame, while opacity changes just repaint. The first show starts the fade-in,
 * and the session's ending flag starts the fade-out. The painted layer and the blur region are
 * built from the same rectangle and corner radius, so a change to one shape has to be made to the
 * other.
 */
#include "overlay/FloatingOverlayView.h"

#include "core/NotchSettings.h"
#include "overlay/BlurBehind.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "overlay/PelquinPrompterControls.h"
#include "overlay/PelquinPrompterPointerRouter.h"
#include "overlay/PrompterMainArea.h"
#include "platform/Numeric.h"
#include "reading/SessionViews.h"
#include "session/ReadingSession.h"
#include "style/MotionEffect.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

// content, session and settings must not be null, as they are used directly here. This class
// itself copes with a null controller: the elapsed time then gets a null clock, and size changes
// are ignored.
FloatingOverlayView::FloatingOverlayView(OverlayContent *content, ReadingSession *session,
                                         NotchSettings *settings, NotchOverlayController *controller,
                                         double baseHeight, bool followingCursor, QWidget *parent)
    : QWidget(parent), m_content(content), m_session(session), m_settings(settings), m_controller(controller),
      m_baseHeight(baseHeight), m_followingCursor(followingCursor)
{
    // Lets the desktop show through the corners outside the rounded card and through a black layer
    // below full opacity.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_main = new PrompterMainArea(PrompterMainArea::Style::floating, followingCursor, content, session, settings,
                                  controller, this);
    // The stretch of 1 gives the main area the height that the control bar leaves over.
    column->addWidget(m_main, 1);
    if (!followingCursor) {
        m_controls = new PelquinPrompterControls(content, session, settings, controller, this);
        column->addWidget(m_controls);
        m_grip = new PelquinPrompterResizeHandle(this);
        m_grip->setToolTip(QStringLiteral("Перетащите угол, чтобы изменить размер"));
        m_grip->setAccessibleName(QStringLiteral("Изменить размер окна"));
    }
    // Laid over the card, so nothing else moves when it is hidden.
    m_elapsed = new ElapsedTimeView(11, this, controller ? &controller->clock() : nullptr);
    // The inline editor and settings have their own close button in that
    // corner: the elapsed time steps aside while they are open.
    auto updateElapsed = [this] {
        m_elapsed->setVisible(m_settings->showElapsedTime()
                              && (!m_content || m_content->inspector() == PelquinOverlayInspector::none));
        placeOverlays();
    };
    // The signals below report later changes, so the starting state has to be set by hand.
    m_elapsed->setVisible(settings->showElapsedTime() && content->inspector() == PelquinOverlayInspector::none);
    connect(settings, &NotchSettings::showElapsedTimeChanged, this, updateElapsed);
    connect(content, &OverlayContent::inspectorChanged, this, updateElapsed);
    // The controller works out the new window frame, and the resulting resize comes back through
    // resizeEvent. While following the pointer, its updateLayout leaves the frame alone.
    for (auto signal : {&NotchSettings::textAreaHeightChanged, &NotchSettings::notchWidthChanged})
        connect(settings, signal, this, [this] {
            if (m_controller)
                m_controller->updateLayout();
        });
    for (auto signal : {&NotchSettings::backgroundOpacityChanged, &NotchSettings::floatingGlassEffectChanged,
                        &NotchSettings::glassOpacityChanged})
        connect(settings, signal, this, qOverload<>(&QWidget::update));
    // Switching the glass needs both reactions: a repaint, because another opacity setting
    // applies, and a new or withdrawn blur region.
    connect(settings, &NotchSettings::floatingGlassEffectChanged, this, &FloatingOverlayView::updateBlurBehind);
    // A change of the flag back to false starts no animation.
    connect(session, &ReadingSession::isEndingChanged, this, [this] {
        if (m_session && m_session->isEnding())
            fade(0, disappearMs, QEasingCurve::InCubic);
    });
    placeOverlays();
}

void FloatingOverlayView::fade(double to, int ms, QEasingCurve::Type curve)
{
    // The card fades in while growing from 90 % to its size, and fades and
    // shrinks back when the session ends. The effect exists only while the
    // card moves: at rest it is drawn directly.
    m_appeared = to > 0;
    MotionEffect::move(this, MotionEffect::Pose{0, 0.9, {}}, to, ms, curve);
}

void FloatingOverlayView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_blur.forget();
    updateBlurBehind();
    // A card that is hidden and shown again does not replay its entrance.
    if (!m_shownOnce) {
        m_shownOnce = true;
        fade(1, appearMs, QEasingCurve::OutCubic);
    }
}

// The glass switch decides which of the two opacities counts. The result is kept within 0 to 1, as
// QColor expects: 0.35 stays 0.35, while 1.4 becomes 1.
double FloatingOverlayView::backgroundAlpha() const
{
    const double opacity = m_settings->floatingGlassEffect() ? m_settings->glassOpacity() : m_settings->backgroundOpacity();
    return pelquin::clampFinite(opacity, 0, 1, 1);
}

// Anchors both overlays to the right edge: in a card 400 wide, an elapsed time 60 wide starts at x
// 330, leaving 10 free. Raising them keeps them above the main area and the control bar.
void FloatingOverlayView::placeOverlays()
{
    const QSize elapsed = m_elapsed->sizeHint();
    m_elapsed->setGeometry(width() - 10 - elapsed.width(), 6, elapsed.width(), elapsed.height());
    m_elapsed->raise();
    if (m_grip) {
        m_grip->move(width() - 2 - m_grip->width(), height() - 2 - m_grip->height());
        m_grip->raise();
    }
}

// The overlays are outside the layout, and the blur region is given in the card's own size, so
// both would be stale after a resize.
void FloatingOverlayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
    updateBlurBehind();
}

void FloatingOverlayView::updateBlurBehind()
{
    // With glass on, the compositor blurs the desktop behind the card (where
    // it can); the black layer over it stays thin.
    std::optional<QPainterPath> card;
    if (m_settings->floatingGlassEffect()) {
        card.emplace();
        card->addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    }
    // With the glass off the optional is empty, so no region is passed.
    m_blur.request(this, card);
}

void FloatingOverlayView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor black(Qt::black);
    black.setAlphaF(float(backgroundAlpha()));
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(card, black);
}
