#pragma once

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
// at once by flush(). Main thread only.
class DraftKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds delay{500};

    DraftKeeper(ScriptPages &pages, PreferencesStore &preferences, pelquin::Clock &clock, QObject *parent = nullptr);
    ~DraftKeeper() override;

    // A change is waiting for its pause.
    bool isPending() const { return m_pending; }
    // Stores a pending change now (before the process quits).
    void flush();

private:
    void store();

    ScriptPages &m_pages;
    PreferencesStore &m_preferences;
    std::unique_ptr<pelquin::Timer> m_timer;
    bool m_pending = false;
};
