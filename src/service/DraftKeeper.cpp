#include "service/DraftKeeper.h"

#include "account/PelquinDraft.h"
#include "platform/Clock.h"
#include "service/ScriptPages.h"

#include <QtConcurrent/QtConcurrentRun>

DraftKeeper::DraftKeeper(ScriptPages &pages, PreferencesStore &preferences, pelquin::Clock &clock, QObject *parent)
    : QObject(parent), m_pages(pages), m_preferences(preferences),
      m_timer(clock.makeTimer([this] { store(); }, false))
{
    connect(&m_pages, &ScriptPages::pagesChanged, this, [this] {
        m_pending = true;
        m_timer->start(delay); // each change starts the pause again
    });
    connect(&m_saving, &QFutureWatcherBase::finished, this, [this] {
        if (std::exchange(m_storeWhenSaved, false) && m_pending)
            store();
    });
}

DraftKeeper::~DraftKeeper()
{
    m_saving.waitForFinished();
}

void DraftKeeper::flush()
{
    m_saving.waitForFinished();
    if (m_pending)
        store(true);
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
    const QStringList pages = m_pages.pages();
    qsizetype length = 0;
    for (const QString &page : pages)
        length += page.size();
    if (now || length < backgroundSaveLength) {
        PelquinDraft::save(m_preferences, pages);
        return;
    }
    // Encoding and writing a long script takes long: a worker does it, on
    // its own reference to the pages, while typing goes on.
    m_saving.setFuture(
        QtConcurrent::run([&preferences = m_preferences, pages] { PelquinDraft::save(preferences, pages); }));
}
