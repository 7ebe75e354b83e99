#pragma once

#include <QStringView>

#include <optional>
#include <vector>

// The bracketed cues of one text as UTF-16 ranges, the same cues that
// SpeechTextAlignment::annotationRanges() finds (from a "[" to the first "]"
// after it; a bracket counts only as a character of its own, not joined to
// a neighbour), kept up to date from edits: an edit looks at the brackets
// near it and walks the list of brackets, never the text.
class CueIndex
{
public:
    struct Range
    {
        int start = 0; // the "["
        int end = 0;   // just after the "]"
        bool operator==(const Range &) const = default;
    };

    CueIndex() = default;
    explicit CueIndex(QStringView text) { reset(text); }

    void reset(QStringView text);
    // text is the whole text after an edit that replaced the `removed` code
    // units at `position` with `added` new ones; costs what the edit
    // changed (the brackets and cues after it only move). Returns the stretch of the
    // new text covered by every cue the edit made, changed or undid (an old
    // cue counted where the edit moved it), or none when every cue stayed.
    std::optional<Range> edit(QStringView text, int position, int removed, int added);

    // Ascending and disjoint.
    const std::vector<Range> &cues() const { return m_cues; }

    // Whether text[index] is a bracket that forms a character of its own.
    static bool isBracketAt(QStringView text, int index);

private:
    struct Bracket
    {
        int position = 0;
        bool opening = false;
    };

    void scan(QStringView text, int from, int to, std::vector<Bracket> &out) const;
    void rebuildCues();
    // The stretch where the cues of before (the old text's) and after (the
    // new text's) differ, the old ones moved by the edit.
    static std::optional<Range> changedStretch(const std::vector<Range> &before, const std::vector<Range> &after,
                                               int position, int removed, int added);

    std::vector<Bracket> m_brackets;
    std::vector<Range> m_cues;
    int m_length = 0;
};
