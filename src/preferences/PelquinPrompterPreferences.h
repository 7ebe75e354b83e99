#pragma once

#include "preferences/PelquinPreferencesNavigation.h"
#include "preferences/PelquinSettingChoice.h"
#include "speechsettings/GuidanceTestSheet.h"
#include "speechsettings/ModelLibraryContext.h"
#include "voice/AudioInputDevice.h"
#include "voice/DictationManager.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class NotchOverlayController;
class NotchSettings;
class PelquinSettingsPreview;
class QAbstractButton;
class QLabel;
class QScrollArea;
class QuorbellService;
class QVBoxLayout;
enum class SpeechEngine;

// The full prompter preferences page, "Параметры суфлёра": five sections
// behind a row of tabs, each with a reset, beside a live miniature of the
// prompter. Every control writes straight into the settings, which store
// each change themselves; there is no save step. The shell owns the
// navigation (the page reopens where it was left) and the back action.
// Main thread only.
class PelquinPrompterPreferences : public QWidget
{
    Q_OBJECT
public:
    struct Dependencies
    {
        NotchSettings *settings = nullptr;   // null: NotchSettings::shared()
        QuorbellService *service = nullptr;  // null: QuorbellService::shared()
        // The input devices, read each time the page comes on screen.
        // null: AudioInputDevice::allInputDevices().
        std::function<QList<AudioInputDevice>()> microphones;
        // The recognition languages; empty: PelquinPreferencesValues::languages().
        QList<PelquinSettingChoice> languages;
        // The model library of the on-device section; none: the shared one.
        std::optional<ModelLibraryContext> modelLibrary;
        // The recognition check sheet's own dictation.
        DictationManager::Dependencies guidance;
        // The computer's address for the remote pages; null: BrowserServer::localIPAddress();
        // none: "localhost".
        std::function<std::optional<QString>()> localIPAddress;
    };

    PelquinPrompterPreferences(PelquinPreferencesNavigation &navigation, std::function<void()> onBack,
                               QWidget *parent = nullptr);
    PelquinPrompterPreferences(PelquinPreferencesNavigation &navigation, std::function<void()> onBack,
                               Dependencies dependencies, QWidget *parent = nullptr);
    ~PelquinPrompterPreferences() override;

    // The microphone choices: "Как в системе", the devices in their order,
    // then the stored UID when no device has it.
    static QList<PelquinSettingChoice> microphoneChoices(const QList<AudioInputDevice> &devices,
                                                         const QString &storedUID);
    // The screen choices: "Основной экран" (0), then each attached screen.
    static QList<PelquinSettingChoice> screenChoices();
    // The width of the preview column for a measured content width.
    static int previewWidth(int contentWidth);

    PelquinPreferencesNavigation &navigation() const { return m_navigation; }
    bool isResetMessageShown() const { return m_resetMessage; }
    std::optional<SpeechEngine> guidanceEngine() const { return m_guidanceEngine; }
    GuidanceTestSheet *guidanceSheet() const { return m_guidanceSheet; }
    PelquinSettingsPreview *preview() const { return m_preview; }

    // The section reset, as the "Сбросить раздел" button does it.
    void resetSection();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void settingsChanged();

private:
    QWidget *buildHeader();
    QWidget *buildTabs();
    void rebuildSection();
    void scheduleRebuild();
    QString structure() const;
    void refreshTabs();
    void refreshResetNote();
    void openGuidance();
    NotchOverlayController *overlay() const;

    QWidget *textSettings();
    QWidget *voiceSettings();
    QWidget *windowSettings();
    QWidget *readingSettings();
    QWidget *connectionSettings();
    QWidget *connectionDetails(SettingsTab tab);
    QWidget *screenSelect(const QString &label, std::function<quint32()> read, std::function<void(quint32)> write);
    QWidget *toggle(const QString &title, const QString &detail, bool (NotchSettings::*read)() const,
                    void (NotchSettings::*write)(bool));
    QWidget *option(const QString &title, const QString &detail, const QString &symbol, std::function<bool()> selected,
                    std::function<void()> action);
    QWidget *select(const QString &label, std::function<QString()> read, std::function<void(const QString &)> write,
                    QList<PelquinSettingChoice> choices, bool searchable = false);
    QWidget *range(const QString &title, std::function<double()> read, std::function<void(double)> write, double lower,
                   double upper, double step, const QString &unit, double multiplier);
    template <typename W>
    W *track(W *widget)
    {
        m_refreshers.append([widget] { widget->refresh(); });
        return widget;
    }

    PelquinPreferencesNavigation &m_navigation;
    std::function<void()> m_onBack;
    NotchSettings &m_settings;
    QuorbellService &m_service;
    std::function<QList<AudioInputDevice>()> m_readMicrophones;
    QList<PelquinSettingChoice> m_languages;
    std::optional<ModelLibraryContext> m_modelLibrary;
    DictationManager::Dependencies m_guidanceDependencies;
    std::function<std::optional<QString>()> m_localIPAddress;

    QList<AudioInputDevice> m_microphones;
    std::optional<SpeechEngine> m_guidanceEngine;
    QPointer<GuidanceTestSheet> m_guidanceSheet;
    bool m_resetMessage = false;

    QWidget *m_header = nullptr;
    QList<QAbstractButton *> m_tabs;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_contentArea = nullptr;
    QLabel *m_resetNote = nullptr;
    QAbstractButton *m_guidanceButton = nullptr;
    PelquinSettingsPreview *m_preview = nullptr;
    QList<std::function<void()>> m_refreshers;
    QString m_builtStructure;
    std::optional<PelquinPreferencesSection> m_builtSection;
    bool m_builtDark = false;
    bool m_rebuildPending = false;
};
