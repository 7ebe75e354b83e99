#include "service/DraftKeeper.h"

#include "platform/Clock.h"
#include "platform/PreferencesStore.h"
#include "service/DocumentController.h"
#include "service/ScriptPages.h"

#include <QCryptographicHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

DraftKeeper::DraftKeeper(ScriptPages &pages, DocumentController &documents, PreferencesStore &preferences,
                         pelquin::Clock &clock, QObject *parent)
    : QObject(parent), m_pages(pages), m_documents(documents), m_preferences(preferences), m_clock(clock),
      m_timer(clock.makeTimer([this] { store(); }, false))
{
    // What is stored already (a restored draft) needs no write at start.
    m_storedDocument = PelquinDraft::restoreDocument(m_preferences);
    // A draft that cannot be stored is said from the window's first
    // showing, not half a second later over a window already drawn.
    m_failure = m_preferences.foreseenWriteFailure();
    connect(&m_pages, &ScriptPages::pagesChanged, this, [this] {
        m_pending = true;
        schedule();
    });
    connect(&m_saving, &QFutureWatcherBase::finished, this, [this] {
        reportSaved();
        if (std::exchange(m_storeWhenSaved, false) && m_pending)
            store();
    });
    // A start that opened a newer document than the stored draft's (saved
    // just before the program was ended) brings the draft up to date.
    if (std::optional<std::optional<PelquinDraft::Document>>(m_documents.draftDocument()) != m_storedDocument) {
        m_pending = true;
        schedule();
    }
    // Long paragraphs of the restored draft were broken: stored so, the next
    // start finds nothing to break again.
    if (m_pages.untoldParagraphBreaks() > 0) {
        m_pending = true;
        schedule();
    }
    // Opening or saving a document is rare: stored at once, with the pages
    // it goes with.
    connect(&m_documents, &DocumentController::documentStateChanged, this, [this] {
        m_pending = true;
        store();
    });
}

DraftKeeper::~DraftKeeper()
{
    m_saving.waitForFinished();
}

bool DraftKeeper::flush()
{
    m_saving.waitForFinished();
    reportSaved();
    if (m_pending || m_failure)
        store(true);
    else
        m_preferences.flush();
    return !m_failure;
}

qsizetype DraftKeeper::lengthOf(const QStringList &pages)
{
    qsizetype length = 0;
    for (const QString &page : pages)
        length += page.size();
    return length;
}

QByteArray DraftKeeper::digestOf(const QStringList &pages)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &page : pages) {
        // Each page's length first, so that no two lists hash alike by
        // where their pages are cut.
        const quint64 size = quint64(page.size());
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(page.constData()),
                                    page.size() * qsizetype(sizeof(QChar))));
    }
    return hash.result();
}

DraftKeeper::Saved DraftKeeper::save(PreferencesStore &preferences, const QStringList &pages,
                                     const std::optional<std::optional<PelquinDraft::Document>> &document,
                                     const QByteArray &storedDigest, bool retry)
{
    const QByteArray digest = digestOf(pages);
    if (digest == storedDigest && !document && !retry)
        return {std::nullopt, std::nullopt, digest};
    // Both go into one write of the settings file.
    if (digest != storedDigest || retry)
        PelquinDraft::save(preferences, pages);
    if (document)
        PelquinDraft::saveDocument(preferences, *document);
    return {document, preferences.flush(), digest};
}

void DraftKeeper::schedule()
{
    if (lengthOf(m_pages.pages()) < backgroundSaveLength) {
        m_timer->start(delay); // each change starts the pause again
        return;
    }
    // A long script is stored while typing goes on, but no sooner than
    // longInterval after its last store: its pause is not waited for.
    if (m_timer->isActive())
        return;
    std::chrono::milliseconds wait = delay;
    if (m_lastStore) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - *m_lastStore);
        wait = std::max(wait, longInterval - since);
    }
    m_timer->start(wait);
}

void DraftKeeper::store(bool now)
{
    m_timer->stop();
    if (m_saving.isRunning()) {
        // Stored when the older save is done, never before it.
        m_storeWhenSaved = true;
        return;
    }
    m_pending = false;
    m_lastStore = m_clock.now();
    const QStringList pages = m_pages.pages();
    std::optional<std::optional<PelquinDraft::Document>> document;
    // (Compared as the kind stored: "no document" stored is not "nothing stored".)
    if (std::optional<PelquinDraft::Document> open = m_documents.draftDocument();
        m_storedDocument != std::optional<std::optional<PelquinDraft::Document>>(open))
        document = open;
    const bool retry = m_failure.has_value();
    if (now || lengthOf(pages) < backgroundSaveLength) {
        afterPagesStored(save(m_preferences, pages, document, m_storedDigest, retry));
        return;
    }
    // Hashing, encoding and writing a long script takes long: a worker does
    // it, on its own reference to the pages, while typing goes on.
    m_savedUnreported = true;
    m_saving.setFuture(QtConcurrent::run(
        [&preferences = m_preferences, pages, document, digest = m_storedDigest, retry] {
            return save(preferences, pages, document, digest, retry);
        }));
}

void DraftKeeper::reportSaved()
{
    if (std::exchange(m_savedUnreported, false))
        afterPagesStored(m_saving.result());
}

void DraftKeeper::afterPagesStored(const Saved &saved)
{
    if (!saved.failure && saved.document)
        m_storedDocument = saved.document;
    if (!saved.failure)
        m_storedDigest = saved.pagesDigest;
    if (m_failure == saved.failure)
        return;
    m_failure = saved.failure;
    emit failureChanged();
}

QString DraftKeeper::failureText(const pelquin::WriteFailure &failure)
{
    using Reason = pelquin::WriteFailure::Reason;
    QString reason;
    switch (failure.reason) {
    case Reason::noSpace:
        reason = QStringLiteral("на диске не осталось места");
        break;
    case Reason::readOnly:
        reason = QStringLiteral("диск доступен только для чтения");
        break;
    case Reason::noPermission:
        reason = QStringLiteral("нет прав на запись");
        break;
    case Reason::unreadableKept:
        reason = QStringLiteral("файл настроек не удалось прочитать, и он оставлен как есть");
        break;
    case Reason::other:
        reason = QStringLiteral("ошибка записи (%1)").arg(failure.systemMessage);
        break;
    }
    return QStringLiteral("Сценарий не сохраняется: %1 (%2).").arg(reason, failure.path);
}
