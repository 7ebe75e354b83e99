#pragma once

#include <QPointer>
#include <QWidget>

class ContentView;
class PelquinShell;
class PelquinSidebar;
class QScrollArea;
class ShellLabel;

// The workspace: the sidebar of destinations and the page area, a card on
// the sidebar colour. The editor screen always lies in the page area and is
// never rebuilt while the workspace exists; the chosen page lies over it:
// the full prompter preferences, or the page under its header (title,
// subtitle, the activity indicator) and the offline banner in a scrolling
// column. On the editor destination nothing lies over the editor.
class PelquinWorkspace : public QWidget
{
    Q_OBJECT

public:
    static constexpr int sidebarWidth = 220;
    static constexpr int columnMaximumWidth = 1040;

    PelquinWorkspace(PelquinShell &shell, QWidget *parent = nullptr);

    ContentView *editor() const { return m_editor; }
    // The page lying over the editor; nullptr on the editor destination.
    QWidget *pageLayer() const { return m_pageLayer; }

protected:
    // A page control that goes away or is disabled under the keyboard focus
    // leaves the focus on the page, not on the next control of the window
    // (the sidebar's first row, where a Space would leave the page).
    bool focusNextPrevChild(bool next) override;

private:
    void rebuildPage();
    QWidget *pageColumn();
    QWidget *pageHeader();
    QWidget *offlineBanner();
    QWidget *pageContent();
    QWidget *homePage();
    QWidget *settingsPage();
    QWidget *accountPage();
    void updateEditorLayer();
    void updateProgress();
    void updateBanner();

    PelquinShell &m_shell;
    QWidget *m_pageArea;
    ContentView *m_editor;
    QPointer<QWidget> m_pageLayer;
    QPointer<QWidget> m_progress;
    QPointer<QWidget> m_banner;
    QPointer<ShellLabel> m_bannerText;
};
