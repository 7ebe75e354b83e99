/*
 * Builds the parts of the prompter in the order they depend on each other, and gives the rest of
 * the program one object to call. The pages come first, then the documents with the stored draft
 * restored into them, then the reading session, the intake of outside text and the keeper of the
 * draft. Restoring runs in the constructor's initialiser list: what had to be set aside is
 * gathered in m_setAside and m_draftSetAside, and told afterwards. The free functions decide which
 * script is opened after damage or over the limits, and setAsideText() words the outcome. Calls on
 * pages, documents, session and intake pass straight through.
 */
#include "service/QuorbellService.h"

#include "account/PelquinActivity.h"
#include "account/PelquinDraft.h"
#include "core/NotchSettings.h"
#include "core/RussianPlural.h"
#include "core/ScriptLimits.h"
#include "platform/PreferencesStore.h"
#include "platform/Clock.h"
#include "service/DocumentDialogs.h"
#include "service/DraftKeeper.h"
#include "service/DraftSetAside.h"
#include "service/PrompterSession.h"
#include "service/ScriptPages.h"
#include "service/TextIntake.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

namespace {

// The settings file could not be read and was set aside: the user's script
// is in it. Its whole pages become the stored draft again (with its
// document); pages over the limits are set aside as a document instead.
// recovered receives what was read of the draft.
SetAsideFile recoverDraft(PreferencesStore &preferences, const QString &settings, DraftSetAside::Outcome &overLimit,
                          PelquinDraft::Recovered &recovered)
{
    // Filled in step by step: each early return below leaves a record that setAsideText() can
    // word.
    SetAsideFile file{SetAsideFile::Kind::settings, settings};
    // The settings themselves are already back in the store; only the count of keys and whether
    // they are all there is taken over, for the message.
    const PreferencesStore::Recovery settingsBack = preferences.recovery();
    file.settingsKept = settingsBack.keys;
    file.settingsComplete = settingsBack.complete();
    // The script is read from the raw bytes of the old file, apart from the settings. When the
    // file cannot be opened, recovered stays as it came in, and the record tells of no pages.
    QFile damaged(settings);
    if (damaged.open(QIODevice::ReadOnly))
        recovered = PelquinDraft::recoverFromDamaged(damaged.readAll());
    file.draftFound = recovered.found;
    file.pages = recovered.pages.size();
    // With no page to restore nothing is written to the store. newScript is provisional here:
    // tellScriptSource() turns it into lastDocument when restoring the draft brings a document
    // back.
    if (recovered.pages.isEmpty()) {
        // A file that ends where it should and names no script had none;
        // otherwise where the script comes from is told once it is known.
        if (recovered.found || !settingsBack.closed)
            file.script = SetAsideFile::Script::newScript;
        return file;
    }
    // Checked before saving, so that pages over the limits never become the stored draft that
    // restoredDocuments() reads next.
    if (const std::optional<QString> refusal = ScriptLimits::checkPages(recovered.pages)) {
        overLimit = DraftSetAside::setAside(preferences, recovered.pages, *refusal,
                                            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
        // An empty path means the pages got no file of their own; the script is then only in the
        // old settings file, which is what unreadable tells.
        file.script = overLimit.path.isEmpty() ? SetAsideFile::Script::unreadable : SetAsideFile::Script::setAside;
        file.scriptPath = overLimit.path;
        return file;
    }
    // Stored at once: the next start finds it in the new settings file.
    PelquinDraft::save(preferences, recovered.pages);
    // Saved along with the pages: restoredDocuments() reads both back from the store, and
    // tellScriptSource() compares this document's change with that of the one opened.
    PelquinDraft::saveDocument(preferences, recovered.document);
    file.script = SetAsideFile::Script::recovered;
    file.complete = recovered.complete;
    file.skipped = recovered.skipped;
    file.replaced = recovered.replaced;
    return file;
}

// Where the script of a settings file set aside comes from, once the draft
// was restored: the recovered pages, or the last document the program
// opened or saved (when the draft had no document, or an older one), or a
// new script.
void tellScriptSource(SetAsideFile &file, const DocumentController &documents, const PelquinDraft::Recovered &recovered)
{
    // recovered and newScript are the two provisional answers. Where the script was set aside or
    // could not be kept, the record already names its place and must stay as it is.
    if (file.script != SetAsideFile::Script::recovered && file.script != SetAsideFile::Script::newScript)
        return;
    const std::optional<PelquinDraft::Document> open = documents.draftDocument();
    // A document is open and the recovered pages did not decide it. With a recovered document at
    // change 4 and the open one at 5, the script came from the last document; with 4 and 4 the
    // recovered pages stand. A recovered draft without a document loses to any open one.
    const bool fromLastDocument = open
                                  && (file.script == SetAsideFile::Script::newScript || !recovered.document
                                      || recovered.document->change != open->change);
    // file.pages keeps its count, so the message can still say how many readable pages stayed
    // behind in the old settings file.
    if (fromLastDocument) {
        file.script = SetAsideFile::Script::lastDocument;
        file.scriptPath = open->path;
    }
}

// The documents over the pages, with the workspace draft restored into
// them (as its document when it belongs to one). A draft that holds things
// other than pages keeps its pages, and the value as it was is kept in a
// file of its own before the draft is ever written again. A draft over the
// limits is set aside instead of loaded, and overLimit tells where.
std::unique_ptr<DocumentController> restoredDocuments(ScriptPages &pages, PreferencesStore &preferences,
                                                      std::shared_ptr<DocumentDialogs> dialogs,
                                                      QList<SetAsideFile> &setAside,
                                                      DraftSetAside::Outcome &overLimit)
{
    // Without dialogs handed in, the widget ones are used. On each early return below, the
    // controller goes back without restoreDraft() having run.
    auto documents = std::make_unique<DocumentController>(
        pages, preferences, dialogs ? std::move(dialogs) : std::make_shared<WidgetDocumentDialogs>());
    PelquinDraft::Recovered recovered;
    // Must come before the reads of the draft below: recoverDraft() writes the recovered pages
    // into the same store, and restoreStored() then finds them like any other draft.
    if (const QString settings = preferences.setAsidePath(); !settings.isEmpty()) {
        setAside.append(recoverDraft(preferences, settings, overLimit, recovered));
        if (!overLimit.message.isEmpty())
            return documents;
    }
    // A long draft the store has not read yet is measured in its text: one
    // over the limits is set aside without ever being built.
    if (const std::optional<PelquinDraft::UnreadSize> size = PelquinDraft::unreadSize(preferences)) {
        // The limits are applied to the counts of pages and text units alone, which spares the
        // cost of building a huge draft just to refuse it.
        if (const std::optional<QString> refusal = ScriptLimits::checkSize(size->pages, size->units, size->counted)) {
            overLimit = DraftSetAside::setAsideUnread(
                preferences, *refusal, QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
            return documents;
        }
    }
    // From here on the draft is built. It may be damaged and still have pages, or have no pages at
    // all; the two are handled apart.
    const PelquinDraft::Stored draft = PelquinDraft::restoreStored(preferences);
    if (draft.damaged) {
        // Has to run before the save or the remove below, which replace the value under this key.
        // If it fails, neither runs and the damaged value stays in the store.
        const std::optional<QString> kept = preferences.keepAside(QString::fromLatin1(PelquinDraft::key));
        // An empty path records that no copy could be made; setAsideText() then asks the user to
        // save the script to a file.
        setAside.append({SetAsideFile::Kind::draft, kept.value_or(QString())});
        // Kept: the draft holds its readable pages from now on, and the next
        // start finds nothing to set aside again.
        if (kept) {
            // Without a page list the key itself is removed, otherwise the same damaged value
            // would be found and set aside again at the next start.
            if (draft.pages)
                PelquinDraft::save(preferences, *draft.pages);
            else
                preferences.remove(QString::fromLatin1(PelquinDraft::key));
        }
    }
    if (draft.pages && !draft.pages->isEmpty()) {
        // Measured again on the built pages: the check above covers only a draft the store had not
        // read yet.
        if (const std::optional<QString> refusal = ScriptLimits::checkPages(*draft.pages)) {
            overLimit = DraftSetAside::setAside(preferences, *draft.pages, *refusal,
                                                QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
            return documents;
        }
    }
    // With no stored pages an empty list is passed on, together with the stored document, if there
    // is one.
    documents->restoreDraft(draft.pages.value_or(QStringList()), PelquinDraft::restoreDocument(preferences));
    // The settings record is appended before the one for the draft, so looking at the first entry
    // is enough. It must follow restoreDraft(), since the source is judged by the document that is
    // open now.
    if (!setAside.isEmpty() && setAside.first().kind == SetAsideFile::Kind::settings)
        tellScriptSource(setAside.first(), *documents, recovered);
    return documents;
}

// The statistics that could not be read at start.
QList<SetAsideFile> setAsideAtLoad(const PelquinActivity &activity)
{
    QList<SetAsideFile> files;
    if (const QString path = activity.setAsidePath(); !path.isEmpty())
        files.append({SetAsideFile::Kind::statistics, path});
    return files;
}

// The store handed in, or the user's own when there is none. The session keeps it by reference, so
// a store handed in has to outlive the service.
PreferencesStore &preferencesOf(const QuorbellService::Dependencies &dependencies)
{
    return dependencies.preferences ? *dependencies.preferences : userPreferences();
}

} // namespace

// Made on the first call and never deleted here, so the end of the program does not run its
// destructor. The draft has to be flushed beforehand, as confirmQuit() does.
QuorbellService &QuorbellService::shared()
{
    static QuorbellService *instance = new QuorbellService();
    return *instance;
}

// With empty dependencies each part falls back to its default: the shared settings and statistics,
// the user's preferences, the system clock and the widget dialogs.
QuorbellService::QuorbellService(QObject *parent) : QuorbellService(Dependencies(), parent) {}

// Members are built in the order of their declaration, whatever this list says. m_pages,
// m_setAside and m_draftSetAside must therefore be declared before m_documents, whose restore
// fills them, and m_documents before m_session, which takes a pointer to it. Only dialogs,
// keepAwake and recognizer are moved out of dependencies; the plain pointers are still read by
// later members and in the body.
QuorbellService::QuorbellService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_pages(std::make_unique<ScriptPages>()),
      m_documents(restoredDocuments(*m_pages, preferencesOf(dependencies), std::move(dependencies.dialogs),
                                    m_setAside, m_draftSetAside)),
      m_session(std::make_unique<PrompterSession>(
          PrompterSession::Dependencies{dependencies.settings ? dependencies.settings : &NotchSettings::shared(),
                                        dependencies.activity ? dependencies.activity : &PelquinActivity::shared(),
                                        &preferencesOf(dependencies), dependencies.clock,
                                        std::move(dependencies.keepAwake),
                                        [documents = m_documents.get()] { return documents->currentFileURL(); },
                                        std::move(dependencies.recognizer),
                                        [this] {
                                            // The session may ask for a store while it is being
                                            // closed, when the destructor has already let m_draft
                                            // go; the request is then dropped.
                                            if (m_draft)
                                                m_draft->storeNow();
                                        }},
          *m_pages)),
      m_intake(std::make_unique<TextIntake>(*m_session, *m_documents)),
      m_draft(std::make_unique<DraftKeeper>(*m_pages, *m_documents, preferencesOf(dependencies),
                                            dependencies.clock ? *dependencies.clock : pelquin::Clock::system())),
      onOverlayDismissed(m_session->onOverlayDismissed)
{
    // Appended after the records of the restore, so settings and draft come before statistics in
    // the list.
    m_setAside += setAsideAtLoad(dependencies.activity ? *dependencies.activity : PelquinActivity::shared());
    // Connected only after the draft was restored: the changes made by the restore are not passed
    // on, and whoever uses the service reads the state once after making it.
    connect(m_pages.get(), &ScriptPages::pagesChanged, this, &QuorbellService::pagesChanged);
    connect(m_pages.get(), &ScriptPages::currentPageIndexChanged, this, &QuorbellService::currentPageIndexChanged);
    connect(m_pages.get(), &ScriptPages::readPagesChanged, this, &QuorbellService::readPagesChanged);
    connect(m_documents.get(), &DocumentController::currentFileURLChanged, this,
            &QuorbellService::currentFileURLChanged);
    connect(m_documents.get(), &DocumentController::documentOpened, this, &QuorbellService::documentOpened);
    connect(m_draft.get(), &DraftKeeper::failureChanged, this, &QuorbellService::draftFailureChanged);
    connect(m_session.get(), &PrompterSession::directorIsReadingChanged, this,
            &QuorbellService::directorIsReadingChanged);
    connect(m_session.get(), &PrompterSession::sessionStarted, this, &QuorbellService::sessionStarted);
    connect(m_session.get(), &PrompterSession::sessionEnded, this, &QuorbellService::sessionEnded);
    connect(m_session.get(), &PrompterSession::mainWindowHidden, this, &QuorbellService::mainWindowHidden);
    if (!m_draftSetAside.message.isEmpty()) {
        // Logged at once, as the alert waits for the event loop. The message goes through "%s"
        // because a percent sign in a path would otherwise be taken as a format.
        qWarning("%s", qUtf8Printable(m_draftSetAside.message));
        // Told once the program is running, over its window.
        QTimer::singleShot(0, this, [this] {
            // The timer has the service as its context, so the alert is dropped if the service is
            // destroyed before the event loop gets to it.
            m_documents->showAlert(DocumentDialogs::AlertStyle::warning, QStringLiteral("Черновик отложен"),
                                   m_draftSetAside.message);
        });
    }
}

// The session goes first: closing its prompter may still reach the pages.
QuorbellService::~QuorbellService()
{
    // The keeper and the intake go before the session: both were built on objects that must
    // outlive them, and with m_draft empty the session's storeDraft callback does nothing.
    m_draft.reset();
    m_intake.reset();
    // The session holds the pages by reference and its document callback a bare pointer to the
    // controller, so both must still exist here. Left to the members' own order, that would hang
    // on their declarations.
    m_session.reset();
}

NotchOverlayController *QuorbellService::overlayController() const
{
    return m_session->overlayController();
}

const QStringList &QuorbellService::pages() const
{
    return m_pages->pages();
}
void QuorbellService::setPages(const QStringList &pages)
{
    m_pages->setPages(pages);
}
int QuorbellService::currentPageIndex() const
{
    return m_pages->currentPageIndex();
}
void QuorbellService::setCurrentPageIndex(int index)
{
    m_pages->setCurrentPageIndex(index);
}
const QSet<int> &QuorbellService::readPages() const
{
    return m_pages->readPages();
}
void QuorbellService::setReadPages(const QSet<int> &pages)
{
    m_pages->setReadPages(pages);
}
QString QuorbellService::currentPageText() const
{
    return m_pages->currentPageText();
}
bool QuorbellService::hasUnsavedChanges() const
{
    return m_pages->hasUnsavedChanges();
}
// Writes the draft now rather than when the keeper next would. The reason for a failure is read
// afterwards through draftFailure() or draftFailureText().
bool QuorbellService::flushDraft()
{
    return m_draft->flush();
}
std::optional<pelquin::WriteFailure> QuorbellService::draftFailure() const
{
    return m_draft->failure();
}
// Empty when there is no failure, so the text can be handed to the quit dialog without a check.
QString QuorbellService::draftFailureText() const
{
    return m_draft->failure() ? DraftKeeper::failureText(*m_draft->failure()) : QString();
}
// Forgets the records only; the files set aside stay on disk, and m_draftSetAside is left alone.
// With nothing to dismiss no signal is sent.
void QuorbellService::dismissSetAsideFiles()
{
    if (m_setAside.isEmpty())
        return;
    m_setAside.clear();
    emit setAsideFilesChanged();
}

// Words one record for the user. The sentences added after the first begin with their own space,
// so any of them can be left out.
QString QuorbellService::setAsideText(const SetAsideFile &file)
{
    switch (file.kind) {
    case SetAsideFile::Kind::settings: {
        QString text;
        // Zero is asked first: a file from which no setting was read is told as "defaults", even
        // if it counts as complete. With 12 settings kept and the rest lost, the last branch names
        // the 12.
        if (file.settingsKept == 0)
            text = QStringLiteral("Файл настроек не удалось прочитать, поэтому Pelquin открыт с настройками по "
                                  "умолчанию.");
        else if (file.settingsComplete)
            text = QStringLiteral("Файл настроек был повреждён, но все настройки из него прочитаны.");
        else
            text = QStringLiteral("Файл настроек был повреждён: настройки, которые удалось прочитать (%1), "
                                  "восстановлены, остальные возвращены к значениям по умолчанию.")
                       .arg(ScriptLimits::groupedNumber(file.settingsKept));
        text += QStringLiteral(" Прежний файл сохранён как %1 — ничего не удалено.").arg(file.path);
        // Russian takes three forms after a number: 1 страница, 2 страницы, 5 страниц.
        const QString pages = RussianPlural::count(file.pages, QStringLiteral("страница"), QStringLiteral("страницы"),
                                                   QStringLiteral("страниц"));
        // What became of the script, and where it is now.
        const QString lost = !file.draftFound ? QStringLiteral("Сценария в уцелевшей части файла нет")
                                              : QStringLiteral("Сценарий в нём повреждён так, что ни одной страницы "
                                                               "прочитать не удалось");
        switch (file.script) {
        case SetAsideFile::Script::none:
            break;
        case SetAsideFile::Script::recovered:
            // Both values go into one arg() call, which fills the places in a single pass. Chained
            // calls would also replace a "%2" that happened to stand in the path.
            text += QStringLiteral(" Сценарий восстановлен из \u00AB%1\u00BB: %2.").arg(file.path, pages);
            // The three notes are independent and may add up: a script that breaks off and also
            // has a skipped entry gets both sentences.
            if (!file.complete)
                text += QStringLiteral(" Дальше файл повреждён: остальные страницы прочитать не удалось, они "
                                       "остались только в этом файле.");
            if (file.skipped > 0)
                text += QStringLiteral(" Часть списка страниц повреждена: то, что не читается как текст, осталось "
                                       "только в этом файле.");
            if (file.replaced)
                text += QStringLiteral(" Символы, которые не удалось прочитать, заменены знаком \u00AB\uFFFD\u00BB.");
            break;
        case SetAsideFile::Script::lastDocument: {
            // Starts in lower case because both sentences below place it after other words.
            const QString opened =
                QStringLiteral("открыт последний документ \u00AB%1\u00BB (%2) таким, каким он был "
                               "сохранён")
                    .arg(QFileInfo(file.scriptPath).fileName(), QFileInfo(file.scriptPath).absolutePath());
            // With no readable page, lost gives the reason for opening the document. With, say, 4
            // pages the document was preferred to them, and the user learns that those 4 are only
            // in the old file.
            if (file.pages == 0)
                text += QStringLiteral(" %1, поэтому %2.").arg(lost, opened);
            else
                text += QStringLiteral(" Вместо сценария из него %1: страницы, которые удалось прочитать (%2), "
                                       "остались только в этом файле.")
                            .arg(opened, pages);
            break;
        }
        case SetAsideFile::Script::newScript:
            text += QStringLiteral(" %1, поэтому начат новый сценарий.").arg(lost);
            break;
        // Names file.path, the settings file itself, as no separate file was written; setAside
        // below names scriptPath, the new one.
        case SetAsideFile::Script::unreadable:
            text += QStringLiteral(" Сценарий из него сохранить не удалось: он остался только в файле "
                                   "\u00AB%1\u00BB.")
                        .arg(file.path);
            break;
        case SetAsideFile::Script::setAside:
            text += QStringLiteral(" Сценарий из него больше, чем Pelquin может открыть: он сохранён в файле "
                                   "\u00AB%1\u00BB.")
                        .arg(file.scriptPath);
            break;
        }
        return text;
    }
    case SetAsideFile::Kind::statistics:
        return QStringLiteral("Файл статистики не удалось прочитать, поэтому статистика начата заново. Прежний файл "
                              "сохранён как %1 — ничего не удалено.")
            .arg(file.path);
    case SetAsideFile::Kind::draft:
        // The empty path comes from a failed keepAside() in restoredDocuments(). No file can be
        // named, so the advice is to save the script before closing.
        if (file.path.isEmpty())
            return QStringLiteral("Сохранённый сценарий был повреждён: открыты страницы, которые удалось прочитать. "
                                  "Сохранить исходные данные в отдельный файл не удалось — сохраните сценарий "
                                  "в файл, прежде чем закрывать Pelquin.");
        return QStringLiteral("Сохранённый сценарий был повреждён: открыты страницы, которые удалось прочитать. "
                              "Исходные данные сохранены как %1 — ничего не удалено.")
            .arg(file.path);
    }
    // Reached only by a kind outside the cases above. The switch has no default, which lets the
    // compiler warn when a kind is added without a text.
    return QString();
}

// Flushes first, so that the failure text handed to the dialog tells of this last attempt and not
// of an earlier one. The flush's own result is not needed: a failure shows in the text.
bool QuorbellService::confirmQuit()
{
    flushDraft();
    return m_documents->confirmDiscardIfNeeded(DocumentController::DiscardFor::closing, draftFailureText());
}

bool QuorbellService::launchedExternally() const
{
    return m_session->launchedExternally();
}
void QuorbellService::setLaunchedExternally(bool value)
{
    m_session->setLaunchedExternally(value);
}
bool QuorbellService::directorIsReading() const
{
    return m_session->directorIsReading();
}
bool QuorbellService::isPlaybackActive() const
{
    return m_session->isPlaybackActive();
}
bool QuorbellService::readCurrentPage()
{
    return m_session->readCurrentPage();
}
void QuorbellService::endPlayback()
{
    m_session->endPlayback();
}

// The session reads the same value through its documentURL callback, for the title of a practice
// run.
const QUrl &QuorbellService::currentFileURL() const
{
    return m_documents->currentFileURL();
}
void QuorbellService::openFile()
{
    m_documents->openFile();
}
bool QuorbellService::saveFile()
{
    return m_documents->saveFile();
}
bool QuorbellService::saveFileAs()
{
    return m_documents->saveFileAs();
}
// Unlike confirmQuit(), this neither flushes the draft nor passes on a failure to store it.
bool QuorbellService::confirmDiscardIfNeeded(DocumentController::DiscardFor purpose)
{
    return m_documents->confirmDiscardIfNeeded(purpose);
}
void QuorbellService::applyImportedNotes(const QStringList &notes, const QUrl &url)
{
    m_documents->applyImportedNotes(notes, url);
}

bool QuorbellService::openDocumentFromDesktop(const QUrl &url)
{
    return m_intake->openDocumentFromDesktop(url);
}
bool QuorbellService::handleURL(const QString &rawUrl)
{
    return m_intake->handleURL(rawUrl);
}
std::optional<QString> QuorbellService::readClipboard()
{
    return m_intake->readClipboard();
}

void QuorbellService::updateBrowserServer()
{
    m_session->updateBrowserServer();
}
void QuorbellService::updateDirectorServer()
{
    m_session->updateDirectorServer();
}
// The wanted state comes from the caller, while the two server updates above take none.
void QuorbellService::updateKeepAwakeActivity(bool enabled)
{
    m_session->updateKeepAwakeActivity(enabled);
}
