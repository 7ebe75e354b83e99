/*
 * Builds the header band once, then keeps its three labels current through a single slot. Four
 * change signals from the service, its page counter and its document controller all lead to
 * refresh(), which reads everything afresh, so it doesn't matter which one fired or in what order.
 * The buttons work the other way: open and save call the service, while add-page and settings are
 * only passed on as signals for the owner to handle.
 */
#include "editor/EditorHeader.h"

#include "core/RussianPlural.h"
#include "core/ScriptLimits.h"
#include "editor/ContentViewSymbols.h"
#include "service/QuorbellService.h"
#include "service/ScriptPages.h"
#include "style/PaletteFollower.h"
#include "style/PelquinSymbols.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace EditorSymbols;

// The service must not be null: it is used right here for the connections and the first refresh().
// It is not owned.
EditorHeader::EditorHeader(QuorbellService *service, QWidget *parent) : QWidget(parent), m_service(service)
{
    setAutoFillBackground(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(22, 16, 22, 16);
    row->setSpacing(12);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("scriptTitle"));
    m_title->setFont(pixelFont(17, QFont::DemiBold));
    m_title->setTextFormat(Qt::PlainText);
    titles->addWidget(m_title);
    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("scriptCounts"));
    m_counts->setFont(pixelFont(11));
    followSecondaryText(m_counts, this);
    titles->addWidget(m_counts);
    // Where an imported script came from, and the charset its text was
    // read in when that was not UTF-8.
    m_source = new QLabel(this);
    m_source->setObjectName(QStringLiteral("scriptSource"));
    m_source->setFont(pixelFont(11));
    m_source->setTextFormat(Qt::PlainText);
    followSecondaryText(m_source, this);
    // Starts hidden, so it takes no room in the column until refresh() has a source to name.
    m_source->hide();
    titles->addWidget(m_source);
    row->addLayout(titles);
    row->addSpacing(8);
    row->addStretch(1);

    // Adds each button to the row as it is made, so the order of the calls below is the order on
    // screen.
    auto button = [&](const char *name, const QString &symbol, const QString &help, bool accessible) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1StringView(name));
        b->setAutoRaise(true);
        // The icon is made with a fixed text colour, so it has to be made again for a new palette.
        // The button and symbol are captured by value because the local names end with the
        // constructor.
        followPalette(b, [this, b, symbol] {
            b->setIcon(PelquinSymbols::icon(symbol, primaryText(this), 16, PelquinSymbols::Style::Editor));
        });
        b->setIconSize(QSize(16, 16));
        b->setToolTip(help);
        // Buttons that show only an icon have no text for a screen reader to announce, so the help
        // text serves as their name. The add-page button passes false because it carries its own
        // text.
        if (accessible)
            b->setAccessibleName(help);
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b);
        return b;
    };
    QToolButton *open =
        button("openButton", QStringLiteral("folder"), QStringLiteral("Открыть текст или презентацию"), true);
    QToolButton *save =
        button("saveButton", QStringLiteral("square.and.arrow.down"), QStringLiteral("Сохранить текст"), true);
    QToolButton *addPage = button("addPageButton", QStringLiteral("plus"), QStringLiteral("Добавить страницу"), false);
    addPage->setText(QStringLiteral("Страница"));
    // A tool button shows only its icon by default, which would hide the text just set.
    addPage->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QToolButton *settings =
        button("settingsButton", QStringLiteral("slider.horizontal.3"), QStringLiteral("Параметры показа"), true);

    connect(open, &QToolButton::clicked, this, [this] { m_service->openFile(); });
    connect(save, &QToolButton::clicked, this, [this] { m_service->saveFile(); });
    connect(addPage, &QToolButton::clicked, this, &EditorHeader::addPageRequested);
    connect(settings, &QToolButton::clicked, this, &EditorHeader::settingsRequested);

    connect(m_service, &QuorbellService::pagesChanged, this, &EditorHeader::refresh);
    connect(m_service, &QuorbellService::currentFileURLChanged, this, &EditorHeader::refresh);
    connect(&m_service->scriptPages(), &ScriptPages::wordCountChanged, this, &EditorHeader::refresh);
    connect(&m_service->documents(), &DocumentController::importedChanged, this, &EditorHeader::refresh);
    // Fills the labels for the state the service is already in, as no signal may come for it. All
    // three labels must exist by now.
    refresh();
}

void EditorHeader::refresh()
{
    const QUrl file = m_service->currentFileURL();
    // Only the last suffix is dropped: "talk.v2.txt" is titled "talk.v2".
    m_title->setText(file.isEmpty() ? QStringLiteral("Мой текст") : QFileInfo(file.path()).completeBaseName());
    // A long page just opened may still be counted on a worker: until then
    // the words shown are the last known ones.
    if (const std::optional<int> words = m_service->scriptPages().wordCount())
        m_words = *words;
    // Digits grouped by thousands, as every count the program writes.
    m_counts->setText(
        RussianPlural::count(m_words, QStringLiteral("слово"), QStringLiteral("слова"), QStringLiteral("слов"))
        + QStringLiteral(" · %1 стр.").arg(ScriptLimits::groupedNumber(m_service->pages().size())));
    // A file still being read takes precedence over the one imported before it, so the line names
    // the newer action. Both show the file name without its folder, and the charset is added only
    // to a finished import that reports one.
    const DocumentController &documents = m_service->documents();
    QString source;
    if (!documents.readingFrom().isEmpty()) {
        source = QStringLiteral("Открывается \u00AB%1\u00BB\u2026").arg(QFileInfo(documents.readingFrom()).fileName());
    } else if (!documents.importedFrom().isEmpty()) {
        source = QStringLiteral("Из файла \u00AB%1\u00BB").arg(QFileInfo(documents.importedFrom()).fileName());
        if (!documents.importedCharset().isEmpty())
            source += QStringLiteral(", кодировка %1").arg(documents.importedCharset());
    }
    m_source->setText(source);
    // With neither file to name the label is hidden again, and the layout closes the gap.
    m_source->setVisible(!source.isEmpty());
}
