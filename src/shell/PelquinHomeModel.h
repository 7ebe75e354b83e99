#pragma once

#include <QString>

#include <optional>

// The home page's own texts; its tiles, word counts and run list come from
// PelquinStatisticsModel, shared with the statistics page. No widgets.
namespace PelquinHomeModel {

// "С возвращением, <name>." for a signed-in user, the name as stored;
// "Говорите уверенно." for nobody.
QString greeting(const std::optional<QString> &userName);
// The current page as it is, or the invitation when it holds only blanks.
// The card shows three lines at most: of a long page only the start that
// can reach them is handed on (four lines, each cut after 4000 characters),
// so a keystroke in a long page costs the card nothing more.
QString currentText(const QString &currentPageText);

} // namespace PelquinHomeModel
