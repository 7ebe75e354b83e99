/*
 * Switches one column between the first-run screen and the workspace, and keeps the things around
 * it in step with the stored choices, the account and the service. Setters store the new value
 * first, then emit their signal, and a call that changes nothing emits nothing. Replaced pages are
 * hidden at once but deleted later, since their own callbacks may have caused the change. Until
 * the window is first shown, no account refresh or statistics sync is asked for; firstAppearance
 * then starts both, along with the refresh timer.
 */
#include "shell/PelquinShell.h"

#include "account/PelquinAccount.h"
#include "account/PelquinActivity.h"
#include "core/NotchSettings.h"
#include "editor/ContentView.h"
#include "platform/Clock.h"
#include "platform/PreferencesStore.h"
#include "preferences/PelquinPreferencesNavigation.h"
#include "preferences/PelquinPrompterPreferences.h"
#include "service/QuorbellService.h"
#include "shell/ApplicationState.h"
#include "shell/PelquinAppearance.h"
#include "shell/PelquinAuthentication.h"
#include "shell/PelquinWorkspace.h"
#include "style/PelquinPalette.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

namespace {

std::optional<QString> userID(const PelquinAccount &account)
{
    if (const std::optional<PelquinUser> &user = account.user())
        return user->id;
    return std::nullopt;
}

// The sign-in sheet: fixed in size, and it cannot be dismissed while an
// account operation runs.
class AuthenticationSheet : public QDialog
{
public:
    AuthenticationSheet(PelquinAccount &account, QWidget *parent) : QDialog(parent), m_account(account)
    {
        setObjectName(QStringLiteral("authenticationSheet"));
        setWindowTitle(QStringLiteral("Вход в Pelquin"));
        setModal(true);
        setFixedSize(PelquinShell::sheetWidth, PelquinShell::sheetHeight);
    }

    void reject() override
    {
        // Escape and the window's close button both end up in reject, so this one test holds the
        // sheet open. The shell closes it with hide(), which does not pass through here.
        if (!m_account.isBusy())
            QDialog::reject();
    }

private:
    PelquinAccount &m_account;
};

} // namespace

namespace {

// Widgets take their palette when they are made: the application is
// coloured before the shell and its content exist.
QWidget *colouredFirst(const PelquinShell::Dependencies &dependencies, QWidget *parent)
{
    // Runs as an argument of the QWidget base, before the shell's members exist, so it looks up
    // the store itself. With no colour scheme given, the desktop counts as light here, until the
    // constructor's applyAppearance asks the real one.
    PreferencesStore &store = dependencies.preferences ? *dependencies.preferences : PelquinAccount::preferences();
    const QString appearance = store.string(QString::fromLatin1(PelquinAppearance::key))
                                   .value_or(QString::fromLatin1(PelquinAppearance::systemValue));
    const bool desktopDark = dependencies.colorScheme && dependencies.colorScheme->prefersDark();
    PelquinAppearance::apply(PelquinAppearance::isDark(appearance, desktopDark));
    return parent;
}

} // namespace

PelquinShell::PelquinShell(QWidget *parent) : PelquinShell(Dependencies{}, parent) {}

// Null dependencies fall back to the shared objects, except the application state and the colour
// scheme, which are made here as the shell's children and go with it. The objects passed in are
// not owned and must outlive the shell.
PelquinShell::PelquinShell(Dependencies dependencies, QWidget *parent)
    : QWidget(colouredFirst(dependencies, parent)), m_makeEditor(std::move(dependencies.makeEditor)),
      m_makePrompterPreferences(std::move(dependencies.makePrompterPreferences)),
      m_account(dependencies.account ? dependencies.account : &PelquinAccount::shared()),
      m_activity(dependencies.activity ? dependencies.activity : &PelquinActivity::shared()),
      m_service(dependencies.service ? dependencies.service : &QuorbellService::shared()),
      m_settings(dependencies.settings ? dependencies.settings : &NotchSettings::shared()),
      m_preferences(dependencies.preferences ? dependencies.preferences : &PelquinAccount::preferences()),
      m_clock(dependencies.clock ? dependencies.clock : &pelquin::Clock::system()),
      m_applicationState(dependencies.applicationState ? dependencies.applicationState
                                                       : new GuiApplicationState(this)),
      m_colorScheme(dependencies.colorScheme ? dependencies.colorScheme : new PortalColorScheme(this)),
      m_navigation(std::make_unique<PelquinPreferencesNavigation>())
{
    setObjectName(QStringLiteral("shell"));
    setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    applyAppearance();
    connect(m_colorScheme, &SystemColorScheme::changed, this, &PelquinShell::applyAppearance);
    connect(this, &PelquinShell::appearanceChanged, this, &PelquinShell::applyAppearance);

    connect(m_account, &PelquinAccount::userChanged, this, &PelquinShell::userChanged);
    connect(m_service, &QuorbellService::notified, this, &PelquinShell::notified);
    // Activation before the first show is ignored; firstAppearance does that first restore.
    connect(m_applicationState, &ApplicationState::activated, this, [this] {
        if (m_appeared)
            m_account->restore();
    });
    m_refreshTimer = m_clock->makeTimer([this] { refreshTick(); }, true);
    updateContent();
}

PelquinShell::~PelquinShell()
{
    // The pages go before the state they refer to (the preferences'
    // navigation among it).
    delete m_sheet;
    delete m_workspace;
    delete m_firstRun;
}

bool PelquinShell::enteredWorkspace() const
{
    return m_preferences->boolean(QString::fromLatin1(enteredWorkspaceKey));
}

void PelquinShell::setEnteredWorkspace(bool entered)
{
    // Read before the write, so a repeated call neither emits nor rebuilds. For a signed-in user
    // the first true emits the signal, but the workspace is already up and updateContent leaves
    // it.
    const bool was = enteredWorkspace();
    m_preferences->setBool(QString::fromLatin1(enteredWorkspaceKey), entered);
    if (was != entered) {
        emit enteredWorkspaceChanged();
        updateContent();
    }
}

QString PelquinShell::appearance() const
{
    return m_preferences->string(QString::fromLatin1(PelquinAppearance::key))
        .value_or(QString::fromLatin1(PelquinAppearance::systemValue));
}

void PelquinShell::setAppearance(const QString &appearance)
{
    const QString was = this->appearance();
    // Stored before the signal, because applyAppearance reads the value back from the store.
    m_preferences->setString(QString::fromLatin1(PelquinAppearance::key), appearance);
    if (was != appearance)
        emit appearanceChanged();
}

bool PelquinShell::isDark() const
{
    return PelquinAppearance::isDark(appearance(), m_colorScheme->prefersDark());
}

void PelquinShell::setDestination(PelquinDestination destination)
{
    if (m_destination == destination)
        return;
    m_destination = destination;
    emit destinationChanged();
    // Leaving the editor, or moving between two other pages, stops any
    // dictation still running in the editor behind them.
    if (destination != PelquinDestination::editor)
        m_service->post(AppNotification::stopEditorDictation);
}

void PelquinShell::setShowAuthentication(bool show)
{
    if (m_showAuthentication == show)
        return;
    m_showAuthentication = show;
    emit showAuthenticationChanged();
    updateSheet();
}

void PelquinShell::setShowPrompterSettings(bool show)
{
    if (m_showPrompterSettings == show)
        return;
    m_showPrompterSettings = show;
    emit showPrompterSettingsChanged();
}

PelquinWorkspace *PelquinShell::workspace() const
{
    return m_workspace;
}

QDialog *PelquinShell::authenticationSheet() const
{
    return m_sheet;
}

bool PelquinShell::showsWorkspace() const
{
    return enteredWorkspace() || m_account->user().has_value();
}

ContentView *PelquinShell::makeEditor()
{
    if (m_makeEditor)
        return m_makeEditor();
    ContentView::Dependencies dependencies;
    dependencies.service = m_service;
    dependencies.settings = m_settings;
    return new ContentView(std::move(dependencies));
}

QWidget *PelquinShell::makePrompterPreferences(std::function<void()> onBack)
{
    if (m_makePrompterPreferences)
        return m_makePrompterPreferences(*m_navigation, std::move(onBack));
    PelquinPrompterPreferences::Dependencies dependencies;
    dependencies.settings = m_settings;
    dependencies.service = m_service;
    return new PelquinPrompterPreferences(*m_navigation, std::move(onBack), std::move(dependencies));
}

void PelquinShell::notified(AppNotification notification)
{
    // Taken before any navigation, so it suits the last two cases, which do nothing without a
    // workspace. startPrompter looks the editor up again, since setEnteredWorkspace may only then
    // have made it.
    ContentView *editor = m_workspace ? m_workspace->editor() : nullptr;
    switch (notification) {
    case AppNotification::openSettings:
    case AppNotification::openPrompterSettings:
        // The flag first (no page depends on it outside the settings), then
        // the destination, then the workspace: the page is built once, by
        // the last step that changes anything.
        setShowPrompterSettings(true);
        setDestination(PelquinDestination::settings);
        setEnteredWorkspace(true);
        if (QWidget *top = window(); top && top->isVisible()) {
            top->raise();
            top->activateWindow();
        }
        break;
    case AppNotification::startPrompter:
        setEnteredWorkspace(true);
        setDestination(PelquinDestination::editor);
        // From the first-run screen too: the editor just made starts it (it
        // refuses when there is no text).
        if (ContentView *shown = m_workspace ? m_workspace->editor() : nullptr)
            shown->startPrompter();
        break;
    case AppNotification::stopEditorDictation:
        if (editor)
            editor->stopEditorDictation();
        break;
    case AppNotification::openAbout:
        if (editor)
            editor->openAbout();
        break;
    }
}

void PelquinShell::updateContent()
{
    const bool workspace = showsWorkspace();
    // Nothing to do when the right page is already there. During construction both pointers are
    // null: for the workspace the first test fails, and for the first-run screen the second one
    // does, so either way a page is built.
    if (workspace == bool(m_workspace) && (workspace || m_firstRun))
        return;
    QVBoxLayout *column = static_cast<QVBoxLayout *>(layout());
    // The outgoing content may be the one whose action got here: it goes
    // once this event is over, and is out of sight from now on.
    auto retire = [this, column](QWidget *widget) {
        if (!widget)
            return;
        // Cuts the shell's signals to the page and everything inside it, so a page waiting for
        // deletion does not react to later changes such as contentChanged. findChildren goes down
        // through all levels.
        disconnect(this, nullptr, widget, nullptr);
        for (QObject *part : widget->findChildren<QObject *>())
            disconnect(this, nullptr, part, nullptr);
        column->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
    };
    if (workspace) {
        retire(m_firstRun);
        // The QPointer would clear itself only at the deferred deletion, too late for the test at
        // the top.
        m_firstRun = nullptr;
        m_workspace = new PelquinWorkspace(*this, this);
        column->addWidget(m_workspace);
        m_workspace->show();
    } else {
        retire(m_workspace);
        m_workspace = nullptr;
        // Both places open the screen at its first step, not at registration.
        m_firstRun = new PelquinAuthentication(
            *m_account, *m_clock, false, false, [this] { setEnteredWorkspace(true); },
            [this] { setEnteredWorkspace(true); }, this);
        m_firstRun->setObjectName(QStringLiteral("firstRun"));
        column->addWidget(m_firstRun);
        m_firstRun->show();
    }
    emit contentChanged();
}

void PelquinShell::updateSheet()
{
    if (!m_showAuthentication) {
        if (m_sheet) {
            QDialog *sheet = m_sheet;
            // Cleared before hiding, so the finished handler below no longer takes this sheet for
            // the current one. Deletion waits because the request can come from a callback of the
            // page inside the sheet.
            m_sheet = nullptr;
            sheet->hide();
            sheet->deleteLater();
        }
        return;
    }
    if (m_sheet)
        return;
    auto *sheet = new AuthenticationSheet(*m_account, this);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PelquinAuthentication(
        *m_account, *m_clock, true, false,
        [this] {
            // This callback also records the choice, so the workspace stays up even when no user
            // is signed in later; the second callback only closes the sheet.
            setEnteredWorkspace(true);
            setShowAuthentication(false);
        },
        [this] { setShowAuthentication(false); }, sheet));
    // Reached when the user dismisses the dialog, with Escape for instance. The flag must follow,
    // or the next setShowAuthentication(true) would count as no change and open nothing.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet)
            setShowAuthentication(false);
    });
    m_sheet = sheet;
    sheet->open();
}

void PelquinShell::applyAppearance()
{
    if (!PelquinAppearance::apply(isDark()))
        return;
    // Everything of the window is drawn again in the new colours, the menu
    // bar outside the shell included.
    if (QWidget *top = window()) {
        top->update();
        for (QWidget *part : top->findChildren<QWidget *>())
            part->update();
    }
}

void PelquinShell::userChanged()
{
    updateContent();
    if (!m_appeared)
        return;
    // Only a change of id calls for a sync: signing in, signing out, or another user. A change to
    // the same user's other fields, such as the name, leaves the id equal to m_syncedUser.
    const std::optional<QString> id = userID(*m_account);
    if (id != m_syncedUser) {
        m_syncedUser = id;
        m_activity->sync();
    }
}

void PelquinShell::refreshTick()
{
    // Ticks in the background are skipped; the activated signal restores the account when the user
    // returns.
    if (m_applicationState->isActive())
        m_account->restore();
}

void PelquinShell::firstAppearance()
{
    m_appeared = true;
    // The limit goes on the top-level window, and expandedTo keeps the larger of each side: a
    // minimum of 1000 by 600 becomes 1000 by 650.
    if (QWidget *top = window(); top && top != this)
        top->setMinimumSize(top->minimumSize().expandedTo(QSize(minimumWidth, minimumHeight)));
    else
        setMinimumSize(minimumWidth, minimumHeight);
    // Noted before restore, so that a restore confirming the same user does not start a second
    // sync beside the one below.
    m_syncedUser = userID(*m_account);
    m_account->restore();
    m_activity->sync();
    m_refreshTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(refreshInterval));
}

void PelquinShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again each time the window is hidden and shown; the start-up work is done
    // once.
    if (!m_appeared)
        firstAppearance();
}

void PelquinShell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), PelquinPalette::sidebar());
}

void PelquinShell::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange)
        update();
}
