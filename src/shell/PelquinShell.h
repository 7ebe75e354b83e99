#pragma once

#include "shell/PelquinDestination.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ApplicationState;
class ContentView;
class NotchSettings;
class PelquinAccount;
class PelquinActivity;
class PelquinPreferencesNavigation;
class PelquinWorkspace;
class PreferencesStore;
class QDialog;
class QuorbellService;
class SystemColorScheme;
enum class AppNotification;

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// The main window's content: the first-run sign-in screen until the user has
// passed it once (or is signed in), then the workspace. It keeps the
// window-wide state (the first-run choice and the appearance in the
// preferences store, the destination, the sign-in sheet, the full prompter
// preferences and where they were left), colours the application light or
// dark, refreshes the account at start, on activation and once a minute while
// the application is active, synchronises the statistics whenever the
// signed-in user changes, turns the menus' notifications into navigation and
// tells the editor to stop dictating when the user leaves it. Main thread.
class PelquinShell : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *enteredWorkspaceKey = "pelquin.enteredWorkspace";
    static constexpr int minimumWidth = 960;
    static constexpr int minimumHeight = 650;
    static constexpr std::chrono::seconds refreshInterval{60};
    static constexpr int sheetWidth = 840;
    static constexpr int sheetHeight = 590;

    struct Dependencies
    {
        PelquinAccount *account = nullptr;        // null: PelquinAccount::shared()
        PelquinActivity *activity = nullptr;      // null: PelquinActivity::shared()
        QuorbellService *service = nullptr;       // null: QuorbellService::shared()
        NotchSettings *settings = nullptr;        // null: NotchSettings::shared()
        PreferencesStore *preferences = nullptr;  // null: PelquinAccount::preferences()
        pelquin::Clock *clock = nullptr;          // null: pelquin::Clock::system()
        ApplicationState *applicationState = nullptr; // null: the application's own
        SystemColorScheme *colorScheme = nullptr;     // null: the desktop portal's
        // The editor screen, made each time the workspace is; null: a
        // ContentView on the service and settings above.
        std::function<ContentView *()> makeEditor;
        // The full prompter preferences; null: PelquinPrompterPreferences on
        // the service and settings above.
        std::function<QWidget *(PelquinPreferencesNavigation &, std::function<void()> onBack)> makePrompterPreferences;
    };

    explicit PelquinShell(QWidget *parent = nullptr);
    explicit PelquinShell(Dependencies dependencies, QWidget *parent = nullptr);
    ~PelquinShell() override;

    PelquinAccount &account() const { return *m_account; }
    PelquinActivity &activity() const { return *m_activity; }
    QuorbellService &service() const { return *m_service; }
    NotchSettings &settings() const { return *m_settings; }
    pelquin::Clock &clock() const { return *m_clock; }

    // Stored settings.
    bool enteredWorkspace() const;
    void setEnteredWorkspace(bool entered);
    QString appearance() const;
    void setAppearance(const QString &appearance);
    // The appearance in force: the stored one, or the desktop's.
    bool isDark() const;

    // The window's own state, kept while it exists.
    PelquinDestination destination() const { return m_destination; }
    void setDestination(PelquinDestination destination);
    bool showAuthentication() const { return m_showAuthentication; }
    void setShowAuthentication(bool show);
    bool showPrompterSettings() const { return m_showPrompterSettings; }
    void setShowPrompterSettings(bool show);
    PelquinPreferencesNavigation &preferencesNavigation() const { return *m_navigation; }

    // The first-run rule: the workspace once it was entered or while a user
    // is signed in, else the sign-in screen.
    bool showsWorkspace() const;
    PelquinWorkspace *workspace() const;
    // The sign-in sheet while it is up.
    QDialog *authenticationSheet() const;

    // What the workspace needs to build its layers.
    ContentView *makeEditor();
    QWidget *makePrompterPreferences(std::function<void()> onBack);

signals:
    void enteredWorkspaceChanged();
    void appearanceChanged();
    void destinationChanged();
    void showAuthenticationChanged();
    void showPrompterSettingsChanged();
    // The first-run screen and the workspace changed places.
    void contentChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void notified(AppNotification notification);
    void updateContent();
    void updateSheet();
    void applyAppearance();
    void userChanged();
    void refreshTick();
    void firstAppearance();

    // The two makers of the dependencies; the rest is resolved below.
    std::function<ContentView *()> m_makeEditor;
    std::function<QWidget *(PelquinPreferencesNavigation &, std::function<void()> onBack)> m_makePrompterPreferences;
    PelquinAccount *m_account;
    PelquinActivity *m_activity;
    QuorbellService *m_service;
    NotchSettings *m_settings;
    PreferencesStore *m_preferences;
    pelquin::Clock *m_clock;
    ApplicationState *m_applicationState;
    SystemColorScheme *m_colorScheme;
    std::unique_ptr<PelquinPreferencesNavigation> m_navigation;
    std::unique_ptr<pelquin::Timer> m_refreshTimer;

    PelquinDestination m_destination = PelquinDestination::home;
    bool m_showAuthentication = false;
    bool m_showPrompterSettings = false;
    bool m_appeared = false;
    std::optional<QString> m_syncedUser;

    QPointer<PelquinWorkspace> m_workspace;
    QPointer<QWidget> m_firstRun;
    QPointer<QDialog> m_sheet;
};
