#pragma once

#include "overlay/BlurBehind.h"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <optional>

class ElapsedTimeView;
class NotchFrameTracker;
class NotchOverlayController;
class NotchSettings;
class OverlayContent;
class PelquinPrompterControls;
class PelquinPrompterResizeHandle;
class PrompterMainArea;
class QVariantAnimation;
class ReadingSession;

namespace pelquin {
class Clock;
}

// Outline of the notch island: concave shoulders of radius topInset that
// flow into the top edge, rounded bottom corners of radius bottomRadius.
struct DynamicIslandShape
{
    double topInset = 16;
    double bottomRadius = 18;
    QPainterPath path(const QRectF &rect) const;
};

// Content of the pinned prompter: a black island that grows out of the
// camera notch at the top centre, with the elapsed time in the menu-bar
// strip (or a row of its own where there is none), the main area (reading view, editor, picker or page end) and the
// control bar. It never moves the panel; size settings ask the controller to
// lay the panel out again.
class NotchOverlayView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double topInset = 16;
    static constexpr double collapsedInset = 8;
    static constexpr double compactControlFadeHeight = 20;
    static constexpr double notchHeight = 37;
    static constexpr double notchWidth = 200;
    static constexpr int expandMs = 400;
    static constexpr int contentDelayMs = 350;
    static constexpr int contentFadeMs = 250;
    static constexpr int collapseDelayMs = 100;
    static constexpr int collapseMs = 300;

    NotchOverlayView(OverlayContent *content, ReadingSession *session, NotchSettings *settings,
                     NotchOverlayController *controller, double menuBarHeight, NotchFrameTracker *frameTracker,
                     QWidget *parent = nullptr);

    double expansion() const { return m_expansion; }
    void setExpansion(double expansion);
    bool contentVisible() const { return m_contentVisible; }
    void setContentVisible(bool visible);
    // The island for the current expansion: size and radii.
    QSizeF islandSize() const;
    DynamicIslandShape islandShape() const;
    // The island's outline in this view's coordinates.
    QPainterPath islandPath() const;

    PrompterMainArea *mainArea() const { return m_main; }
    PelquinPrompterControls *controls() const { return m_controls; }
    ElapsedTimeView *elapsedTime() const { return m_elapsed; }
    PelquinPrompterResizeHandle *resizeHandle() const { return m_grip; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void updateBlurBehind();
    void updateHeader();
    double fullHeight() const;
    void layoutContent();
    void animateExpansion(double to, int ms, bool easeOut);

    QPointer<OverlayContent> m_content;
    QPointer<ReadingSession> m_session;
    NotchSettings *m_settings;
    QPointer<NotchOverlayController> m_controller;
    double m_menuBarHeight;
    QPointer<NotchFrameTracker> m_frameTracker;
    double m_expansion = 0;
    // The compositor's blur behind the window, asked for while the setting is on.
    BlurBehind m_blur;
    bool m_contentVisible = false;
    bool m_appeared = false;
    QWidget *m_inner;
    QWidget *m_header;
    ElapsedTimeView *m_elapsed;
    PrompterMainArea *m_main;
    PelquinPrompterControls *m_controls;
    PelquinPrompterResizeHandle *m_grip;
    QVariantAnimation *m_animation;
    // The collapse and content delays wait on the controller's clock.
    pelquin::Clock &m_clock;
};
