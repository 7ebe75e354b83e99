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

// The stored pages as far as they can be read: a list keeps each of its
// texts (in order) and a plain text is one page; damaged says the value
// held something else too (a number, a null, an object), so that the
// caller keeps the value aside before the draft is written again. A long
// draft the store has not read (see PreferencesStore::unreadValue()) is
// read from its JSON text, without a parse of the whole value, when it is
// a list of texts or a text.
struct Stored
{
    std::optional<QStringList> pages; // nullopt: no page could be read, or nothing is stored
    bool damaged = false;
};
Stored restoreStored(const PreferencesStore &store);
// The size of a stored draft that the store has not read yet (a long one,
// see PreferencesStore::unreadValue()), measured in its JSON text without
// building its pages: how many pages, UTF-16 units, and characters as
// ScriptLimits counts them. nullopt when the store has read the draft,
// none is stored, or it is not a list of texts or a text.
struct UnreadSize
{
    qsizetype pages = 0;
    qsizetype units = 0;
    qsizetype counted = 0;
};
std::optional<UnreadSize> unreadSize(const PreferencesStore &store);

// The pages of restoreStored(): nullopt when nothing is stored or no page
// could be read; a stored empty list comes back empty.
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
    // The open or save this state comes from (see DocumentController):
    // a draft stored before the program's last open or save is older than
    // the document on disk. Empty in drafts stored before it was kept.
    QString change;
    bool operator==(const Document &) const = default;
};

// nullopt when none is stored or the value is malformed.
std::optional<Document> restoreDocument(const PreferencesStore &store);

// What can still be read of the draft in a settings file that does not
// parse as a whole (cut short, a bad number or bytes that are not UTF-8
// anywhere in it, the object wrapped in an array): the draft's value is
// found by its key and its pages are read one by one, as far as they are
// whole; a value among them that is not a text is passed over.
struct Recovered
{
    bool found = false;               // the file names the draft
    QStringList pages;                // its whole pages, in order
    bool complete = false;            // the list ended where it should: no page is missing at its end
    qsizetype skipped = 0;            // values in the list that were not texts, left in the file
    bool replaced = false;            // bytes of a page that were not UTF-8 became U+FFFD
    std::optional<Document> document; // the draft's document, when its value could be read
};
Recovered recoverFromDamaged(const QByteArray &settingsFile);
// nullopt forgets the document (a script without a file).
void saveDocument(PreferencesStore &store, const std::optional<Document> &document);

} // namespace PelquinDraft
