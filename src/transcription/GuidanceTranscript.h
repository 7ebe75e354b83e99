// The guidance test sheet's transcript: finished segments, the segment being
// heard and, for the on-device engine, the accumulator of the current window
// with the flag that trims audio a new window repeats from the one before.
// Main thread only.
#pragma once

#include "transcription/LocalTranscriptAccumulator.h"

#include <optional>
#include <vector>

namespace GuidanceText {

struct TextWord {
    QString comparison;
    qsizetype endIndex = 0;   // UTF-16 index just after the word
};

// Joins two texts with the spacing their scripts want.
QString joinedText(const QString &a, const QString &b);
// The character belongs to a script written without spaces.
bool isNoSpaceScript(QStringView character);
// Punctuation and symbols trimmed from both ends, lower-cased; the whole
// word lower-cased when nothing is left.
QString comparisonWord(QStringView word);
std::vector<TextWord> words(const QString &text);

} // namespace GuidanceText

class GuidanceTranscript {
public:
    QString completedTranscript;
    QString currentTranscript;
    LocalTranscriptAccumulator localAccumulator;
    bool trimLocalWindowOverlap = false;

    QString shownTranscript() const { return GuidanceText::joinedText(completedTranscript, currentTranscript); }

    QString removingWindowOverlap(const QString &text, const std::optional<QString> &expected) const;
    QString removingRepeatedWindowPrefix(const QString &text) const;
    void updateLocalTranscript(const QString &text, const QString &stablePrefix,
                               const std::optional<QString> &windowOverlapPrefix);
    void appendCompleted(const QString &text);
    void commitCurrentSegment();
    void commitLocalSegment(bool hasWindowOverlap);
    void resetLocalTranscriptTracking();
};
