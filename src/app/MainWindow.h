#pragma once

#include <QMainWindow>
#include <QList>
#include <QPoint>

#include <optional>

class AppLifecycle;
class QMenu;
class QPlainTextEdit;
class QuorbellService;
class QUrl;
class QVBoxLayout;

// The main window, 1120 x 760, with the application's menus. Its title names
// the open document ("Без названия" for a script not saved yet) and the
// program, with a leading "*" while there are unsaved changes.
// Until the workspace shell exists it hosts a plain view of the current
// page. Above it, a warning shows while the script is not being kept.
// Closing it quits the application (after the unsaved-changes question).
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1120;
    static constexpr int defaultHeight = 760;

    // upstreamProjectURL: the help item's page (https); empty hides the item.
    MainWindow(QuorbellService &service, AppLifecycle &lifecycle, const QString &upstreamProjectURL = {},
               QWidget *parent = nullptr);

    // The plain page view until setWorkspace(); nullptr afterwards.
    QPlainTextEdit *pageView() const { return m_pageView; }
    // Puts the workspace (the shell) in place of the plain page view; from
    // then on the workspace starts sessions, not this window.
    void setWorkspace(QWidget *workspace);

    // "Talk.quorbell — Pelquin", "*Без названия — Pelquin".
    static QString titleFor(const QUrl &document, bool unsavedChanges);

    // The help item's page: PELQUIN_UPSTREAM_PROJECT_URL from the
    // environment when it is set (empty hides the item), else the address
    // the build was configured with.
    static QString configuredUpstreamProjectURL();

    // Hidden while a reading session shows and shown again (at its end, or
    // by a second start meanwhile), the window comes back where it was.
    void setVisible(bool visible) override;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus(const QString &upstreamProjectURL);
    // "Открыть недавние": the recent documents, newest first (one that is
    // gone is shown disabled), then "Очистить список".
    void fillRecentMenu(QMenu *menu);
    void showCurrentPage();
    void updateTitle();
    void startPrompter();

    QuorbellService &m_service;
    AppLifecycle &m_lifecycle;
    QWidget *m_content;
    QVBoxLayout *m_contentLayout = nullptr;
    QPlainTextEdit *m_pageView;
    // The strips above the content: the draft warning and the note of files set aside.
    QList<QWidget *> m_notices;
    bool m_activatedOnce = false;
    QMetaObject::Connection m_startConnection;
    // Where the window was when it was last hidden.
    std::optional<QPoint> m_hiddenAt;
};
