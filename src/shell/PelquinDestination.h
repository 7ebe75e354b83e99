#pragma once

#include <QList>
#include <QString>

#include <optional>

// The places of the workspace, in the sidebar's order. The account has no
// sidebar row of its own: the account row at the bottom leads there.
enum class PelquinDestination { home, editor, statistics, settings, account };

namespace PelquinDestinations {

const QList<PelquinDestination> &all();
QString rawValue(PelquinDestination destination);
// Exactly one of the five raw values, case-sensitive; anything else is none.
std::optional<PelquinDestination> fromRawValue(const QString &raw);
// The sidebar row's text and the page header's title.
QString label(PelquinDestination destination);
// The sidebar row's symbol; empty for the account.
QString icon(PelquinDestination destination);
// The page header's subtitle; empty for the editor, which has no header.
QString subtitle(PelquinDestination destination);

} // namespace PelquinDestinations
