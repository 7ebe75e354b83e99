#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

class NotchOverlayController;
class PrompterPanel;
class QMouseEvent;

// Moves and resizes the notch and floating prompters with the mouse: a
// press on the text area starts a move, a press on an edge band a resize;
// the drag is followed by an application-wide event filter and each new
// frame goes to the controller's applyPointerFrame(), which turns a pinned
// prompter floating and fits the frame to the screen. Also sets the cursor
// over the panel and tells the reading views when a word tap only ended a
// drag. Coordinates are bottom-left (see ScreenGeometry.h). Main thread only.
class PelquinPrompterPointerRouter : public QObject
{
    Q_OBJECT
public:
    enum Edge { left = 1, right = 2, bottom = 4, top = 8 };

    static constexpr double edgeBand = 7;
    static constexpr double pinnedSideBand = 23;
    static constexpr double moveBandBottom = 74; // the control bar's 70 pt plus 4
    static constexpr double moveBandTopInset = 4;
    static constexpr double dragThreshold = 4;
    static constexpr double tapSuppression = 0.2;
    static constexpr double editorMinimumHeight = 310;

    explicit PelquinPrompterPointerRouter(NotchOverlayController *owner);
    ~PelquinPrompterPointerRouter() override;

    bool isTracking() const { return m_interaction.has_value(); }
    bool blocksWordTaps() const;
    // Edges of the interaction in progress (0: a move).
    int trackedEdges() const { return m_interaction ? m_interaction->edges : 0; }

    // A left press at a point of the window (bottom-left window space) and of
    // the screen. True: a resize started and the press must go no further.
    bool begin(const QPointF &windowPoint, const QPointF &screenPoint, PrompterPanel *window);
    bool begin(QMouseEvent *event, PrompterPanel *window);
    // A drag (left button held) or the release, at a screen point. True: consumed.
    bool continueInteraction(bool isRelease, const QPointF &screenPoint);
    void cancel();
    // Pointer moved over the window without a button.
    void updateCursor(const QPointF &windowPoint, PrompterPanel *window);
    void updateCursor(QMouseEvent *event, PrompterPanel *window);

    // Edge bands under a bottom-left window point.
    int edges(const QPointF &windowPoint, const QSizeF &windowSize) const;

    // Bottom-left window point of a Qt event position in that window.
    static QPointF windowPoint(const QPointF &qtLocal, const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Interaction
    {
        QPointer<QWidget> window;
        QPointF startPoint;
        QRectF frame;
        int edges;
        bool didDrag;
    };

    static double uptime();

    QPointer<NotchOverlayController> m_owner;
    std::optional<Interaction> m_interaction;
    bool m_monitor = false;
    double m_suppressTapsUntil = 0;
};

// The grip drawn in the bottom-right corner of the prompters: three short
// diagonal strokes. It takes no clicks; the router's edge bands resize.
class PelquinPrompterResizeHandle : public QWidget
{
    Q_OBJECT
public:
    explicit PelquinPrompterResizeHandle(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};
