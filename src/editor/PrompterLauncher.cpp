/*
 * run() picks a page with text and asks the service to read it, and m_running keeps the answer. A
 * session ends either through toggle(), which dismisses the overlay, or through the callback run()
 * leaves with the service, which leads to sessionEnded().
 */
#include "editor/PrompterLauncher.h"

#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "service/QuorbellService.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {

// Only white space (as trimming sees it); stops at the first other character.
bool isBlank(const QString &text)
{
    // True for an empty text too.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

PrompterLauncher::PrompterLauncher(QuorbellService *service, QWidget *screen)
    : QObject(screen), m_service(service), m_screen(screen)
{}

PrompterLauncher::~PrompterLauncher()
{
    // A session still showing must not call back into a screen that is gone.
    if (m_running)
        m_service->onOverlayDismissed = nullptr;
}

bool PrompterLauncher::hasAnyContent() const
{
    const QStringList &pages = m_service->pages();
    return std::any_of(pages.begin(), pages.end(), [](const QString &page) { return !isBlank(page); });
}

void PrompterLauncher::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged();
}

void PrompterLauncher::run()
{
    if (!hasAnyContent())
        return;
    QPointer<PrompterLauncher> self(this);
    // Set before reading starts, so that an early dismissal is not missed. The guarded pointer
    // turns the call into nothing once the launcher is gone.
    m_service->onOverlayDismissed = [self] {
        if (self)
            self->sessionEnded();
    };
    m_service->setReadPages({});
    if (isBlank(m_service->currentPageText())) {
        // With pages "", " " and "Hi" and the first one current, index 2 is chosen.
        // hasAnyContent() has already made sure there is such a page.
        const QStringList &pages = m_service->pages();
        for (int i = 0; i < pages.size(); ++i) {
            if (!isBlank(pages.at(i))) {
                m_service->setCurrentPageIndex(i);
                break;
            }
        }
    }
    setRunning(m_service->readCurrentPage());
    // Nothing started, so no dismissal is to be expected.
    if (!m_running)
        m_service->onOverlayDismissed = nullptr;
}

void PrompterLauncher::toggle()
{
    if (!m_running) {
        run();
        return;
    }
    m_service->overlayController()->dismiss();
    m_service->setReadPages({});
    // Does nothing if the dismissal already led to sessionEnded(), so runningChanged() is sent
    // once.
    setRunning(false);
}

void PrompterLauncher::followPrompter()
{
    setRunning(m_service->overlayController()->isShowing());
}

void PrompterLauncher::sessionEnded()
{
    setRunning(false);
    m_service->setReadPages({});
    // Back to the editor's window, in front.
    QWidget *w = m_screen->window();
    w->show();
    w->raise();
    w->activateWindow();
}
