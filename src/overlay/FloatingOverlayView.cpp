#include "overlay/FloatingOverlayView.h"

#include "core/NotchSettings.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "overlay/PelquinPrompterControls.h"
#include "overlay/PelquinPrompterPointerRouter.h"
#include "overlay/PrompterMainArea.h"
#include "platform/Numeric.h"
#include "reading/SessionViews.h"
#include "voice/SpeechRecognizer.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

FloatingOverlayView::FloatingOverlayView(OverlayContent *content, SpeechRecognizer *recognizer,
                                         NotchSettings *settings, NotchOverlayController *controller,
                                         double baseHeight, bool followingCursor, QWidget *parent)
    : QWidget(parent), m_content(content), m_recognizer(recognizer), m_settings(settings), m_controller(controller),
      m_baseHeight(baseHeight), m_followingCursor(followingCursor)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_main = new PrompterMainArea(PrompterMainArea::Style::floating, followingCursor, content, recognizer, settings,
                                  controller, this);
    column->addWidget(m_main, 1);
    if (!followingCursor) {
        m_controls = new PelquinPrompterControls(content, recognizer, settings, controller, this);
        column->addWidget(m_controls);
        m_grip = new PelquinPrompterResizeHandle(this);
        m_grip->setToolTip(QStringLiteral("Перетащите угол, чтобы изменить размер"));
        m_grip->setAccessibleName(QStringLiteral("Изменить размер окна"));
    }
    // Laid over the card, so nothing else moves when it is hidden.
    m_elapsed = new ElapsedTimeView(11, this);
    m_elapsed->setVisible(settings->showElapsedTime());

    connect(settings, &NotchSettings::showElapsedTimeChanged, this, [this] {
        m_elapsed->setVisible(m_settings->showElapsedTime());
        placeOverlays();
    });
    for (auto signal : {&NotchSettings::textAreaHeightChanged, &NotchSettings::notchWidthChanged})
        connect(settings, signal, this, [this] {
            if (m_controller)
                m_controller->updateLayout();
        });
    for (auto signal : {&NotchSettings::backgroundOpacityChanged, &NotchSettings::floatingGlassEffectChanged,
                        &NotchSettings::glassOpacityChanged})
        connect(settings, signal, this, qOverload<>(&QWidget::update));
    placeOverlays();
}

double FloatingOverlayView::backgroundAlpha() const
{
    // No blur behind windows here: the glass setting gives its thin black layer alone.
    const double opacity = m_settings->floatingGlassEffect() ? m_settings->glassOpacity() : m_settings->backgroundOpacity();
    return pelquin::clampFinite(opacity, 0, 1, 1);
}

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

void FloatingOverlayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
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
