#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class PreferencesStore;

// The workspace's pages kept across launches without a document, in the
// preferences store under "pelquin.workspace.draft".
namespace PelquinDraft {

inline constexpr const char *key = "pelquin.workspace.draft";
// The document the draft belongs to, beside it.
inline constexpr const char *documentKey = "pelquin.workspace.draftDocument";

// nullopt when nothing is stored or the value is not a list of texts; a
// stored empty list comes back empty.
std::optional<QStringList> restore(const PreferencesStore &store);
void save(PreferencesStore &store, const QStringList &pages);

// The open document the draft's pages are a changed copy of: its file and
// the digest of its bytes as they were last opened or saved, so that the
// draft reopens as that document and a change another program made to the
// file meanwhile is still noticed before it is written over.
struct Document
{
    QString path;
    QByteArray digest;
    bool operator==(const Document &) const = default;
};

// nullopt when none is stored or the value is malformed.
std::optional<Document> restoreDocument(const PreferencesStore &store);
// nullopt forgets the document (a script without a file).
void saveDocument(PreferencesStore &store, const std::optional<Document> &document);

} // namespace PelquinDraft
