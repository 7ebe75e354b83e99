#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The largest script the program holds, at every way in: documents,
// imports, the stored draft, the editor's paste, drop and typing, the
// director, vexlome: addresses and the clipboard entry.
//
// Qt lays out a paragraph with int offsets into per-glyph tables of some
// thirty bytes a character, so one paragraph of about 71 million characters
// overflows them and the view that shows it crashes; 67 million still lay
// out. Sixteen million characters stay four times below that break, and
// still take a whole book pasted as one page: a 10 MB document of 1.7
// million words (about 11.5 million characters) opens, and so does a paste of
// 700,000 words. Past that, a script is no longer something one reads aloud
// from a prompter, and the editor, the reading views and the stored draft
// would only grow slow with it. Pages are a user's sections: a thousand is
// more than any script needs, and each page costs the page list, the
// prompter's page dots and the previews.
namespace ScriptLimits {

inline constexpr qsizetype maxCharacters = 16'000'000;
inline constexpr qsizetype maxPages = 1'000;

// The characters (UTF-16 units, as the views count them) of all pages.
qsizetype characterCount(const QStringList &pages);

// The count with its digits in groups of three ("1 000 000").
QString groupedNumber(qint64 number);

// nullopt when a text of that many characters fits; else what to tell the user.
std::optional<QString> checkCharacters(qsizetype characters);
// nullopt when the pages fit (their count and their characters together).
std::optional<QString> checkPages(const QStringList &pages);

} // namespace ScriptLimits
