#include "service/DraftKeeper.h"

#include "account/PelquinDraft.h"
#include "platform/Clock.h"
#include "service/ScriptPages.h"

DraftKeeper::DraftKeeper(ScriptPages &pages, PreferencesStore &preferences, pelquin::Clock &clock, QObject *parent)
    : QObject(parent), m_pages(pages), m_preferences(preferences),
      m_timer(clock.makeTimer([this] { store(); }, false))
{
    connect(&m_pages, &ScriptPages::pagesChanged, this, [this] {
        m_pending = true;
        m_timer->start(delay); // each change starts the pause again
    });
}

DraftKeeper::~DraftKeeper() = default;

void DraftKeeper::flush()
{
    if (m_pending)
        store();
}

void DraftKeeper::store()
{
    m_timer->stop();
    m_pending = false;
    PelquinDraft::save(m_preferences, m_pages.pages());
}
