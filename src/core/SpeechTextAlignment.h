#pragma once

#include "core/Graphemes.h"

#include <QList>
#include <QString>
#include <QStringList>

// Stage directions in square brackets ("[pause]") are shown but never spoken:
// voice following treats a cue as read as soon as the position reaches it.
// Offsets are counts of extended grapheme clusters (see core/Graphemes.h).
// Pure functions, safe on any thread. The matching functions of this
// namespace live in SpeechMatching.h.
namespace SpeechTextAlignment {

// Half-open range of cluster offsets, brackets included.
struct AnnotationRange
{
    int lowerBound = 0;
    int upperBound = 0;

    bool contains(int offset) const { return lowerBound <= offset && offset < upperBound; }
    int length() const { return upperBound - lowerBound; }
    bool operator==(const AnnotationRange &) const = default;
};

using AnnotationRanges = QList<AnnotationRange>;

// Cue ranges of text, ascending and disjoint: from a "[" to the first "]"
// after it. Cues do not nest; an unclosed "[" is ordinary text.
AnnotationRanges annotationRanges(const QString &text);
AnnotationRanges annotationRanges(const pelquin::Graphemes &text);

// One flag per word: true for the words that belong to a cue, also when a
// cue was split into several words at its blanks.
QList<bool> annotationFlags(const QStringList &words);

// Moves offset past a cue it lies in, or past cues that follow it with only
// whitespace between, and past the whitespace after them. An offset that
// touches no cue comes back unchanged (clamped into 0..length of text).
// ranges must be annotationRanges() of the same text.
int advancePastAnnotations(const QString &text, const AnnotationRanges &ranges, int offset);
int advancePastAnnotations(const pelquin::Graphemes &text, const AnnotationRanges &ranges, int offset);

} // namespace SpeechTextAlignment
