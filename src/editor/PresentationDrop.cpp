/*
 * Drag events on the watched widgets pass through eventFilter(), which shows or hides the overlay
 * and hands a drop's URLs to acceptDrop(). That sorts the first file by kind and queues what
 * follows: an import, an opening or an alert. Both the import and the opening ask about unsaved
 * changes before they have dictation stopped. The import runs the extractor on a pool thread and
 * returns through a future watcher, where a generation number and a copy of the pages decide
 * whether the result still applies.
 */
#include "editor/PresentationDrop.h"

#include "core/ScriptFileReader.h"
#include "editor/ContentViewSymbols.h"
#include "editor/EditorAlert.h"
#include "service/QuorbellService.h"
#include "style/PelquinSymbols.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace EditorSymbols;

namespace {

const QString kKeynoteMessage = QStringLiteral(
    "Keynote files can't be imported directly. Please export your Keynote presentation as PowerPoint (.pptx) "
    "first, then drop the exported file here.");
const QString kUnsupportedDrop =
    QStringLiteral("Этот файл не открыть. Перетащите сценарий (.quorbell), текст (.txt, .md), документ Word, "
                   "OpenDocument или PDF (.docx, .odt, .pdf) или презентацию PowerPoint (.pptx).");
// Also the title the object starts with, before there has been an error.
const QString kImportError = QStringLiteral("Import Error");

// Shown over the editor area while a file is dragged over it.
class DropOverlay : public QWidget
{
public:
    // The overlay does not accept drops itself, so when it lies under the pointer Qt gives the
    // drag to the nearest ancestor that does, which is area.
    explicit DropOverlay(QWidget *parent) : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        // This stretch and the one at the end share the spare height, which keeps the symbol and
        // both texts centred.
        layout->addStretch(1);
        auto *symbol = new QLabel(this);
        symbol->setPixmap(PelquinSymbols::icon(QStringLiteral("doc.text"), accent(), 28, PelquinSymbols::Style::Editor)
                              .pixmap(28, 28));
        symbol->setAlignment(Qt::AlignCenter);
        layout->addWidget(symbol);
        auto *title = new QLabel(QStringLiteral("Перетащите сценарий, текст или презентацию"), this);
        title->setFont(pixelFont(13, QFont::Medium));
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
        auto *hint = new QLabel(QStringLiteral("Текст, Markdown, Word, OpenDocument, PDF или PowerPoint (.pptx).\n"
                                               "Из Keynote и Google Slides сначала экспортируйте PPTX."),
                                this);
        hint->setFont(pixelFont(11));
        hint->setAlignment(Qt::AlignCenter);
        followSecondaryText(hint, this);
        layout->addWidget(hint);
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 2 px pen is centred on the outline, so an inset of 9 puts the stroke 8 to 10 px from
        // the widget's edge, its outer side level with the layout's margin of 8.
        const QRectF box = QRectF(rect()).adjusted(9, 9, -9, -9);
        p.setBrush(withAlpha(accent(), 0.08));
        QPen pen(accent(), 2);
        pen.setDashPattern({4, 4}); // 8 px dashes at width 2
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.drawRoundedRect(box, 12, 12);
    }
};

} // namespace

// Both this object and the overlay are children of area and are deleted with it. area must not be
// null.
PresentationDrop::PresentationDrop(QuorbellService *service, Extractor extract, QWidget *area, QWidget *alertParent)
    : QObject(area), m_service(service), m_extract(std::move(extract)), m_overlay(new DropOverlay(area)),
      m_alert(new EditorAlert(QStringLiteral("dropAlert"), alertParent)), m_title(kImportError)
{
    m_overlay->setObjectName(QStringLiteral("dropOverlay"));
    m_overlay->hide();
    // Only the message is cleared; the title keeps its last value. So dropError(), not
    // dropAlertTitle(), tells whether an alert is up.
    connect(m_alert, &EditorAlert::dismissed, this, [this] { m_error.reset(); });
    area->setAcceptDrops(true);
    watch(area);
}

// Only the filter is installed here; a target that does not accept drops gets no drag events, as
// Qt looks for the nearest ancestor that does. A child that accepts drops has to be watched, or it
// would handle the file itself.
void PresentationDrop::watch(QWidget *target)
{
    target->installEventFilter(this);
    // Kept for comparing addresses in eventFilter(); the pointers are not dereferenced.
    m_targets.append(target);
}

void PresentationDrop::setDroppingPresentation(bool dropping)
{
    // Several drag enters can arrive in a row as the pointer crosses from one watched widget to
    // another.
    if (m_dropping == dropping)
        return;
    m_dropping = dropping;
    m_overlay->setVisible(dropping);
    // Siblings stacked above the overlay since the last drag would hide it.
    if (dropping)
        m_overlay->raise();
}

// The answer only says whether the drop was taken. Whether a file is then opened or an alert shown
// is settled later, in the queued call.
bool PresentationDrop::acceptDrop(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return false;
    // Only the first item counts, and only a file.
    const QUrl url = urls.first();
    // Taken but not acted on: a web link followed by a .pptx imports nothing, since the second
    // item is not looked at.
    if (!url.isLocalFile())
        return true;
    const ScriptFileReader::Kind kind = ScriptFileReader::kindOf(url.toLocalFile());
    // Answered on the next turn of the event loop, once the drop is over.
    QMetaObject::invokeMethod(
        this,
        [this, url, kind] {
            // Keynote, presentation and other are singled out, and each remaining kind counts as a
            // document. A kind added to ScriptFileReader would therefore be opened as a document
            // unless it gets a branch here.
            if (kind == ScriptFileReader::Kind::keynote)
                setDropError(QStringLiteral("Conversion Required"), kKeynoteMessage);
            else if (kind == ScriptFileReader::Kind::presentation)
                handlePresentationDrop(url);
            else if (kind != ScriptFileReader::Kind::other)
                handleDocumentDrop(url);
            else
                setDropError(kImportError, kUnsupportedDrop);
        },
        Qt::QueuedConnection);
    return true;
}

// Asking comes before anything changes, so a cancelled question leaves dictation running and an
// import already underway still valid.
void PresentationDrop::handlePresentationDrop(const QUrl &url)
{
    // Save answers true only once the file was written.
    if (!m_service->confirmDiscardIfNeeded())
        return;
    emit stopDictationRequested();
    // Only the newest drop may apply, and only onto the pages as they were
    // when the user answered: text typed meanwhile is not thrown away.
    const quint64 generation = ++m_generation;
    // An implicitly shared copy, cheap to hold while the worker reads.
    const QStringList pagesAfterQuestion = m_service->pages();
    auto *watcher = new QFutureWatcher<PresentationNotesExtractor::Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, url, generation, pagesAfterQuestion] {
        const PresentationNotesExtractor::Result result = watcher->result();
        // Released on each path below, but not deleted directly, because this code runs inside the
        // watcher's own signal.
        watcher->deleteLater();
        // A first drop gets number 1 and a second number 2. When the first one finishes, 1 is not
        // 2, and its result is dropped without an alert, even if it failed.
        if (generation != m_generation)
            return;
        if (!result.ok()) {
            setDropError(kImportError, result.error->errorDescription());
            return;
        }
        // The comparison is by content, so an edit that was undone again does not block the
        // import, while a document with other pages opened meanwhile does.
        if (m_service->pages() != pagesAfterQuestion) {
            setDropError(kImportError, QStringLiteral("The script changed while the presentation was being read. "
                                                      "Drop the file again to import it."));
            return;
        }
        // The service applies the notes as an import: pages and saved pages,
        // first page, no read marks, no current document, the folder kept.
        m_service->applyImportedNotes(result.notes, url);
    });
    // The future is set after the connection is made, so even an extraction that ends at once is
    // reported. The worker gets its own copies of the extractor and the URL and does not touch
    // this object, which may be gone before it finishes.
    watcher->setFuture(QtConcurrent::run([extract = m_extract, url] { return extract(url); }));
}

// Takes no generation number, as the reading and its outcome are left to the service.
void PresentationDrop::handleDocumentDrop(const QUrl &url)
{
    if (!m_service->confirmDiscardIfNeeded())
        return;
    emit stopDictationRequested();
    // Opened as the open panel opens it: a document at once, any other file
    // read on a worker, its failure told by the service's own alert.
    m_service->documents().openAnyFile(url);
}

// The title and message are stored before the alert opens, so anything that asks while it is being
// shown already gets the new ones.
void PresentationDrop::setDropError(const QString &title, const QString &message)
{
    m_title = title;
    m_error = message;
    m_alert->show(title, message);
}

bool PresentationDrop::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_targets.contains(watched))
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        // A drag without URLs, such as selected text, goes on to the widget's own handling.
        if (!drag->mimeData()->hasUrls())
            return false;
        drag->acceptProposedAction();
        setDroppingPresentation(true);
        return true;
    }
    // Moves are answered here as well, or the widget's own handler would decide about the file.
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!drag->mimeData()->hasUrls())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        // A leave event carries no MIME data, so the flag set on entering is what tells a file
        // drag from one left to the widget.
        if (!m_dropping)
            return false;
        setDroppingPresentation(false);
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData()->hasUrls())
            return false;
        // Qt sends no leave event after a drop, so the overlay has to be hidden here.
        setDroppingPresentation(false);
        if (acceptDrop(drop->mimeData()->urls()))
            drop->acceptProposedAction();
        else
            drop->ignore();
        // Consumed even when refused, so the widget does not insert the URLs as text.
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
