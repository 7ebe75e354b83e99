#pragma once

#include "core/SpeechTextAlignment.h"
#include "platform/Clock.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Matching recognised speech to the page: turns the running transcript of a
// recognition stream into a reading position that only moves forward.
//
// How the recogniser uses it (main thread only):
//
//   SpeechMatcher matcher;                       // one per recogniser
//
//   // A page is shown, or replaced while reading (once per text; the
//   // preparation is what makes each update cheap at any page length):
//   matcher.setSourceText(joinedDisplayWords);
//   int position = matcher.advancePastAnnotations(0);   // or a kept count
//   matcher.beginStream(position);               // start(with:), resume()
//
//   // Every transcript update (system partial result or on-device text):
//   lastSpokenText = transcript;
//   if (auto moved = matcher.matchCharacters(transcript, recognizedCharCount, clock.now()))
//       setRecognizedCharCount(*moved);          // always > the old value
//
//   // A new recognition stream (new task, restart after a device or
//   // configuration change, retry after an error): its transcript starts
//   // from nothing at the current position.
//   matcher.beginStream(recognizedCharCount);
//
//   // The same stream goes on from another place (jumpTo in place, or
//   // updateText for an edit of the running page): what was heard so far
//   // is dropped from later transcripts, and matching pauses for 0.3 s.
//   matcher.reanchor(target, lastSpokenText, clock.now());
//
//   // An on-device window starts, or the task is replaced in place:
//   matcher.setMatchStart(recognizedCharCount);
//
// All offsets are extended grapheme clusters of sourceText(); every position
// handed in is clamped into 0..length.

class SpeechMatcher;

namespace SpeechTextAlignment {

inline constexpr int defaultAgreementTolerance = 20;

struct SpokenText;

// Combines the two matcher results: the larger when they disagree by more
// than the tolerance, else their mean (rounded toward zero).
int bestOffset(int characterResult, int wordResult, int agreementTolerance = defaultAgreementTolerance);

// Whether a forward candidate is believable enough to move the position.
bool shouldCommit(int characterResult, int wordResult, int current, int rawCandidate, int candidate, bool confirmed);

// The text lowercased, keeping only letters, numbers and whitespace.
QString normalize(const QString &text);

// Loose equality of a script word and a spoken word (both lowercased and
// reduced to letters and numbers): shared starts and small edit distances.
bool isFuzzyMatch(const QString &scriptWord, const QString &spokenWord);

// The word matcher's view of a transcript: its display words, each reduced
// to its lowercased letters and numbers (a word of punctuation alone stays,
// empty).
QStringList spokenWordForms(QStringView transcript);

// A page text prepared once for matching: per-character keys and classes,
// the words with their letters-and-numbers forms and cue marks, and where
// the closing brackets are. Immutable after construction; safe to share
// and to build off the main thread.
class PreparedText
{
public:
    PreparedText();
    explicit PreparedText(const QString &text);

    const QString &text() const;
    int length() const;
    // The text from a cluster offset on (clamped), without copying it.
    QStringView textFrom(int offset) const;
    const AnnotationRanges &annotationRanges() const;

    // advancePastAnnotations of this text, clamped; costs the same at any
    // page length.
    int advancePastAnnotations(int offset) const;

    // The two matchers on their own, aligned from startOffset; results are
    // relative to it. The transcript is taken as it is (no anchor trimming).
    int charLevelMatch(int startOffset, QStringView spoken) const;
    int wordLevelMatch(int startOffset, QStringView spoken) const;

private:
    friend class ::SpeechMatcher;
    friend struct MatchEngine;

    struct Word
    {
        int start = 0;    // first cluster
        int length = 0;   // clusters
        int keyBegin = 0; // into m_wordKeys: its letters and numbers, lowercased
        int keyLength = 0;
        bool opensBracket = false; // first cluster is "["
        bool hasClose = false;     // holds a "]"
        bool closeFollows = false; // it or a later word holds a "]"
        bool endsSentence = false; // ends in ".", "!", "?" or "…" (closing quotes aside), or ends the page

        // A "[" with a "]" at or after it: a cue, never said.
        bool opensCue() const { return opensBracket && closeFollows; }
    };
    using WordIterator = std::vector<Word>::const_iterator;

    // The first word that ends after offset (end of the words: none).
    WordIterator firstWordEndingAfter(int offset) const;
    // Just past the word and the blank after it, at most the page length.
    int pastWordAndBlank(const Word &w) const;

    QString m_text;
    pelquin::Graphemes m_graphemes;
    AnnotationRanges m_ranges;
    std::vector<std::uint64_t> m_keys; // lowercased, canonical form, per cluster
    std::vector<std::uint8_t> m_classes;
    std::vector<int> m_closeBrackets; // offsets of "]", ascending
    std::vector<Word> m_words;        // split at blanks
    std::vector<std::uint64_t> m_wordKeys;
};

} // namespace SpeechTextAlignment

// The matching state of one recogniser: the prepared page, where the
// current stream's transcript starts, the recent candidates and the anchor
// of the last in-place jump.
class SpeechMatcher
{
public:
    static constexpr std::chrono::milliseconds quietAfterJump{300};
    static constexpr int anchorRevisableTail = 24;
    static constexpr int keptCandidates = 3;
    static constexpr int confirmDistance = 10;
    static constexpr int pauseCoverWords = 2;
    // A speaker who skips more than the matchers look ahead is found again
    // by this many spoken words in a row that are the page's words, in the
    // same order, at one place within skipWindowWords page words ahead and
    // at none among as many words behind (there the speaker may be
    // repeating what was read).
    static constexpr int skipRunWords = 3;
    static constexpr int skipRunLetters = 9;
    static constexpr int skipWindowWords = 80;

    SpeechMatcher();
    ~SpeechMatcher();
    SpeechMatcher(const SpeechMatcher &) = delete;
    SpeechMatcher &operator=(const SpeechMatcher &) = delete;

    // Prepares the page. Keeps the stream's anchor (the stream goes on);
    // the match start is clamped into the new text and candidates are
    // dropped. Follow with beginStream, setMatchStart or reanchor.
    void setSourceText(const QString &text);
    void setPreparedText(std::shared_ptr<const SpeechTextAlignment::PreparedText> text);
    // The page as prepared, shared.
    const std::shared_ptr<const SpeechTextAlignment::PreparedText> &preparedText() const { return m_text; }

    const QString &sourceText() const;
    // sourceText() from a cluster offset on, without copying it.
    QStringView sourceTextFrom(int offset) const { return m_text->textFrom(offset); }
    int sourceLength() const;
    const SpeechTextAlignment::AnnotationRanges &annotationRanges() const;
    int advancePastAnnotations(int offset) const;

    // A new stream whose transcript starts empty at position.
    void beginStream(int position);
    // The same stream continues from position: heardSoFar (the transcript as
    // it stands) is dropped from later transcripts, and transcripts arriving
    // within quietAfterJump of now are ignored.
    void reanchor(int position, const QString &heardSoFar, pelquin::MonotonicTime now);
    // Later transcripts are aligned from position; candidates are dropped.
    void setMatchStart(int position);
    void clearRecentMatches();

    // One transcript update at now. Returns the new reading position when
    // the transcript moves it forward past recognizedCharCount, else nothing.
    std::optional<int> matchCharacters(const QString &spoken, int recognizedCharCount, pelquin::MonotonicTime now);

    // The speaker paused after spoken, the transcript last handed to
    // matchCharacters. A sentence whose last words were never heard counts
    // as read when that transcript matched the page up to them: at most
    // pauseCoverWords words left to its end, and a spoken word for each
    // of them but the first (the recogniser heard something there). Returns
    // the position after the sentence, else nothing. Either way what was
    // said before the pause is settled: later transcripts of the stream are
    // matched from the position reached, without spoken (no quiet period).
    std::optional<int> pauseHeard(const QString &spoken, int recognizedCharCount);

    // What of spoken is still to be matched after the anchor of the last
    // in-place jump is dropped (all of it when there is no anchor).
    QStringView transcriptAfterAnchor(const QString &spoken);

    int matchStartOffset() const { return m_matchStart; }
    const QList<int> &recentMatchPositions() const { return m_recent; }
    const QString &spokenAnchorPrefix() const { return m_anchor; }

private:
    std::optional<int> sentenceEndAfterPause(int position) const;
    std::optional<int> misheardWordEnd(const SpeechTextAlignment::SpokenText &said) const;
    std::optional<int> skippedTo(const SpeechTextAlignment::SpokenText &said, int recognizedCharCount) const;
    int lettersBound(int wordResult) const;
    void anchorAt(int position, const QString &heardSoFar);

    std::shared_ptr<const SpeechTextAlignment::PreparedText> m_text;
    int m_matchStart = 0;
    QList<int> m_recent;
    QString m_anchor;
    std::vector<std::uint64_t> m_anchorKeys;
    std::optional<pelquin::MonotonicTime> m_lastJumpAt;
    // What the last transcript matched: the offset after its last matched
    // word (-1: none) and the spoken words after that one.
    int m_heardEnd = -1;
    int m_unmatchedAfterHeard = 0;
    // Reused between updates so that an update allocates nothing.
    struct Scratch;
    std::unique_ptr<Scratch> m_scratch;
};
