/*
 * Animates a widget between a starting pose (opacity, scale, offset) and its normal look, driven
 * by one progress value from 0 to 1. enter() and move() attach the effect and start animateTo(),
 * whose animation feeds setProgress(); each change requests a repaint, and draw() turns the
 * progress into a pose. An effect that reaches 1 is taken off the widget afterwards, while one
 * that ends lower stays and holds its pose.
 */
#include "style/MotionEffect.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

MotionEffect::MotionEffect(Pose from, QObject *parent)
    : QGraphicsEffect(parent), m_from(from), m_animation(new QVariantAnimation(this))
{
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setProgress(value.toDouble()); });
}

void MotionEffect::setProgress(double progress)
{
    // NaN would pass through the clamp, so a non-finite value becomes 1, the normal look.
    if (!std::isfinite(progress))
        progress = 1;
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress == m_progress)
        return;
    m_progress = progress;
    update();
}

void MotionEffect::animateTo(double to, int ms, QEasingCurve::Type curve, std::function<void()> finished)
{
    m_animation->stop();
    // Drops the callback of the previous run, which would otherwise also fire when the new run
    // ends.
    disconnect(m_finished);
    // With no duration the callback runs before this function returns.
    if (ms <= 0) {
        setProgress(to);
        if (finished)
            finished();
        return;
    }
    // Starting from the current progress lets a motion be redirected midway without a jump.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(std::clamp(to, 0.0, 1.0));
    m_animation->setDuration(ms);
    m_animation->setEasingCurve(curve);
    m_finished = connect(m_animation, &QVariantAnimation::finished, this, [finished] {
        if (finished)
            finished();
    });
    m_animation->start();
}

bool MotionEffect::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

MotionEffect *MotionEffect::enter(QWidget *widget, Pose from, int ms, QEasingCurve::Type curve)
{
    auto *effect = new MotionEffect(from, widget);
    effect->setProgress(0);
    widget->setGraphicsEffect(effect); // deletes an entrance still running
    return move(widget, from, 1, ms, curve);
}

// Reuses a MotionEffect already on the widget, in which case the given pose is ignored and the
// effect keeps its own. Any other graphics effect is replaced and thereby deleted. Do not keep the
// returned pointer when the target is 1, since the effect is deleted after finishing.
MotionEffect *MotionEffect::move(QWidget *widget, Pose from, double to, int ms, QEasingCurve::Type curve)
{
    auto *effect = qobject_cast<MotionEffect *>(widget->graphicsEffect());
    if (!effect) {
        effect = new MotionEffect(from, widget);
        // A new effect starts at the opposite end: 0 when moving towards the normal look, 1 when
        // leaving it.
        effect->setProgress(to > 0 ? 0 : 1);
        widget->setGraphicsEffect(effect);
    }
    QPointer<MotionEffect> guard(effect);
    QPointer<QWidget> target(widget);
    effect->animateTo(to, ms, curve, [guard, target, to] {
        if (to < 1)
            return;
        // Removed on the next turn, not while its animation is still finishing.
        QTimer::singleShot(0, target, [guard, target] {
            // By this turn the effect may have been replaced or set moving again, and then it must
            // stay.
            if (guard && target && target->graphicsEffect() == guard && !guard->isAnimating())
                target->setGraphicsEffect(nullptr);
        });
    });
    return effect;
}

// At progress 0.5, an opacity of 0, a scale of 0.9 and an offset of 0.1 become 0.5, 0.95 and 0.05.
MotionEffect::Pose MotionEffect::poseAt(const Pose &from, double progress)
{
    const double p = std::clamp(progress, 0.0, 1.0);
    return Pose{from.opacity + (1 - from.opacity) * p, from.scale + (1 - from.scale) * p, from.offset * (1 - p)};
}

void MotionEffect::draw(QPainter *painter)
{
    const Pose pose = poseAt(m_from, m_progress);
    if (pose.opacity >= 1 && pose.scale == 1 && pose.offset.isNull()) {
        drawSource(painter);
        return;
    }
    if (pose.opacity <= 0 || pose.scale <= 0)
        return;
    QPoint origin;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin, QGraphicsEffect::NoPad);
    if (pixmap.isNull())
        return;
    const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
    const QPointF centre = bounds.center();
    painter->save();
    painter->setOpacity(painter->opacity() * pose.opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The offset is a fraction of the widget's size: 0.05 at a height of 200 moves it by 10.
    // Moving to the centre before scaling and back after it makes the widget scale about its
    // centre, and leaves the offset itself unscaled.
    painter->translate(centre + QPointF(pose.offset.x() * bounds.width(), pose.offset.y() * bounds.height()));
    painter->scale(pose.scale, pose.scale);
    painter->translate(-centre);
    painter->drawPixmap(origin, pixmap);
    painter->restore();
}
