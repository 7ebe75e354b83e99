#pragma once

#include "account/PelquinDraft.h"
#include "platform/FileWrite.h"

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
// at once by flush(). Beside the pages it keeps the open document they
// belong to, at once whenever that changes. A draft that could not be
// stored (a full disk, a read-only folder) is reported by failure() until
// a later store succeeds. Main thread only.
class DraftKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds delay{500};

    DraftKeeper(ScriptPages &pages, DocumentController &documents, PreferencesStore &preferences, pelquin::Clock &clock,
                QObject *parent = nullptr);
    ~DraftKeeper() override;

    // A change is waiting for its pause.
    bool isPending() const { return m_pending; }
    // Stores a pending change now (before the process quits); a draft that
    // could not be stored is tried again. True when the draft is stored.
    bool flush();
    // Why the draft is not stored; nullopt when it is.
    const std::optional<pelquin::WriteFailure> &failure() const { return m_failure; }
    // The user's words for a failure: what went wrong and where.
    static QString failureText(const pelquin::WriteFailure &failure);

signals:
    void failureChanged();

private:
    void store();

    ScriptPages &m_pages;
    DocumentController &m_documents;
    PreferencesStore &m_preferences;
    std::unique_ptr<pelquin::Timer> m_timer;
    bool m_pending = false;
    std::optional<pelquin::WriteFailure> m_failure;
    // The document as last stored beside the draft: it is written only when it changes.
    std::optional<std::optional<PelquinDraft::Document>> m_storedDocument;
};
