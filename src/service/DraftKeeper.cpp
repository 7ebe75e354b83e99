#include "service/DraftKeeper.h"

#include "platform/Clock.h"
#include "platform/PreferencesStore.h"
#include "service/DocumentController.h"
#include "service/ScriptPages.h"

DraftKeeper::DraftKeeper(ScriptPages &pages, DocumentController &documents, PreferencesStore &preferences,
                         pelquin::Clock &clock, QObject *parent)
    : QObject(parent), m_pages(pages), m_documents(documents), m_preferences(preferences),
      m_timer(clock.makeTimer([this] { store(); }, false))
{
    // What is stored already (a restored draft) needs no write at start.
    m_storedDocument = PelquinDraft::restoreDocument(m_preferences);
    connect(&m_pages, &ScriptPages::pagesChanged, this, [this] {
        m_pending = true;
        m_timer->start(delay); // each change starts the pause again
    });
    // Opening or saving a document is rare: stored at once, with the pages
    // it goes with.
    connect(&m_documents, &DocumentController::documentStateChanged, this, &DraftKeeper::store);
}

DraftKeeper::~DraftKeeper() = default;

bool DraftKeeper::flush()
{
    if (m_pending || m_failure)
        store();
    return !m_failure;
}

void DraftKeeper::store()
{
    m_timer->stop();
    m_pending = false;
    PelquinDraft::save(m_preferences, m_pages.pages());
    std::optional<pelquin::WriteFailure> failure = m_preferences.writeFailure();
    const std::optional<PelquinDraft::Document> document = m_documents.draftDocument();
    if (!failure && m_storedDocument != document) {
        PelquinDraft::saveDocument(m_preferences, document);
        failure = m_preferences.writeFailure();
        if (!failure)
            m_storedDocument = document;
    }
    if (m_failure == failure)
        return;
    m_failure = failure;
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
