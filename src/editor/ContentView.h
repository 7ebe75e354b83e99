#pragma once

#include "voice/DictationManager.h"
#include "editor/LanguageSuggestionController.h"
#include "core/PresentationNotesExtractor.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class DirectorPanel;
class EditorDictation;
class HighlightingTextEditor;
class LanguageSuggestionBanner;
class NotchSettings;
class QDialog;
class QLabel;
class QListWidget;
class QMenu;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QuorbellService;
class RoundSymbolButton;
class WaveformPill;

// The editor screen of the main window: the script's pages in a sidebar, the
// current page in the text editor, dictation into it, the script-language
// banner, the presentation drop and the start of reading sessions. The
// script itself lives in QuorbellService; every page operation here is a
// direct change of the service's values.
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
        QuorbellService *service = nullptr;   // null: QuorbellService::shared()
        NotchSettings *settings = nullptr;    // null: NotchSettings::shared()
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
    };

    // Put into a new, empty script when the screen first appears.
    static const QString defaultText;

    explicit ContentView(QWidget *parent = nullptr);
    explicit ContentView(Dependencies dependencies, QWidget *parent = nullptr);
    ~ContentView() override;

    // A reading session started from this screen is showing.
    bool isRunning() const { return m_isRunning; }
    // Some page holds more than whitespace.
    bool hasAnyContent() const;
    // Dictation is starting or recording.
    bool isRecording() const;

    // Starts a reading session from the current page (the start button).
    void run();
    // The start button's action: run(), or stop the running session.
    void toggleSession();
    // One-line preview of a page for the sidebar.
    static QString pagePreview(const QString &text);
    // Deletes a page (only while there are two or more).
    void removePage(int index);
    // Appends an empty page and selects it.
    void addPage();
    // The sidebar's selection: stops dictation, then selects the page.
    void selectPage(int index);
    // The context menu of a sidebar row; the caller owns it.
    QMenu *makePageContextMenu(int row);

    // The dictation button.
    void startRecording();
    void stopRecording();
    void toggleDictation();

    // Presentation drop: the drop target's action with the dropped URLs
    // (false when there is nothing to take), and the import of one .pptx.
    bool acceptDrop(const QList<QUrl> &urls);
    void handlePresentationDrop(const QUrl &url);
    bool isDroppingPresentation() const { return m_isDroppingPresentation; }
    void setDroppingPresentation(bool dropping);
    const std::optional<QString> &dropError() const { return m_dropError; }
    const QString &dropAlertTitle() const { return m_dropAlertTitle; }

    // Parts, for the shell and for tests.
    QuorbellService &service() const { return *m_service; }
    DictationManager *dictationManager() const { return m_dictationManager; }
    EditorDictation *dictation() const { return m_dictation; }
    LanguageSuggestionController *languageSuggestion() const { return m_language; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *countsLabel() const { return m_counts; }
    QToolButton *openButton() const { return m_openButton; }
    QToolButton *saveButton() const { return m_saveButton; }
    QToolButton *addPageButton() const { return m_addPageButton; }
    QToolButton *settingsButton() const { return m_settingsButton; }
    QListWidget *pageList() const { return m_pageList; }
    QPushButton *sidebarAddButton() const { return m_sidebarAdd; }
    HighlightingTextEditor *textEditor() const { return m_editor; }
    RoundSymbolButton *dictationButton() const { return m_dictationButton; }
    RoundSymbolButton *startButton() const { return m_startButton; }
    QWidget *waveformPill() const;
    LanguageSuggestionBanner *banner() const { return m_banner; }
    QWidget *dropOverlay() const { return m_dropOverlay; }
    DirectorPanel *directorPanel() const { return m_directorPanel; }
    QMessageBox *dropAlert() const;
    QMessageBox *dictationAlert() const;
    QDialog *aboutSheet() const;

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
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader(QWidget *header);
    QWidget *buildSidebar();
    QWidget *buildEditorArea();
    void setRunning(bool running);
    void sessionEnded();
    void appear();
    void pagesChanged();
    void pageIndexChanged();
    void refreshHeader();
    void refreshSidebar();
    void refreshControls();
    void refreshPill();
    void refreshDirector();
    void setDropError(const QString &title, const QString &message);
    void showDictationError();
    QString currentText() const;
    void setCurrentText(const QString &text);

    QuorbellService *m_service;
    NotchSettings *m_settings;
    std::function<std::optional<QString>()> m_localIPAddress;
    std::function<PresentationNotesExtractor::Result(const QUrl &)> m_extractNotes;

    bool m_isRunning = false;
    DictationManager *m_dictationManager;
    EditorDictation *m_dictation;
    LanguageSuggestionController *m_language;
    bool m_isDroppingPresentation = false;
    std::optional<QString> m_dropError;
    QString m_dropAlertTitle = QStringLiteral("Import Error");
    bool m_showAbout = false;
    bool m_appeared = false;
    // Each drop import gets a number; only the newest one may apply.
    quint64 m_importGeneration = 0;
    QString m_lastPageText;
    bool m_refreshingSidebar = false;

    QLabel *m_title = nullptr;
    QLabel *m_counts = nullptr;
    QToolButton *m_openButton = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_addPageButton = nullptr;
    QToolButton *m_settingsButton = nullptr;
    QStackedWidget *m_body = nullptr;
    QListWidget *m_pageList = nullptr;
    QPushButton *m_sidebarAdd = nullptr;
    HighlightingTextEditor *m_editor = nullptr;
    LanguageSuggestionBanner *m_banner = nullptr;
    RoundSymbolButton *m_dictationButton = nullptr;
    RoundSymbolButton *m_startButton = nullptr;
    WaveformPill *m_pill = nullptr;
    QWidget *m_editorStack = nullptr;
    QWidget *m_dropOverlay = nullptr;
    DirectorPanel *m_directorPanel = nullptr;
    QPointer<QMessageBox> m_dropAlert;
    QPointer<QMessageBox> m_dictationAlert;
    QPointer<QDialog> m_aboutSheet;
};
