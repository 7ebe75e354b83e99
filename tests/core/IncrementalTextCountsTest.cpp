/*
 * Keeps a running result in step with a text through edits and compares it with one computed from
 * the whole text. randomEdits changes the text and hands the check the new text with the position
 * and the UTF-16 lengths removed and added, which is what the edit methods take. Its first call
 * has position -1, which tells the check to reset instead. Counts are compared with
 * scriptWordCount and graphemeCount, cues with fullCues, and small hand-written tables pin down
 * the rules both sides must share.
 */
#include "core/CueIndex.h"
#include "core/Graphemes.h"
#include "core/IncrementalTextCounts.h"
#include "core/ScriptWordCount.h"
#include "core/SpeechTextAlignment.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <optional>
#include <QStringList>

namespace {

// Pieces that stress the cuts and the bracket test: blanks before letters,
// digits, marks and joiners; line ends of every kind; a prepended mark; CJK
// and Thai that ICU splits by dictionary; emoji sequences; brackets.
const QStringList kPieces = {
    QStringLiteral("word"),
    QStringLiteral("слово"),
    QStringLiteral(" "),
    QStringLiteral("  "),
    QStringLiteral("\n"),
    QStringLiteral("\r\n"),
    QStringLiteral("\r"),
    QStringLiteral("["),
    QStringLiteral("]"),
    QStringLiteral("[pause]"),
    QStringLiteral("3.14"),
    QStringLiteral("don't"),
    QStringLiteral(", "),
    QStringLiteral("e\u0301"),
    QStringLiteral("\u0301"),
    QStringLiteral("\u200D"),
    QStringLiteral("\u0600"),
    QStringLiteral("\u00A0"),
    QStringLiteral("\u3000"),
    QStringLiteral("日本語"),
    QStringLiteral("ภาษาไทย"),
    QStringLiteral("\U0001F468\u200D\U0001F469"),
    QStringLiteral("\U0001F1F7\U0001F1FA"),
    QStringLiteral("\uFF9E"),
    QStringLiteral("a"),
    QStringLiteral("\u0915\u093F"),
    QStringLiteral("— "),
    QStringLiteral("\U000110BD"),
    QStringLiteral("\u2029"),
};

QString randomText(QRandomGenerator &rng, int pieces)
{
    QString text;
    for (int i = 0; i < pieces; ++i)
        text += kPieces[int(rng.bounded(int(kPieces.size())))];
    return text;
}

// The reference for CueIndex: annotationRanges answers in cluster offsets, so both ends go through
// the same Graphemes to become UTF-16 offsets. The end is exclusive: the cue in "Hello [pause]
// world" is {6, 13}, with its closing bracket at 12.
std::vector<CueIndex::Range> fullCues(const QString &text)
{
    const pelquin::Graphemes g(text);
    std::vector<CueIndex::Range> out;
    for (const auto &r : SpeechTextAlignment::annotationRanges(g))
        out.push_back({g.toUtf16(r.lowerBound), g.toUtf16(r.upperBound)});
    return out;
}

// Random replacements of random stretches, small and large, each followed
// by a check against counting the whole text again.
template <typename Check>
void randomEdits(quint32 seed, int startPieces, int edits, Check &&check)
{
    // A fixed seed gives the same edits at each run, so the seed in a failure's trace is enough to
    // repeat it.
    QRandomGenerator rng(seed);
    QString text = randomText(rng, startPieces);
    check(text, -1, 0, 0);
    for (int i = 0; i < edits; ++i) {
        // bounded() excludes its limit; the + 1 lets the position equal the text's length, which
        // is an append. The position may also fall inside a surrogate pair or between CR and LF.
        const int position = int(rng.bounded(int(text.size()) + 1));
        const int maxRemoved = int(text.size()) - position;
        // Usually 0 to 6 units go, and about one time in eight up to 3000, but never more than
        // follow the position. At the end of the text nothing is left to remove.
        const int removed =
            maxRemoved == 0 ? 0 : int(rng.bounded(std::min(maxRemoved, rng.bounded(8) == 0 ? 3000 : 6) + 1));
        // Usually 0 to 2 pieces, about one time in ten up to 399. With nothing removed and nothing
        // inserted the edit is empty, and must be harmless too.
        const QString inserted = randomText(rng, int(rng.bounded(rng.bounded(10) == 0 ? 400 : 3)));
        text.replace(position, removed, inserted);
        check(text, position, removed, int(inserted.size()));
    }
}

} // namespace

TEST(IncrementalTextCountsTest, EditsKeepTheCountsAskedForEqualToAFullCount)
{
    // Each holder keeps only the count it reads; the other stays 0.
    const IncrementalTextCounts::Kept kinds[] = {IncrementalTextCounts::wordsAndCharacters,
                                                 IncrementalTextCounts::words, IncrementalTextCounts::characters};
    for (const IncrementalTextCounts::Kept kept : kinds) {
        const quint32 seeds = kept == IncrementalTextCounts::wordsAndCharacters ? 12 : 4;
        for (quint32 seed = 1; seed <= seeds; ++seed) {
            SCOPED_TRACE(testing::Message() << "kept " << int(kept) << " seed " << seed);
            IncrementalTextCounts counts(QString(), kept);
            // The counts live outside the lambda and carry over from edit to edit, so an error
            // made early stays visible later. A failed ASSERT leaves just the lambda; the
            // remaining edits still run.
            randomEdits(seed, 2000, 150, [&](const QString &text, int position, int removed, int added) {
                if (position < 0)
                    counts.reset(text);
                else
                    counts.edit(text, position, removed, added);
                const int words = (kept & IncrementalTextCounts::words) ? scriptWordCount(QStringList{text}) : 0;
                const int characters = (kept & IncrementalTextCounts::characters) ? pelquin::graphemeCount(text) : 0;
                ASSERT_EQ(counts.wordCount(), words) << position << " " << removed;
                ASSERT_EQ(counts.characterCount(), characters) << position << " " << removed;
                ASSERT_EQ(counts.length(), text.size());
            });
        }
    }
}

TEST(IncrementalTextCountsTest, LongLinesOfPlainWordsAreCountedInPieces)
{
    // One paragraph of 30 k words, then typing in its middle and at its ends.
    QString text;
    for (int i = 0; i < 30000; ++i)
        text += (i % 3 ? QStringLiteral("слово ") : QStringLiteral("word, "));
    IncrementalTextCounts counts(text);
    EXPECT_EQ(counts.wordCount(), 30000);
    // Both words are six units long, so the text has 180000 units and 90000 is the start of a
    // word. "x" there joins that word; the blank at 90001 then parts them and adds a word. The
    // append position is worked out from the first length: the earlier edits add four units, so +
    // 3 lands just before the final blank. The last edits join words, split the line and remove a
    // large stretch.
    const struct
    {
        int position;
        int removed;
        QString inserted;
    } edits[] = {{90000, 0, "x"}, {90001, 0, " "},  {0, 0, "A "},           {int(text.size()) + 3, 0, " end"},
                 {5, 3, ""},      {1020, 10, "\n"}, {4000, 50000, "joined"}};
    for (const auto &e : edits) {
        text.replace(e.position, e.removed, e.inserted);
        counts.edit(text, e.position, e.removed, int(e.inserted.size()));
        EXPECT_EQ(counts.wordCount(), scriptWordCount(QStringList{text}));
        EXPECT_EQ(counts.characterCount(), pelquin::graphemeCount(text));
    }
}

TEST(IncrementalTextCountsTest, AnEditThatDoesNotFitIsCountedAfresh)
{
    // Seven units less one plus one is still seven, but the new text has fifteen. Trusting the
    // edit would leave a wrong count, so the whole text must be counted.
    IncrementalTextCounts counts(QStringLiteral("one two"));
    const QString other = QStringLiteral("three four five");
    counts.edit(other, 2, 1, 1); // lengths do not add up
    EXPECT_EQ(counts.wordCount(), 3);
    EXPECT_EQ(counts.characterCount(), other.size());
}

TEST(CueIndexTest, FindsTheCuesThatAnnotationRangesFinds)
{
    // Offsets are UTF-16 units, so the emoji before "[x]" moves it to 3, not 2. A cue runs from an
    // opening bracket to the first closing one: "[a [b] c]" gives {0, 6}, and the rest is plain
    // text. Empty brackets count, a line end may lie inside, and an unclosed bracket gives
    // nothing.
    const struct
    {
        QString text;
        std::vector<CueIndex::Range> cues;
    } cases[] = {
        {"Hello [pause] world", {{6, 13}}},
        {"[a [b] c]", {{0, 6}}},
        {"a [] b", {{2, 4}}},
        {"Go [on and on", {}},
        {"say [slow\ndown] now", {{4, 15}}},
        {QStringLiteral("[\u0301x] [y]"), {{5, 8}}}, // a bracket with a mark is no bracket
        {QStringLiteral("\u0600[x] [y]"), {{5, 8}}}, // nor one after a prepended mark
        {QStringLiteral("😀 [x] y"), {{3, 6}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(CueIndex(c.text).cues(), c.cues);
        EXPECT_EQ(fullCues(c.text), c.cues);
    }
}

TEST(CueIndexTest, EditsKeepTheCuesOfAFullScan)
{
    for (quint32 seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        CueIndex index;
        std::vector<CueIndex::Range> before;
        randomEdits(seed + 100, 400, 300, [&](const QString &text, int position, int removed, int added) {
            if (position < 0) {
                index.reset(text);
                before = index.cues();
                return;
            }
            const std::optional<CueIndex::Range> changed = index.edit(text, position, removed, added);
            const std::vector<CueIndex::Range> after = fullCues(text);
            ASSERT_EQ(index.cues(), after) << position << " " << removed << " " << added;
            // Every cue made or undone lies in the changed stretch (old cues
            // where the edit moved them); when none was, there is none.
            std::vector<CueIndex::Range> moved;
            for (CueIndex::Range r : before) {
                // A cue at or behind the removed stretch shifts by the difference in length: with
                // 2 units removed and 5 added at 10, {20, 26} becomes {23, 29}. Other cues keep
                // their place, even those the edit cuts into.
                if (r.start >= position + removed)
                    r = {r.start + added - removed, r.end + added - removed};
                moved.push_back(r);
            }
            // Without a reported stretch nothing is covered, so any cue made or undone then fails
            // the test. The stretch is in offsets of the new text.
            const auto covered = [&](CueIndex::Range r) {
                return changed && changed->start <= r.start && r.end <= changed->end;
            };
            for (const CueIndex::Range &r : after)
                if (std::find(moved.begin(), moved.end(), r) == moved.end())
                    ASSERT_TRUE(covered(r)) << position << " " << removed << " " << added;
            for (const CueIndex::Range &r : moved)
                if (std::find(after.begin(), after.end(), r) == after.end())
                    ASSERT_TRUE(covered(r)) << position << " " << removed << " " << added;
            // Cues that all stayed clear of the edit and only moved with it
            // change nothing.
            const bool clear = std::all_of(before.begin(), before.end(), [&](const CueIndex::Range &r) {
                return r.end <= position || r.start >= position + removed;
            });
            // An edit clear of all cues can still make one, as when a typed "]" closes an open
            // bracket. The lists then differ and a stretch is due, hence the second condition.
            if (clear && moved == after)
                ASSERT_FALSE(changed.has_value()) << position << " " << removed << " " << added;
            before = after;
        });
    }
}
