/*
 * Turns a stored size and screen anchor into a panel's frame. The size setters re-place the panel
 * even for an unchanged value, while the setters for the anchor, the panel and the menu bar height
 * just store and notify, so changing one of those needs a size assignment or updatePanel
 * afterwards.
 */
#include "overlay/NotchFrameTracker.h"

#include "overlay/PrompterPanel.h"

#include <QRectF>

NotchFrameTracker::NotchFrameTracker(QObject *parent) : QObject(parent) {}

void NotchFrameTracker::setVisibleHeight(double value)
{
    if (value != m_visibleHeight) {
        m_visibleHeight = value;
        emit visibleHeightChanged();
    }
    updatePanel();
}

void NotchFrameTracker::setVisibleWidth(double value)
{
    if (value != m_visibleWidth) {
        m_visibleWidth = value;
        emit visibleWidthChanged();
    }
    updatePanel();
}

void NotchFrameTracker::setPanel(PrompterPanel *panel)
{
    if (panel != m_panel) {
        m_panel = panel;
        emit panelChanged();
    }
}

void NotchFrameTracker::setScreenMidX(double value)
{
    if (value != m_screenMidX) {
        m_screenMidX = value;
        emit screenMidXChanged();
    }
}

void NotchFrameTracker::setScreenMaxY(double value)
{
    if (value != m_screenMaxY) {
        m_screenMaxY = value;
        emit screenMaxYChanged();
    }
}

void NotchFrameTracker::setMenuBarHeight(double value)
{
    if (value != m_menuBarHeight) {
        m_menuBarHeight = value;
        emit menuBarHeightChanged();
    }
}

void NotchFrameTracker::updatePanel()
{
    if (!m_panel)
        return;
    // With y growing upwards, middle 960, top 1080 and size 200 by 37 give x 860 and y 1043.
    m_panel->setFrame(QRectF(m_screenMidX - m_visibleWidth * 0.5, m_screenMaxY - m_visibleHeight, m_visibleWidth,
                             m_visibleHeight));
}
