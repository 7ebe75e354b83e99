#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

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
//
// Line ends and dotted circles do not count against the limit: the program
// puts them into a text as it enters the editor (a long paragraph broken,
// a long cluster cut; see LongParagraphs), so a script it took stays one
// it takes when it is stored and read again. With them, a script holds at
// most maxUnits code units.
namespace ScriptLimits {

inline constexpr qsizetype maxCharacters = 16'000'000;
inline constexpr qsizetype maxPages = 1'000;
// Room for the line ends and the cuts put in (one per 5,000 characters and
// one per 30 marks at most) and for a text's own line ends.
inline constexpr qsizetype maxUnits = maxCharacters + maxCharacters / 8;

// The characters (UTF-16 units, as the views count them) of all pages.
qsizetype characterCount(const QStringList &pages);
// Whether a code unit is left out of the count: a line end or a dotted circle.
constexpr bool isUncounted(char16_t u)
{
    return u == u'\n' || u == u'\r' || u == u'\u2029' || u == u'\u25CC';
}
// The characters of text that count against the limit: all but line ends
// and dotted circles.
qsizetype countedCharacters(QStringView text);

// The count with its digits in groups of three ("1 000 000").
QString groupedNumber(qint64 number);

// nullopt when a text of that many characters fits; else what to tell the user.
std::optional<QString> checkCharacters(qsizetype characters);
// nullopt when the pages fit (their count and their characters together,
// counted as countedCharacters() does).
std::optional<QString> checkPages(const QStringList &pages);
// The same for a script known only by its number of pages, code units and
// counted characters.
std::optional<QString> checkSize(qsizetype pages, qsizetype units, qsizetype counted);
// nullopt when the pages may grow by that many more characters (typing,
// a paste, dictation). Costs a look at the pages' sizes only, unless the
// script is near its limit.
std::optional<QString> checkGrowth(const QStringList &pages, qsizetype growth);

} // namespace ScriptLimits
