#pragma once

#include "account/PelquinDraft.h"
#include "core/ScriptDocument.h"
#include "service/DocumentDialogs.h"

#include <QJsonValue>
#include <QObject>
#include <QThreadPool>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class PreferencesStore;
class ScriptPages;

// `.quorbell` documents, and the files a script is imported from (text,
// Markdown, Word, OpenDocument, PDF and presentations), for the script's
// pages: open, save, save as, the unsaved-changes question, the last folder
// and the recent documents. Main thread only.
class DocumentController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl currentFileURL READ currentFileURL NOTIFY currentFileURLChanged)

public:
    static constexpr const char *lastDocumentURLKey = "lastDocumentURL";
    // The file the script was imported from, its charset and the digest of
    // its pages as imported, so that a start over the draft of an unchanged
    // import counts it as unchanged too.
    static constexpr const char *importedScriptKey = "pelquin.workspace.importedScript";
    static constexpr const char *recentDocumentsKey = "pelquin.recentDocuments";
    static constexpr int recentDocumentLimit = 10;
    static constexpr const char *documentMimeType = "application/x-quorbell";
    static constexpr const char *documentExtension = "quorbell";
    static constexpr const char *defaultDocumentName = "Untitled.quorbell";
    // Beside the settings file: the program's last open or save of a
    // document (its file, digest and mark), written at once and forced to
    // the disk, so that a start after a kill knows the program's own save.
    static constexpr const char *lastDocumentFileName = "last-document.json";

    DocumentController(ScriptPages &pages, PreferencesStore &preferences, std::shared_ptr<DocumentDialogs> dialogs,
                       QObject *parent = nullptr);
    // Finishes a write of the desktop's list still due.
    ~DocumentController() override;

    DocumentDialogs &dialogs() const { return *m_dialogs; }
    const QUrl &currentFileURL() const { return m_currentFileURL; }
    // The open document as the workspace draft remembers it: its file and
    // the digest of its bytes as last opened or saved; nullopt without one.
    std::optional<PelquinDraft::Document> draftDocument() const;
    // The pages of the workspace draft at start. A draft of a document that
    // can still be read reopens as that document (its pages changed by the
    // draft); otherwise the draft is a script without a file. Either way
    // the draft counts as unsaved changes. When the program opened or saved
    // a document after the draft was last stored (it was ended before it
    // could store it) and that file is still as the program left it, the
    // file is newer than the draft: it is opened, with nothing unsaved.
    void restoreDraft(const QStringList &pages, const std::optional<PelquinDraft::Document> &document);

    // Ask to confirm, then pick a file: a document is opened, anything else
    // a script can come from imported, a Keynote file refused with an
    // explanation.
    void openFile();
    // A file whatever its kind, the one way every door opens one (the open
    // panel, a drop, the desktop, the command line, the recent documents),
    // without asking about unsaved changes: a document is opened, a text,
    // Markdown, Word, OpenDocument or PDF file is read on a worker and
    // imported, a .pptx has its notes imported, a Keynote file is refused.
    // False when nothing is or will be opened.
    bool openAnyFile(const QUrl &url);
    // A name a user may hand the program to open.
    static bool canOpen(const QString &path);
    // True only when the pages were written (a cancelled Save As or a write
    // error answer false). A document that another program changed since it
    // was opened or last saved is not written over without asking.
    bool saveFile();
    bool saveFileAs();
    // True when the document was read and its pages replaced the script's.
    // A document of backgroundReadSize bytes or more is read on a worker:
    // true then says it is being read; its pages replace the script's (or
    // its error is shown) when it is done, unless another open or import
    // came meanwhile; pages changed meanwhile are kept, with an alert.
    bool openFileAtURL(const QUrl &url);
    static constexpr qint64 backgroundReadSize = 1024 * 1024;
    // The extraction runs on a worker; the notes are applied here later.
    void importPresentation(const QUrl &url);
    // Applies presenter notes that were already read from `url` as an import:
    // they become the pages and the saved pages, first page, no read marks,
    // no current document. A pending importPresentation() is dropped.
    void applyImportedNotes(const QStringList &notes, const QUrl &url);
    // Reads a text, Markdown, Word, OpenDocument or PDF file on a worker;
    // its pages become the script's as an import (unchanged, no current
    // document, listed in the recent documents), unless another open or
    // import came meanwhile. An unreadable file is told of, naming it, and
    // the script stays as it was.
    void importScriptFile(const QUrl &url);
    // The file the pages were last imported from (a text, a document of
    // another program, a presentation) while no document is open; empty
    // otherwise. Save As proposes its name.
    const QString &importedFrom() const { return m_importedFrom; }
    // The charset the imported text file was read in, as users know it
    // ("Windows-1251"), when it was not UTF-8; empty otherwise.
    const QString &importedCharset() const { return m_importedCharset; }
    // The file being read on a worker to be imported; empty when none.
    const QString &readingFrom() const { return m_readingFrom; }
    // What the unsaved changes would be lost to.
    enum class DiscardFor { openingAnother, closing };
    // Save / Discard / Cancel; true to go on. Save answers true only when the
    // file was written; Discard puts the saved pages back at once (the
    // draft follows). notKept: why the pages are not kept as the workspace
    // draft either, so that discarding them loses them (said in the question).
    bool confirmDiscardIfNeeded(DiscardFor purpose = DiscardFor::openingAnother, const QString &notKept = {});
    void rememberDocumentURL(const QUrl &url);
    // The documents last opened or saved and the files scripts were
    // imported from, newest first: at most recentDocumentLimit absolute
    // paths, each once (a presentation's import is not one of them). Also
    // kept in the desktop's recent files.
    QStringList recentDocuments() const;
    void clearRecentDocuments();
    // Asks about unsaved changes, then opens the document (or imports the
    // file again). One that is gone is dropped from the list, with an alert;
    // true when it was opened (or is being read).
    bool openRecentDocument(const QString &path);
    // The desktop's recent-files list the documents are added to; empty adds
    // none. By default the user's recently-used.xbel. It is written by a
    // thread of its own, in order (the file is synced to the disk, which a
    // busy disk makes slow): waitForDesktopList() waits for what is due.
    void setDesktopRecentFile(const QString &path) { m_desktopRecentFile = path; }
    const QString &desktopRecentFile() const { return m_desktopRecentFile; }
    void waitForDesktopList() { m_desktopListWriter.waitForDone(); }
    // The folder the panels start in; empty for the default.
    QString panelStartFolder() const;
    // The name Save As proposes: the document's own, else the imported
    // file's with the document extension, else defaultDocumentName.
    QString proposedDocumentName() const;
    // An alert of the documents' own (a refused text, a draft set aside).
    void showAlert(DocumentDialogs::AlertStyle style, const QString &message, const QString &informativeText);
    // Pages over the program's limits are not taken: the alert says which
    // limit; true when refused.
    bool refuseOverLimit(const QStringList &pages);

signals:
    void currentFileURLChanged();
    // The open document or what is known of its bytes changed (open, save,
    // import).
    void documentStateChanged();
    void recentDocumentsChanged();
    // A document or an imported file replaced the pages.
    void documentOpened();
    // importedFrom(), importedCharset() or readingFrom() changed.
    void importedChanged();

private:
    void applyNotes(const QStringList &notes, const QUrl &url);
    // Pages read from url become the script's as an import.
    bool applyImport(const QStringList &pages, const QUrl &url, const QString &charset, bool listed);
    void setImported(const QString &path, const QString &charset);
    // Keeps importedFrom() with the digest of the pages as they are now
    // under importedScriptKey.
    void recordImport();
    // The draft's pages as the unchanged import recorded, when they are.
    bool restoreImport(const std::optional<QJsonValue> &record, const QStringList &pages);
    void setReadingFrom(const QString &path);
    // The unsaved changes are thrown away: the pages are the saved ones
    // (of the open document; a script in no file is kept as it is).
    void discardChanges();
    bool openRead(const QUrl &url, const ScriptDocument::ReadResult &result, const QByteArray &digest);
    bool saveToURL(const QUrl &url);
    // Another program wrote the open document since it was opened or saved.
    bool changedOnDisk(const QString &path) const;
    // change: the mark of the open or save this state comes from; record
    // writes it beside the settings as the last document.
    void setDocument(const QUrl &url, const QByteArray &digest, const QString &change, bool record);
    // Writes last-document.json: the open document, and a save about to
    // replace a file (pending), so that a start after a kill knows the
    // program's own bytes whichever came first.
    void recordLastDocument(const std::optional<PelquinDraft::Document> &confirmed,
                            const std::optional<PelquinDraft::Document> &pending) const;
    QString lastDocumentRecordPath() const;
    void addRecentDocument(const QUrl &url);
    void showKeynoteAlert();
    void setRecentDocuments(const QStringList &paths);

    ScriptPages &m_pages;
    PreferencesStore &m_preferences;
    std::shared_ptr<DocumentDialogs> m_dialogs;
    QUrl m_currentFileURL;
    QByteArray m_knownDigest; // of the open document's bytes as last read or written
    QString m_change;         // the mark of the last open or save
    QString m_importedFrom;
    QString m_importedCharset;
    QString m_readingFrom;
    // Counts opens and imports: only the newest one read on a worker lands.
    quint64 m_importGeneration = 0;
    QString m_desktopRecentFile;
    QThreadPool m_desktopListWriter;
};
