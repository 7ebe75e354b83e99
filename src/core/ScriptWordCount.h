#pragma once

#include <QList>
#include <QStringList>
#include <QStringView>

// Number of words in all texts, by ICU's word boundaries (dictionary-based
// for Chinese, Japanese, Thai and the like): whitespace, punctuation and
// symbols between words are not counted. Unlike the display words of a page,
// "Hello — world" is two words. Linear in the text, no allocation per word;
// safe on any thread.
int scriptWordCount(const QStringList &texts);

// The same count for one text, read in place.
int textWordCount(QStringView text);

// UTF-16 start of every word scriptWordCount counts in text, ascending: the
// words before a UTF-16 index are the starts below it (a word the index cuts
// counts as before it).
QList<int> scriptWordStarts(const QString &text);
