/*
 * Declares the object that places the pinned prompter's panel, with its geometry exposed as Qt
 * properties. Callers set the screen anchor and the panel first and the visible size last, since
 * assigning the size is what moves the panel.
 */
#pragma once

#include <QObject>
#include <QPointer>

class PrompterPanel;

// Geometry of the pinned prompter: it hangs from the top edge of its screen,
// centred. Every assignment of the visible size, changed or not, re-places
// the panel. Bottom-left screen space.
class NotchFrameTracker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double visibleHeight READ visibleHeight WRITE setVisibleHeight NOTIFY visibleHeightChanged)
    Q_PROPERTY(double visibleWidth READ visibleWidth WRITE setVisibleWidth NOTIFY visibleWidthChanged)
    Q_PROPERTY(double screenMidX READ screenMidX WRITE setScreenMidX NOTIFY screenMidXChanged)
    Q_PROPERTY(double screenMaxY READ screenMaxY WRITE setScreenMaxY NOTIFY screenMaxYChanged)
    Q_PROPERTY(double menuBarHeight READ menuBarHeight WRITE setMenuBarHeight NOTIFY menuBarHeightChanged)

public:
    explicit NotchFrameTracker(QObject *parent = nullptr);

    double visibleHeight() const { return m_visibleHeight; }
    void setVisibleHeight(double value);
    double visibleWidth() const { return m_visibleWidth; }
    void setVisibleWidth(double value);
    PrompterPanel *panel() const { return m_panel; }
    void setPanel(PrompterPanel *panel);
    double screenMidX() const { return m_screenMidX; }
    void setScreenMidX(double value);
    double screenMaxY() const { return m_screenMaxY; }
    void setScreenMaxY(double value);
    double menuBarHeight() const { return m_menuBarHeight; }
    void setMenuBarHeight(double value);

    // Applies the stored geometry at once; without a panel it does nothing.
    void updatePanel();

signals:
    void visibleHeightChanged();
    void visibleWidthChanged();
    void panelChanged();
    void screenMidXChanged();
    void screenMaxYChanged();
    void menuBarHeightChanged();

private:
    double m_visibleHeight = 37;
    double m_visibleWidth = 200;
    // Not owned: the pointer turns null when the panel is destroyed, and later updates are then
    // skipped.
    QPointer<PrompterPanel> m_panel;
    double m_screenMidX = 0;
    // The screen's top edge, as y grows upwards here.
    double m_screenMaxY = 0;
    // Takes no part in updatePanel. The controller adds it to the content height when it sets the
    // visible height.
    double m_menuBarHeight = 0;
};
