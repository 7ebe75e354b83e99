// Turns the whole-window transcripts of the on-device engine, each of which
// repeats and may reword everything heard since the window began, into one
// growing text: a committed part that never changes once shown and a short
// provisional remainder. Positions are characters (grapheme clusters).
#pragma once

#include "transcription/TranscriptText.h"

#include <optional>

struct LocalTranscriptAccumulator {
    using Characters = TranscriptText::Characters;

    struct TailAlignment {
        Characters tail;
        qsizetype start = 0;
    };

    Characters committed;
    Characters previousTail;
    QString display;

    // End offset of the loose match of needle nearest to expectedEnd (the
    // earlier of two equally near ones).
    static std::optional<qsizetype> bestMatchEnd(const Characters &needle, const Characters &haystack,
                                                 qsizetype expectedEnd);
    std::optional<TailAlignment> unrepresentedTail(const Characters &text) const;
    std::optional<TailAlignment> fallbackAlignment(const Characters &text) const;
    static qsizetype confirmedWordBoundary(const Characters &tail, qsizetype limit);
    static qsizetype provisionalWordBoundary(const Characters &tail);
    static std::vector<TranscriptText::Range> wordRanges(const Characters &text)
    {
        return TranscriptText::wordRanges(text);
    }

    // One merge step with the window's current text and its stable prefix.
    void merge(const Characters &text, const QString &stablePrefix);
    void merge(const QString &text, const QString &stablePrefix)
    {
        merge(TranscriptText::characters(text), stablePrefix);
    }
};
