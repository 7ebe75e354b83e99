#include "editor/ContentView.h"

#include "core/LongParagraphs.h"
#include "core/NotchSettings.h"
#include "core/ScriptLimits.h"
#include "editor/AboutSheetHost.h"
#include "editor/ContentViewDirectorPanel.h"
#include "editor/DictationEditorLink.h"
#include "editor/EdgeFade.h"
#include "editor/EditorAlert.h"
#include "editor/EditorControls.h"
#include "editor/EditorDictation.h"
#include "editor/EditorHeader.h"
#include "editor/EditorPages.h"
#include "editor/HighlightingTextEditor.h"
#include "editor/LanguageSuggestionBanner.h"
#include "editor/LimitedTextEdit.h"
#include "editor/PresentationDrop.h"
#include "editor/PrompterLauncher.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "remote/BrowserServer.h"
#include "remote/DirectorServer.h"
#include "service/PrompterSession.h"
#include "service/QuorbellService.h"
#include "service/ScriptPages.h"
#include "style/NoticeStrip.h"
#include "style/PaletteFollower.h"
#include "style/PelquinButtons.h"
#include "style/PelquinPalette.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

const QString ContentView::defaultText = QStringLiteral(
    "Это пример текста для Pelquin. Нажмите кнопку запуска, чтобы открыть суфлёр, или вставьте сюда свой текст.\n\n"
    "В настройках можно выбрать автоматическую прокрутку или прокрутку за голосом. В голосовом режиме читайте в "
    "комфортном темпе, и суфлёр будет следить за текстом.");

namespace {

QFrame *divider(QFrame::Shape shape, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    // The text colour at 12 %, in either appearance. It is read from the
    // parent: the line's own palette takes the colour its style sheet sets.
    followPalette(parent, [line, parent] {
        QColor ink = parent->palette().color(QPalette::Active, QPalette::WindowText);
        ink.setAlpha(30);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name(QColor::HexArgb)));
    });
    return line;
}

} // namespace

// --- construction ---

ContentView::ContentView(QWidget *parent) : ContentView(Dependencies{}, parent) {}

ContentView::ContentView(Dependencies deps, QWidget *parent)
    : QWidget(parent), m_service(deps.service ? deps.service : &QuorbellService::shared()),
      m_settings(deps.settings ? deps.settings : &NotchSettings::shared()),
      m_localIPAddress(deps.localIPAddress ? std::move(deps.localIPAddress) : BrowserServer::localIPAddress),
      m_extractNotes(deps.extractNotes ? std::move(deps.extractNotes)
                                       : [](const QUrl &url) { return PresentationNotesExtractor::extractNotes(url); }),
      m_clock(deps.clock)
{
    if (!deps.dictation.clock)
        deps.dictation.clock = m_clock;
    if (!deps.dictation.settings) {
        NotchSettings *settings = m_settings;
        deps.dictation.settings = [settings] {
            return DictationManager::Settings{settings->speechLocale(), settings->selectedMicUID(),
                                              settings->localModelFilename()};
        };
    }
    m_dictationManager = new DictationManager(std::move(deps.dictation), this);
    QuorbellService *service = m_service;
    m_dictation = new EditorDictation(m_dictationManager,
                                      {[service]() -> std::optional<QString> {
                                           const int i = service->currentPageIndex();
                                           if (i < 0 || i >= service->pages().size())
                                               return std::nullopt;
                                           return service->pages().at(i);
                                       },
                                       [this](const QString &text) {
                                           const int i = m_service->currentPageIndex();
                                           const qsizetype now = i >= 0 && i < m_service->pages().size()
                                                                     ? m_service->pages().at(i).size()
                                                                     : text.size();
                                           if (dictationFits(text.size() - now))
                                               setCurrentText(text);
                                       },
                                       [this](int position, int removed, const QString &inserted,
                                              std::optional<TextRange> flash) {
                                           if (dictationFits(inserted.size() - removed))
                                               editCurrentPage(position, removed, inserted, flash);
                                       }},
                                      m_clock, this);
    m_language = new LanguageSuggestionController(
        {[service] { return service->currentPageIndex(); }, [service] { return service->currentPageText(); }},
        m_settings, std::move(deps.languageDetector), deps.clock, this);
    m_launcher = new PrompterLauncher(m_service, this);
    m_about = new AboutSheetHost(this);
    m_dictationAlert = new EditorAlert(QStringLiteral("dictationAlert"), this);
    m_limitAlert = new EditorAlert(QStringLiteral("textLimitAlert"), this);

    setMinimumSize(360, 240);
    // The text-background colour under the whole screen, header included,
    // in the appearance of the moment.
    followPalette(this, [this] {
        QPalette canvas = palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            canvas.setColor(group, QPalette::Window, canvas.color(group, QPalette::Base));
        setPalette(canvas);
    });
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new EditorHeader(m_service, this);
    layout->addWidget(header);
    layout->addWidget(divider(QFrame::HLine, this));

    m_body = new QStackedWidget(this);
    auto *pagesAndEditor = new QWidget(m_body);
    auto *row = new QHBoxLayout(pagesAndEditor);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_pages = new EditorPages(m_service, pagesAndEditor);
    row->addWidget(m_pages);
    row->addWidget(divider(QFrame::VLine, pagesAndEditor));
    row->addWidget(buildEditorArea(), 1);
    m_body->addWidget(pagesAndEditor);
    m_directorPanel = new DirectorPanel(m_body);
    m_body->addWidget(m_directorPanel);
    layout->addWidget(m_body, 1);

    // Pages and sessions.
    connect(header, &EditorHeader::addPageRequested, m_pages, &EditorPages::addPage);
    connect(header, &EditorHeader::settingsRequested, this, &ContentView::openPrompterSettings);
    connect(m_pages, &EditorPages::stopDictationRequested, this, &ContentView::stopEditorDictation);
    // A new page and a newly opened document are for typing: the text view
    // takes the keyboard, the caret at the start of the opened text.
    connect(m_pages, &EditorPages::pageAdded, this, [this] { m_editor->textView()->setFocus(Qt::OtherFocusReason); });
    connect(m_service, &QuorbellService::documentOpened, this, [this] {
        m_editor->setCaretPosition(0);
        m_editor->textView()->setFocus(Qt::OtherFocusReason);
    });
    connect(m_service, &QuorbellService::pagesChanged, this, &ContentView::pagesChanged);
    connect(m_service, &QuorbellService::currentPageIndexChanged, this, &ContentView::pageIndexChanged);
    connect(m_launcher, &PrompterLauncher::runningChanged, this, [this] {
        refreshControls();
        emit isRunningChanged();
    });
    connect(m_controls, &EditorControls::startClicked, m_launcher, &PrompterLauncher::toggle);

    // The director.
    connect(m_service, &QuorbellService::directorIsReadingChanged, this, &ContentView::refreshDirector);
    connect(m_settings, &NotchSettings::directorModeEnabledChanged, this, &ContentView::refreshDirector);
    connect(m_settings, &NotchSettings::directorServerPortChanged, this, &ContentView::refreshDirector);
    connect(m_service->session().directorServer(), &DirectorServer::runningChanged, this,
            &ContentView::refreshDirector);
    connect(m_directorPanel, &DirectorPanel::openSettingsRequested, this, &ContentView::openPrompterSettings);

    // Dictation.
    connect(m_controls, &EditorControls::dictationClicked, this, &ContentView::toggleDictation);
    connect(m_dictationManager, &DictationManager::isRecordingChanged, this, [this] {
        refreshControls();
        refreshPill();
    });
    connect(m_dictationManager, &DictationManager::isStartingChanged, this, &ContentView::refreshControls);
    connect(m_dictationManager, &DictationManager::audioLevelsChanged, this, &ContentView::refreshPill);
    connect(m_dictationManager, &DictationManager::errorChanged, this, &ContentView::showDictationError);
    // However the alert goes away, the error is cleared.
    connect(m_dictationAlert, &EditorAlert::dismissed, this, [this] { m_dictationManager->setError(QString()); });
    new DictationEditorLink(m_dictation, m_editor);
    connect(m_editor, &HighlightingTextEditor::textEditedAt, this, &ContentView::storeEdit);
    // Typing, pasting and dropping stop at the script's length limit (all
    // pages together), with the limit said.
    if (auto *view = qobject_cast<LimitedTextEdit *>(m_editor->textView())) {
        view->check = [service = m_service](qsizetype growth) {
            return growth > 0 ? ScriptLimits::checkGrowth(service->pages(), growth) : std::nullopt;
        };
        connect(view, &LimitedTextEdit::insertionRefused, this,
                [this](const QString &reason) { m_limitAlert->show(QStringLiteral("Текст не вставлен"), reason); });
        connect(view, &LimitedTextEdit::longParagraphsSplit, this, &ContentView::tellLongParagraphsSplit);
    }
    // Pages opened, imported or restored with long paragraphs are told of
    // once the screen shows.
    connect(&m_service->scriptPages(), &ScriptPages::longParagraphsSplit, this, [this] {
        if (m_appeared)
            tellLongParagraphsSplit();
    });

    // Language banner: the page or the locale changing, or the switch
    // button, stop dictation.
    connect(m_language, &LanguageSuggestionController::stopDictationRequested, this, &ContentView::stopEditorDictation);

    // Bringing the application forward shows whether a prompter is up, even
    // one started elsewhere.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_launcher->followPrompter();
    });

    m_lastPageText = m_service->currentPageText();
    m_editor->setText(m_service->currentPageText());
    m_pages->refresh();
    refreshControls();
    refreshPill();
    refreshDirector();
}

ContentView::~ContentView() = default;

QWidget *ContentView::buildEditorArea()
{
    auto *area = new QWidget(this);
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The banner keeps its own margins and shows and hides itself, so that
    // its fade-out is seen before it goes.
    column->addWidget(new LanguageSuggestionBanner(m_language, area));
    // Long paragraphs broken where the text came in are told here, above
    // the text, never in a dialog over the window; the start's is laid out
    // before the screen is first drawn.
    m_paragraphNotice = new NoticeStrip(QStringLiteral("longParagraphNotice"), PelquinPalette::accent(), 0.3, area);
    auto *understood = new PelquinPrimaryButton(QStringLiteral("Понятно"), m_paragraphNotice);
    understood->setObjectName(QStringLiteral("longParagraphNoticeDismiss"));
    m_paragraphNotice->addButton(understood);
    connect(understood, &QPushButton::clicked, m_paragraphNotice, &QWidget::hide);
    m_paragraphNotice->hide();
    column->addWidget(m_paragraphNotice);

    auto *editorStack = new QWidget(area);
    auto *grid = new QGridLayout(editorStack);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    // The text (with its faded edges) stops above the buttons' band, so
    // every line, a long page's last one too, is read clear of them.
    auto *editorBox = new QWidget(editorStack);
    auto *editorLayout = new QVBoxLayout(editorBox);
    editorLayout->setContentsMargins(20, 8, 20, 8);
    m_editor = new HighlightingTextEditor(HighlightingTextEditor::defaultFont(), editorBox, m_clock);
    m_editor->setObjectName(QStringLiteral("textEditor"));
    editorLayout->addWidget(m_editor);
    // The screen given the keyboard hands it to the script's text.
    setFocusProxy(m_editor->textView());
    grid->addWidget(editorBox, 0, 0);
    auto *fade = new EdgeFade(editorStack);
    grid->addWidget(fade, 0, 0);
    QScrollBar *scroll = m_editor->textView()->verticalScrollBar();
    const auto fadeWhereTextGoesOn = [fade, scroll] {
        fade->setTextBeyond(scroll->value() > scroll->minimum(), scroll->value() < scroll->maximum());
    };
    // The text view moves its scroll bar with the bar's signals blocked at
    // times; every scroll is also a request to draw the view again.
    connect(scroll, &QScrollBar::valueChanged, fade, fadeWhereTextGoesOn);
    connect(scroll, &QScrollBar::rangeChanged, fade, fadeWhereTextGoesOn);
    connect(m_editor->textView(), &QPlainTextEdit::updateRequest, fade, fadeWhereTextGoesOn);
    fadeWhereTextGoesOn();
    grid->setRowStretch(0, 1);

    // The controls band: buttons on the right, the level pill centred.
    m_controls = new EditorControls(editorStack);
    grid->setRowMinimumHeight(1, m_controls->buttonsBand());
    grid->addWidget(m_controls, 0, 0, 2, 1, Qt::AlignBottom);

    // Files dragged over the editor area, the text view included, are
    // presentations to import rather than text to insert.
    auto *drop = new PresentationDrop(m_service, m_extractNotes, editorStack, this);
    drop->setObjectName(QStringLiteral("presentationDrop"));
    grid->addWidget(drop->overlay(), 0, 0, 2, 1);
    drop->watch(m_editor->textView()->viewport());
    connect(drop, &PresentationDrop::stopDictationRequested, this, &ContentView::stopEditorDictation);
    column->addWidget(editorStack, 1);
    return area;
}

// --- derived values ---

bool ContentView::isRunning() const
{
    return m_launcher->isRunning();
}

bool ContentView::isRecording() const
{
    return m_dictation->isActive();
}

void ContentView::setCurrentText(const QString &text)
{
    const int index = m_service->currentPageIndex();
    QStringList pages = m_service->pages();
    if (index < 0 || index >= pages.size())
        return;
    pages[index] = text;
    m_service->setPages(pages);
}

bool ContentView::dictationFits(qsizetype growth)
{
    if (growth <= 0)
        return true;
    const std::optional<QString> refusal = ScriptLimits::checkGrowth(m_service->pages(), growth);
    if (!refusal)
        return true;
    // The words said so far stay; dictation stops once this result is
    // handled, and the limit is said.
    QMetaObject::invokeMethod(this, &ContentView::stopEditorDictation, Qt::QueuedConnection);
    m_limitAlert->show(QStringLiteral("Текст не вставлен"), *refusal);
    return false;
}

void ContentView::editCurrentPage(int position, int removed, const QString &inserted, std::optional<TextRange> flash)
{
    const int index = m_service->currentPageIndex();
    if (index < 0 || index >= m_service->pages().size())
        return;
    // Made in the text view as typing is, which stores it in the page; a
    // view that cannot take it as an edit gets the whole page. Neither the
    // page nor the view's text is held here meanwhile: the edit would copy
    // all of it.
    const qsizetype viewLength = m_editor->text().size();
    if (viewLength == m_service->pages().at(index).size() && m_editor->editText(position, removed, inserted, flash))
        return;
    QString page = m_service->pages().at(index);
    if (position < 0 || removed < 0 || position > page.size() || removed > page.size() - position)
        return;
    setCurrentText(page.replace(position, removed, inserted));
}

void ContentView::storeEdit(int position, int removed, const QString &inserted)
{
    const int index = m_service->currentPageIndex();
    if (index < 0 || index >= m_service->pages().size())
        return;
    const QScopedValueRollback storing(m_storingEdit, true);
    m_service->scriptPages().editPage(index, position, removed, inserted);
}

// --- notifications ---

void ContentView::startPrompter()
{
    if (m_launcher->isRunning() || isRecording())
        return;
    m_launcher->run();
}

void ContentView::stopEditorDictation()
{
    if (isRecording())
        m_dictation->stopRecording();
}

void ContentView::openAbout()
{
    m_about->open();
}

// --- dictation ---

void ContentView::toggleDictation()
{
    if (isRecording())
        m_dictation->stopRecording();
    else
        m_dictation->startRecording();
}

void ContentView::showDictationError()
{
    const QString error = m_dictationManager->error();
    if (error.isEmpty())
        m_dictationAlert->close();
    else
        m_dictationAlert->show(QStringLiteral("Microphone Unavailable"), error);
}

// --- appearance and refreshes ---

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The screen appears once when it enters its window; its window being
    // hidden and shown again (around a reading session) is no new appearance.
    if (!m_appeared) {
        m_appeared = true;
        appear();
    }
}

void ContentView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only the screen leaving its window (another destination) counts.
    if (!m_appeared || window() == this || isVisibleTo(window()))
        return;
    m_appeared = false;
    m_language->disappeared();
    stopEditorDictation();
}

void ContentView::appear()
{
    // A fresh script of one empty page gets the sample text; blanks stay.
    // The sample is nothing the user wrote: with no document open it counts
    // as saved, so only a script that differs from it is an unsaved change.
    ScriptPages &script = m_service->scriptPages();
    const QStringList sample{defaultText};
    const bool fresh = script.pages().size() == 1 && script.pages().first().isEmpty();
    if ((fresh || script.pages() == sample) && m_service->currentFileURL().isEmpty()
        && script.savedPages() == QStringList{QString()}) {
        script.setSavedPages(sample);
        script.setPages(sample);
    }
    if (m_service->overlayController()->isShowing())
        m_launcher->followPrompter();
    if (m_service->launchedExternally()) {
        // Started to read a text from outside: no main window shows. Done on
        // the next turn of the event loop, once the windows were shown.
        QMetaObject::invokeMethod(
            this,
            [] {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    const Qt::WindowType type = w->windowType();
                    // Prompter panels are tools; they stay.
                    if (w->isWindow() && type != Qt::Tool && type != Qt::Popup && type != Qt::ToolTip)
                        w->hide();
                }
            },
            Qt::QueuedConnection);
    }
    m_language->appeared();
    refreshDirector();
    if (script.untoldParagraphBreaks() > 0)
        tellLongParagraphsSplit();
}

void ContentView::tellLongParagraphsSplit()
{
    m_service->scriptPages().longParagraphsTold();
    const QString length = ScriptLimits::groupedNumber(LongParagraphs::maxLength);
    m_paragraphNotice->setText(QStringLiteral("Длинный абзац разбит на части. В тексте был абзац длиннее %1 знаков. "
                                              "Он разбит на части не длиннее %1 знаков, по концам предложений, чтобы "
                                              "редактор не тормозил. Слова не изменились: суфлёр читает текст как "
                                              "прежде.")
                                   .arg(length));
    m_paragraphNotice->show();
}

void ContentView::pagesChanged()
{
    // Typing is already in the editor, and changes only its page's row;
    // anything else is brought into the editor.
    if (m_storingEdit) {
        m_pages->refreshPreview(m_service->currentPageIndex());
    } else {
        m_editor->setText(m_service->currentPageText());
        m_pages->refresh();
    }
    refreshControls();
    if (m_storingEdit) {
        // Typing changed the page. No copy of it is kept here: the page's
        // next keystroke would copy all of it.
        m_lastPageText.reset();
        m_language->pageEdited();
        return;
    }
    const QString text = m_service->currentPageText();
    if (text != m_lastPageText) {
        m_lastPageText = text;
        m_language->pageTextChanged(text);
    }
}

void ContentView::pageIndexChanged()
{
    stopEditorDictation();
    m_lastPageText = m_service->currentPageText();
    m_editor->setText(m_service->currentPageText());
    m_pages->refresh();
    m_language->pageIndexChanged();
}

void ContentView::refreshControls()
{
    m_controls->setState(
        {m_launcher->isRunning(), isRecording(), m_dictationManager->isStarting(), m_launcher->hasAnyContent()});
}

void ContentView::refreshPill()
{
    m_controls->setLevels(m_dictationManager->isRecording(), m_dictationManager->audioLevels());
}

void ContentView::refreshDirector()
{
    const bool director = m_settings->directorModeEnabled();
    // While the panel covers the pages and the text, they take no input:
    // neither the keys of a focus left in them nor a focus handed to the
    // screen, which goes to the panel instead.
    m_body->widget(0)->setEnabled(!director);
    setFocusProxy(director ? static_cast<QWidget *>(m_directorPanel) : m_editor->textView());
    m_body->setCurrentIndex(director ? 1 : 0);
    if (!director)
        return;
    m_directorPanel->setState({m_service->directorIsReading(), m_localIPAddress(), m_settings->directorServerPort(),
                               m_service->session().directorServer()->authToken()});
}
