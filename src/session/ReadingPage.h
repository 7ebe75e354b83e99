#pragma once

#include "core/Graphemes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// One page of a reading session, prepared once when the page changes: the
// display words and everything the views, the recogniser and the statistics
// measure on them. Character offsets count grapheme clusters of the words
// joined by single blanks.
struct ReadingPage
{
    // The page as handed in (already trimmed by whoever hands it in).
    QString text;
    QStringList words;
    // The words joined by single blanks: the text voice following reads.
    QString joinedWords;
    // Offset of each word's first character.
    QList<int> wordOffsets;
    // Indices of the words that open a paragraph.
    QSet<int> paragraphBreaks;
    // One flag per word: part of a cue.
    QList<bool> cueFlags;
    int totalCharCount = 0;
    // Script words (statistics) on the page.
    int scriptWordCount = 0;

    static ReadingPage prepare(const QString &text);

    // Script words in the first `charCount` characters of text: what the
    // practice statistics count as read. Looks up the words before the last
    // blank and counts only the run after it.
    qint64 scriptWordsBefore(int charCount) const;

private:
    pelquin::Graphemes m_clusters;
    // UTF-16 start of every script word of text.
    QList<int> m_scriptWordStarts;
};
