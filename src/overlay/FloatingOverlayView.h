#pragma once

#include "overlay/BlurBehind.h"

#include <QEasingCurve>
#include <QPointer>
#include <QWidget>

#include <optional>

class ElapsedTimeView;
class NotchOverlayController;
class NotchSettings;
class OverlayContent;
class PelquinPrompterControls;
class PelquinPrompterResizeHandle;
class PrompterMainArea;
class ReadingSession;

// Content of the floating prompter and of its pointer-following variant: a
// dark rounded card with the main area above the control bar, the elapsed
// time over the top-right corner and a resize grip in the bottom-right one.
// While following the pointer the window takes no clicks, so there is no
// control bar, no editor and no grip, and the countdown always runs.
class FloatingOverlayView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double cornerRadius = 16;
    static constexpr int appearMs = 300;
    static constexpr int disappearMs = 250;

    FloatingOverlayView(OverlayContent *content, ReadingSession *session, NotchSettings *settings,
                        NotchOverlayController *controller, double baseHeight, bool followingCursor,
                        QWidget *parent = nullptr);

    bool followingCursor() const { return m_followingCursor; }
    PrompterMainArea *mainArea() const { return m_main; }
    PelquinPrompterControls *controls() const { return m_controls; }
    ElapsedTimeView *elapsedTime() const { return m_elapsed; }
    PelquinPrompterResizeHandle *resizeHandle() const { return m_grip; }
    // Opacity of the card's black layer.
    double backgroundAlpha() const;
    // Shown, or fading in; false once the session's end began.
    bool appeared() const { return m_appeared; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void updateBlurBehind();
    void placeOverlays();
    void fade(double to, int ms, QEasingCurve::Type curve);

    QPointer<OverlayContent> m_content;
    QPointer<ReadingSession> m_session;
    NotchSettings *m_settings;
    QPointer<NotchOverlayController> m_controller;
    double m_baseHeight;
    bool m_followingCursor;
    PrompterMainArea *m_main;
    PelquinPrompterControls *m_controls = nullptr;
    ElapsedTimeView *m_elapsed;
    PelquinPrompterResizeHandle *m_grip = nullptr;
    bool m_appeared = false;
    // The compositor's blur behind the window, asked for while the setting is on.
    BlurBehind m_blur;
    bool m_shownOnce = false;
};
