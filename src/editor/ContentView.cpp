#include "editor/ContentView.h"

#include "core/Graphemes.h"
#include "core/NotchSettings.h"
#include "service/QuorbellService.h"
#include "core/ScriptWordCount.h"
#include "editor/AboutView.h"
#include "editor/ContentViewDirectorPanel.h"
#include "editor/ContentViewSymbols.h"
#include "editor/EditorDictation.h"
#include "editor/HighlightingTextEditor.h"
#include "editor/LanguageSuggestionBanner.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "reading/SessionViews.h"
#include "style/PelquinSymbols.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QNetworkInterface>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using SymbolStyle = PelquinSymbols::Style;

const QString ContentView::defaultText = QStringLiteral(
    "Это пример текста для Pelquin. Нажмите кнопку запуска, чтобы открыть суфлёр, или вставьте сюда свой текст.\n\n"
    "В настройках можно выбрать автоматическую прокрутку или прокрутку за голосом. В голосовом режиме читайте в "
    "комфортном темпе, и суфлёр будет следить за текстом.");

namespace {

constexpr int kSidebarWidth = 160;
constexpr int kPreviewWords = 5;
constexpr int kPreviewLength = 30;

const QString kKeynoteMessage = QStringLiteral(
    "Keynote files can't be imported directly. Please export your Keynote presentation as PowerPoint (.pptx) "
    "first, then drop the exported file here.");
const QString kUnsupportedDrop = QStringLiteral("Unsupported file. Drop a PowerPoint (.pptx) file.");
const QString kImportError = QStringLiteral("Import Error");

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

QColor primary(const QWidget *w)
{
    return w->palette().color(QPalette::WindowText);
}

QColor secondary(const QWidget *w)
{
    return withAlpha(primary(w), 0.6);
}

// The computer's IPv4 address for others on the network: not the loopback,
// a wired or wireless interface first, else the first other one.
std::optional<QString> localIPv4Address()
{
    std::optional<QString> first;
    std::optional<QString> preferred;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (!(iface.flags() & QNetworkInterface::IsUp) || (iface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback())
                continue;
            if (!first)
                first = ip.toString();
            const auto type = iface.type();
            if (!preferred && (type == QNetworkInterface::Ethernet || type == QNetworkInterface::Wifi))
                preferred = ip.toString();
        }
    }
    return preferred ? preferred : first;
}

// The page number on a rounded square: green once the page was read.
QIcon pageBadge(int number, bool read, const QColor &primaryColour)
{
    const qreal dpr = 2.0;
    QPixmap pixmap(int(20 * dpr), int(20 * dpr));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(read ? withAlpha(EditorSymbols::green(), 0.3) : withAlpha(primaryColour, 0.1));
    p.drawRoundedRect(QRectF(0, 0, 20, 20), 5, 5);
    QFont f = pixelFont(10, QFont::DemiBold);
    f.setStyleHint(QFont::Monospace);
    f.setFamily(QStringLiteral("monospace"));
    p.setFont(f);
    p.setPen(primaryColour);
    p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, QString::number(number));
    return QIcon(pixmap);
}

} // namespace

// The level pill over the controls: red level bars on a capsule.
class WaveformPill : public QWidget
{
public:
    explicit WaveformPill(QWidget *parent)
        : QWidget(parent)
        , m_bars(new AudioWaveformView({}, EditorSymbols::red(), this))
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(14 + 6, 8 + 2, 14 + 6, 8 + 6);
        layout->addWidget(m_bars);
        m_bars->setFixedHeight(34);
        setMaximumWidth(240 + 28 + 12);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setLevels(const QList<qreal> &levels) { m_bars->setLevels(QList<double>(levels.begin(), levels.end())); }
    const QList<double> &levels() const { return m_bars->levels(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF capsule = QRectF(rect()).adjusted(6, 2, -6, -6);
        // Shadow black at 0.15, soft, 4 px down; then the thin material.
        p.setPen(Qt::NoPen);
        for (int i = 6; i >= 1; i -= 1) {
            p.setBrush(QColor(0, 0, 0, 6));
            const QRectF r = capsule.translated(0, 4).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0);
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        p.setBrush(withAlpha(palette().color(QPalette::Window), 0.85));
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }

private:
    AudioWaveformView *m_bars;
};

namespace {

// The text fades out at the top and bottom edges of the editor: the canvas
// colour painted over it, opaque at the edge, clear from 3 % and up to 93 %.
class EdgeFade : public QWidget
{
public:
    explicit EdgeFade(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor canvas = palette().color(QPalette::Base);
        QLinearGradient fade(0, 0, 0, height());
        fade.setColorAt(0.0, canvas);
        fade.setColorAt(0.03, withAlpha(canvas, 0.0));
        fade.setColorAt(0.93, withAlpha(canvas, 0.0));
        fade.setColorAt(1.0, canvas);
        p.fillRect(rect(), fade);
    }
};

// Shown over the editor area while a file is dragged over it.
class DropOverlay : public QWidget
{
public:
    explicit DropOverlay(QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addStretch(1);
        auto *symbol = new QLabel(this);
        symbol->setPixmap(PelquinSymbols::icon(QStringLiteral("doc.text"), EditorSymbols::accent(), 28, SymbolStyle::Editor)
                              .pixmap(28, 28));
        symbol->setAlignment(Qt::AlignCenter);
        layout->addWidget(symbol);
        auto *title = new QLabel(QStringLiteral("Drop PowerPoint (.pptx) file"), this);
        title->setFont(pixelFont(13, QFont::Medium));
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
        auto *hint = new QLabel(QStringLiteral("For Keynote or Google Slides,\nexport as PPTX first."), this);
        hint->setFont(pixelFont(11));
        hint->setAlignment(Qt::AlignCenter);
        QPalette pal = hint->palette();
        pal.setColor(QPalette::WindowText, secondary(this));
        hint->setPalette(pal);
        layout->addWidget(hint);
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(9, 9, -9, -9);
        p.setBrush(withAlpha(EditorSymbols::accent(), 0.08));
        QPen pen(EditorSymbols::accent(), 2);
        pen.setDashPattern({4, 4}); // 8 px dashes at width 2
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.drawRoundedRect(box, 12, 12);
    }
};

} // namespace

// --- construction ---

ContentView::ContentView(QWidget *parent)
    : ContentView(Dependencies{}, parent)
{
}

ContentView::ContentView(Dependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_service(deps.service ? deps.service : &QuorbellService::shared())
    , m_settings(deps.settings ? deps.settings : &NotchSettings::shared())
    , m_localIPAddress(deps.localIPAddress ? std::move(deps.localIPAddress) : localIPv4Address)
    , m_extractNotes(deps.extractNotes ? std::move(deps.extractNotes) : [](const QUrl &url) {
        return PresentationNotesExtractor::extractNotes(url);
    })
{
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
                                       [this](const QString &text) { setCurrentText(text); }},
                                      this);
    m_language = new LanguageSuggestionController(
        {[service] { return service->currentPageIndex(); }, [service] { return service->currentPageText(); }},
        m_settings, std::move(deps.languageDetector), this);

    setMinimumSize(360, 240);
    // The text-background colour under the whole screen, header included.
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, canvas.color(QPalette::Base));
    setPalette(canvas);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QWidget(this);
    buildHeader(header);
    layout->addWidget(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(0,0,0,30);"));
    layout->addWidget(divider);

    m_body = new QStackedWidget(this);
    auto *pagesAndEditor = new QWidget(m_body);
    auto *row = new QHBoxLayout(pagesAndEditor);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());
    auto *vdivider = new QFrame(pagesAndEditor);
    vdivider->setFrameShape(QFrame::VLine);
    vdivider->setFrameShadow(QFrame::Plain);
    vdivider->setStyleSheet(QStringLiteral("color: rgba(0,0,0,30);"));
    row->addWidget(vdivider);
    row->addWidget(buildEditorArea(), 1);
    m_body->addWidget(pagesAndEditor);
    m_directorPanel = new DirectorPanel(m_body);
    m_body->addWidget(m_directorPanel);
    layout->addWidget(m_body, 1);

    // The service's values.
    connect(m_service, &QuorbellService::pagesChanged, this, &ContentView::pagesChanged);
    connect(m_service, &QuorbellService::currentPageIndexChanged, this, &ContentView::pageIndexChanged);
    connect(m_service, &QuorbellService::readPagesChanged, this, &ContentView::refreshSidebar);
    connect(m_service, &QuorbellService::currentFileURLChanged, this, &ContentView::refreshHeader);
    connect(m_service, &QuorbellService::directorIsReadingChanged, this, &ContentView::refreshDirector);
    connect(m_settings, &NotchSettings::directorModeEnabledChanged, this, &ContentView::refreshDirector);
    connect(m_settings, &NotchSettings::directorServerPortChanged, this, &ContentView::refreshDirector);
    connect(m_directorPanel, &DirectorPanel::openSettingsRequested, this, &ContentView::openPrompterSettings);

    // Dictation.
    connect(m_dictationManager, &DictationManager::isRecordingChanged, this, [this] {
        refreshControls();
        refreshPill();
    });
    connect(m_dictationManager, &DictationManager::isStartingChanged, this, &ContentView::refreshControls);
    connect(m_dictationManager, &DictationManager::audioLevelsChanged, this, &ContentView::refreshPill);
    connect(m_dictationManager, &DictationManager::errorChanged, this, &ContentView::showDictationError);
    connect(m_dictation, &EditorDictation::highlightRangeChanged, this,
            [this] { m_editor->setHighlightRange(m_dictation->highlightRange()); });
    connect(m_dictation, &EditorDictation::caretRequestChanged, this, [this] {
        const std::optional<int> request = m_dictation->caretRequest();
        if (!request)
            return;
        const QString &text = m_editor->text();
        if (*request > pelquin::graphemeCount(text) && *request <= text.size()) {
            // The view measures the end of its text in characters but places
            // the caret in UTF-16 units: behind the last words of a page with
            // emoji it would keep the request pending for good. Place it here.
            QTextCursor cursor = m_editor->textView()->textCursor();
            cursor.setPosition(*request);
            m_editor->textView()->setTextCursor(cursor);
            m_editor->textView()->ensureCursorVisible();
            m_dictation->caretRequestPerformed();
            return;
        }
        m_editor->setCaretPosition(request);
    });
    connect(m_editor, &HighlightingTextEditor::caretRequestPerformed, m_dictation,
            &EditorDictation::caretRequestPerformed);
    connect(m_editor, &HighlightingTextEditor::editorCaretPositionChanged, m_dictation,
            &EditorDictation::setEditorCaretPosition);
    connect(m_editor, &HighlightingTextEditor::textEdited, this, &ContentView::setCurrentText);

    // Language banner: the page or the locale changing, or the switch
    // button, stop dictation.
    connect(m_language, &LanguageSuggestionController::stopDictationRequested, this, [this] {
        if (isRecording())
            stopRecording();
    });

    // Bringing the application forward shows whether a prompter is up, even
    // one started elsewhere.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            setRunning(m_service->overlayController()->isShowing());
    });

    m_lastPageText = m_service->currentPageText();
    m_editor->setText(currentText());
    refreshHeader();
    refreshSidebar();
    refreshControls();
    refreshPill();
    refreshDirector();
}

ContentView::~ContentView()
{
    // A session still showing must not call back into a screen that is gone.
    if (m_isRunning)
        m_service->onOverlayDismissed = nullptr;
}

void ContentView::buildHeader(QWidget *header)
{
    header->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(22, 16, 22, 16);
    row->setSpacing(12);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_title = new QLabel(header);
    m_title->setFont(pixelFont(17, QFont::DemiBold));
    m_title->setTextFormat(Qt::PlainText);
    titles->addWidget(m_title);
    m_counts = new QLabel(header);
    m_counts->setFont(pixelFont(11));
    QPalette countsPalette = m_counts->palette();
    countsPalette.setColor(QPalette::WindowText, secondary(this));
    m_counts->setPalette(countsPalette);
    titles->addWidget(m_counts);
    row->addLayout(titles);
    row->addSpacing(8);
    row->addStretch(1);

    auto button = [&](const QString &symbol, const QString &help, bool accessible) {
        auto *b = new QToolButton(header);
        b->setAutoRaise(true);
        b->setIcon(PelquinSymbols::icon(symbol, primary(this), 16, SymbolStyle::Editor));
        b->setIconSize(QSize(16, 16));
        b->setToolTip(help);
        if (accessible)
            b->setAccessibleName(help);
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b);
        return b;
    };
    m_openButton = button(QStringLiteral("folder"), QStringLiteral("Открыть текст или презентацию"), true);
    m_saveButton = button(QStringLiteral("square.and.arrow.down"), QStringLiteral("Сохранить текст"), true);
    m_addPageButton = button(QStringLiteral("plus"), QStringLiteral("Добавить страницу"), false);
    m_addPageButton->setText(QStringLiteral("Страница"));
    m_addPageButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_settingsButton = button(QStringLiteral("slider.horizontal.3"), QStringLiteral("Параметры показа"), true);

    connect(m_openButton, &QToolButton::clicked, this, [this] { m_service->openFile(); });
    connect(m_saveButton, &QToolButton::clicked, this, [this] { m_service->saveFile(); });
    connect(m_addPageButton, &QToolButton::clicked, this, &ContentView::addPage);
    connect(m_settingsButton, &QToolButton::clicked, this, &ContentView::openPrompterSettings);
}

QWidget *ContentView::buildSidebar()
{
    auto *sidebar = new QWidget(this);
    sidebar->setFixedWidth(kSidebarWidth);
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_pageList = new QListWidget(sidebar);
    m_pageList->setFrameShape(QFrame::NoFrame);
    m_pageList->setFont(pixelFont(12));
    m_pageList->setIconSize(QSize(20, 20));
    m_pageList->setTextElideMode(Qt::ElideRight);
    m_pageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pageList->setSpacing(2);
    m_pageList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pageList->viewport()->setAutoFillBackground(false);
    m_pageList->setAttribute(Qt::WA_TranslucentBackground);
    column->addWidget(m_pageList, 1);

    m_sidebarAdd = new QPushButton(QStringLiteral("Добавить страницу"), sidebar);
    m_sidebarAdd->setFlat(true);
    m_sidebarAdd->setFont(pixelFont(12, QFont::Medium));
    m_sidebarAdd->setIcon(PelquinSymbols::icon(QStringLiteral("plus"), secondary(this), 12, SymbolStyle::Editor));
    m_sidebarAdd->setCursor(Qt::PointingHandCursor);
    m_sidebarAdd->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px 4px 8px 10px; color: %1; }")
                                    .arg(secondary(this).name(QColor::HexArgb)));
    column->addWidget(m_sidebarAdd);

    connect(m_pageList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_refreshingSidebar && row >= 0)
            selectPage(row);
    });
    connect(m_pageList, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QListWidgetItem *item = m_pageList->itemAt(pos);
        if (!item)
            return;
        QMenu *menu = makePageContextMenu(m_pageList->row(item));
        if (menu->actions().isEmpty()) {
            delete menu;
            return;
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_pageList->viewport()->mapToGlobal(pos));
    });
    connect(m_sidebarAdd, &QPushButton::clicked, this, [this] {
        // The sidebar's button stops dictation itself.
        if (isRecording())
            stopRecording();
        addPage();
    });
    return sidebar;
}

QWidget *ContentView::buildEditorArea()
{
    auto *area = new QWidget(this);
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_banner = new LanguageSuggestionBanner(m_language, area);
    auto *bannerBox = new QWidget(area);
    auto *bannerLayout = new QVBoxLayout(bannerBox);
    bannerLayout->setContentsMargins(20, 8, 20, 0);
    bannerLayout->addWidget(m_banner);
    column->addWidget(bannerBox);
    bannerBox->setVisible(m_banner->isVisibleTo(area));
    connect(m_language, &LanguageSuggestionController::languageSuggestionChanged, bannerBox,
            [this, bannerBox] { bannerBox->setVisible(m_language->languageSuggestion().has_value()); });

    m_editorStack = new QWidget(area);
    auto *grid = new QGridLayout(m_editorStack);
    grid->setContentsMargins(0, 0, 0, 0);

    auto *editorBox = new QWidget(m_editorStack);
    auto *editorLayout = new QVBoxLayout(editorBox);
    editorLayout->setContentsMargins(20, 8, 20, 8);
    m_editor = new HighlightingTextEditor(HighlightingTextEditor::defaultFont(), editorBox);
    editorLayout->addWidget(m_editor);
    grid->addWidget(editorBox, 0, 0);
    grid->addWidget(new EdgeFade(m_editorStack), 0, 0);

    // The controls band: buttons on the right, the level pill centred.
    auto *band = new QWidget(m_editorStack);
    auto *bandGrid = new QGridLayout(band);
    bandGrid->setContentsMargins(20, 20, 20, 20);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_dictationButton = new RoundSymbolButton(band);
    m_startButton = new RoundSymbolButton(band);
    buttons->addWidget(m_dictationButton);
    buttons->addWidget(m_startButton);
    bandGrid->addLayout(buttons, 0, 0);
    m_pill = new WaveformPill(band);
    bandGrid->addWidget(m_pill, 0, 0, Qt::AlignCenter);
    band->setAttribute(Qt::WA_TranslucentBackground);
    grid->addWidget(band, 0, 0, Qt::AlignBottom);

    m_dropOverlay = new DropOverlay(m_editorStack);
    m_dropOverlay->hide();
    grid->addWidget(m_dropOverlay, 0, 0);
    column->addWidget(m_editorStack, 1);

    connect(m_dictationButton, &QAbstractButton::clicked, this, &ContentView::toggleDictation);
    connect(m_startButton, &QAbstractButton::clicked, this, &ContentView::toggleSession);

    // Files dragged over the editor area, the text view included, are
    // presentations to import rather than text to insert.
    m_editorStack->setAcceptDrops(true);
    m_editorStack->installEventFilter(this);
    m_editor->textView()->viewport()->installEventFilter(this);
    return area;
}

// --- derived values ---

bool ContentView::hasAnyContent() const
{
    const QStringList &pages = m_service->pages();
    return std::any_of(pages.begin(), pages.end(), [](const QString &page) { return !isBlank(page); });
}

bool ContentView::isRecording() const
{
    return m_dictation->isActive();
}

QString ContentView::currentText() const
{
    return m_service->currentPageText();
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

QWidget *ContentView::waveformPill() const
{
    return m_pill;
}

QMessageBox *ContentView::dropAlert() const
{
    return m_dropAlert;
}

QMessageBox *ContentView::dictationAlert() const
{
    return m_dictationAlert;
}

QDialog *ContentView::aboutSheet() const
{
    return m_aboutSheet;
}

// --- page operations ---

QString ContentView::pagePreview(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Пустая страница");
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList words = trimmed.split(whitespace, Qt::SkipEmptyParts);
    const QString joined = words.mid(0, kPreviewWords).join(u' ');
    const pelquin::Graphemes characters(joined);
    if (characters.count() <= kPreviewLength)
        return joined;
    return characters.mid(0, kPreviewLength).toString() + QStringLiteral("…");
}

void ContentView::addPage()
{
    QStringList pages = m_service->pages();
    pages.append(QString());
    m_service->setPages(pages);
    m_service->setCurrentPageIndex(int(pages.size()) - 1);
}

void ContentView::selectPage(int index)
{
    if (isRecording())
        stopRecording();
    m_service->setCurrentPageIndex(index);
}

void ContentView::removePage(int index)
{
    QStringList pages = m_service->pages();
    if (pages.size() <= 1 || index < 0 || index >= pages.size())
        return;
    if (isRecording())
        stopRecording();
    pages.removeAt(index);
    const int c = m_service->currentPageIndex();
    const int n = int(pages.size());
    int next = c;
    if (c < n)
        next = index < c ? c - 1 : c;
    else
        next = n - 1;
    m_service->setPages(pages);
    m_service->setCurrentPageIndex(next);
}

QMenu *ContentView::makePageContextMenu(int row)
{
    auto *menu = new QMenu(this);
    if (m_service->pages().size() >= 2) {
        QAction *remove = menu->addAction(
            PelquinSymbols::icon(QStringLiteral("trash"), EditorSymbols::red(), 14, SymbolStyle::Editor),
            QStringLiteral("Delete Page"));
        connect(remove, &QAction::triggered, this, [this, row] { removePage(row); });
    }
    return menu;
}

// --- reading sessions ---

void ContentView::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    refreshControls();
    emit isRunningChanged();
}

void ContentView::run()
{
    if (!hasAnyContent())
        return;
    QPointer<ContentView> self(this);
    m_service->onOverlayDismissed = [self] {
        if (self)
            self->sessionEnded();
    };
    m_service->setReadPages({});
    if (isBlank(m_service->currentPageText())) {
        const QStringList &pages = m_service->pages();
        for (int i = 0; i < pages.size(); ++i) {
            if (!isBlank(pages.at(i))) {
                m_service->setCurrentPageIndex(i);
                break;
            }
        }
    }
    setRunning(m_service->readCurrentPage());
    if (!m_isRunning)
        m_service->onOverlayDismissed = nullptr;
}

void ContentView::toggleSession()
{
    if (!m_isRunning) {
        run();
        return;
    }
    m_service->overlayController()->dismiss();
    m_service->setReadPages({});
    setRunning(false);
}

void ContentView::sessionEnded()
{
    setRunning(false);
    m_service->setReadPages({});
    // Back to the editor's window, in front.
    QWidget *w = window();
    w->show();
    w->raise();
    w->activateWindow();
}

void ContentView::startPrompter()
{
    if (m_isRunning || isRecording() || !hasAnyContent())
        return;
    run();
}

void ContentView::stopEditorDictation()
{
    if (isRecording())
        stopRecording();
}

void ContentView::openAbout()
{
    if (m_aboutSheet)
        return;
    m_showAbout = true;
    m_aboutSheet = AboutView::makeSheet(this);
    connect(m_aboutSheet, &QDialog::finished, this, [this] {
        m_showAbout = false;
        if (m_aboutSheet)
            m_aboutSheet->deleteLater();
    });
    m_aboutSheet->open();
}

// --- dictation ---

void ContentView::startRecording()
{
    m_dictation->startRecording();
}

void ContentView::stopRecording()
{
    m_dictation->stopRecording();
}

void ContentView::toggleDictation()
{
    if (isRecording())
        stopRecording();
    else
        startRecording();
}

void ContentView::showDictationError()
{
    const QString error = m_dictationManager->error();
    if (error.isEmpty()) {
        if (m_dictationAlert)
            m_dictationAlert->close();
        return;
    }
    if (!m_dictationAlert) {
        m_dictationAlert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Microphone Unavailable"), error,
                                           QMessageBox::Ok, this);
        m_dictationAlert->setTextFormat(Qt::PlainText);
        m_dictationAlert->setAttribute(Qt::WA_DeleteOnClose);
        // However the alert goes away, the error is cleared.
        connect(m_dictationAlert, &QMessageBox::finished, this, [this] { m_dictationManager->setError(QString()); });
        m_dictationAlert->open();
    } else {
        m_dictationAlert->setText(error);
    }
}

// --- presentation drop ---

void ContentView::setDroppingPresentation(bool dropping)
{
    if (m_isDroppingPresentation == dropping)
        return;
    m_isDroppingPresentation = dropping;
    m_dropOverlay->setVisible(dropping);
    if (dropping)
        m_dropOverlay->raise();
}

bool ContentView::acceptDrop(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return false;
    // Only the first item counts, and only a file.
    const QUrl url = urls.first();
    if (!url.isLocalFile())
        return true;
    const QString extension = QFileInfo(url.toLocalFile()).suffix().toLower();
    QPointer<ContentView> self(this);
    QTimer::singleShot(0, this, [self, url, extension] {
        if (!self)
            return;
        if (extension == QLatin1String("key"))
            self->setDropError(QStringLiteral("Conversion Required"), kKeynoteMessage);
        else if (extension == QLatin1String("pptx"))
            self->handlePresentationDrop(url);
        else
            self->setDropError(kImportError, kUnsupportedDrop);
    });
    return true;
}

void ContentView::handlePresentationDrop(const QUrl &url)
{
    // Save answers true only once the file was written.
    if (!m_service->confirmDiscardIfNeeded())
        return;
    if (isRecording())
        stopRecording();
    // Only the newest drop may apply, and only onto the pages as they were
    // when the user answered: text typed meanwhile is not thrown away.
    const quint64 generation = ++m_importGeneration;
    const QStringList pagesAfterQuestion = m_service->pages();
    auto extract = m_extractNotes;
    auto *watcher = new QFutureWatcher<PresentationNotesExtractor::Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, url, generation, pagesAfterQuestion] {
        const PresentationNotesExtractor::Result result = watcher->result();
        watcher->deleteLater();
        if (generation != m_importGeneration)
            return;
        if (!result.ok()) {
            setDropError(kImportError, result.error->errorDescription());
            return;
        }
        if (m_service->pages() != pagesAfterQuestion) {
            setDropError(kImportError, QStringLiteral("The script changed while the presentation was being read. "
                                                      "Drop the file again to import it."));
            return;
        }
        // The service applies the notes as an import: pages and saved pages,
        // first page, no read marks, no current document, the folder kept.
        m_service->applyImportedNotes(result.notes, url);
    });
    watcher->setFuture(QtConcurrent::run([extract, url] { return extract(url); }));
}

void ContentView::setDropError(const QString &title, const QString &message)
{
    m_dropAlertTitle = title;
    m_dropError = message;
    if (m_dropAlert) {
        m_dropAlert->setWindowTitle(title);
        m_dropAlert->setText(message);
        return;
    }
    m_dropAlert = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, this);
    m_dropAlert->setTextFormat(Qt::PlainText);
    m_dropAlert->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dropAlert, &QMessageBox::finished, this, [this] { m_dropError.reset(); });
    m_dropAlert->open();
}

bool ContentView::eventFilter(QObject *watched, QEvent *event)
{
    const bool target = watched == m_editorStack || watched == m_editor->textView()->viewport();
    if (!target)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        if (!drag->mimeData()->hasUrls())
            return false;
        drag->acceptProposedAction();
        setDroppingPresentation(true);
        return true;
    }
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!drag->mimeData()->hasUrls())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        if (!m_isDroppingPresentation)
            return false;
        setDroppingPresentation(false);
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData()->hasUrls())
            return false;
        setDroppingPresentation(false);
        if (acceptDrop(drop->mimeData()->urls()))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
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
    if (isRecording())
        stopRecording();
}

void ContentView::appear()
{
    // A fresh script of one empty page gets the sample text; blanks stay.
    const QStringList &pages = m_service->pages();
    if (pages.size() == 1 && pages.first().isEmpty())
        m_service->setPages({defaultText});
    if (m_service->overlayController()->isShowing())
        setRunning(true);
    if (m_service->launchedExternally()) {
        // Started to read a text from outside: no main window shows.
        QTimer::singleShot(0, this, [] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                const Qt::WindowType type = w->windowType();
                // Prompter panels are tools; they stay.
                if (w->isWindow() && type != Qt::Tool && type != Qt::Popup && type != Qt::ToolTip)
                    w->hide();
            }
        });
    }
    m_language->appeared();
    refreshDirector();
}

void ContentView::pagesChanged()
{
    m_editor->setText(currentText());
    refreshHeader();
    refreshSidebar();
    refreshControls();
    const QString text = m_service->currentPageText();
    if (text != m_lastPageText) {
        m_lastPageText = text;
        m_language->pageTextChanged(text);
    }
}

void ContentView::pageIndexChanged()
{
    if (isRecording())
        stopRecording();
    m_lastPageText = m_service->currentPageText();
    m_editor->setText(currentText());
    refreshSidebar();
    m_language->pageIndexChanged();
}

void ContentView::refreshHeader()
{
    const QUrl file = m_service->currentFileURL();
    m_title->setText(file.isEmpty() ? QStringLiteral("Мой текст") : QFileInfo(file.path()).completeBaseName());
    m_counts->setText(QStringLiteral("%1 слов · %2 стр.")
                          .arg(scriptWordCount(m_service->pages()))
                          .arg(m_service->pages().size()));
}

void ContentView::refreshSidebar()
{
    const QStringList &pages = m_service->pages();
    const QSet<int> &read = m_service->readPages();
    m_refreshingSidebar = true;
    while (m_pageList->count() > pages.size())
        delete m_pageList->takeItem(m_pageList->count() - 1);
    while (m_pageList->count() < pages.size())
        m_pageList->addItem(new QListWidgetItem);
    const QColor text = primary(this);
    for (int i = 0; i < pages.size(); ++i) {
        QListWidgetItem *item = m_pageList->item(i);
        item->setText(pagePreview(pages.at(i)));
        // As wide as the sidebar, so a long preview is cut at its tail.
        item->setSizeHint(QSize(kSidebarWidth - 8, 26));
        item->setIcon(pageBadge(i + 1, read.contains(i), text));
        item->setData(Qt::UserRole, read.contains(i));
    }
    const int current = m_service->currentPageIndex();
    m_pageList->setCurrentRow(current >= 0 && current < pages.size() ? current : -1);
    m_refreshingSidebar = false;
}

void ContentView::refreshControls()
{
    const bool recording = isRecording();
    m_startButton->setSymbol(m_isRunning ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"));
    m_startButton->setColours(Qt::white, m_isRunning ? EditorSymbols::red() : EditorSymbols::accent());
    m_startButton->setAccessibleName(m_isRunning ? QStringLiteral("Остановить суфлёр")
                                                 : QStringLiteral("Запустить суфлёр"));
    m_startButton->setEnabled(!recording && (m_isRunning || hasAnyContent()));

    m_dictationButton->setSpinning(m_dictationManager->isStarting());
    m_dictationButton->setSymbol(recording ? QStringLiteral("pause.fill") : QStringLiteral("mic.fill"));
    m_dictationButton->setColours(recording ? QColor(Qt::white) : primary(this),
                                  recording ? EditorSymbols::red() : withAlpha(primary(this), 0.07));
    const QString help = recording ? QStringLiteral("Остановить диктовку") : QStringLiteral("Надиктовать текст");
    m_dictationButton->setToolTip(help);
    m_dictationButton->setAccessibleName(help);
    m_dictationButton->setEnabled(!m_isRunning);
}

void ContentView::refreshPill()
{
    m_pill->setVisible(m_dictationManager->isRecording());
    m_pill->setLevels(m_dictationManager->audioLevels());
}

void ContentView::refreshDirector()
{
    const bool director = m_settings->directorModeEnabled();
    m_body->setCurrentIndex(director ? 1 : 0);
    if (!director)
        return;
    m_directorPanel->setState(
        {m_service->directorIsReading(), m_localIPAddress(), m_settings->directorServerPort()});
}
