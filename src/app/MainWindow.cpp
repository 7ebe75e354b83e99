#include "app/MainWindow.h"

#include "app/AppBuildConfiguration.h"
#include "app/AppLifecycle.h"
#include "app/DraftWarning.h"
#include "service/DocumentController.h"
#include "app/SetAsideNotice.h"
#include "service/QuorbellService.h"
#include "service/ScriptPages.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

MainWindow::MainWindow(QuorbellService &service, AppLifecycle &lifecycle, const QString &upstreamProjectURL,
                       QWidget *parent)
    : QMainWindow(parent), m_service(service), m_lifecycle(lifecycle), m_content(new QWidget(this)),
      m_pageView(new QPlainTextEdit(m_content))
{
    resize(defaultWidth, defaultHeight);
    // The warning that the script is not being kept, and the note of files
    // set aside at start, lie above whatever the window shows.
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    m_notices = {new DraftWarning(m_service, m_content), new SetAsideNotice(m_service, m_content)};
    for (QWidget *notice : m_notices)
        m_contentLayout->addWidget(notice);
    m_pageView->setReadOnly(true);
    m_pageView->setFrameShape(QFrame::NoFrame);
    m_pageView->document()->setDocumentMargin(24);
    QFont font = m_pageView->font();
    font.setPixelSize(18);
    m_pageView->setFont(font);
    m_contentLayout->addWidget(m_pageView, 1);
    setCentralWidget(m_content);
    buildMenus(upstreamProjectURL);

    connect(&m_service, &QuorbellService::pagesChanged, this, &MainWindow::showCurrentPage);
    connect(&m_service, &QuorbellService::currentPageIndexChanged, this, &MainWindow::showCurrentPage);
    // Until the editor exists, this view starts sessions the way the editor will.
    m_startConnection = connect(&m_service, &QuorbellService::notified, this, [this](AppNotification notification) {
        if (notification == AppNotification::startPrompter)
            startPrompter();
    });
    connect(&m_service, &QuorbellService::currentFileURLChanged, this, &MainWindow::updateTitle);
    connect(&m_service.scriptPages(), &ScriptPages::hasUnsavedChangesChanged, this, &MainWindow::updateTitle);
    showCurrentPage();
    updateTitle();
}

QString MainWindow::titleFor(const QUrl &document, bool unsavedChanges)
{
    const QString name = document.fileName().isEmpty() ? QStringLiteral("Без названия") : document.fileName();
    return (unsavedChanges ? QStringLiteral("*") : QString()) + name + QStringLiteral(" — Pelquin");
}

void MainWindow::updateTitle()
{
    setWindowTitle(titleFor(m_service.currentFileURL(), m_service.hasUnsavedChanges()));
}

void MainWindow::buildMenus(const QString &upstreamProjectURL)
{
    QMenu *app = menuBar()->addMenu(QStringLiteral("Pelquin"));
    app->addAction(QStringLiteral("О Pelquin"), this, [this] { m_service.post(AppNotification::openAbout); });
    app->addAction(QStringLiteral("Настройки…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), this,
                   [this] { m_service.post(AppNotification::openSettings); });
    app->addSeparator();
    // Ctrl+Q on every platform theme (the standard key has none on some).
    app->addAction(QStringLiteral("Завершить Pelquin"), QKeySequence(Qt::CTRL | Qt::Key_Q), this,
                   [this] { m_lifecycle.requestQuit(); });

    QMenu *file = menuBar()->addMenu(QStringLiteral("Файл"));
    file->addAction(QStringLiteral("Открыть текст или презентацию…"), QKeySequence(Qt::CTRL | Qt::Key_O), this,
                    [this] { m_service.openFile(); });
    QMenu *recent = file->addMenu(QStringLiteral("Открыть недавние"));
    recent->setObjectName(QStringLiteral("recentDocumentsMenu"));
    recent->setToolTipsVisible(true);
    // Filled as it opens, so a document deleted meanwhile shows as gone.
    connect(recent, &QMenu::aboutToShow, this, [this, recent] { fillRecentMenu(recent); });
    fillRecentMenu(recent);
    file->addSeparator();
    file->addAction(QStringLiteral("Сохранить"), QKeySequence(Qt::CTRL | Qt::Key_S), this,
                    [this] { m_service.saveFile(); });
    file->addAction(QStringLiteral("Сохранить как…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this,
                    [this] { m_service.saveFileAs(); });
    file->addSeparator();
    file->addAction(QStringLiteral("Начать показ"), QKeySequence(Qt::CTRL | Qt::Key_Return), this,
                    [this] { m_service.post(AppNotification::startPrompter); });

    const QUrl upstream(upstreamProjectURL);
    if (!upstreamProjectURL.isEmpty() && upstream.isValid() && upstream.scheme() == QLatin1String("https")) {
        QMenu *help = menuBar()->addMenu(QStringLiteral("Справка"));
        QAction *project = help->addAction(QStringLiteral("Исходный проект Quorbell"), this,
                                           [upstream] { QDesktopServices::openUrl(upstream); });
        project->setObjectName(QStringLiteral("upstreamProjectAction"));
        project->setData(upstream);
        project->setToolTip(upstream.toDisplayString());
    }
}

QString MainWindow::configuredUpstreamProjectURL()
{
    return qEnvironmentVariableIsSet("PELQUIN_UPSTREAM_PROJECT_URL")
               ? qEnvironmentVariable("PELQUIN_UPSTREAM_PROJECT_URL").trimmed()
               : QStringLiteral(PELQUIN_BUILD_UPSTREAM_PROJECT_URL);
}

void MainWindow::fillRecentMenu(QMenu *menu)
{
    menu->clear();
    DocumentController &documents = m_service.documents();
    const QStringList paths = documents.recentDocuments();
    for (const QString &path : paths) {
        const QFileInfo info(path);
        QString name = info.fileName();
        QAction *action =
            menu->addAction(name.replace(QLatin1Char('&'), QStringLiteral("&&")), this,
                            [this, path] { m_service.documents().openRecentDocument(path); });
        action->setData(path);
        const bool present = info.isFile();
        action->setEnabled(present);
        const QString folder = QDir::toNativeSeparators(info.absolutePath());
        action->setToolTip(present ? folder : folder + QStringLiteral(" — файла больше нет"));
    }
    if (paths.isEmpty())
        menu->addAction(QStringLiteral("Нет недавних документов"))->setEnabled(false);
    menu->addSeparator();
    QAction *clear =
        menu->addAction(QStringLiteral("Очистить список"), this, [this] { m_service.documents().clearRecentDocuments(); });
    clear->setObjectName(QStringLiteral("clearRecentDocuments"));
    clear->setEnabled(!paths.isEmpty());
}

void MainWindow::setWorkspace(QWidget *workspace)
{
    disconnect(m_startConnection);
    // The layout hands back the page view's item: both go.
    delete m_contentLayout->replaceWidget(m_pageView, workspace);
    delete m_pageView;
    m_pageView = nullptr;
}

void MainWindow::showCurrentPage()
{
    if (!m_pageView)
        return;
    const QString text = m_service.currentPageText();
    if (m_pageView->toPlainText() != text)
        m_pageView->setPlainText(text);
}

void MainWindow::startPrompter()
{
    if (m_service.isPlaybackActive() || m_service.pages().join(QString()).trimmed().isEmpty())
        return;
    m_service.onOverlayDismissed = [this] {
        m_service.setReadPages({});
        show();
        raise();
        activateWindow();
    };
    m_service.setReadPages({});
    if (m_service.currentPageText().trimmed().isEmpty()) {
        for (int i = 0; i < m_service.pages().size(); ++i) {
            if (!m_service.pages().at(i).trimmed().isEmpty()) {
                m_service.setCurrentPageIndex(i);
                break;
            }
        }
    }
    if (!m_service.readCurrentPage())
        m_service.onOverlayDismissed = nullptr;
}

void MainWindow::setVisible(bool visible)
{
    if (!visible && isVisible()) {
        m_hiddenAt = geometry().topLeft();
    } else if (visible && !isVisible() && m_hiddenAt && windowHandle()) {
        // A window mapped again without a place of its own is placed anew by
        // the window manager (at a corner of the screen, or wherever its
        // rules say): its last place is asked for as the user's. That of its
        // inside, not of its frame: an unmapped window knows no frame.
        windowHandle()->setPosition(*std::exchange(m_hiddenAt, std::nullopt));
    }
    QMainWindow::setVisible(visible);
}

bool MainWindow::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate && !m_activatedOnce) {
        m_activatedOnce = true;
        // The window's first focus is given once it is active: a notice
        // there at start does not keep it (a key would press its button).
        QMetaObject::invokeMethod(
            this,
            [this] {
                QWidget *focused = focusWidget();
                for (QWidget *notice : m_notices) {
                    if (focused && notice->isAncestorOf(focused))
                        centralWidget()->setFocus(Qt::OtherFocusReason);
                }
            },
            Qt::QueuedConnection);
    }
    return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The window never closes on its own: quitting closes everything, and
    // asks the same as the Quit command.
    event->ignore();
    m_lifecycle.requestQuit();
}
