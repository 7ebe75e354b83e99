#pragma once

#include "core/PresentationNotesExtractor.h"
#include "editor/LanguageSuggestionController.h"
#include "voice/DictationManager.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class AboutSheetHost;
class DirectorPanel;
class EditorAlert;
class NoticeStrip;
class EditorControls;
class EditorDictation;
class EditorPages;
class HighlightingTextEditor;
class NotchSettings;
class PrompterLauncher;
class QStackedWidget;
class QuorbellService;
struct TextRange;
namespace pelquin {
class Clock;
} // namespace pelquin

// The editor screen of the main window: the script's pages in a sidebar, the
// current page in the text editor, dictation into it, the script-language
// banner, the presentation drop and the start of reading sessions. The
// script itself lives in QuorbellService; every page operation here is a
// direct change of the service's values. This class lays the parts out and
// wires them together; each part does its own job.
//
// The application's notifications arrive as the public slots startPrompter(),
// stopEditorDictation() and openAbout(); openPrompterSettings() is posted as
// a signal. Main thread only.
class ContentView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    struct Dependencies
    {
        QuorbellService *service = nullptr; // null: QuorbellService::shared()
        NotchSettings *settings = nullptr;  // null: NotchSettings::shared()
        // The screen's own dictation manager; its settings default to the
        // ones above.
        DictationManager::Dependencies dictation;
        // null: the voice layer's detector.
        LanguageSuggestionController::Detector languageDetector;
        // The computer's IPv4 address for the director's page; null: the
        // browser server's lookup.
        std::function<std::optional<QString>()> localIPAddress;
        // null: PresentationNotesExtractor. Runs on a worker thread.
        std::function<PresentationNotesExtractor::Result(const QUrl &)> extractNotes;
        // Times the screen's delays (the language check, the flash of
        // dictated text, dictation's restarts). null: the system clock.
        pelquin::Clock *clock = nullptr;
    };

    // Put into a new, empty script when the screen first appears.
    static const QString defaultText;

    explicit ContentView(QWidget *parent = nullptr);
    explicit ContentView(Dependencies dependencies, QWidget *parent = nullptr);
    ~ContentView() override;

    // A reading session started from this screen is showing.
    bool isRunning() const;
    // Dictation is starting or recording.
    bool isRecording() const;

public slots:
    // Notification startPrompter.
    void startPrompter();
    // Notification stopEditorDictation.
    void stopEditorDictation();
    // Notification openAbout.
    void openAbout();

signals:
    // Posts the notification openPrompterSettings.
    void openPrompterSettings();
    void isRunningChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildEditorArea();
    void appear();
    // Tells the user once that long paragraphs were broken into parts.
    void tellLongParagraphsSplit();
    void pagesChanged();
    void pageIndexChanged();
    void refreshControls();
    void refreshPill();
    void refreshDirector();
    void showDictationError();
    void toggleDictation();
    void setCurrentText(const QString &text);
    void storeEdit(int position, int removed, const QString &inserted);
    // Whether dictation may add that many characters to the script; if not,
    // dictation stops and the limit is said.
    bool dictationFits(qsizetype growth);
    // Dictation's edit of the current page.
    void editCurrentPage(int position, int removed, const QString &inserted, std::optional<TextRange> flash);

    QuorbellService *m_service;
    NotchSettings *m_settings;
    std::function<std::optional<QString>()> m_localIPAddress;
    std::function<PresentationNotesExtractor::Result(const QUrl &)> m_extractNotes;
    pelquin::Clock *m_clock;

    DictationManager *m_dictationManager;
    EditorDictation *m_dictation;
    LanguageSuggestionController *m_language;
    PrompterLauncher *m_launcher;
    AboutSheetHost *m_about;
    EditorAlert *m_dictationAlert;
    EditorAlert *m_limitAlert;
    NoticeStrip *m_paragraphNotice = nullptr;
    bool m_appeared = false;
    // The editor's own edit is being stored: the pages already match it.
    bool m_storingEdit = false;
    // The current page as last seen; none after typing.
    std::optional<QString> m_lastPageText;

    QStackedWidget *m_body = nullptr;
    EditorPages *m_pages = nullptr;
    HighlightingTextEditor *m_editor = nullptr;
    EditorControls *m_controls = nullptr;
    DirectorPanel *m_directorPanel = nullptr;
};
