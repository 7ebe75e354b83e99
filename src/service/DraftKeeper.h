#pragma once

#include <QFutureWatcher>
#include <QObject>

#include <chrono>
#include <memory>

class PreferencesStore;
class ScriptPages;

namespace pelquin {
class Clock;
class Timer;
} // namespace pelquin

// Keeps the script's pages as the workspace draft, so that a quit, a crash
// or a kill loses no more than the last moment of typing: every change of
// the pages is stored once the pages have rested for `delay` (typing stays
// fast: one write per pause, not per key), and a pending change is stored
// at once by flush(). A long script is encoded and written on a worker
// thread, one save at a time and in order. Main thread only.
class DraftKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds delay{500};
    // Scripts at least this long (UTF-16 units, all pages) are stored from
    // a worker thread.
    static constexpr qsizetype backgroundSaveLength = 256 * 1024;

    DraftKeeper(ScriptPages &pages, PreferencesStore &preferences, pelquin::Clock &clock, QObject *parent = nullptr);
    ~DraftKeeper() override;

    // A change is waiting for its pause.
    bool isPending() const { return m_pending; }
    // Stores a pending change now (before the process quits), after any
    // save still running.
    void flush();

private:
    void store(bool now = false);

    ScriptPages &m_pages;
    PreferencesStore &m_preferences;
    std::unique_ptr<pelquin::Timer> m_timer;
    bool m_pending = false;
    QFutureWatcher<void> m_saving;
    // A change came while m_saving ran: stored once it is done.
    bool m_storeWhenSaved = false;
};
