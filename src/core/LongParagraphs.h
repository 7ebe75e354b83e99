#pragma once

#include <QString>
#include <QStringView>

// Qt lays out a whole paragraph again after any change inside it, so one
// paragraph of millions of characters makes every keystroke cost seconds,
// and a text view filled with it in slices lays it out again per slice.
// A paragraph longer than maxLength is therefore broken into parts as it
// enters the editor: at a line break put in place of a blank after a
// sentence end where there is one, else in place of another blank, never
// inside a cue ("[...]") or a character made of several code points. Only
// a stretch without any blank gets a line break added (between two
// characters). The words stay the words: the prompter reads the same text.
namespace LongParagraphs {

// UTF-16 code units; some ten minutes of speech. A keystroke in a paragraph
// of this length costs Qt about 5 ms of layout and drawing in a release
// build (7 ms at 20,000, a whole frame at 50,000).
inline constexpr qsizetype maxLength = 10'000;

struct Result
{
    // The text with its long paragraphs broken (or only the stretch asked
    // for, for splitWithin()).
    QString text;
    // How many line breaks were put in.
    int breaks = 0;
};

// Whether a paragraph of text (ended by LF, CR or CR LF) is longer than max.
bool hasLongParagraph(QStringView text, qsizetype max = maxLength);

// text with every paragraph longer than max broken.
Result split(QStringView text, qsizetype max = maxLength);

// Breaks only within text[from, to) (an insertion into the paragraphs
// around it), and returns that stretch alone: the paragraphs it ends up in,
// text before and after included, are broken where it lets them be.
Result splitWithin(QStringView text, qsizetype from, qsizetype to, qsizetype max = maxLength);

} // namespace LongParagraphs
