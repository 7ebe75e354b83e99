#pragma once

#include "account/PelquinDraft.h"
#include "platform/Clock.h"
#include "platform/FileWrite.h"

#include <QFutureWatcher>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class DocumentController;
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
// at once by flush(). A long script is not rewritten at every pause: while
// typing goes on it is stored `longInterval` after its last store, then
// again. Pages exactly as last stored are not written again. Beside the
// pages it keeps the open document they belong to, at once whenever that
// changes. A long script is encoded and stored on a worker thread, which
// waits there for the settings file to be written, one save at a time and
// in order. A draft that
// could not be stored (a full disk, a read-only folder) is reported by
// failure() until a later store succeeds. Main thread only.
class DraftKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds delay{500};
    // Scripts at least this long (UTF-16 units, all pages) are stored from
    // a worker thread.
    static constexpr qsizetype backgroundSaveLength = 256 * 1024;
    // The least time between two stores of such a script.
    static constexpr std::chrono::milliseconds longInterval{3000};

    DraftKeeper(ScriptPages &pages, DocumentController &documents, PreferencesStore &preferences, pelquin::Clock &clock,
                QObject *parent = nullptr);
    ~DraftKeeper() override;

    // A change is waiting for its pause.
    bool isPending() const { return m_pending; }
    // A long script's save is running on a worker, or its result is not taken yet.
    bool isSaving() const { return m_saving.isRunning() || m_savedUnreported; }
    // Stores a pending change now (before the process quits), after any
    // save still running; a draft that could not be stored is tried again,
    // and other settings still being written reach the file too. True
    // when the draft is stored.
    bool flush();
    // Stores a pending change without waiting for its pause (a long script
    // still from a worker).
    void storeNow()
    {
        if (m_pending)
            store();
    }
    // Why the draft is not stored; nullopt when it is.
    const std::optional<pelquin::WriteFailure> &failure() const { return m_failure; }
    // The user's words for a failure: what went wrong and where.
    static QString failureText(const pelquin::WriteFailure &failure);

signals:
    void failureChanged();

private:
    // One save: the pages, the document when it changed (nullopt: it did
    // not), and why the file could not be written.
    struct Saved
    {
        std::optional<std::optional<PelquinDraft::Document>> document;
        std::optional<pelquin::WriteFailure> failure;
        QByteArray pagesDigest; // of the pages saved (or found unchanged)
    };
    // storedDigest: of the pages as last stored; pages with that digest are
    // not written again unless retry.
    static Saved save(PreferencesStore &preferences, const QStringList &pages,
                      const std::optional<std::optional<PelquinDraft::Document>> &document,
                      const QByteArray &storedDigest, bool retry);
    static QByteArray digestOf(const QStringList &pages);
    static qsizetype lengthOf(const QStringList &pages);

    // A change of the pages: when to store it.
    void schedule();
    void store(bool now = false);
    // Takes the result of a worker's save once.
    void reportSaved();
    // The pages are stored (or not): the document beside them, and failure().
    void afterPagesStored(const Saved &saved);

    ScriptPages &m_pages;
    DocumentController &m_documents;
    PreferencesStore &m_preferences;
    pelquin::Clock &m_clock;
    std::unique_ptr<pelquin::Timer> m_timer;
    // When the last store began; a long script waits longInterval from it.
    std::optional<pelquin::MonotonicTime> m_lastStore;
    QByteArray m_storedDigest;
    bool m_pending = false;
    // A long script's save on a worker; its result is the store's failure.
    QFutureWatcher<Saved> m_saving;
    // m_saving finished and its result is not taken yet.
    bool m_savedUnreported = false;
    // A change came while m_saving ran: stored once it is done.
    bool m_storeWhenSaved = false;
    std::optional<pelquin::WriteFailure> m_failure;
    // The document as last stored beside the draft: it is written only when it changes.
    std::optional<std::optional<PelquinDraft::Document>> m_storedDocument;
};
