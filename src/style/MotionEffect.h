#pragma once

#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QPointF>

#include <functional>

class QVariantAnimation;
class QWidget;

// A widget's entrance and exit: it is drawn faded, scaled about its centre
// and shifted by the pose it starts from, and reaches itself as the
// progress goes from 0 to 1. At progress 1 the widget is drawn as it is,
// with no off-screen copy.
class MotionEffect : public QGraphicsEffect
{
    Q_OBJECT
public:
    // How the widget looks at progress 0. Its offset is a share of its size:
    // (0, -1) starts it one whole height above where it lies.
    struct Pose
    {
        double opacity = 0;
        double scale = 1;
        QPointF offset;
    };

    explicit MotionEffect(Pose from, QObject *parent = nullptr);

    Pose from() const { return m_from; }
    double progress() const { return m_progress; }
    void setProgress(double progress);

    // Moves the progress to `to` over `ms` with `curve`. A call while one is
    // running takes over from where the widget is; `finished` runs only if
    // this animation reaches its end.
    void animateTo(double to, int ms, QEasingCurve::Type curve, std::function<void()> finished = {});
    bool isAnimating() const;

    // A new entrance of `widget` from `from`: its effect (replacing one still
    // moving) goes once the widget is at rest.
    static MotionEffect *enter(QWidget *widget, Pose from, int ms, QEasingCurve::Type curve);
    // Moves the widget's own effect (made from `from` if it has none) to
    // `to`, from wherever it is; having reached 1 the effect goes once the
    // widget is at rest, at 0 it stays and draws nothing.
    static MotionEffect *move(QWidget *widget, Pose from, double to, int ms, QEasingCurve::Type curve);

    // The pose drawn at a progress: a straight blend from `from` to identity.
    static Pose poseAt(const Pose &from, double progress);

protected:
    void draw(QPainter *painter) override;

private:
    Pose m_from;
    double m_progress = 0;
    QVariantAnimation *m_animation;
    QMetaObject::Connection m_finished;
};
