#pragma once

#include <QStringList>

#include <optional>

class PreferencesStore;

// The workspace's pages kept across launches without a document, in the
// preferences store under "pelquin.workspace.draft".
namespace PelquinDraft {

inline constexpr const char *key = "pelquin.workspace.draft";

// nullopt when nothing is stored or the value is not a list of texts; a
// stored empty list comes back empty.
std::optional<QStringList> restore(const PreferencesStore &store);
void save(PreferencesStore &store, const QStringList &pages);

} // namespace PelquinDraft
