#pragma once

#include <QString>
#include <QStringView>

// Qt lays out a whole paragraph again after any change inside it, so one
// paragraph of millions of characters makes every keystroke cost seconds,
// and a text view filled with it in slices lays it out again per slice.
// A paragraph longer than maxLength is therefore broken into parts as it
// enters the editor, where Unicode's rules allow it (ICU's break
// iterators): at a sentence end by the sentence rules of any script, else
// at a line-break opportunity (UAX #14: never inside a flag, at a no-break
// space or inside a cluster; between words in Thai and Chinese), and only
// where neither exists in a whole part's length, between two characters.
// Where the rules give a place, the words stay the words: a blank there
// becomes the line break, or a line break is put beside a blank or an
// ideograph (a word of its own); never inside a cue ("[...]") while there
// is a place outside one.
//
// A cluster of more than maxClusterCodePoints code points (a letter under a
// heap of marks) costs Qt seconds to lay out and draw; it is cut where
// Unicode's stream-safe format (UAX #15) cuts a run of marks, after the
// thirtieth, by a dotted circle that the marks after it sit on.
namespace LongParagraphs {

// UTF-16 code units; some ten minutes of speech. A keystroke in a paragraph
// of this length costs Qt about 5 ms of layout and drawing in a release
// build (7 ms at 20,000, a whole frame at 50,000).
inline constexpr qsizetype maxLength = 10'000;

// A base and thirty marks.
inline constexpr int maxClusterCodePoints = 31;
// U+25CC DOTTED CIRCLE, Unicode's base for a mark shown on its own.
inline constexpr char16_t clusterCut = 0x25CC;

struct Result
{
    // The text with its long paragraphs broken (or only the stretch asked
    // for, for splitWithin()).
    QString text;
    // How many line breaks were put in (in place of a blank or added).
    int breaks = 0;
    // How many long clusters were cut (dotted circles put in).
    int cuts = 0;
};

// Whether a paragraph of text (ended by LF, CR or CR LF) is longer than max.
bool hasLongParagraph(QStringView text, qsizetype max = maxLength);
// Whether a cluster of text is longer than maxClusterCodePoints.
bool hasLongCluster(QStringView text);
// Whether split() has anything to do.
inline bool needsSplit(QStringView text, qsizetype max = maxLength)
{
    return hasLongParagraph(text, max) || hasLongCluster(text);
}

// text with every long cluster cut and every paragraph longer than max broken.
Result split(QStringView text, qsizetype max = maxLength);

// Cuts and breaks only within text[from, to) (an insertion into the
// paragraphs around it), and returns that stretch alone: the paragraphs it
// ends up in, text before and after included, are broken where it lets
// them be.
Result splitWithin(QStringView text, qsizetype from, qsizetype to, qsizetype max = maxLength);

} // namespace LongParagraphs
