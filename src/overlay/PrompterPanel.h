#pragma once

#include <QPointer>
#include <QWidget>

class NotchOverlayController;

// The window of every prompter and of the external display: a frameless
// panel above other windows that shows without taking focus but can be
// given it (the inline editor's typing, Esc and Space). The
// pointer-following window takes no input at all; the keyboard of its
// session goes to its stop button's window.
class PrompterPanel : public QWidget
{
    Q_OBJECT
public:
    // externalDisplay: the black panel over a second display, which never
    // takes focus and stays on every desktop.
    enum class Kind { pinned, floating, pointerFollowing, fullscreen, stopButton, externalDisplay };

    explicit PrompterPanel(Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }

    // The controller whose pointer router drags and resizes this window; none
    // for windows that are never dragged.
    NotchOverlayController *pointerOwner() const;
    void setPointerOwner(NotchOverlayController *owner);

    // Frame in the bottom-left screen space.
    QRectF frame() const;
    void setFrame(const QRectF &bottomLeftFrame);

    // Shows the window without activating the application.
    void orderFront();
    void orderOut();

signals:
    // Moves and resizes, whoever made them (the window delegate's two events).
    void moved();
    void resized();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
    QPointer<NotchOverlayController> m_pointerOwner;
};
