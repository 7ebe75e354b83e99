// Dictation spliced into a page at the caret: partial results replacing each
// other, separators, new segments after restarts and caret moves, the flash
// and its end.

#include "editor/EditorDictation.h"

#include "common/DictationTestDoubles.h"
#include "common/ManualClock.h"
#include "voice/DictationManager.h"
#include "platform/AudioInput.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "common/TestSupport.h"

using namespace std::chrono_literals;
using namespace dictationtest;

namespace {

// Runs a real DictationManager and EditorDictation against a fake recogniser, a test microphone
// and an in-memory page list. Transcripts arrive either through FakeRecognizer::say, which takes
// the path through the manager and has to be waited for, or straight through handleTextUpdate,
// which changes the page before it returns.
class EditorDictationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test goes on without a
        // dictation object.
        ASSERT_TRUE(microphone.isValid());
        DictationManager::Dependencies deps;
        deps.audioInputFactory = microphone.factory();
        deps.recognizerProvider = provider;
        deps.settings = [] { return DictationManager::Settings{QStringLiteral("en-US"), {}, {}}; };
        deps.timings.restartDelay = 20ms;
        manager = std::make_unique<DictationManager>(std::move(deps));
        dictation = std::make_unique<EditorDictation>(
            manager.get(), EditorDictation::Page{[this]() -> std::optional<QString> {
                                                     // An index past the list stands for "no page", the
                                                     // case OutsideThePagesNothingIsWritten sets up by
                                                     // changing current.
                                                     if (current >= pages.size())
                                                         return std::nullopt;
                                                     return pages[current];
                                                 },
                                                 [this](const QString &text) {
                                                     pages[current] = text;
                                                     ++wholeWrites;
                                                 },
                                                 [this](int position, int removed, const QString &inserted,
                                                        std::optional<TextRange>) {
                                                     pages[current].replace(position, removed, inserted);
                                                     edits.append({position, removed, inserted});
                                                 }},
            &clock);
    }

    // Dictation running with the caret at utf16.
    void startAt(int utf16)
    {
        // The caret is placed before recording starts, so the first segment opens at it.
        dictation->setEditorCaretPosition(utf16);
        dictation->startRecording();
        ASSERT_TRUE(QTest::qWaitFor([&] { return manager->isRecording(); }, pelquin::test::deadlineMs));
    }

    // The newest task, so after a restart this is the second one. Needs a started recording, since
    // back() on an empty list is undefined.
    std::shared_ptr<TaskRecord> task() { return provider->fake->tasks.back(); }

    // The text view's answer to a caret request: the caret lands there.
    void performCaretRequest()
    {
        // The request is copied first because performing it clears it. A failed assertion leaves
        // only this helper, not the test that called it.
        const std::optional<int> request = dictation->caretRequest();
        ASSERT_TRUE(request);
        dictation->caretRequestPerformed();
        dictation->setEditorCaretPosition(*request);
    }

    // One full round trip: text update, then the caret following it. It fails if the update asks
    // for no caret move, and it leaves no request behind, so tests that check caretRequest() call
    // handleTextUpdate directly.
    void say(const QString &transcript)
    {
        dictation->handleTextUpdate(transcript);
        performCaretRequest();
    }

    ToneMicrophone microphone{0.05};
    QStringList pages{QStringLiteral("Hello")};
    int current = 0;
    // How the page was written: whole, or as edits (position, removed, inserted).
    int wholeWrites = 0;
    // Positions and lengths are in UTF-16 units, as QString::replace takes them.
    QList<QVariantList> edits;
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    // Times the flash; the manager's restarts keep the system clock.
    ManualClock clock;
    // Declared after the page list and the clock and before dictation. Members are destroyed in
    // reverse, so dictation goes first, while the manager, clock and pages it points to still
    // exist.
    std::unique_ptr<DictationManager> manager;
    std::unique_ptr<EditorDictation> dictation;
};

// No separator follows a space or a line break, nor is one added at the start of a page. Other
// tests show that a full stop and an emoji do get one.
TEST_F(EditorDictationTest, SeparatorOnlyAfterALetter)
{
    struct Case
    {
        QString page;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("Hello"), QStringLiteral("Hello world")},
        {QStringLiteral("Hello "), QStringLiteral("Hello world")},
        {QStringLiteral("Hello\n"), QStringLiteral("Hello\nworld")},
        {QString(), QStringLiteral("world")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page.toStdString());
        pages = {c.page};
        // One dictation object serves all cases, so each moves the caret to the end of its page
        // and then opens a new segment. Otherwise the text would still belong to the segment of
        // the case before.
        dictation->setEditorCaretPosition(int(c.page.size()));
        dictation->handleNewSegment();
        dictation->handleTextUpdate(QStringLiteral("world"));
        EXPECT_EQ(pages[0], c.expected);
    }
}

TEST_F(EditorDictationTest, PartialResultsReplaceEachOtherAndOnlyTheAdditionFlashes)
{
    startAt(5);
    // Created after startAt, so signals from placing the first caret are not counted.
    QSignalSpy caret(dictation.get(), &EditorDictation::caretRequestChanged);
    FakeRecognizer::say(task(), QStringLiteral("to"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages[0] == QLatin1String("Hello to"); }, pelquin::test::deadlineMs));
    // The separator belongs to the flash: " to" is three units from 5, which puts the caret at 8.
    EXPECT_EQ(dictation->highlightRange(), (TextRange{5, 3}));
    EXPECT_EQ(dictation->caretRequest(), 8);
    performCaretRequest();

    say(QStringLiteral("to be"));
    EXPECT_EQ(pages[0], QStringLiteral("Hello to be"));
    EXPECT_EQ(dictation->highlightRange(), (TextRange{8, 3}));

    dictation->handleTextUpdate(QStringLiteral("to be or"));
    EXPECT_EQ(pages[0], QStringLiteral("Hello to be or"));
    // "Hello to be" is 11 units long, so only the added " or" flashes.
    EXPECT_EQ(dictation->highlightRange(), (TextRange{11, 3}));
    EXPECT_EQ(dictation->caretRequest(), 14);
    performCaretRequest();

    // The recogniser revises itself: the segment shrinks, the flash stays.
    say(QStringLiteral("to bee"));
    EXPECT_EQ(pages[0], QStringLiteral("Hello to bee"));
    // The page is now 12 units long while the range still reaches 14, so a highlight may extend
    // past the end of the text.
    EXPECT_EQ(dictation->highlightRange(), (TextRange{11, 3}));
    EXPECT_EQ(dictation->caretRequest(), std::nullopt);
    EXPECT_GE(caret.count(), 4);
}

TEST_F(EditorDictationTest, FlashEndsOneSecondAfterTheLastUpdateAndAtOnceOnStop)
{
    startAt(5);
    say(QStringLiteral("one"));
    ASSERT_TRUE(dictation->highlightRange());
    clock.advance(std::chrono::milliseconds(600));
    say(QStringLiteral("one two"));
    // Counted from the first update this is 600 + highlightClearMs - 1, past its end, so the flash
    // can only still be on if the second update restarted the timer.
    clock.advance(std::chrono::milliseconds(EditorDictation::highlightClearMs - 1));
    EXPECT_TRUE(dictation->highlightRange()) << "restarted by the second update";
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(dictation->highlightRange());

    say(QStringLiteral("one two three"));
    ASSERT_TRUE(dictation->highlightRange());
    // The clock is not advanced here, so the flash ends through the stop itself. The dictated text
    // stays, and the manager's callbacks are left empty.
    dictation->stopRecording();
    EXPECT_FALSE(dictation->highlightRange());
    EXPECT_EQ(pages[0], QStringLiteral("Hello one two three"));
    EXPECT_FALSE(manager->onTextUpdate);
    EXPECT_FALSE(manager->onNewSegment);
}

TEST_F(EditorDictationTest, ARestartedTaskStartsANewSegmentBehindThePreviousOne)
{
    startAt(5);
    FakeRecognizer::say(task(), QStringLiteral("first part"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages[0] == QLatin1String("Hello first part"); }, pelquin::test::deadlineMs));
    performCaretRequest();
    // The manager restarts after the final result and opens a new segment.
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->fake->tasks.size() == 2 && manager->isRecording(); }, pelquin::test::deadlineMs));
    // "Hello first part" is 16 characters long, so the new segment opens right behind it.
    EXPECT_EQ(dictation->segmentStart(), 16);
    EXPECT_TRUE(dictation->segmentNeedsSeparator());
    // The new task's transcript starts from nothing, without "first part", and is still appended
    // rather than replacing the earlier words.
    FakeRecognizer::say(task(), QStringLiteral("second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages[0] == QLatin1String("Hello first part second"); }, pelquin::test::deadlineMs));
}

TEST_F(EditorDictationTest, ACaretMovedElsewhereTakesTheNextWordsWithoutRepeatingEarlierOnes)
{
    pages = {QStringLiteral("Intro.\nOutro.")};
    startAt(6);
    say(QStringLiteral("one two"));
    EXPECT_EQ(pages[0], QStringLiteral("Intro. one two\nOutro."));

    // A click at the end of the page.
    dictation->setEditorCaretPosition(int(pages[0].size()));
    // The task goes on, so its transcript still holds "one two". Only what follows the words
    // already spoken goes to the new place, here " three".
    say(QStringLiteral("one two three"));
    EXPECT_EQ(pages[0], QStringLiteral("Intro. one two\nOutro. three"));
    say(QStringLiteral("one two three four"));
    EXPECT_EQ(pages[0], QStringLiteral("Intro. one two\nOutro. three four"));

    // A click at the very start: no separator there.
    dictation->setEditorCaretPosition(0);
    // The four words already written are skipped and "five" goes in at 0, with no separator behind
    // it either.
    say(QStringLiteral("one two three four five"));
    EXPECT_EQ(pages[0], QStringLiteral("fiveIntro. one two\nOutro. three four"));
}

TEST_F(EditorDictationTest, OutsideThePagesNothingIsWritten)
{
    startAt(5);
    current = 3;
    dictation->beginNewSegment();
    dictation->handleTextUpdate(QStringLiteral("lost"));
    EXPECT_EQ(pages, QStringList{QStringLiteral("Hello")});
    EXPECT_FALSE(dictation->caretRequest());
    // The four characters of "lost" count as spoken although they were not written.
    EXPECT_EQ(dictation->lastRawSpokenLength(), 4);
}

TEST_F(EditorDictationTest, APageThatShrankUnderTheSegmentTakesItAtItsEnd)
{
    pages = {QStringLiteral("A long first line")};
    startAt(17);
    say(QStringLiteral("more"));
    // Replaced from elsewhere while dictating (the director, say).
    pages[0] = QStringLiteral("Short");
    // The segment began at 17, but the page now has 5 characters, so it is put at 5 with its
    // separator. Its whole text is written again, giving 16 units, yet only " words" flashes, from
    // 10.
    dictation->handleTextUpdate(QStringLiteral("more words"));
    EXPECT_EQ(pages[0], QStringLiteral("Short more words"));
    EXPECT_EQ(dictation->caretRequest(), 16);
    EXPECT_EQ(dictation->highlightRange(), (TextRange{10, 6}));
}

// Each partial result replaces the segment's own stretch as one edit; the
// rest of the page is never written.
TEST_F(EditorDictationTest, APartialResultIsOneEditOfTheSegmentsStretch)
{
    QString page;
    for (int i = 0; i < 2000; ++i)
        page += QStringLiteral("Line %1 of a long page.\n").arg(i);
    pages = {page};
    const int caret = int(page.indexOf(QStringLiteral("Line 1000 ")));
    startAt(caret);
    say(QStringLiteral("one"));
    say(QStringLiteral("one two"));
    dictation->handleTextUpdate(QStringLiteral("one twenty"));
    EXPECT_EQ(pages[0], QString(page).insert(caret, QStringLiteral("one twenty")));
    EXPECT_EQ(wholeWrites, 0);
    EXPECT_EQ(edits, (QList<QVariantList>{{caret, 0, QStringLiteral("one")},
                                          {caret, 3, QStringLiteral("one two")},
                                          {caret, 7, QStringLiteral("one twenty")}}));
    // The flash is measured by length, not by comparing words: the segment grew from 7 to 10
    // units, so the last 3 flash although "twenty" differs from "two" earlier.
    EXPECT_EQ(dictation->highlightRange(), (TextRange{caret + 7, 3}));
    EXPECT_EQ(dictation->caretRequest(), caret + 10);

    // Changed under the segment from elsewhere: the segment is found again
    // by characters and the page written whole.
    pages[0].insert(caret + 4, QStringLiteral("X"));
    dictation->handleTextUpdate(QStringLiteral("one twenty three"));
    EXPECT_EQ(wholeWrites, 1);
    EXPECT_EQ(edits.size(), 3);
}

TEST_F(EditorDictationTest, OffsetsCountCharactersAndTheViewGetsUtf16)
{
    // "👋🏽" is one character of four UTF-16 units.
    pages = {QStringLiteral("Hi 👋🏽")};
    // The caret is 7 in UTF-16 units but 4 in characters. Segment start and length count
    // characters, while highlight and caret request use UTF-16: " there" is 6 either way, starting
    // at 4 in one and 7 in the other.
    startAt(int(pages[0].size()));
    EXPECT_EQ(dictation->segmentStart(), 4);
    EXPECT_TRUE(dictation->segmentNeedsSeparator());
    dictation->handleTextUpdate(QStringLiteral("there"));
    EXPECT_EQ(pages[0], QStringLiteral("Hi 👋🏽 there"));
    EXPECT_EQ(dictation->segmentLength(), 6);
    EXPECT_EQ(dictation->highlightRange(), (TextRange{7, 6}));
    EXPECT_EQ(dictation->caretRequest(), 13);
    performCaretRequest();
    // The caret reported in UTF-16 lands behind the segment: no new segment.
    EXPECT_EQ(dictation->segmentStart(), 4);
    dictation->handleTextUpdate(QStringLiteral("there you"));
    EXPECT_EQ(pages[0], QStringLiteral("Hi 👋🏽 there you"));
}

} // namespace
