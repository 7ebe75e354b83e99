#include "service/DocumentController.h"

#include "core/PresentationNotesExtractor.h"
#include "core/ScriptDocument.h"
#include "core/ScriptFileReader.h"
#include "core/ScriptLimits.h"
#include "core/TextFileDecoder.h"
#include "platform/FileWrite.h"
#include "platform/PreferencesStore.h"
#include "service/DesktopRecentFiles.h"
#include "service/DocumentDialogs.h"
#include "service/ScriptPages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QFileInfo>
#include <QStandardPaths>
#include <QLoggingCategory>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

Q_LOGGING_CATEGORY(lcDocuments, "pelquin.documents")
namespace {

// The record is a few hundred bytes; anything longer is not ours.
constexpr qint64 lastDocumentRecordLimit = 64 * 1024;

std::optional<PelquinDraft::Document> recordedDocument(const QJsonObject &object)
{
    const QString path = object.value(QLatin1String("path")).toString();
    const QByteArray digest = QByteArray::fromHex(object.value(QLatin1String("sha256")).toString().toLatin1());
    const QString change = object.value(QLatin1String("change")).toString();
    if (!QFileInfo(path).isAbsolute() || digest.size() != 32 || change.isEmpty())
        return std::nullopt;
    return PelquinDraft::Document{path, digest, change};
}

QJsonObject recordOf(const PelquinDraft::Document &document)
{
    return {{QStringLiteral("path"), document.path},
            {QStringLiteral("sha256"), QString::fromLatin1(document.digest.toHex())},
            {QStringLiteral("change"), document.change}};
}

// The record's document, and the save that was about to replace it when
// the record was written (its bytes may or may not have reached the file).
struct LastDocument
{
    std::optional<PelquinDraft::Document> confirmed;
    std::optional<PelquinDraft::Document> pending;
};

LastDocument readLastDocument(const QString &recordPath)
{
    QFile file(recordPath);
    if (recordPath.isEmpty() || file.size() > lastDocumentRecordLimit || !file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.read(lastDocumentRecordLimit)).object();
    return {recordedDocument(object), recordedDocument(object.value(QLatin1String("pending")).toObject())};
}

// The pages' texts, each with its length, so that the same text cut into
// other pages gives another digest.
QByteArray pagesDigest(const QStringList &pages)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &page : pages) {
        const qint64 length = page.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&length), sizeof length));
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(page.utf16()), page.size() * 2));
    }
    return hash.result();
}

QString newChangeMark()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

DocumentController::DocumentController(ScriptPages &pages, PreferencesStore &preferences,
                                       std::shared_ptr<DocumentDialogs> dialogs, QObject *parent)
    : QObject(parent), m_pages(pages), m_preferences(preferences), m_dialogs(std::move(dialogs)),
      m_desktopRecentFile(DesktopRecentFiles::defaultFile())
{
    m_desktopListWriter.setMaxThreadCount(1);
    // What a record's write killed halfway left beside it.
    if (const QString record = lastDocumentRecordPath(); !record.isEmpty())
        pelquin::removeStaleTemporaries(record);
}

DocumentController::~DocumentController()
{
    m_desktopListWriter.waitForDone();
}

QString DocumentController::lastDocumentRecordPath() const
{
    const QString settings = m_preferences.path();
    if (settings.isEmpty())
        return QString();
    return QFileInfo(settings).absolutePath() + QLatin1Char('/') + QLatin1String(lastDocumentFileName);
}

void DocumentController::recordLastDocument(const std::optional<PelquinDraft::Document> &confirmed,
                                            const std::optional<PelquinDraft::Document> &pending) const
{
    const QString record = lastDocumentRecordPath();
    if (record.isEmpty())
        return;
    // The document's fields stay at the top, as a record always held them;
    // a save being made is beside them.
    QJsonObject object = confirmed ? recordOf(*confirmed) : QJsonObject();
    if (pending)
        object.insert(QStringLiteral("pending"), recordOf(*pending));
    if (const auto failure = pelquin::writeFileReplacing(record, QJsonDocument(object).toJson()))
        qWarning().noquote() << "Cannot record the last document in" << failure->path << ":" << failure->systemMessage;
}

void DocumentController::setDocument(const QUrl &url, const QByteArray &digest, const QString &change, bool record)
{
    const bool urlChanged = m_currentFileURL != url;
    if (!urlChanged && m_knownDigest == digest)
        return;
    m_currentFileURL = url;
    m_knownDigest = digest;
    m_change = change;
    // A document of its own is no longer the file it was imported from.
    if (!url.isEmpty()) {
        setImported(QString(), QString());
        // Removed only when there: every change is a write of the settings.
        if (m_preferences.contains(QString::fromLatin1(importedScriptKey)))
            m_preferences.remove(QString::fromLatin1(importedScriptKey));
    }
    // Written before the draft learns of it: a kill in between leaves a
    // draft older than this record, and the next start knows it.
    if (record)
        recordLastDocument(PelquinDraft::Document{url.isLocalFile() ? url.toLocalFile() : QString(), digest, change},
                           std::nullopt);
    if (urlChanged)
        emit currentFileURLChanged();
    emit documentStateChanged();
}

std::optional<PelquinDraft::Document> DocumentController::draftDocument() const
{
    if (!m_currentFileURL.isLocalFile() || m_knownDigest.isEmpty())
        return std::nullopt;
    return PelquinDraft::Document{m_currentFileURL.toLocalFile(), m_knownDigest, m_change};
}

void DocumentController::restoreDraft(const QStringList &pages, const std::optional<PelquinDraft::Document> &document)
{
    // The program's own last open or save, when the draft was stored before
    // it: the file is the newer of the two as long as no one changed it since.
    // A save that was being made is its own as well, once its bytes are the
    // file's: the kill may have come right after its rename.
    const LastDocument last = readLastDocument(lastDocumentRecordPath());
    // An import's record holds only for the draft it was kept with.
    const std::optional<QJsonValue> imported = m_preferences.value(QString::fromLatin1(importedScriptKey));
    if (imported)
        m_preferences.remove(QString::fromLatin1(importedScriptKey));
    for (const std::optional<PelquinDraft::Document> &candidate : {last.pending, last.confirmed}) {
        if (!candidate || (document && document->change == candidate->change))
            continue;
        QByteArray digest;
        const ScriptDocument::ReadResult file = ScriptDocument::read(candidate->path, &digest);
        if (file.ok() && !file.pages.isEmpty() && digest == candidate->digest
            && !ScriptLimits::checkPages(file.pages)) {
            m_pages.replaceWithSaved(file.pages);
            // Only the real one is kept in the record from now on.
            setDocument(QUrl::fromLocalFile(candidate->path), digest, candidate->change, last.pending.has_value());
            return;
        }
    }
    // A save that did not reach the file is forgotten.
    if (last.pending)
        recordLastDocument(last.confirmed, std::nullopt);
    if (pages.isEmpty())
        return;
    if (document) {
        const ScriptDocument::ReadResult file = ScriptDocument::read(document->path);
        if (file.ok() && !file.pages.isEmpty() && !ScriptLimits::checkPages(file.pages)) {
            // The saved pages are the file as it is now, its long paragraphs
            // broken as at its open (the user was told of them then); the
            // digest stays the one of the last open or save, so a change
            // made meanwhile by another program is asked about before it is
            // written over.
            const bool told = m_pages.untoldParagraphBreaks() == 0;
            m_pages.replaceWithSaved(file.pages);
            if (told)
                m_pages.longParagraphsTold();
            m_pages.setPages(pages);
            // A draft stored before changes were marked gets a mark now.
            setDocument(QUrl::fromLocalFile(document->path), document->digest,
                        document->change.isEmpty() ? newChangeMark() : document->change, document->change.isEmpty());
            return;
        }
    }
    if (!document && restoreImport(imported, pages))
        return;
    m_pages.setPages(pages);
}

bool DocumentController::restoreImport(const std::optional<QJsonValue> &record, const QStringList &pages)
{
    if (!record || !record->isObject())
        return false;
    const QJsonObject object = record->toObject();
    const QString path = object.value(QLatin1String("path")).toString();
    const QByteArray digest = QByteArray::fromHex(object.value(QLatin1String("sha256")).toString().toLatin1());
    if (path.isEmpty() || digest.size() != 32 || digest != pagesDigest(pages))
        return false;
    // Unchanged since it was imported: the draft's pages are the saved ones.
    m_pages.replaceWithSaved(pages);
    setImported(path, object.value(QLatin1String("charset")).toString());
    recordImport();
    return true;
}

void DocumentController::recordImport()
{
    const QString key = QString::fromLatin1(importedScriptKey);
    if (m_importedFrom.isEmpty()) {
        if (m_preferences.contains(key))
            m_preferences.remove(key);
        return;
    }
    m_preferences.setValue(key, QJsonObject{{QStringLiteral("path"), m_importedFrom},
                                            {QStringLiteral("charset"), m_importedCharset},
                                            {QStringLiteral("sha256"),
                                             QString::fromLatin1(pagesDigest(m_pages.pages()).toHex())}});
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

QString DocumentController::proposedDocumentName() const
{
    if (m_currentFileURL.isLocalFile())
        return QFileInfo(m_currentFileURL.toLocalFile()).fileName();
    if (!m_importedFrom.isEmpty())
        return QFileInfo(m_importedFrom).completeBaseName() + QLatin1Char('.') + QLatin1String(documentExtension);
    return QString::fromLatin1(defaultDocumentName);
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
    // The stored list is the settings file's: only what could be ours is shown.
    QStringList recent;
    const QStringList stored =
        m_preferences.stringList(QString::fromLatin1(recentDocumentsKey)).value_or(QStringList());
    for (const QString &path : stored) {
        if (recent.size() == recentDocumentLimit)
            break;
        if (QDir::isAbsolutePath(path) && !path.contains(QChar(0)) && !recent.contains(path))
            recent.append(path);
    }
    return recent;
}

void DocumentController::setRecentDocuments(const QStringList &paths)
{
    m_preferences.setStringList(QString::fromLatin1(recentDocumentsKey), paths);
    emit recentDocumentsChanged();
}

void DocumentController::clearRecentDocuments()
{
    setRecentDocuments({});
}

bool DocumentController::canOpen(const QString &path)
{
    return ScriptFileReader::canOpen(path);
}

bool DocumentController::openRecentDocument(const QString &path)
{
    if (!QFileInfo(path).isFile()) {
        QStringList recent = recentDocuments();
        recent.removeAll(path);
        setRecentDocuments(recent);
        m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Failed to open file"),
                             QStringLiteral("Документа \u00AB%1\u00BB больше нет в папке %2.")
                                 .arg(QFileInfo(path).fileName(), QFileInfo(path).absolutePath()));
        return false;
    }
    if (!confirmDiscardIfNeeded())
        return false;
    return openAnyFile(QUrl::fromLocalFile(path));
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
    setRecentDocuments(recent);

    if (m_desktopRecentFile.isEmpty())
        return;
    const DesktopRecentFiles::Entry entry{path, ScriptFileReader::mimeType(ScriptFileReader::kindOf(path)),
                                          QStringLiteral("Pelquin"), QCoreApplication::applicationFilePath(),
                                          QDateTime::currentDateTimeUtc()};
    // The document itself was opened or saved; the desktop's list is a
    // convenience, so a list that cannot be written is only logged. It is
    // written off the window's thread, one change after the other.
    m_desktopListWriter.start([file = m_desktopRecentFile, entry] {
        if (const std::optional<QString> problem = DesktopRecentFiles::add(file, entry))
            qCWarning(lcDocuments).noquote() << "The desktop's recent files" << file << "were left as they are:"
                                             << *problem;
    });
}

bool DocumentController::saveFile()
{
    if (!m_currentFileURL.isEmpty())
        return saveToURL(m_currentFileURL);
    return saveFileAs();
}

bool DocumentController::saveFileAs()
{
    const std::optional<QString> path = m_dialogs->chooseFileToSave(panelStartFolder(), proposedDocumentName());
    if (!path || path->isEmpty())
        return false;
    return saveToURL(QUrl::fromLocalFile(*path));
}

bool DocumentController::changedOnDisk(const QString &path) const
{
    // A file that is gone is nothing to lose; one that cannot be read now
    // cannot be shown to be ours.
    return QFileInfo::exists(path) && ScriptDocument::fileDigest(path) != m_knownDigest;
}

bool DocumentController::saveToURL(const QUrl &url)
{
    const QString path = url.toLocalFile();
    if (url == m_currentFileURL && !m_knownDigest.isEmpty() && changedOnDisk(path)) {
        const QString message =
            QStringLiteral("Документ \u00AB%1\u00BB изменён другой программой").arg(QFileInfo(path).fileName());
        const QString question = QStringLiteral(
            "После того как вы открыли или сохранили документ, файл на диске изменили в другом месте "
            "(другой программой или другой копией Pelquin). Если сохранить поверх, те изменения пропадут.");
        switch (m_dialogs->askToOverwriteChangedFile(message, question)) {
        case DocumentDialogs::ChangedFileChoice::overwrite:
            break;
        case DocumentDialogs::ChangedFileChoice::saveAs:
            return saveFileAs();
        case DocumentDialogs::ChangedFileChoice::cancel:
            return false;
        }
    }
    const QStringList pages = m_pages.pages();
    const QByteArray bytes = ScriptDocument::encode(pages);
    const QByteArray digest = ScriptDocument::digest(bytes);
    const QString change = newChangeMark();
    // The new bytes are recorded as this program's before they replace the
    // file: a kill right after the rename, before anything else learnt of
    // it, must not make the next save take them for another program's.
    const bool newBytes = url != m_currentFileURL || digest != m_knownDigest;
    if (newBytes)
        recordLastDocument(draftDocument(), PelquinDraft::Document{path, digest, change});
    if (const std::optional<QString> error = ScriptDocument::writeEncoded(path, bytes)) {
        if (newBytes)
            recordLastDocument(draftDocument(), std::nullopt);
        m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Failed to save file"), *error);
        return false;
    }
    setDocument(url, digest, change, true);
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
    openAnyFile(QUrl::fromLocalFile(*path));
}

void DocumentController::showKeynoteAlert()
{
    m_dialogs->showAlert(DocumentDialogs::AlertStyle::informational,
                         QStringLiteral("Keynote files can't be imported directly"),
                         QStringLiteral("Please export your Keynote presentation as PowerPoint (.pptx) first:\n\n"
                                        "In Keynote: File \u2192 Export To \u2192 PowerPoint"));
}

bool DocumentController::openAnyFile(const QUrl &url)
{
    const ScriptFileReader::Kind kind = ScriptFileReader::kindOf(url.isLocalFile() ? url.toLocalFile() : url.path());
    if (kind == ScriptFileReader::Kind::keynote) {
        showKeynoteAlert();
        return false;
    }
    if (kind == ScriptFileReader::Kind::presentation) {
        importPresentation(url);
        return true;
    }
    if (ScriptFileReader::isReadHere(kind) && url.isLocalFile()) {
        importScriptFile(url);
        return true;
    }
    return openFileAtURL(url);
}

bool DocumentController::openFileAtURL(const QUrl &url)
{
    // An open or import still being read is older than this one.
    const quint64 generation = ++m_importGeneration;
    setReadingFrom(QString());
    if (!url.isLocalFile())
        return openRead(url, ScriptDocument::ReadResult{{}, QStringLiteral("Only local files can be opened.")}, {});
    const QString path = url.toLocalFile();
    if (QFileInfo(path).size() < backgroundReadSize) {
        QByteArray digest;
        const ScriptDocument::ReadResult result = ScriptDocument::read(path, &digest);
        return openRead(url, result, digest);
    }
    // A long document is read and decoded on a worker, so the window keeps
    // answering; its pages (or its error) come here when it is done, and
    // replace only the pages as they were when the user chose it: text
    // typed meanwhile is not thrown away.
    struct Read
    {
        ScriptDocument::ReadResult result;
        QByteArray digest;
    };
    auto *watcher = new QFutureWatcher<Read>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, url, generation, pagesAtStart = m_pages.pages()] {
                const Read read = watcher->result();
                watcher->deleteLater();
                if (generation != m_importGeneration)
                    return;
                if (read.result.ok() && m_pages.pages() != pagesAtStart) {
                    m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Failed to open file"),
                                         QStringLiteral("The script changed while the document was being read. "
                                                        "Open the document again to replace it."));
                    return;
                }
                openRead(url, read.result, read.digest);
            });
    watcher->setFuture(QtConcurrent::run([path] {
        Read read;
        read.result = ScriptDocument::read(path, &read.digest);
        return read;
    }));
    return true;
}

bool DocumentController::openRead(const QUrl &url, const ScriptDocument::ReadResult &result, const QByteArray &digest)
{
    if (!result.ok()) {
        m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Failed to open file"), result.error);
        return false;
    }
    if (result.pages.isEmpty())
        return false;
    if (refuseOverLimit(result.pages))
        return false;
    m_pages.replaceWithSaved(result.pages);
    setDocument(url, digest, newChangeMark(), true);
    rememberDocumentURL(url);
    addRecentDocument(url);
    emit documentOpened();
    return true;
}

bool DocumentController::refuseOverLimit(const QStringList &pages)
{
    const std::optional<QString> refusal = ScriptLimits::checkPages(pages);
    if (refusal)
        showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Документ слишком большой"), *refusal);
    return refusal.has_value();
}

void DocumentController::showAlert(DocumentDialogs::AlertStyle style, const QString &message,
                                   const QString &informativeText)
{
    m_dialogs->showAlert(style, message, informativeText);
}

void DocumentController::importPresentation(const QUrl &url)
{
    const quint64 generation = ++m_importGeneration;
    setReadingFrom(QString());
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
    setReadingFrom(QString());
    applyNotes(notes, url);
}

void DocumentController::applyNotes(const QStringList &notes, const QUrl &url)
{
    applyImport(notes, url, QString(), false);
}

void DocumentController::setImported(const QString &path, const QString &charset)
{
    if (m_importedFrom == path && m_importedCharset == charset)
        return;
    m_importedFrom = path;
    m_importedCharset = charset;
    emit importedChanged();
}

void DocumentController::setReadingFrom(const QString &path)
{
    if (m_readingFrom == path)
        return;
    m_readingFrom = path;
    emit importedChanged();
}

bool DocumentController::applyImport(const QStringList &pages, const QUrl &url, const QString &charset, bool listed)
{
    if (pages.isEmpty() || refuseOverLimit(pages))
        return false;
    // The pages as taken (long paragraphs broken) are the saved ones: an
    // import is not an edit.
    m_pages.replaceWithSaved(pages);
    setDocument(QUrl(), QByteArray(), newChangeMark(), true);
    setImported(url.isLocalFile() ? QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()) : QString(),
                charset);
    recordImport();
    rememberDocumentURL(url);
    if (listed)
        addRecentDocument(url);
    emit documentOpened();
    return true;
}

void DocumentController::importScriptFile(const QUrl &url)
{
    // An open or import still being read is older than this one.
    const quint64 generation = ++m_importGeneration;
    const QString path = url.toLocalFile();
    // The file is read on a worker, so the window keeps answering; its
    // pages replace only the pages as they were when the user chose it.
    auto *watcher = new QFutureWatcher<ScriptFileReader::Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, url, generation, pagesAtStart = m_pages.pages()] {
                const ScriptFileReader::Result read = watcher->result();
                watcher->deleteLater();
                if (generation != m_importGeneration)
                    return;
                setReadingFrom(QString());
                const QString title = QStringLiteral("Не удалось открыть файл");
                if (!read.ok()) {
                    qCWarning(lcDocuments).noquote() << "Not opened:" << url.toLocalFile() << read.error;
                    m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, title, read.error);
                    return;
                }
                if (m_pages.pages() != pagesAtStart) {
                    m_dialogs->showAlert(DocumentDialogs::AlertStyle::warning, title,
                                         QStringLiteral("Сценарий изменился, пока читался файл \u00AB%1\u00BB. "
                                                        "Откройте файл ещё раз, чтобы заменить сценарий.")
                                             .arg(QFileInfo(url.toLocalFile()).fileName()));
                    return;
                }
                const QString charset =
                    read.charset.isEmpty() ? QString() : TextFileDecoder::displayName(read.charset);
                if (applyImport(read.pages, url, charset, true))
                    qCDebug(lcDocuments).noquote() << "Opened" << url.toLocalFile() << read.pages.size() << "pages"
                                                  << (charset.isEmpty() ? QString() : QStringLiteral("in ") + charset);
            });
    // A long file takes a while: the header says what is being read.
    setReadingFrom(path);
    watcher->setFuture(QtConcurrent::run([path] { return ScriptFileReader::read(path); }));
}

bool DocumentController::confirmDiscardIfNeeded(DiscardFor purpose, const QString &notKept)
{
    if (!m_pages.hasUnsavedChanges())
        return true;
    QString message = QStringLiteral("You have unsaved changes");
    QString question = purpose == DiscardFor::closing
                           ? QStringLiteral("Do you want to save your changes before closing?")
                           : QStringLiteral("Do you want to save your changes before opening another file?");
    if (!notKept.isEmpty()) {
        message = QStringLiteral("Сценарий не сохранён");
        question = notKept + QStringLiteral(" Если не сохранить его в файл, текст пропадёт.");
    }
    switch (m_dialogs->askToSaveChanges(message, question)) {
    case DocumentDialogs::UnsavedChoice::save:
        return saveFile();
    case DocumentDialogs::UnsavedChoice::discard:
        discardChanges();
        return true;
    case DocumentDialogs::UnsavedChoice::cancel:
        break;
    }
    return false;
}

void DocumentController::discardChanges()
{
    // A script that is in no file has nothing to go back to: it stays the
    // workspace draft, as it would without the question.
    if (m_currentFileURL.isEmpty())
        return;
    // Thrown away now, not when something else replaces them: the draft
    // stores the pages as saved, so that neither a quit nor an open that
    // is cancelled or fails brings the discarded change back.
    m_pages.setPages(m_pages.savedPages());
    if (m_pages.currentPageIndex() >= m_pages.pages().size())
        m_pages.setCurrentPageIndex(int(m_pages.pages().size()) - 1);
}
