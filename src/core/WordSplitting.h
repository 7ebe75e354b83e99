#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// A page is shown and measured as display words: non-empty strings without
// whitespace. Every read or highlighted character count is an offset into
// the words joined by single blanks, in grapheme clusters.

// The display words of a page: whitespace splits, bracketed cues stand apart
// from the text around them, and every kana or CJK ideograph is a word.
QStringList splitTextIntoWords(const QString &text);

// Whether a character that starts a cluster makes a display word of its own
// (kana and CJK ideographs), apart from whatever stands beside it.
bool isWordOfItsOwn(char32_t c);

// Indices (into splitTextIntoWords(text)) of the words that open a new
// paragraph: the first word of every line that holds words, except the
// first such line. Only LF, CR and CR LF end a line here.
QSet<int> paragraphBreakWordIndices(const QString &text);

// Length of the words joined by single blanks (0 for no words).
int joinedCharCount(const QStringList &words);

// Offset of each word's first character in the joined words.
QList<int> wordCharOffsets(const QStringList &words);
