#include "service/DocumentController.h"

#include "core/PresentationNotesExtractor.h"
#include "core/ScriptDocument.h"
#include "platform/PreferencesStore.h"
#include "service/DocumentDialogs.h"
#include "service/ScriptPages.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

DocumentController::DocumentController(ScriptPages &pages, PreferencesStore &preferences,
                                       std::shared_ptr<DocumentDialogs> dialogs, QObject *parent)
    : QObject(parent), m_pages(pages), m_preferences(preferences), m_dialogs(std::move(dialogs))
{}

void DocumentController::setCurrentFileURL(const QUrl &url)
{
    if (m_currentFileURL == url)
        return;
    m_currentFileURL = url;
    emit currentFileURLChanged();
}

QString DocumentController::panelStartFolder() const
{
    if (m_currentFileURL.isLocalFile())
        return QFileInfo(m_currentFileURL.toLocalFile()).absolutePath();
    const std::optional<QString> last = m_preferences.string(QString::fromLatin1(lastDocumentURLKey));
    if (!last || last->isEmpty())
        return QString();
    const QString folder = QFileInfo(*last).absolutePath();
    return QFileInfo(folder).isDir() ? folder : QString();
}

void DocumentController::rememberDocumentURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return;
    m_preferences.setString(QString::fromLatin1(lastDocumentURLKey),
                            QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()));
}

QStringList DocumentController::recentDocuments() const
{
    return m_preferences.stringList(QString::fromLatin1(recentDocumentsKey)).value_or(QStringList());
}

void DocumentController::addRecentDocument(const QUrl &url)
{
    if (!url.isLocalFile())
        return;
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    QStringList recent = recentDocuments();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > recentDocumentLimit)
        recent.removeLast();
    m_preferences.setStringList(QString::fromLatin1(recentDocumentsKey), recent);
}

bool DocumentController::saveFile()
{
    if (!m_currentFileURL.isEmpty())
        return saveToURL(m_currentFileURL);
    return saveFileAs();
}

bool DocumentController::saveFileAs()
{
    const std::optional<QString> path =
        m_dialogs->chooseFileToSave(panelStartFolder(), QString::fromLatin1(defaultDocumentName));
    if (!path || path->isEmpty())
        return false;
    return saveToURL(QUrl::fromLocalFile(*path));
}

bool DocumentController::saveToURL(const QUrl &url)
{
    const QStringList pages = m_pages.pages();
    if (const std::optional<QString> error = ScriptDocument::write(url.toLocalFile(), pages)) {
        m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Failed to save file"), *error);
        return false;
    }
    setCurrentFileURL(url);
    m_pages.setSavedPages(pages);
    rememberDocumentURL(url);
    addRecentDocument(url);
    return true;
}

void DocumentController::openFile()
{
    if (!confirmDiscardIfNeeded())
        return;
    const std::optional<QString> path = m_dialogs->chooseFileToOpen(panelStartFolder());
    if (!path || path->isEmpty())
        return;
    const QUrl url = QUrl::fromLocalFile(*path);
    const QString extension = QFileInfo(*path).suffix().toLower();
    if (extension == QLatin1String("key")) {
        m_dialogs->showAlert(DocumentDialogs::AlertStyle::informational,
                             QStringLiteral("Keynote files can't be imported directly"),
                             QStringLiteral("Please export your Keynote presentation as PowerPoint (.pptx) first:\n\n"
                                            "In Keynote: File \u2192 Export To \u2192 PowerPoint"));
    } else if (extension == QLatin1String("pptx")) {
        importPresentation(url);
    } else {
        openFileAtURL(url);
    }
}

bool DocumentController::openFileAtURL(const QUrl &url)
{
    // An open or import still being read is older than this one.
    const quint64 generation = ++m_importGeneration;
    if (!url.isLocalFile())
        return openRead(url, ScriptDocument::ReadResult{{}, QStringLiteral("Only local files can be opened.")});
    const QString path = url.toLocalFile();
    if (QFileInfo(path).size() < backgroundReadSize)
        return openRead(url, ScriptDocument::read(path));
    // A long document is read and decoded on a worker, so the window keeps
    // answering; its pages (or its error) come here when it is done, and
    // replace only the pages as they were when the user chose it: text
    // typed meanwhile is not thrown away.
    auto *watcher = new QFutureWatcher<ScriptDocument::ReadResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, url, generation, pagesAtStart = m_pages.pages()] {
                const ScriptDocument::ReadResult result = watcher->result();
                watcher->deleteLater();
                if (generation != m_importGeneration)
                    return;
                if (result.ok() && m_pages.pages() != pagesAtStart) {
                    m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Failed to open file"),
                                         QStringLiteral("The script changed while the document was being read. "
                                                        "Open the document again to replace it."));
                    return;
                }
                openRead(url, result);
            });
    watcher->setFuture(QtConcurrent::run([path] { return ScriptDocument::read(path); }));
    return true;
}

bool DocumentController::openRead(const QUrl &url, const ScriptDocument::ReadResult &result)
{
    if (!result.ok()) {
        m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Failed to open file"), result.error);
        return false;
    }
    if (result.pages.isEmpty())
        return false;
    m_pages.replaceWithSaved(result.pages);
    setCurrentFileURL(url);
    rememberDocumentURL(url);
    addRecentDocument(url);
    emit documentOpened();
    return true;
}

void DocumentController::importPresentation(const QUrl &url)
{
    const quint64 generation = ++m_importGeneration;
    auto *watcher = new QFutureWatcher<PresentationNotesExtractor::Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, url, generation] {
        const PresentationNotesExtractor::Result result = watcher->result();
        watcher->deleteLater();
        if (generation != m_importGeneration)
            return;
        if (!result.ok()) {
            m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Import Error"),
                                 result.error->errorDescription());
            return;
        }
        applyNotes(result.notes, url);
    });
    watcher->setFuture(QtConcurrent::run([url] { return PresentationNotesExtractor::extractNotes(url); }));
}

void DocumentController::applyImportedNotes(const QStringList &notes, const QUrl &url)
{
    ++m_importGeneration; // an import still being read is older than these notes
    applyNotes(notes, url);
}

void DocumentController::applyNotes(const QStringList &notes, const QUrl &url)
{
    if (notes.isEmpty())
        return;
    m_pages.replaceWithSaved(notes);
    setCurrentFileURL(QUrl());
    rememberDocumentURL(url);
    emit documentOpened();
}

bool DocumentController::confirmDiscardIfNeeded(DiscardFor purpose)
{
    if (!m_pages.hasUnsavedChanges())
        return true;
    const QString question = purpose == DiscardFor::closing
                                 ? QStringLiteral("Do you want to save your changes before closing?")
                                 : QStringLiteral("Do you want to save your changes before opening another file?");
    switch (m_dialogs->askToSaveChanges(QStringLiteral("You have unsaved changes"), question)) {
    case DocumentDialogs::UnsavedChoice::save:
        return saveFile();
    case DocumentDialogs::UnsavedChoice::discard:
        return true;
    case DocumentDialogs::UnsavedChoice::cancel:
        break;
    }
    return false;
}
