#pragma once

#include <QMainWindow>

class AppLifecycle;
class QPlainTextEdit;
class QuorbellService;

// The main window: "Pelquin", 1120 x 760, with the application's menus.
// Until the workspace shell exists it hosts a plain view of the current
// page. Closing it quits the application (after the unsaved-changes question).
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1120;
    static constexpr int defaultHeight = 760;

    // upstreamProjectURL: the help item's page; empty hides the item.
    MainWindow(QuorbellService &service, AppLifecycle &lifecycle, const QString &upstreamProjectURL = {},
               QWidget *parent = nullptr);

    // The plain page view until setWorkspace(); nullptr afterwards.
    QPlainTextEdit *pageView() const { return m_pageView; }
    // Puts the workspace (the shell) in place of the plain page view; from
    // then on the workspace starts sessions, not this window.
    void setWorkspace(QWidget *workspace);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus(const QString &upstreamProjectURL);
    void showCurrentPage();
    void startPrompter();

    QuorbellService &m_service;
    AppLifecycle &m_lifecycle;
    QPlainTextEdit *m_pageView;
    QMetaObject::Connection m_startConnection;
};
