// The dictation manager's sessions, restarts, failures and teardown, with a
// scripted system recogniser and a WAV tone standing in for the microphone.

#include "voice/DictationManager.h"

#include "common/DictationTestDoubles.h"
#include "common/ManualClock.h"
#include "core/Presets.h"
#include "platform/AudioInput.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <thread>
#include "common/TestSupport.h"

using namespace std::chrono_literals;
using namespace dictationtest;
using Status = DictationManager::AuthorizationStatus;
using Pane = DictationManager::PrivacyPane;

namespace {

// Tests change the members first and then call make(), which wires them into a new manager. Audio
// comes from a tone file and recognition from a fake whose tasks the test speaks through, so each
// step of a session can be triggered by hand.
class DictationManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(microphone.isValid());
    }

    // Replaces any earlier manager. Permissions, delays and the clock pointer are copied here, so
    // they must be set before the call. Settings and the input path are read through the fixture
    // when they are needed, and may change later.
    DictationManager &make()
    {
        DictationManager::Dependencies deps;
        deps.audioInputFactory = [this] {
            // Counts every input the manager asks for, failed attempts included; the retry tests
            // rely on this.
            ++audioInputs;
            auto input = std::make_unique<pelquin::AudioInput>(inputPath ? *inputPath : wav, 1.0);
            // The manager owns the input. The fixture keeps only a QPointer, which turns null when
            // the input is destroyed.
            lastInput = input.get();
            return input;
        };
        deps.recognizerProvider = provider;
        deps.settings = [this] { return settings; };
        // Knows a single microphone. Any other uid finds no device, which is how a saved but
        // unplugged microphone looks to the manager.
        deps.deviceLookup = [this](const QString &uid) -> std::optional<quint32> {
            if (uid == QLatin1String("usb-mic"))
                return 42;
            return std::nullopt;
        };
        deps.permissions = permissions;
        deps.timings.restartDelay = restartDelay;
        deps.timings.retryDelay = 5ms;
        // How long configuration changes are ignored after a chosen microphone is set; the
        // settling test walks up to this limit.
        deps.timings.deviceSettle = 400ms;
        deps.clock = clock;
        manager = std::make_unique<DictationManager>(std::move(deps));
        manager->onTextUpdate = [this](const QString &text) { texts << text; };
        manager->onNewSegment = [this] {
            ++segments;
            texts << QStringLiteral("<segment>");
        };
        return *manager;
    }

    FakeRecognizer &fake() { return *provider->fake; }
    bool waitRecording() { return QTest::qWaitFor([&] { return manager->isRecording(); }, pelquin::test::deadlineMs); }
    // Also true before anything has started, so it means something only after start(), which sets
    // the starting state at once.
    bool waitIdle() { return QTest::qWaitFor([&] { return !manager->isRecording() && !manager->isStarting(); }, pelquin::test::deadlineMs); }
    bool waitTasks(size_t n) { return QTest::qWaitFor([&] { return fake().tasks.size() >= n; }, pelquin::test::deadlineMs); }

    // Must be declared before the path below, which is read from it during construction.
    ToneMicrophone microphone;
    const QString wav = microphone.path();
    // The manager's clock; null: the system's.
    pelquin::Clock *clock = nullptr;
    ManualClock manualClock;
    std::chrono::milliseconds restartDelay = 30ms;
    std::optional<QString> inputPath;
    DictationManager::Settings settings{QStringLiteral("en-US"), QString(), QString()};
    DictationManager::Permissions permissions;
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    // Declared after the provider and the clock, so the manager is destroyed before the objects it
    // uses.
    std::unique_ptr<DictationManager> manager;
    QPointer<pelquin::AudioInput> lastInput;
    int audioInputs = 0;
    int segments = 0;
    QStringList texts;
};

TEST_F(DictationManagerTest, StartsOnTheGeneralModelAndPassesTheRunningTranscript)
{
    DictationManager &m = make();
    m.start();
    // Permissions answer later, as a prompt would: nothing runs yet.
    EXPECT_TRUE(m.isStarting());
    EXPECT_FALSE(m.isRecording());
    EXPECT_EQ(audioInputs, 0);

    ASSERT_TRUE(waitRecording());
    EXPECT_FALSE(m.isStarting());
    EXPECT_EQ(segments, 1);
    ASSERT_EQ(fake().tasks.size(), 1u);
    const auto task = fake().tasks.front();
    // Free speech: no page bias, no expected words.
    EXPECT_TRUE(task->request->opts.pageText.isEmpty());
    EXPECT_TRUE(task->request->opts.contextualStrings.isEmpty());
    EXPECT_TRUE(task->request->opts.partialResults);
    ASSERT_TRUE(QTest::qWaitFor([&] { return task->request->received > 0; }, pelquin::test::deadlineMs));

    FakeRecognizer::say(task, QStringLiteral("to"));
    FakeRecognizer::say(task, QStringLiteral("to be"));
    // Three entries: the segment marker and the two texts. Each text is the whole transcript so
    // far, so "to be" replaces "to" and is not added to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts.size() == 3; }, pelquin::test::deadlineMs));
    EXPECT_EQ(texts, (QStringList{"<segment>", "to", "to be"}));
    EXPECT_TRUE(m.isRecording());

    m.stop();
    EXPECT_FALSE(m.isRecording());
    EXPECT_TRUE(task->cancelled);
    EXPECT_TRUE(task->request->ended);
}

TEST_F(DictationManagerTest, LevelWindowKeepsFortyValuesAndTheFirstBufferYieldsALevel)
{
    DictationManager &m = make();
    // The window is full of zeros from the start, so its length never changes while levels arrive.
    EXPECT_EQ(m.audioLevels(), QList<qreal>(40, 0.0));
    QSignalSpy levels(&m, &DictationManager::audioLevelsChanged);
    m.start();
    ASSERT_TRUE(waitRecording());
    ASSERT_TRUE(levels.wait(pelquin::test::deadlineMs));
    const QList<qreal> window = m.audioLevels();
    ASSERT_EQ(window.size(), 40);
    // A tone of amplitude 0.1 has an RMS of about 0.0707: level 5 x that.
    EXPECT_NEAR(window.last(), 0.3536, 0.01);
    // Still one of the initial zeros: new levels enter at the end, and far fewer than forty have
    // arrived.
    EXPECT_EQ(window.first(), 0.0);

    QTest::qWait(300);
    m.stop();
    const QList<qreal> atStop = m.audioLevels();
    EXPECT_EQ(atStop.size(), 40);
    QTest::qWait(150);
    EXPECT_EQ(m.audioLevels(), atStop) << "stop() leaves the window as it was";
}

TEST_F(DictationManagerTest, StartIsIgnoredWhileStartingRecordingOrRestarting)
{
    DictationManager &m = make();
    m.start();
    // Read after the first start. An ignored start must leave the number alone, because raising it
    // would make the running session's own answers stale.
    const int generation = m.sessionGeneration();
    m.start(); // starting
    EXPECT_EQ(m.sessionGeneration(), generation);

    ASSERT_TRUE(waitRecording());
    m.start(); // recording
    EXPECT_EQ(m.sessionGeneration(), generation);
    EXPECT_EQ(fake().tasks.size(), 1u);

    // A final result ends the task and sends the manager into its restart delay, the third state
    // in which start() must do nothing.
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("done"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.isStarting(); }, pelquin::test::deadlineMs));
    m.start(); // restarting
    EXPECT_EQ(m.sessionGeneration(), generation);
    ASSERT_TRUE(waitTasks(2));
    // One input for each of the two sessions; the three ignored starts made none.
    EXPECT_EQ(audioInputs, 2);
}

TEST_F(DictationManagerTest, ARestartBeginsWhenTheRestartDelayHasPassedOnTheClock)
{
    // Far longer than the test may wait: only the clock can let it pass.
    restartDelay = std::chrono::minutes(10);
    clock = &manualClock;
    DictationManager &m = make();
    m.start();
    ASSERT_TRUE(waitRecording());
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("done"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.isStarting(); }, pelquin::test::deadlineMs));
    // Stops one millisecond short of the delay. Processing events gives a timer that is due too
    // early the chance to fire before the checks.
    manualClock.advance(restartDelay - 1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(fake().tasks.size(), 1u);
    EXPECT_EQ(audioInputs, 1);
    EXPECT_TRUE(m.isStarting());
    manualClock.advance(1ms);
    ASSERT_TRUE(waitTasks(2));
    EXPECT_EQ(audioInputs, 2);
    ASSERT_TRUE(waitRecording());
}

TEST_F(DictationManagerTest, FinalResultRestartsAndALateResultOfTheOldTaskIsDropped)
{
    DictationManager &m = make();
    m.start();
    ASSERT_TRUE(waitRecording());
    // Holds on to the first task, so its handler can still be called after the manager has moved
    // on to the second.
    const auto first = fake().tasks.front();
    FakeRecognizer::say(first, QStringLiteral("one two"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.isRecording(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(m.isStarting());
    EXPECT_EQ(texts.last(), QStringLiteral("one two"));
    EXPECT_TRUE(first->cancelled);

    ASSERT_TRUE(waitRecording());
    ASSERT_EQ(fake().tasks.size(), 2u);
    // Delivered late, past the cancellation: not the current task's text.
    first->handler(pelquin::SpeechTaskResult{QStringLiteral("stale words"), false}, std::nullopt);
    // Text from the current task ends the wait. The full list is then compared, so stale words
    // passed on at any point would show up in it.
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("three"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts.last() == QLatin1String("three"); }, pelquin::test::deadlineMs));
    EXPECT_EQ(texts, (QStringList{"<segment>", "one two", "<segment>", "three"}));
}

TEST_F(DictationManagerTest, TaskErrorRestartsWithoutShowingIt)
{
    DictationManager &m = make();
    QSignalSpy errors(&m, &DictationManager::errorChanged);
    m.start();
    ASSERT_TRUE(waitRecording());
    FakeRecognizer::fail(fake().tasks.front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.isStarting(); }, pelquin::test::deadlineMs));
    ASSERT_TRUE(waitRecording());
    EXPECT_EQ(fake().tasks.size(), 2u);
    EXPECT_TRUE(m.error().isEmpty());
    // The signal count proves that the error was not shown even for a moment, which the empty text
    // at the end could not.
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(segments, 2);
}

TEST_F(DictationManagerTest, StopWhileIdleStillEndsTheSessionAndAStaleAnswerDoesNothing)
{
    std::function<void(bool)> answer;
    permissions.microphoneStatus = [] { return Status::notDetermined; };
    // Stores the answer instead of giving it, like a prompt the user has not yet dealt with.
    permissions.requestMicrophoneAccess = [&](std::function<void(bool)> a) { answer = std::move(a); };
    DictationManager &m = make();
    const int before = m.sessionGeneration();
    m.stop();
    // A stop raises the generation even when idle, so that anything still pending from before it
    // is recognised as old.
    EXPECT_EQ(m.sessionGeneration(), before + 1);

    m.start();
    // The request is made within start() itself, so no wait is needed here.
    ASSERT_TRUE(answer);
    m.stop();
    // The answer belongs to a generation that stop() has ended, so a granted permission must not
    // begin a session.
    answer(true); // the user answers after dictation was stopped
    QTest::qWait(100);
    EXPECT_EQ(audioInputs, 0);
    EXPECT_FALSE(m.isStarting());
    EXPECT_FALSE(m.isRecording());
}

struct PermissionCase
{
    const char *name;
    Status microphone;
    // Must be set when the microphone status is notDetermined, because the prompt below
    // dereferences it without a check.
    std::optional<bool> promptAnswer; // for notDetermined
    Status speech;
    QString error;
    QList<Pane> panes;
};

TEST_F(DictationManagerTest, PermissionFailures)
{
    const QString mic =
        QStringLiteral("Microphone access denied. Open System Settings → Privacy & Security → Microphone.");
    const QString speech = QStringLiteral(
        "Speech recognition not authorized. Open System Settings → Privacy & Security → Speech Recognition.");
    // A status that is already denied or restricted opens its settings pane, while a prompt
    // refused just now only reports the error. Speech recognition that stays undetermined after
    // being requested counts as a refusal.
    const PermissionCase cases[] = {
        {"denied", Status::denied, std::nullopt, Status::authorized, mic, {Pane::microphone}},
        {"restricted", Status::restricted, std::nullopt, Status::authorized, mic, {Pane::microphone}},
        {"prompt refused", Status::notDetermined, false, Status::authorized, mic, {}},
        {"unknown status", Status::unknown, std::nullopt, Status::authorized,
         QStringLiteral("Microphone authorization is unavailable."), {}},
        {"speech denied", Status::authorized, std::nullopt, Status::denied, speech, {Pane::speechRecognition}},
        {"prompt granted, speech undetermined", Status::notDetermined, true, Status::notDetermined, speech,
         {Pane::speechRecognition}},
    };
    for (const PermissionCase &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Pane> opened;
        permissions.microphoneStatus = [&] { return c.microphone; };
        // The thread is joined, so the answer has been given by the time the request returns, but
        // on a thread other than the manager's. The manager has to bring it back to its own.
        permissions.requestMicrophoneAccess = [&](std::function<void(bool)> answer) {
            // Answered from another thread, as the system does.
            std::thread([answer, granted = *c.promptAnswer] { answer(granted); }).join();
        };
        permissions.requestSpeechAuthorization = [&](std::function<void(Status)> answer) { answer(c.speech); };
        permissions.openSettings = [&](Pane pane) { opened << pane; };
        // A new manager for each case, since the permissions are copied when it is built. It also
        // begins without the error of the case before, which the wait below depends on.
        DictationManager &m = make();
        m.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m.error().isEmpty(); }, pelquin::test::deadlineMs));
        EXPECT_EQ(m.error(), c.error);
        EXPECT_EQ(opened, c.panes);
        EXPECT_FALSE(m.isStarting());
        EXPECT_FALSE(m.isRecording());
        // Permissions are settled before any input is created, so a refusal never touches the
        // microphone.
        EXPECT_EQ(audioInputs, 0);
    }
}

TEST_F(DictationManagerTest, UnsupportedLocaleFailsAtOnce)
{
    settings.speechLocale = QStringLiteral("xx-XX");
    DictationManager &m = make();
    m.start();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(m.error(), QStringLiteral("Speech recognition isn't supported for the selected language."));
    // One input only: an unsupported language is not retried, unlike a missing or failing input,
    // which takes eleven.
    EXPECT_EQ(audioInputs, 1);
}

TEST_F(DictationManagerTest, EngineStartFailuresAreRetriedTenTimesThenReported)
{
    // The capture's file goes away between the format check and the start.
    const QString vanishing = microphone.filePath(QStringLiteral("vanishing.wav"));
    inputPath = vanishing;
    int starts = 0;
    // Runs when the recognition task is created, after the input's format was read and before the
    // capture starts. Removing the file at that point makes the start itself fail and not the
    // earlier check.
    fake().onTask = [&] {
        ++starts;
        QFile::remove(vanishing);
    };
    DictationManager &m = make();
    // The file must exist before start(), or the first attempt would fail as a missing input with
    // a different message.
    ASSERT_TRUE(QFile::copy(wav, vanishing));
    // Restore the file before every attempt, so only the start fails.
    QObject restorer;
    QTimer refill;
    QObject::connect(&refill, &QTimer::timeout, &restorer, [&] {
        if (!QFile::exists(vanishing))
            QFile::copy(wav, vanishing);
    });
    // Looks every millisecond, well within the retry delay of 5 ms, so the file is normally back
    // before the next attempt.
    refill.start(1);
    m.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.error().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(m.error().startsWith(QStringLiteral("Audio engine failed: "))) << m.error().toStdString();
    // Some reason must follow the prefix; its wording comes from the audio layer and is not fixed
    // here.
    EXPECT_GT(m.error().size(), QStringLiteral("Audio engine failed: ").size());
    // The first attempt and ten retries. The eleventh failure in a row is the one reported.
    EXPECT_EQ(starts, 11);
    EXPECT_FALSE(m.isStarting());
    EXPECT_FALSE(m.isRecording());
}

TEST_F(DictationManagerTest, OneSuccessStartsTheRetryCountAgain)
{
    // Six failed inputs, a working one, then nine more failures after a
    // restart: fifteen failures in all, never eleven in a row.
    int attempt = 0;
    // Built here and not by make(), because the input has to depend on the number of the attempt.
    DictationManager::Dependencies deps;
    deps.audioInputFactory = [&] {
        ++attempt;
        // Attempts 1 to 6 fail and 7 works; after the restart 8 to 16 fail and 17 works. If the
        // success did not reset the count, attempt 12 would be the eleventh failure and end in an
        // error.
        const bool works = attempt == 7 || attempt == 17;
        return std::make_unique<pelquin::AudioInput>(works ? wav : microphone.filePath(QStringLiteral("none.wav")), 1.0);
    };
    deps.recognizerProvider = provider;
    deps.settings = [this] { return settings; };
    deps.timings.restartDelay = 5ms;
    deps.timings.retryDelay = 5ms;
    DictationManager m(std::move(deps));
    m.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.isRecording(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(attempt, 7);
    FakeRecognizer::say(fake().tasks.back(), QStringLiteral("done"), true);
    // Both conditions are needed: the attempt number rises when the input is created, before
    // recording has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return attempt == 17 && m.isRecording(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(m.error().isEmpty());
}

TEST_F(DictationManagerTest, MissingInputIsReportedAfterTenRetries)
{
    inputPath = microphone.filePath(QStringLiteral("none.wav"));
    DictationManager &m = make();
    m.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.error().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(m.error(), QStringLiteral("Audio input is unavailable."));
    // One attempt and ten retries, the same limit as for a failing start, but with a message of
    // its own.
    EXPECT_EQ(audioInputs, 11);
}

TEST_F(DictationManagerTest, ConfigurationChangeIsIgnoredWhileTheChosenMicrophoneSettles)
{
    settings.selectedMicUID = QStringLiteral("usb-mic");
    clock = &manualClock;
    DictationManager &m = make();
    m.start();
    ASSERT_TRUE(waitRecording());
    ASSERT_TRUE(lastInput);
    // The uid was found by the lookup, so the input is set to that device. This is what begins the
    // quiet period.
    EXPECT_EQ(lastInput->device(), QByteArray("usb-mic"));
    // The microphone's own echo, and any change up to the end of the quiet
    // period, is ignored.
    for (const std::chrono::milliseconds step : {0ms, 399ms}) {
        manualClock.advance(step);
        emit lastInput->configurationChanged();
        // A restart would show only after events have run, so the loop waits before it checks that
        // nothing happened.
        QTest::qWait(30);
        EXPECT_TRUE(m.isRecording()) << step.count();
        EXPECT_EQ(fake().tasks.size(), 1u) << step.count();
    }

    // 399 + 1 = 400 ms, the first moment at which a change counts again.
    manualClock.advance(1ms); // the quiet period is over
    emit lastInput->configurationChanged();
    EXPECT_FALSE(m.isRecording());
    EXPECT_TRUE(m.isStarting());
    // The restart delay runs on the manual clock too, so without this step the manager would stay
    // in the starting state.
    manualClock.advance(restartDelay);
    ASSERT_TRUE(waitRecording());
    EXPECT_EQ(fake().tasks.size(), 2u);
}

TEST_F(DictationManagerTest, UnknownMicrophoneUsesTheDefaultInputAndSuppressesNothing)
{
    settings.selectedMicUID = QStringLiteral("gone-mic");
    DictationManager &m = make();
    m.start();
    ASSERT_TRUE(waitRecording());
    ASSERT_TRUE(lastInput);
    // An empty device name stands for the default input. No device was set, so there is no echo to
    // ignore and the change below restarts at once.
    EXPECT_TRUE(lastInput->device().isEmpty());
    emit lastInput->configurationChanged();
    EXPECT_TRUE(m.isStarting());
    ASSERT_TRUE(waitRecording());
    EXPECT_EQ(fake().tasks.size(), 2u);
}

// Destroying a recording manager stops its capture before anything it owns
// goes: afterwards no audio reaches the request and no level or result is
// delivered.
TEST_F(DictationManagerTest, DestructionStopsCaptureFirst)
{
    // Each round builds a new manager on the same provider, so the newest task is the last in the
    // list.
    for (int round = 0; round < 3; ++round) {
        DictationManager &m = make();
        m.start();
        ASSERT_TRUE(waitRecording());
        // This pointer keeps the task and its request alive after the manager is gone, so they can
        // still be examined.
        const auto task = fake().tasks.back();
        ASSERT_TRUE(QTest::qWaitFor([&] { return task->request->received > 0; }, pelquin::test::deadlineMs));
        QPointer<pelquin::AudioInput> input = lastInput;
        manager.reset();
        EXPECT_TRUE(task->cancelled);
        EXPECT_TRUE(task->request->ended);
        EXPECT_FALSE(input) << "the capture is released with the manager";
        // Read after the destruction. If capture were still running, the 150 ms wait would let
        // more audio through and the count would grow.
        const size_t received = task->request->received;
        QTest::qWait(150);
        EXPECT_EQ(task->request->received, received);
    }
}

TEST_F(DictationManagerTest, OnDeviceWithoutAModelFailsWithItsText)
{
    DictationManager &m = make();
    m.start(SpeechEngine::local);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(m.error(),
              QStringLiteral("No local model selected. Open Settings → Guidance → Manage Models to download one."));
    // The model is checked before any audio input is created, so there is nothing to tear down.
    EXPECT_EQ(audioInputs, 0);
}

TEST_F(DictationManagerTest, FinalizeOnTheSystemEngineStopsAndCompletesOnce)
{
    DictationManager &m = make();
    m.start();
    ASSERT_TRUE(waitRecording());
    int completions = 0;
    m.stopAndFinalizeLocal([&] { ++completions; });
    // The completion runs inside the call, as there is no on-device text to wait for, and the
    // session is already stopped when the call returns.
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(m.isRecording());
    EXPECT_FALSE(m.isFinalizing());
    EXPECT_TRUE(fake().tasks.back()->cancelled);
}

} // namespace
