// Merging whole-window transcripts into one growing text, and the sheet's
// transcript operations around it.
#include "transcription/GuidanceTranscript.h"
#include "transcription/LocalTranscriptAccumulator.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using TranscriptText::characters;
using TranscriptText::joined;

namespace {

// The literals hold UTF-8 bytes, some written as escapes. Decoding them here keeps accents, curly
// quotes and emoji intact.
QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Sets just the committed text and leaves the tail and display empty. That is enough for asking
// about an alignment without going through a merge.
LocalTranscriptAccumulator withCommitted(const char *text)
{
    LocalTranscriptAccumulator a;
    a.committed = characters(q(text));
    return a;
}

} // namespace

TEST(LocalTranscriptAccumulator, FirstAndNextUpdateOfAWindow)
{
    LocalTranscriptAccumulator a;
    a.merge(q("hello there my friend"), QString());
    // With nothing stable given, all but the last word is committed. "friend" may still grow or
    // change, so it stays in the tail.
    EXPECT_EQ(joined(a.committed), q("hello there my "));
    EXPECT_EQ(joined(a.previousTail), q("friend"));
    EXPECT_EQ(a.display, q("hello there my friend"));

    const auto tail = a.unrepresentedTail(characters(q("hello there my friend how")));
    ASSERT_TRUE(tail);
    // "hello there my " is 15 characters long, so what the accumulator has not yet committed
    // begins there.
    EXPECT_EQ(tail->start, 15);
    EXPECT_EQ(joined(tail->tail), q("friend how"));
    a.merge(q("hello there my friend how"), QString());
    // "friend" now has a word after it and is committed. "how" takes its place as the provisional
    // end.
    EXPECT_EQ(joined(a.committed), q("hello there my friend "));
    EXPECT_EQ(joined(a.previousTail), q("how"));
}

TEST(LocalTranscriptAccumulator, CommittedTextIsNeverRewritten)
{
    LocalTranscriptAccumulator a;
    a.merge(q("we ordered a café and"), QString());
    EXPECT_EQ(joined(a.committed), q("we ordered a café "));
    // The engine rewords the committed passage; only the alignment moves.
    a.merge(q("We order a cafe and then"), QString());
    EXPECT_TRUE(a.display.startsWith(q("we ordered a café ")));
    EXPECT_TRUE(a.display.endsWith(q("and then")));
    // A final pass marks the whole text stable: nothing stays provisional.
    a.merge(q("We order a cafe and then left"), q("We order a cafe and then left"));
    EXPECT_TRUE(a.previousTail.isEmpty());
    // The committed passage keeps its first wording even when a final pass words it differently.
    // Just the part after it comes from the new text.
    EXPECT_EQ(a.display, q("we ordered a café and then left"));
}

TEST(LocalTranscriptAccumulator, Alignment)
{
    struct Case
    {
        const char *committed;
        const char *text;
        std::optional<qsizetype> start; // none: no alignment
        const char *why;
    };
    // The cases go from the strictest match to the loosest. In the last one a search for the dots
    // would end at 9. Skipping two words, "zz" and the dots with the space after them, gives 10.
    const Case cases[] = {
        {"Hello world", "hello World, how are you", 11, "loose prefix"},
        {"we ordered a café", "We order a cafe and then", 15, "diacritic-blind suffix search"},
        {"one two", "uno dos tres cuatro", 8, "short committed: word count"},
        {"one two", "uno dos", std::nullopt, "no more words than committed"},
        {"", "anything", 0, "empty committed"},
        {"ab ......", "zz ...... more", 10, "separator-only suffixes are never searched for"},
    };
    for (const Case &c : cases) {
        const auto a = withCommitted(c.committed).unrepresentedTail(characters(q(c.text)));
        ASSERT_EQ(a.has_value(), c.start.has_value()) << c.why;
        if (a) {
            EXPECT_EQ(a->start, *c.start) << c.why;
            EXPECT_EQ(joined(a->tail), joined(characters(q(c.text)), *c.start)) << c.why;
        }
    }
}

TEST(LocalTranscriptAccumulator, NoAlignmentLeavesTheDisplay)
{
    LocalTranscriptAccumulator a;
    a.merge(q("one two three"), q("one two three"));
    const QString before = a.display;
    // Three words are committed and the new text has two, so even counting words finds no place to
    // go on from. The update is dropped rather than appended at a guess.
    a.merge(q("uno dos"), QString());
    EXPECT_EQ(a.display, before);
    a.merge(QString(), QString());
    EXPECT_EQ(a.display, before);
}

TEST(LocalTranscriptAccumulator, BestMatchEndPrefersTheNearerThenTheEarlier)
{
    const auto hay = characters(q("ab xx ab xx ab"));
    EXPECT_EQ(LocalTranscriptAccumulator::bestMatchEnd(characters(q("AB")), hay, 8), 8);
    // Matches end at 2, 8 and 14; from 5, 2 and 8 are equally near.
    EXPECT_EQ(LocalTranscriptAccumulator::bestMatchEnd(characters(q("ab")), hay, 5), 2);
    EXPECT_FALSE(LocalTranscriptAccumulator::bestMatchEnd(characters(q("zz")), hay, 5));
    EXPECT_FALSE(LocalTranscriptAccumulator::bestMatchEnd({}, hay, 5));
    // A needle longer than the text cannot match, and the search must not read past the end to
    // find that out.
    EXPECT_FALSE(LocalTranscriptAccumulator::bestMatchEnd(characters(q("longer than it")), characters(q("ab")), 0));
}

TEST(LocalTranscriptAccumulator, BestMatchEndIsEveryWindowComparedLoosely)
{
    // Against the rule taken literally: every start, the window as a string
    // compared loosely with the needle, the nearest end kept.
    auto literal = [](const TranscriptText::Characters &needle, const TranscriptText::Characters &hay,
                      qsizetype expected) -> std::optional<qsizetype> {
        const qsizetype n = needle.size();
        if (n == 0 || n > hay.size())
            return std::nullopt;
        std::optional<qsizetype> best;
        for (qsizetype i = 0; i + n <= hay.size(); ++i) {
            if (!TranscriptText::looselyEqual(joined(hay, i, i + n), joined(needle)))
                continue;
            // The strict comparison keeps the first of two equally near ends, since the starts are
            // tried in rising order.
            if (!best || std::abs(i + n - expected) < std::abs(*best - expected))
                best = i + n;
        }
        return best;
    };
    // The lone combining accent joins the character before it, so the pieces can merge into
    // characters that none of them holds. The emoji takes two code units, and the letter pairs
    // differ by case or by a mark.
    const QStringList pieces{"a", "A", "á", "b", " ", "ab", "Ab ", "\u0301", "ё", "е", ", ", "😀"};
    // The fixed seed gives the same 300 rounds each time, so a failure can be repeated.
    QRandomGenerator rng(3);
    for (int round = 0; round < 300; ++round) {
        QString hay, needle;
        for (int i = 0, n = int(rng.bounded(40)); i < n; ++i)
            hay += pieces[int(rng.bounded(int(pieces.size())))];
        // One to four pieces, so the needle is never built from nothing, while the text above may
        // be empty. The count is drawn once, before the loop begins.
        for (int i = 0, n = 1 + int(rng.bounded(4)); i < n; ++i)
            needle += pieces[int(rng.bounded(int(pieces.size())))];
        const auto h = characters(hay), k = characters(needle);
        // The added one lets the expected end be the very end of the text, and keeps the bound
        // above zero when the text is empty.
        const qsizetype expected = rng.bounded(int(h.size()) + 1);
        ASSERT_EQ(LocalTranscriptAccumulator::bestMatchEnd(k, h, expected), literal(k, h, expected))
            << hay.toStdString() << " / " << needle.toStdString();
    }
}

TEST(LocalTranscriptAccumulator, WordBoundaries)
{
    // The boundary is the start of the last word, here 8. A single word gives 0, so none of it is
    // committed yet.
    EXPECT_EQ(LocalTranscriptAccumulator::provisionalWordBoundary(characters(q("one two three"))), 8);
    EXPECT_EQ(LocalTranscriptAccumulator::provisionalWordBoundary(characters(q("one"))), 0);
    EXPECT_EQ(LocalTranscriptAccumulator::provisionalWordBoundary(characters(q("one, two"))), 5);
    // All seven characters are agreed, but nothing follows "two", so it might still grow and the
    // cut falls before it. With a space after it, as in the next line, the whole text counts.
    EXPECT_EQ(LocalTranscriptAccumulator::confirmedWordBoundary(characters(q("one two")), 7), 4);
    EXPECT_EQ(LocalTranscriptAccumulator::confirmedWordBoundary(characters(q("one two ")), 8), 8);
    // An agreed length of 5 ends inside "two", and the cut goes back to the word's start at 4.
    EXPECT_EQ(LocalTranscriptAccumulator::confirmedWordBoundary(characters(q("one two")), 5), 4);
    EXPECT_EQ(LocalTranscriptAccumulator::confirmedWordBoundary(characters(q("one two")), 0), 0);
}

TEST(LocalTranscriptAccumulator, StablePrefixOnlyWhenItIsTheTextsStart)
{
    LocalTranscriptAccumulator a;
    a.merge(q("one"), q("one"));
    EXPECT_EQ(joined(a.committed), q("one"));
    LocalTranscriptAccumulator b;
    // Unlike the alignment, this comparison is exact. The differing capital makes the stable text
    // unusable, and the word stays provisional as if none had been given.
    b.merge(q("one"), q("One")); // not exactly the start
    EXPECT_EQ(joined(b.previousTail), q("one"));
}

TEST(LocalTranscriptAccumulator, CountsCharactersNotCodeUnits)
{
    // Decomposed é and an astral emoji are one character each.
    LocalTranscriptAccumulator a;
    a.merge(q("cafe\xCC\x81 \xF0\x9F\x98\x80 ok"), QString());
    // Counted in UTF-16 units the same text would have a size of 9: the accent and the second half
    // of the emoji each add one.
    EXPECT_EQ(a.committed.size(), 7); // "café 😀 "
    EXPECT_EQ(joined(a.previousTail), q("ok"));
}

// ---- the sheet's transcript ----

TEST(GuidanceTranscript, JoinedText)
{
    struct Case
    {
        const char *a, *b, *joined;
    };
    // A space goes between the parts except before closing punctuation, after an opening bracket
    // and between Japanese texts. Outer white space is trimmed, and a blank part adds nothing.
    const Case cases[] = {
        {"Hello", "world", "Hello world"},
        {"Hello", ", world", "Hello, world"},
        {"(", "aside)", "(aside)"},
        {"東京", "です", "東京です"},
        {"   ", "x", "x"},
        {"x", "", "x"},
        {"He said “yes", "” again", "He said “yes” again"},
        {" a \n", "\tb ", "a b"},
        {"cafe\xCC\x81", ".", "cafe\xCC\x81."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GuidanceText::joinedText(q(c.a), q(c.b)), q(c.joined)) << c.a << " + " << c.b;
}

TEST(GuidanceTranscript, ComparisonWord)
{
    EXPECT_EQ(GuidanceText::comparisonWord(u"Store."), QStringLiteral("store"));
    // Accents count here, while the accumulator's alignment ignores them.
    EXPECT_NE(GuidanceText::comparisonWord(q("café")), GuidanceText::comparisonWord(u"cafe"));
    // Stripping the punctuation would leave nothing, so the word is kept as it is.
    EXPECT_EQ(GuidanceText::comparisonWord(u"..."), QStringLiteral("..."));
}

TEST(GuidanceTranscript, RemovingWindowOverlap)
{
    GuidanceTranscript g;
    EXPECT_EQ(g.removingWindowOverlap(q("so we went home"), q("so we")), q("went home"));
    EXPECT_EQ(g.removingWindowOverlap(q("So, we went home"), q("so we")), q("went home"));
    // The text is still shorter than the overlap, so it cannot contain all of it and is left
    // alone.
    EXPECT_EQ(g.removingWindowOverlap(q("so"), q("so we")), q("so"));
    EXPECT_EQ(g.removingWindowOverlap(q("so we went"), QString()), q("so we went"));

    g.completedTranscript = q("I went to the store");
    // Without a known overlap, the end of the completed text is compared with the start of the new
    // one. Both have "the store", which is dropped.
    EXPECT_EQ(g.removingWindowOverlap(q("the store was closed"), std::nullopt), q("was closed"));
    g.completedTranscript = q("It was the end of the");
    // Both "the" and "the end of the" end the completed text and begin the new one. The shorter
    // repeat is removed, so less is lost if the words were really spoken twice.
    EXPECT_EQ(g.removingRepeatedWindowPrefix(q("the end of the story")), q("end of the story"));
    g.completedTranscript = q("nothing alike");
    EXPECT_EQ(g.removingRepeatedWindowPrefix(q("here at all")), q("here at all"));
}

TEST(GuidanceTranscript, OnDeviceListeningAcrossARollover)
{
    GuidanceTranscript g;
    g.updateLocalTranscript(q("so we went"), QString(), std::nullopt);
    EXPECT_EQ(g.shownTranscript(), q("so we went"));
    g.updateLocalTranscript(q("so we went home"), q("so we went home"), std::nullopt); // final pass
    EXPECT_EQ(g.currentTranscript, q("so we went home"));

    // The argument turns on trimming for the window that follows. The old window's text moves to
    // the completed transcript.
    g.commitLocalSegment(true); // the next window repeats its last second
    EXPECT_EQ(g.completedTranscript, q("so we went home"));
    EXPECT_TRUE(g.currentTranscript.isEmpty());
    EXPECT_TRUE(g.trimLocalWindowOverlap);

    // Only the overlap so far: nothing new to show.
    g.updateLocalTranscript(q("home"), QString(), q("home"));
    EXPECT_TRUE(g.currentTranscript.isEmpty());
    EXPECT_EQ(g.shownTranscript(), q("so we went home"));
    // Once "home" is cut away, "and slept" is left and is joined to the completed text with a
    // space.
    g.updateLocalTranscript(q("home and slept"), q("home"), q("home"));
    EXPECT_EQ(g.shownTranscript(), q("so we went home and slept"));
    EXPECT_TRUE(g.trimLocalWindowOverlap); // the flag lasts for the window

    // The engine's last window is done: its text moves over on stop.
    g.appendCompleted(g.currentTranscript);
    g.currentTranscript.clear();
    // A later session begins a new window with no repeated audio, so the trimming has to be
    // switched off along with the other tracking.
    g.resetLocalTranscriptTracking();
    EXPECT_EQ(g.completedTranscript, q("so we went home and slept"));
    EXPECT_FALSE(g.trimLocalWindowOverlap);
}

TEST(GuidanceTranscript, SegmentCommits)
{
    GuidanceTranscript g;
    g.currentTranscript = q("   ");
    g.commitCurrentSegment();
    // Blank text is neither moved nor cleared by the commit.
    EXPECT_EQ(g.currentTranscript, q("   "));
    EXPECT_TRUE(g.completedTranscript.isEmpty());

    g.currentTranscript = q("first part");
    g.commitCurrentSegment();
    EXPECT_EQ(g.completedTranscript, q("first part"));
    EXPECT_TRUE(g.currentTranscript.isEmpty());

    // Text is put straight into the accumulator, so it holds a window's state while the current
    // transcript is empty.
    g.localAccumulator.merge(q("a b"), QString());
    g.commitLocalSegment(true); // rollover with nothing current
    EXPECT_EQ(g.completedTranscript, q("first part"));
    // The accumulator must be emptied even when there is nothing to commit. Otherwise the next
    // window would be aligned with words of the old one.
    EXPECT_TRUE(g.localAccumulator.committed.isEmpty());
    EXPECT_TRUE(g.localAccumulator.display.isEmpty());
    EXPECT_TRUE(g.trimLocalWindowOverlap);
}
