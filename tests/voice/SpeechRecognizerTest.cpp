// The recogniser's lifecycle and restart policy, with a scripted system
// recogniser and a WAV file standing in for the microphone. Restarts and the
// pause after a jump fall due on a hand-stepped clock.

#include "voice/SpeechRecognizer.h"

#include "common/ManualClock.h"
#include "common/SpeechTaskDoubles.h"

#include "core/Presets.h"
#include "platform/AudioInput.h"
#include "platform/SpeechRecognitionTask.h"
#include "voice/SpeechMatching.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <functional>
#include <cmath>
#include <mutex>
#include "common/TestSupport.h"

using namespace std::chrono_literals;
using pelquin::SpeechRecognitionRequest;
using pelquin::SpeechRecognitionTask;
using pelquin::SpeechRequestOptions;
using pelquin::SpeechTaskError;
using pelquin::SpeechTaskHandler;
using pelquin::SpeechTaskResult;
using ::testing::UnorderedElementsAre;
using namespace speechtest;

namespace {

class SpeechRecognizerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        wav = dir.filePath(QStringLiteral("tone.wav"));
        ASSERT_TRUE(writeToneWav(wav, 30.0, 0.1));
        settings = {ListeningMode::wordTracking, SpeechEngine::apple, QStringLiteral("en-US"), QString(), QString()};
    }

    SpeechRecognizer &make()
    {
        SpeechRecognizer::Dependencies deps;
        deps.audioInputFactory = [this] {
            ++audioInputs;
            auto input = std::make_unique<pelquin::AudioInput>(wav, 1.0);
            lastInput = input.get();
            return input;
        };
        deps.recognizerProvider = provider;
        deps.settings = [this] { return settings; };
        deps.modelsDirectory = [this] { return dir.path(); };
        deps.timings.taskRestartInterval = restartInterval;
        deps.timings.immediateRetryDelay = 5ms;
        deps.timings.retryDelay = 20ms;
        deps.timings.retryStep = 10ms;
        deps.timings.maxRetryDelay = 30ms;
        deps.timings.deviceSettle = 50ms;
        deps.clock = &clock;
        deps.runPreparation = runPreparation;
        recognizer = std::make_unique<SpeechRecognizer>(std::move(deps));
        return *recognizer;
    }

    FakeRecognizer &fake() { return *provider->fake; }
    std::shared_ptr<TaskRecord> lastTask() { return fake().tasks.back(); }

    bool waitForTasks(size_t count)
    {
        return QTest::qWaitFor([&] { return fake().tasks.size() >= count; }, pelquin::test::deadlineMs);
    }
    bool waitListening()
    {
        return QTest::qWaitFor([&] { return recognizer->isListening(); }, pelquin::test::deadlineMs);
    }
    // Lets queued events and the capture thread's deliveries run; the
    // recogniser's clock stands still meanwhile.
    void settle(int ms = 30) { QTest::qWait(ms); }
    // Steps the clock until pred holds, letting events run between steps.
    bool stepUntil(const std::function<bool()> &pred, std::chrono::milliseconds step = 5ms)
    {
        for (int i = 0; i < 400; ++i) {
            if (QTest::qWaitFor(pred, 10))
                return true;
            clock.advance(step);
        }
        return pred();
    }

    ManualClock clock;
    QTemporaryDir dir;
    QString wav;
    SpeechRecognizer::Settings settings{};
    std::chrono::milliseconds restartInterval = 60s;
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    std::unique_ptr<SpeechRecognizer> recognizer;
    QPointer<pelquin::AudioInput> lastInput;
    int audioInputs = 0;
    // Unset: the recogniser's own worker.
    std::function<void(std::function<void()>)> runPreparation;
};

// A page long enough to be prepared for matching on the worker.
QStringList longPage(const QString &opening)
{
    QStringList words = opening.split(u' ');
    for (int i = 0; words.size() <= SpeechRecognizer::preparedAtOnceWords; ++i)
        words << QStringLiteral("meadow%1").arg(i);
    return words;
}

TEST(SpeechRecognizerContextualStrings, TakesDistinctLongWordsOfTheUnreadRest)
{
    const QString page = QStringLiteral("Hello, world! Wonderful wonderful day [smile] extraordinary");
    EXPECT_THAT(SpeechRecognizer::contextualStrings(page, 0),
                UnorderedElementsAre("hello", "world", "wonderful", "smile", "extraordinary"));
    // Only what is still to be read counts.
    EXPECT_THAT(SpeechRecognizer::contextualStrings(page, 14),
                UnorderedElementsAre("wonderful", "smile", "extraordinary"));
    EXPECT_TRUE(SpeechRecognizer::contextualStrings(QStringLiteral("a big cat, it ran away"), 0).isEmpty());
    EXPECT_TRUE(SpeechRecognizer::contextualStrings(page, 999).isEmpty());
    // Letters outside the basic plane count as letters; marks and symbols do not.
    EXPECT_THAT(SpeechRecognizer::contextualStrings(QStringLiteral("𐐀𐐀𐐀𐐀𐐀 ♥♥♥♥♥♥"), 0),
                UnorderedElementsAre(QStringLiteral("𐐨𐐨𐐨𐐨𐐨")));

    QStringList many;
    for (int i = 0; i < 80; ++i)
        many << QStringLiteral("word%1x").arg(i);
    const QStringList capped = SpeechRecognizer::contextualStrings(many.join(u' '), 0);
    EXPECT_EQ(capped.size(), 50);
    EXPECT_EQ(QSet<QString>(capped.begin(), capped.end()).size(), 50);

    // Only the next thousand pieces are read: a long page is never read
    // whole for a few words that far ahead.
    QStringList far(1000, QStringLiteral("a"));
    far.first() = QStringLiteral("early");
    far << QStringLiteral("faraway");
    EXPECT_THAT(SpeechRecognizer::contextualStrings(far.join(u' '), 0), UnorderedElementsAre("early"));
    EXPECT_THAT(SpeechRecognizer::contextualStrings(far.join(u' '), 6), UnorderedElementsAre("faraway"));
}

TEST_F(SpeechRecognizerTest, StartsAfterALeadingCueAndHandsThePageToTheTask)
{
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("[intro]   Hello\nwonderful world"));
    EXPECT_EQ(r.sourceText(), QStringLiteral("[intro] Hello wonderful world"));
    EXPECT_EQ(r.recognizedCharCount(), 8);
    EXPECT_TRUE(r.isStarting());
    EXPECT_FALSE(r.isListening());

    ASSERT_TRUE(waitListening());
    EXPECT_FALSE(r.isStarting());
    ASSERT_EQ(fake().tasks.size(), 1u);
    const SpeechRequestOptions &options = lastTask()->request->opts;
    EXPECT_EQ(options.pageText, r.sourceText());
    EXPECT_TRUE(options.partialResults);
    // The contextual words are those after the match start: the cue is read.
    EXPECT_THAT(options.contextualStrings, UnorderedElementsAre("hello", "wonderful", "world"));
    // Microphone audio reaches the request.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastTask()->request->received > 0; }, pelquin::test::deadlineMs));
}

TEST_F(SpeechRecognizerTest, EmptyTextEndsIdleWithoutError)
{
    SpeechRecognizer &r = make();
    r.start(QString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !r.isStarting(); }, pelquin::test::deadlineMs));
    EXPECT_FALSE(r.isListening());
    EXPECT_TRUE(r.error().isEmpty());
    EXPECT_TRUE(fake().tasks.empty());
}

TEST_F(SpeechRecognizerTest, UnsupportedLocaleFailsAtOnce)
{
    settings.speechLocale = QStringLiteral("xx-YY");
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("some words"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.error().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(r.error(), QStringLiteral("Speech recognition isn't supported for the selected language."));
    EXPECT_FALSE(r.isListening());
    EXPECT_FALSE(r.isStarting());
    clock.advance(5s);
    settle();
    EXPECT_EQ(provider->lookups, 1) << "a final failure is not retried";
    EXPECT_EQ(r.sourceText(), QStringLiteral("some words"));
}

TEST_F(SpeechRecognizerTest, UnavailableRecognizerIsRetriedTenTimesThenFails)
{
    fake().available = false;
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("some words"));
    // Every retry waits out the retry delay, and no more.
    for (int attempt = 1; attempt <= SpeechRecognizer::maxRetries; ++attempt) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return fake().availabilityChecks == attempt; }, pelquin::test::deadlineMs)) << attempt;
        EXPECT_TRUE(r.isStarting());
        clock.advance(19ms);
        settle();
        ASSERT_EQ(fake().availabilityChecks, attempt) << "retried before its delay";
        clock.advance(1ms);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.error().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(r.error(), QStringLiteral("Speech recognizer is not available."));
    EXPECT_EQ(fake().availabilityChecks, 11);
    EXPECT_FALSE(r.isStarting());

    // A new start begins a new round of attempts.
    fake().available = true;
    r.resume();
    EXPECT_TRUE(r.error().isEmpty());
    EXPECT_TRUE(waitListening());
}

TEST_F(SpeechRecognizerTest, TaskErrorsBackOffAndAResultResetsTheCount)
{
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("one two three four five six"));
    ASSERT_TRUE(waitForTasks(1));
    auto failLatest = [&](size_t expectedTasksAfter) {
        FakeRecognizer::fail(lastTask(), 1, QStringLiteral("boom"));
        return stepUntil([&] { return fake().tasks.size() >= expectedTasksAfter; });
    };
    // The delay grows by a step with every error, up to its cap.
    for (const std::chrono::milliseconds delay : {10ms, 20ms, 30ms, 30ms, 30ms}) {
        const size_t before = fake().tasks.size();
        FakeRecognizer::fail(lastTask(), 1, QStringLiteral("boom"));
        settle();
        clock.advance(delay - 1ms);
        settle();
        ASSERT_EQ(fake().tasks.size(), before) << "began again before " << delay.count() << " ms";
        clock.advance(1ms);
        ASSERT_TRUE(waitForTasks(before + 1)) << delay.count();
    }
    ASSERT_TRUE(waitListening());
    FakeRecognizer::say(lastTask(), QStringLiteral("one"));
    settle();
    EXPECT_EQ(r.lastSpokenText(), QStringLiteral("one"));
    // Ten more errors are still retried: the result started the count again.
    for (size_t i = 0; i < 10; ++i)
        ASSERT_TRUE(failLatest(fake().tasks.size() + 1)) << i;
    ASSERT_TRUE(waitListening());
    EXPECT_TRUE(r.error().isEmpty());
    const size_t before = fake().tasks.size();
    FakeRecognizer::fail(lastTask(), 1, QStringLiteral("boom"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.error().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(r.error(), QStringLiteral("Speech recognition stopped: boom"));
    EXPECT_FALSE(r.isListening());
    EXPECT_FALSE(r.isStarting());
    clock.advance(5s);
    settle();
    EXPECT_EQ(fake().tasks.size(), before);
}

TEST_F(SpeechRecognizerTest, NoSpeechErrorReplacesTheTaskWithoutStoppingTheAudio)
{
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("one two three four five six"));
    ASSERT_TRUE(waitListening());
    const int inputsBefore = audioInputs;
    auto first = lastTask();
    FakeRecognizer::fail(first, int(pelquin::SpeechTaskErrorCode::noSpeech), QStringLiteral("No speech"));
    ASSERT_TRUE(waitForTasks(2));
    EXPECT_TRUE(first->cancelled);
    EXPECT_TRUE(first->request->ended);
    EXPECT_EQ(audioInputs, inputsBefore);
    EXPECT_TRUE(r.isListening());
    EXPECT_TRUE(r.error().isEmpty());
}

TEST_F(SpeechRecognizerTest, TimedTaskReplacementKeepsThePositionAndMatchesOnFromIt)
{
    restartInterval = 400ms;
    SpeechRecognizer &r = make();
    QList<int> positions;
    QObject::connect(&r, &SpeechRecognizer::recognizedCharCountChanged,
                     [&] { positions.append(r.recognizedCharCount()); });
    r.start(QStringLiteral("Good morning everyone. Today we talk about rivers and their mountains."));
    ASSERT_TRUE(waitListening());
    auto first = lastTask();
    FakeRecognizer::say(first, QStringLiteral("good morning everyone"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 23; }, pelquin::test::deadlineMs));

    // The task is replaced when its time is up, not before.
    clock.advance(399ms);
    settle();
    ASSERT_EQ(fake().tasks.size(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(waitForTasks(2));
    EXPECT_TRUE(r.lastSpokenText().isEmpty());
    EXPECT_EQ(r.recognizedCharCount(), 23);
    EXPECT_TRUE(r.isListening());
    // The new task expects only what is still to be read.
    EXPECT_THAT(lastTask()->request->opts.contextualStrings,
                UnorderedElementsAre("today", "about", "rivers", "their", "mountains"));
    // Its transcript starts from nothing and is matched from the position.
    FakeRecognizer::say(lastTask(), QStringLiteral("today we talk"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 37; }, pelquin::test::deadlineMs));
    // A late result of the replaced task changes nothing.
    first->cancelled = false;
    FakeRecognizer::say(first, QStringLiteral("good morning everyone today we talk about rivers and"));
    settle();
    EXPECT_EQ(r.recognizedCharCount(), 37);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

// The recogniser's word that a pause began reaches the matching: the last
// word of a sentence that was said but never heard counts as read then, not
// when the next sentence is heard.
TEST_F(SpeechRecognizerTest, PauseAfterASentenceCountsItsUnheardLastWord)
{
    SpeechRecognizer &r = make();
    const QString page = QStringLiteral("To do for them. He was not an ill-disposed young man.");
    r.start(page);
    ASSERT_TRUE(waitListening());
    const auto speak = [&](const QString &text, bool pause) {
        lastTask()->handler(SpeechTaskResult{text, false, pause}, std::nullopt);
        settle();
    };
    speak(QStringLiteral("to do for"), false);
    ASSERT_EQ(r.recognizedCharCount(), int(page.indexOf(QStringLiteral("them"))));
    // The same words again, still speaking: nothing new.
    speak(QStringLiteral("to do for"), false);
    EXPECT_EQ(r.recognizedCharCount(), int(page.indexOf(QStringLiteral("them"))));
    speak(QStringLiteral("to do for"), true);
    EXPECT_EQ(r.recognizedCharCount(), int(page.indexOf(QStringLiteral("He was"))));
    // The next sentence goes on from there.
    speak(QStringLiteral("to do for he was"), false);
    EXPECT_EQ(r.recognizedCharCount(), int(page.indexOf(QStringLiteral("not an"))));
    // A pause in the middle of a sentence moves nothing.
    speak(QStringLiteral("to do for he was not"), true);
    EXPECT_EQ(r.recognizedCharCount(), int(page.indexOf(QStringLiteral("an ill"))));
}

TEST_F(SpeechRecognizerTest, ResultsAfterStopAreIgnored)
{
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("one two three four"));
    ASSERT_TRUE(waitListening());
    auto task = lastTask();
    r.stop();
    EXPECT_TRUE(task->cancelled);
    task->cancelled = false;
    FakeRecognizer::say(task, QStringLiteral("one two three"));
    FakeRecognizer::fail(task, 1, QStringLiteral("late"));
    settle();
    clock.advance(5s);
    settle();
    EXPECT_EQ(r.recognizedCharCount(), 0);
    EXPECT_TRUE(r.lastSpokenText().isEmpty());
    EXPECT_TRUE(r.error().isEmpty());
    EXPECT_FALSE(r.isListening());
    EXPECT_FALSE(r.isStarting());
}

TEST_F(SpeechRecognizerTest, JumpWhileStoppedClampsAndSkipsCues)
{
    SpeechRecognizer &r = make();
    const QString page = QStringLiteral("[a] Hello [pause] world");
    r.start(page);
    r.stop();
    struct Case
    {
        int offset;
        int expected;
    };
    for (const Case c : {Case{-5, 4}, Case{99, 23}, Case{12, 18}, Case{10, 18}, Case{6, 6}}) {
        r.jumpTo(c.offset);
        EXPECT_EQ(r.recognizedCharCount(), c.expected) << c.offset;
    }
    settle();
    EXPECT_FALSE(r.isListening());
    EXPECT_FALSE(r.isStarting());
    EXPECT_TRUE(fake().tasks.empty());

    r.jumpTo(10);
    r.resume();
    ASSERT_TRUE(waitListening());
    clock.advance(350ms);
    FakeRecognizer::say(lastTask(), QStringLiteral("world"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 23; }, pelquin::test::deadlineMs));
}

// The pause after a jump is timed on a clock that a change of the wall
// clock cannot stretch.
static_assert(pelquin::MonotonicTime::clock::is_steady);

TEST_F(SpeechRecognizerTest, ShortJumpKeepsTheTaskAndLongJumpStartsANewOne)
{
    QStringList words;
    for (int i = 0; i < 200; ++i)
        words << QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
    SpeechRecognizer &r = make();
    r.start(words.join(u' '));
    ASSERT_TRUE(waitListening());
    FakeRecognizer::say(lastTask(), QStringLiteral("w000 w001"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 10; }, pelquin::test::deadlineMs));

    // 500 characters ahead: the same stream goes on from there.
    r.jumpTo(510);
    EXPECT_EQ(r.recognizedCharCount(), 510);
    ASSERT_EQ(fake().tasks.size(), 1u);
    // Matching pauses briefly after a jump: what is heard within the pause
    // moves nothing, the same words just after it do.
    clock.advance(SpeechMatcher::quietAfterJump);
    FakeRecognizer::say(lastTask(), QStringLiteral("w000 w001 w102"));
    settle();
    EXPECT_EQ(r.recognizedCharCount(), 510);
    clock.advance(1ms);
    FakeRecognizer::say(lastTask(), QStringLiteral("w000 w001 w102"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 515; }, pelquin::test::deadlineMs));

    // 501 back: a new stream begins.
    r.jumpTo(14);
    EXPECT_EQ(r.recognizedCharCount(), 14);
    ASSERT_TRUE(stepUntil([&] { return fake().tasks.size() >= 2; }));
}

TEST_F(SpeechRecognizerTest, EditOfTheRunningPageDoesNotLeapForward)
{
    SpeechRecognizer &r = make();
    const QString page = QStringLiteral("the cat sat on the mat and the dog ran to the park");
    r.start(page);
    ASSERT_TRUE(waitListening());
    FakeRecognizer::say(lastTask(), QStringLiteral("the cat sat on the mat and"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 27; }, pelquin::test::deadlineMs));

    // The director fixes a word further on; the reader's place is kept.
    r.updateText(QStringLiteral("the cat sat on the mat and the dog ran to the big park"), r.recognizedCharCount());
    EXPECT_EQ(r.recognizedCharCount(), 27);
    EXPECT_TRUE(r.isListening());
    ASSERT_EQ(fake().tasks.size(), 1u);
    clock.advance(SpeechMatcher::quietAfterJump + 1ms);
    // The same task goes on with one more word; what it heard before the
    // edit is not matched again from the kept place.
    FakeRecognizer::say(lastTask(), QStringLiteral("the cat sat on the mat and the"));
    settle();
    EXPECT_LE(r.recognizedCharCount(), 31);
    FakeRecognizer::say(lastTask(), QStringLiteral("the cat sat on the mat and the dog"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 35; }, pelquin::test::deadlineMs));
}

TEST_F(SpeechRecognizerTest, UpdateTextClampsTheKeptCount)
{
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("one two three"));
    r.updateText(QStringLiteral("[cue] short"), 99);
    EXPECT_EQ(r.recognizedCharCount(), 11);
    r.updateText(QStringLiteral("[cue] short"), -4);
    EXPECT_EQ(r.recognizedCharCount(), 6);
}

TEST_F(SpeechRecognizerTest, ConfigurationChangeRestartFollowsOnFromThePosition)
{
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("the cat sat on the mat and the dog ran to the park"));
    ASSERT_TRUE(waitListening());
    FakeRecognizer::say(lastTask(), QStringLiteral("the cat sat on"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 15; }, pelquin::test::deadlineMs));
    const int inputsBefore = audioInputs;

    ASSERT_TRUE(lastInput);
    emit lastInput->configurationChanged();
    EXPECT_TRUE(r.isStarting());
    ASSERT_TRUE(stepUntil([&] { return fake().tasks.size() >= 2; }));
    ASSERT_TRUE(waitListening());
    EXPECT_EQ(audioInputs, inputsBefore + 1);
    EXPECT_EQ(r.recognizedCharCount(), 15);
    // The new stream's words follow on from the reader's place.
    FakeRecognizer::say(lastTask(), QStringLiteral("the mat"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 23; }, pelquin::test::deadlineMs));
}

TEST_F(SpeechRecognizerTest, VoicePausedModeListensForLevelsOnly)
{
    settings.listeningMode = ListeningMode::silencePaused;
    SpeechRecognizer &r = make();
    QSignalSpy speaking(&r, &SpeechRecognizer::isSpeakingChanged);
    r.start(QStringLiteral("some words here"));
    ASSERT_TRUE(waitListening());
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.isSpeaking(); }, pelquin::test::deadlineMs));
    EXPECT_GE(speaking.count(), 1);
    const QList<qreal> levels = r.audioLevels();
    EXPECT_EQ(levels.size(), SpeechRecognizer::audioLevelCount);
    EXPECT_GT(levels.last(), 0.2);
    EXPECT_TRUE(fake().tasks.empty());
    EXPECT_EQ(provider->lookups, 0);

    r.stop();
    EXPECT_FALSE(r.isSpeaking());
    EXPECT_EQ(r.audioLevels().size(), SpeechRecognizer::audioLevelCount);
}

TEST_F(SpeechRecognizerTest, ForceStopDropsTheTextButKeepsThePosition)
{
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("one two three four"));
    ASSERT_TRUE(waitListening());
    FakeRecognizer::say(lastTask(), QStringLiteral("one two"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 8; }, pelquin::test::deadlineMs));
    r.forceStop();
    EXPECT_EQ(r.recognizedCharCount(), 8);
    EXPECT_TRUE(r.sourceText().isEmpty());
    EXPECT_EQ(r.lastSpokenText(), QStringLiteral("one two"));
    EXPECT_FALSE(r.isListening());
    r.resume();
    settle();
    EXPECT_FALSE(r.isStarting());
    EXPECT_FALSE(r.isListening());
}

// No microphone: listening gives up with the reason after its retries, and
// the reason goes with the session that ended; the next one, listening or
// not, starts without it.
TEST_F(SpeechRecognizerTest, TheReasonListeningStoppedEndsWithTheSession)
{
    wav = dir.filePath(QStringLiteral("no-microphone.wav"));
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("one two three four"));
    ASSERT_TRUE(stepUntil([&] { return !r.error().isEmpty(); }, 30ms));
    EXPECT_EQ(r.error(), QStringLiteral("Audio input is unavailable."));
    EXPECT_FALSE(r.isListening());
    EXPECT_FALSE(r.isStarting());
    QSignalSpy errors(&r, &SpeechRecognizer::errorChanged);
    r.forceStop();
    EXPECT_TRUE(r.error().isEmpty());
    EXPECT_EQ(errors.count(), 1);
}

// Without a usable on-device model, following goes on with the system
// recogniser and its error says why, in Russian.
TEST_F(SpeechRecognizerTest, OnDeviceEngineReportsItsModelText)
{
    settings.speechEngine = SpeechEngine::local;
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("some words"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.isListening(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(r.error(), QStringLiteral("Локальная модель не выбрана. Пока суфлёр слушает встроенным распознаванием."));
    EXPECT_EQ(fake().tasks.size(), 1u);
    settings.localModelFilename = QStringLiteral("tiny.bin");
    r.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.error().contains(QLatin1String("tiny.bin")); }, pelquin::test::deadlineMs));
    EXPECT_EQ(r.error(), QStringLiteral("Модели «tiny.bin» больше нет в папке моделей. Пока суфлёр слушает встроенным "
                                        "распознаванием."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.isListening(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(fake().tasks.size(), 2u);
}

TEST_F(SpeechRecognizerTest, LoadsTheRecognizerAheadOnlyForWordTracking)
{
    settings.listeningMode = ListeningMode::classic;
    make();
    EXPECT_TRUE(provider->prepared.isEmpty());
    settings.listeningMode = ListeningMode::wordTracking;
    make();
    EXPECT_EQ(provider->prepared, QStringList{QStringLiteral("en-US")});
    // On the on-device engine only when following will fall back to it: the
    // chosen model is not in the models folder.
    provider->prepared.clear();
    settings.speechEngine = SpeechEngine::local;
    settings.localModelFilename = QStringLiteral("tone.wav"); // a file of the folder
    make();
    EXPECT_TRUE(provider->prepared.isEmpty());
    settings.localModelFilename = QStringLiteral("gone.bin");
    make();
    EXPECT_EQ(provider->prepared, QStringList{QStringLiteral("en-US")});
}

TEST_F(SpeechRecognizerTest, AnnouncesEachPageToTheRecognizerBeforeItsTask)
{
    SpeechRecognizer &r = make();
    r.start(QStringLiteral("First   page\nof the script"));
    ASSERT_FALSE(provider->preparedPages.empty());
    const auto &first = provider->preparedPages.back();
    EXPECT_EQ(first.locale, QStringLiteral("en-US"));
    EXPECT_EQ(first.text, QStringLiteral("First page of the script"));
    EXPECT_EQ(first.tasksBefore, 0u) << "announced before the first task was made";
    ASSERT_TRUE(waitForTasks(1));
    // The task asks for the very text that was announced, so a recogniser
    // that prepared it finds it ready.
    EXPECT_EQ(lastTask()->request->opts.pageText, first.text);

    // An edited page is announced at once, while the running task goes on.
    r.updateText(QStringLiteral("First page of the new script"), 5);
    EXPECT_EQ(provider->preparedPages.back().text, QStringLiteral("First page of the new script"));
    EXPECT_EQ(fake().tasks.size(), 1u);

    // Other listening modes build no page model, nor does the on-device
    // engine with its model there to load.
    r.stop();
    const size_t announced = provider->preparedPages.size();
    settings.listeningMode = ListeningMode::classic;
    r.start(QStringLiteral("Another page"));
    settings.listeningMode = ListeningMode::wordTracking;
    settings.speechEngine = SpeechEngine::local;
    settings.localModelFilename = QStringLiteral("tone.wav");
    r.updateText(QStringLiteral("Yet another page"), 0);
    EXPECT_EQ(provider->preparedPages.size(), announced);
    r.stop();
}

TEST_F(SpeechRecognizerTest, PublishedValuesNotifyOnlyOnChange)
{
    SpeechRecognizer &r = make();
    r.updateText(QStringLiteral("alpha beta gamma delta"), 0);
    QSignalSpy count(&r, &SpeechRecognizer::recognizedCharCountChanged);
    r.jumpTo(6);
    r.jumpTo(6);
    EXPECT_EQ(r.recognizedCharCount(), 6);
    EXPECT_EQ(count.count(), 1);
    QList<qreal> levels = r.audioLevels();
    EXPECT_EQ(levels, QList<qreal>(30, 0.0));
    for (int i = 0; i < 45; ++i)
        r.recordAudioLevel(i / 100.0);
    levels = r.audioLevels();
    ASSERT_EQ(levels.size(), 30);
    EXPECT_DOUBLE_EQ(levels.first(), 0.15);
    EXPECT_DOUBLE_EQ(levels.last(), 0.44);
}

// A long page is prepared on the worker while listening begins: the task
// gets the audio from the start, and what it hears before the page is there
// moves the position just as it would have with the page ready.
TEST_F(SpeechRecognizerTest, LongPageListensWhileItIsPreparedAndLosesNothingHeardMeanwhile)
{
    const QStringList page = longPage(QStringLiteral("[intro] To do for them. He was not an ill-disposed young man."));
    const QString joined = page.join(u' ');
    const QList<std::pair<QString, bool>> said = {{QStringLiteral("to do"), false},
                                                  {QStringLiteral("to do for"), true},
                                                  {QStringLiteral("to do for he was not an"), false}};

    // heardFirst: every result arrives before the page's preparation runs.
    const auto follow = [&](bool heardFirst) {
        provider = std::make_shared<FakeProvider>();
        std::vector<std::function<void()>> held;
        runPreparation = [&held](std::function<void()> job) { held.push_back(std::move(job)); };
        SpeechRecognizer &r = make();
        QList<int> positions;
        const QMetaObject::Connection recording = QObject::connect(&r, &SpeechRecognizer::recognizedCharCountChanged,
                                                                   [&] { positions.append(r.recognizedCharCount()); });
        r.start(page);
        // Past the opening cue at once, and the page handed off, not prepared here.
        EXPECT_EQ(r.recognizedCharCount(), 8);
        EXPECT_EQ(r.sourceText(), joined);
        EXPECT_EQ(held.size(), 1u);
        EXPECT_TRUE(waitListening());
        EXPECT_TRUE(QTest::qWaitFor([&] { return lastTask()->request->received > 0; }, pelquin::test::deadlineMs));
        const SpeechRequestOptions &options = lastTask()->request->opts;
        EXPECT_EQ(options.pageText, joined);
        const QStringList expected = SpeechRecognizer::contextualStrings(joined, 8);
        EXPECT_EQ(QSet<QString>(options.contextualStrings.begin(), options.contextualStrings.end()),
                  QSet<QString>(expected.begin(), expected.end()));
        const auto speak = [&](const std::pair<QString, bool> &words) {
            lastTask()->handler(SpeechTaskResult{words.first, false, words.second}, std::nullopt);
            settle();
        };
        if (heardFirst) {
            for (const auto &words : said)
                speak(words);
            EXPECT_EQ(r.recognizedCharCount(), 8) << "nothing matched before the page is there";
            EXPECT_EQ(r.lastSpokenText(), said.last().first);
        }
        std::thread worker(held.front());
        worker.join();
        settle();
        if (!heardFirst) {
            for (const auto &words : said)
                speak(words);
        }
        r.stop();
        QObject::disconnect(recording);
        return positions;
    };

    const QList<int> ready = follow(false);
    const QList<int> meanwhile = follow(true);
    ASSERT_FALSE(ready.isEmpty());
    EXPECT_GE(ready.last(), int(joined.indexOf(QStringLiteral("ill-disposed"))));
    EXPECT_EQ(meanwhile, ready);
}

// An edit of a long page being read is prepared on the worker as well: the
// reader's place is kept at once, the running task goes on, and what it hears
// before the page is there moves the place just as it would have with the
// page ready. A kept place inside a cue moves past it once the page is there.
TEST_F(SpeechRecognizerTest, EditOfALongPageBeingReadIsPreparedOnTheWorkerAndKeepsThePlace)
{
    const QStringList page = longPage(QStringLiteral("the cat sat on the mat and the dog ran to the park [pause] home"));
    const QStringList edited =
        longPage(QStringLiteral("the cat sat on the mat and the dog ran to the big park [pause] home"));
    const QString joined = edited.join(u' ');

    // heardFirst: the words after the edit arrive before its preparation runs.
    const auto follow = [&](bool heardFirst) {
        provider = std::make_shared<FakeProvider>();
        std::vector<std::function<void()>> held;
        runPreparation = [&held](std::function<void()> job) { held.push_back(std::move(job)); };
        SpeechRecognizer &r = make();
        r.start(page);
        held.front()();
        settle();
        EXPECT_TRUE(waitListening());
        FakeRecognizer::say(lastTask(), QStringLiteral("the cat sat on the mat and"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() == 27; }, pelquin::test::deadlineMs));

        QList<int> positions;
        const QMetaObject::Connection recording = QObject::connect(&r, &SpeechRecognizer::recognizedCharCountChanged,
                                                                   [&] { positions.append(r.recognizedCharCount()); });
        r.updateText(edited, joined, r.recognizedCharCount());
        // Handed off, not prepared here; the place and the task stay.
        EXPECT_EQ(held.size(), 2u);
        EXPECT_EQ(r.recognizedCharCount(), 27);
        EXPECT_EQ(r.sourceText(), joined);
        EXPECT_TRUE(r.isListening());
        EXPECT_EQ(fake().tasks.size(), 1u);
        clock.advance(SpeechMatcher::quietAfterJump + 1ms);
        const auto speak = [&] {
            // What the task heard before the edit is not matched again from the kept place.
            FakeRecognizer::say(lastTask(), QStringLiteral("the cat sat on the mat and the"));
            settle();
            FakeRecognizer::say(lastTask(), QStringLiteral("the cat sat on the mat and the dog"));
            settle();
        };
        if (heardFirst) {
            speak();
            EXPECT_EQ(r.recognizedCharCount(), 27) << "nothing matched before the page is there";
        }
        std::thread worker(held.back());
        worker.join();
        settle();
        if (!heardFirst)
            speak();
        EXPECT_EQ(r.recognizedCharCount(), 35);

        // Kept inside the cue: past it once the page is there.
        const int inCue = int(joined.indexOf(QStringLiteral("[pause]"))) + 2;
        r.updateText(edited, joined, inCue);
        EXPECT_EQ(r.recognizedCharCount(), inCue);
        std::thread again(held.back());
        again.join();
        settle();
        EXPECT_EQ(r.recognizedCharCount(), int(joined.indexOf(QStringLiteral("] home"))) + 2);
        r.stop();
        QObject::disconnect(recording);
        return positions;
    };

    const QList<int> ready = follow(false);
    const QList<int> meanwhile = follow(true);
    EXPECT_EQ(meanwhile, ready);
}

// A page replaced while the last one is still being prepared: the older
// preparation comes to nothing, and operations that need the page wait for it.
TEST_F(SpeechRecognizerTest, StalePreparationIsDroppedAndAJumpWaitsForThePage)
{
    std::vector<std::function<void()>> held;
    runPreparation = [&held](std::function<void()> job) { held.push_back(std::move(job)); };
    SpeechRecognizer &r = make();
    const QStringList first = longPage(QStringLiteral("alpha beta gamma"));
    const QStringList second = longPage(QStringLiteral("[cue] delta epsilon zeta [pause] eta"));
    r.start(first);
    r.start(second);
    ASSERT_EQ(held.size(), 2u);
    held.front()();
    settle();
    EXPECT_EQ(r.sourceText(), second.join(u' '));

    // Into the second cue: the jump needs the page, so it waits for it.
    std::thread worker(held.back());
    const QString joined = second.join(u' ');
    const int inCue = int(joined.indexOf(QStringLiteral("[pause]"))) + 2;
    r.jumpTo(inCue);
    worker.join();
    EXPECT_EQ(r.recognizedCharCount(), int(joined.indexOf(QStringLiteral("] eta"))) + 2);
    ASSERT_TRUE(waitListening());
    clock.advance(SpeechMatcher::quietAfterJump * 2);
    lastTask()->handler(SpeechTaskResult{QStringLiteral("eta meadow0 meadow1"), false, false}, std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return r.recognizedCharCount() >= int(joined.indexOf(QStringLiteral("meadow1"))); }, pelquin::test::deadlineMs));
    r.stop();
}

} // namespace
