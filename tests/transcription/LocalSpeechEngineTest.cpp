// The on-device engine over a scripted library: chunk cadence, rollover with
// its overlap, stable prefixes, streaming, stop, cancel, two starts, unload
// during a session, and one terminal pair per session.
#include "common/ScriptedSpeechRuntime.h"

#include "transcription/LocalSpeechEngine.h"

#include <QTest>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include "common/TestSupport.h"

using Transcribe::TimestampKind;

namespace {

// Holds one text delivery by value, because the callback's strings are references that need not
// outlive the call.
struct Update {
    QString text, stable;
    std::optional<QString> overlap;
    bool newWindow = false;
    int id = 0;
};

// Everything a session delivered, in order, on the main thread.
struct Recorder {
    std::vector<Update> texts;
    std::vector<QString> errors;
    int finished = 0;
    // The separate lists cannot show how kinds of delivery interleave. This one can, for example
    // that an error comes before the finish.
    std::vector<QString> order;   // "text", "error", "finished"

    LocalSpeechEngine::TextCallback onText()
    {
        // The callbacks keep the recorder's address, so a recorder must stay where it is and
        // outlive the deliveries of its session.
        return [this](const QString &t, const QString &s, const std::optional<QString> &o, bool n, int id) {
            texts.push_back({t, s, o, n, id});
            order.push_back(QStringLiteral("text"));
        };
    }
    LocalSpeechEngine::ErrorCallback onError()
    {
        return [this](const QString &m, int) {
            errors.push_back(m);
            order.push_back(QStringLiteral("error"));
        };
    }
    LocalSpeechEngine::FinishedCallback onFinished()
    {
        return [this](int) {
            ++finished;
            order.push_back(QStringLiteral("finished"));
        };
    }
    // Runs the event loop until the finish arrives. It gives false on timeout, and a cancelled
    // session sends no finish, so tests of cancelling use settle() instead.
    bool waitFinished(int ms = 5000) { return QTest::qWaitFor([&] { return finished > 0; }, ms); }
};

// One second of audio that the scripted library hears as the word w<n>.
std::vector<float> second(int n, qsizetype samples = 16000)
{
    // The word number is carried by the sample value: second(7) is 16,000 samples of 0.007, which
    // a run reports as w7. A smaller count gives a shorter piece of the same sound.
    return std::vector<float>(size_t(samples), float(n) / 1000.0f);
}

// Runs the engine over a scripted library, whose runs, loads and failures a test can hold back,
// provoke and count. A test sets up the runtime, calls load(), starts a session with a recorder,
// feeds it and then waits on the recorder or on the runtime's counters.
class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime = std::make_shared<ScriptedSpeechRuntime>();
    }
    void make(LocalSpeechEngine::Tuning tuning = {})
    {
        engine = std::make_unique<LocalSpeechEngine>(runtime, tuning);
    }
    void load(const QString &path = QStringLiteral("/models/a.bin"))
    {
        // An engine made earlier with its own tuning is kept; otherwise one with default tuning is
        // made here. A test that wants another tuning must therefore call make() first.
        if (!engine)
            make();
        std::optional<LocalSpeechLoadResult> result;
        engine->loadModel(path, [&](const LocalSpeechLoadResult &r) { result = r; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, pelquin::test::deadlineMs));
        ASSERT_TRUE(result->succeeded());
    }
    int start(Recorder &r, bool wordTimestamps = false, std::optional<QString> prompt = std::nullopt)
    {
        return engine->start(QStringLiteral("en"), prompt, wordTimestamps, r.onText(), r.onError(), r.onFinished());
    }
    bool waitRuns(size_t n, int ms = 5000)
    {
        // Passes as soon as at least n runs are seen. Tests that care about the exact number
        // compare runSizes() afterwards.
        return QTest::qWaitFor([&] { return runtime->runSizes().size() >= n; }, ms);
    }
    // Lets queued deliveries arrive.
    static void settle(int ms = 100) { QTest::qWait(ms); }

    // Shared with the engine, so the counters can still be read after the model has been unloaded.
    std::shared_ptr<ScriptedSpeechRuntime> runtime;
    // Declared after the runtime and so destroyed before it, while the fixture still holds the
    // library.
    std::unique_ptr<LocalSpeechEngine> engine;
};

} // namespace

TEST_F(Engine, InfoOfTheLoadedModel)
{
    make();
    std::optional<LocalSpeechLoadResult> result;
    engine->loadModel(QStringLiteral("/models/a.bin"), [&](const LocalSpeechLoadResult &r) { result = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, pelquin::test::deadlineMs));
    ASSERT_TRUE(result->succeeded());
    EXPECT_EQ(result->info->arch, QStringLiteral("whisper"));
    EXPECT_EQ(result->info->backend, QStringLiteral("scripted"));
    EXPECT_TRUE(result->info->supportsWordTimestamps);
    EXPECT_TRUE(result->info->usesRollingWindow());

    Transcribe::Capabilities caps;
    caps.maxTimestampKind = TimestampKind::segment;
    caps.supportsStreaming = true;
    // makeInfo needs no engine and no loaded model. Segment times are too coarse for word
    // timestamps, and support for streaming turns the rolling window off.
    const LocalSpeechEngineInfo info = LocalSpeechEngine::makeInfo(caps, QStringLiteral("parakeet"),
                                                                   QStringLiteral("nemotron-3.5-asr-streaming-0.6b"),
                                                                   QStringLiteral("cpu"));
    EXPECT_FALSE(info.supportsWordTimestamps);
    EXPECT_FALSE(info.usesRollingWindow());
    EXPECT_TRUE(info.isNemotron35Streaming());
}

TEST_F(Engine, ChunkCadence)
{
    load();
    Recorder r;
    const int id = start(r);
    // Each chunk is 100 ms. Fourteen make 22,400 samples, just short of the 24,000 that start a
    // run, and the fifteenth reaches it exactly.
    const std::vector<float> chunk = second(1, 1600);
    for (int i = 0; i < 14; ++i)
        engine->feed(chunk, id);
    // That nothing happens can only be seen by giving it time to happen, so the wait comes before
    // the check.
    settle(200);
    EXPECT_TRUE(runtime->runSizes().empty());
    engine->feed(chunk, id);   // the 15th chunk: 24,000 samples
    ASSERT_TRUE(waitRuns(1));
    for (int i = 0; i < 15; ++i)
        engine->feed(chunk, id);
    ASSERT_TRUE(waitRuns(2));
    // The second run covers 48,000 samples, not 24,000: each intermediate run goes over the whole
    // window again, not just over the new audio.
    EXPECT_EQ(runtime->runSizes(), (std::vector<qsizetype>{24000, 48000}));

    engine->cancel(id);
    settle();
    // Cancelling ends a session without a finish, unlike stopping it.
    EXPECT_EQ(r.finished, 0);
}

TEST_F(Engine, OneLargeFeedRunsAtOnce)
{
    load();
    Recorder r;
    const int id = start(r);
    std::vector<float> audio = second(7);
    const std::vector<float> more = second(8, 14000);
    // 16,000 plus 14,000 samples pass the 24,000 mark in one feed. They go to the library as a
    // single run of 30,000, not cut at the mark.
    audio.insert(audio.end(), more.begin(), more.end());
    engine->feed(audio, id);
    ASSERT_TRUE(waitRuns(1));
    EXPECT_EQ(runtime->runSizes(), std::vector<qsizetype>{30000});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.texts.empty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(r.texts[0].text, QStringLiteral("w7"));
    EXPECT_EQ(r.texts[0].stable, QString());   // the word ends after 1,875 - 1,500 ms
    EXPECT_FALSE(r.texts[0].overlap.has_value());
    EXPECT_FALSE(r.texts[0].newWindow);
    engine->stop(id);
    ASSERT_TRUE(r.waitFinished());
    // Stopped right after a run with no new audio: no final run.
    EXPECT_EQ(runtime->runSizes().size(), 1u);
    EXPECT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.order.back(), QStringLiteral("finished"));
}

TEST_F(Engine, RolloverKeepsTheLastSecondAsOverlap)
{
    LocalSpeechEngine::Tuning tuning;
    tuning.windowLimitSamples = 4 * 16000;
    make(tuning);
    load();
    Recorder r;
    const int id = start(r, true);
    for (int s = 1; s <= 4; ++s) {
        engine->feed(second(s), id);
        // Runs come after the second and fourth seconds, so the expected counts are 0, 1, 1 and 2.
        // After three seconds just 16,000 samples are new since the last run. Waiting here keeps
        // feeds from piling up into other run sizes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->runSizes().size() >= size_t(s / 2); }, pelquin::test::deadlineMs));
    }
    // At the window limit: the final run commits the whole text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.texts.size() >= 2; }, pelquin::test::deadlineMs));
    // This refers into the vector of texts, so it must not be used once more audio is fed: a later
    // delivery may move the elements. The next window takes its own reference.
    const Update &full = r.texts.back();
    EXPECT_EQ(full.text, QStringLiteral("w1 w2 w3 w4"));
    EXPECT_EQ(full.stable, full.text);
    EXPECT_FALSE(full.overlap.has_value());   // before the first rollover

    // The next window starts with w4 again.
    engine->feed(second(5), id);
    engine->stop(id);
    ASSERT_TRUE(r.waitFinished());
    // The kept second with w4 and the new second with w5 make 32,000 samples. The three earlier
    // seconds are no longer in the window.
    EXPECT_EQ(runtime->runSizes().back(), 2 * 16000);
    const Update &next = r.texts.back();
    EXPECT_EQ(next.text, QStringLiteral("w4 w5"));
    // The window opened after the fourth second, but the flag comes with the first text delivered
    // from it.
    EXPECT_TRUE(next.newWindow);
    EXPECT_EQ(next.overlap, QStringLiteral("w4"));
    EXPECT_EQ(next.stable, next.text);   // the finishing run is final
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.finished, 1);
}

TEST_F(Engine, StablePrefixRule)
{
    Transcribe::Transcript t;
    t.text = QStringLiteral("one two three four");
    // The segment texts carry no spaces, so their places have to be found in the full text. Their
    // end times decide how far the stable part reaches.
    for (auto [end, text] : {std::pair{4000, "one"}, {8000, "two"}, {9500, "three four"}}) {
        Transcribe::Segment s;
        s.t1Ms = end;
        s.text = QString::fromLatin1(text);
        t.segments.push_back(s);
    }
    const LocalSpeechEngine::Tuning tuning;
    // 160,000 samples are 10,000 ms, and the last 1,500 ms may still change, so the limit is 8,500
    // ms. Segments ending at 4,000 and 8,000 are within it and the one ending at 9,500 is not,
    // which leaves "one two".
    EXPECT_EQ(LocalSpeechEngine::stablePrefix(t, 160000, tuning), QStringLiteral("one two"));
    EXPECT_EQ(LocalSpeechEngine::stablePrefix(t, 23999, tuning), QString());
    EXPECT_EQ(LocalSpeechEngine::stablePrefix(t, 24000, tuning), QString());   // limit 0 ms
    // The second segment still ends within the limit, yet the result is empty: a first segment
    // with no positive end time is not simply skipped.
    t.segments[0].t1Ms = 0;
    EXPECT_EQ(LocalSpeechEngine::stablePrefix(t, 160000, tuning), QString());
    // A segment whose text is not found leaves the cut where it was.
    t.segments[0].t1Ms = 4000;
    // The following segment "two" is still found, so the cut moves to its end and takes in the
    // start of the text, "one" included.
    t.segments[0].text = QStringLiteral("uno");
    EXPECT_EQ(LocalSpeechEngine::stablePrefix(t, 160000, tuning), QStringLiteral("one two"));
}

TEST_F(Engine, LeadingOverlapRule)
{
    Transcribe::Transcript t;
    t.text = QStringLiteral("so we went home");
    t.timestampKind = TimestampKind::word;
    for (auto [end, text] : {std::pair{400, "so"}, {900, " we"}, {1200, " went"}, {1600, " home"}}) {
        Transcribe::Word w;
        w.t1Ms = end;
        w.text = QString::fromLatin1(text);
        t.words.push_back(w);
    }
    const LocalSpeechEngine::Tuning tuning;
    // Words ending at 400 and 900 ms lie in the overlap, the one ending at 1,200 does not. Their
    // texts put together, "so" and " we", spell the start of the transcript as they are.
    EXPECT_EQ(LocalSpeechEngine::leadingOverlapPrefix(t, tuning), QStringLiteral("so we"));
    // Texts that do not spell the start: trimmed and spaced, then counted words.
    t.words[1].text = QStringLiteral("we");
    EXPECT_EQ(LocalSpeechEngine::leadingOverlapPrefix(t, tuning), QStringLiteral("so we"));
    // The comma defeats both spellings. Two words are in the overlap, so the first two words of
    // the transcript are taken, with its own punctuation.
    t.text = QStringLiteral("So, we went home");
    EXPECT_EQ(LocalSpeechEngine::leadingOverlapPrefix(t, tuning), QStringLiteral("So, we"));
    t.timestampKind = TimestampKind::segment;
    // No value means the overlap cannot be told from such coarse times. That differs from the
    // empty string below, which says that no word lies in the overlap.
    EXPECT_FALSE(LocalSpeechEngine::leadingOverlapPrefix(t, tuning).has_value());
    t.timestampKind = TimestampKind::token;
    t.words.clear();
    EXPECT_EQ(LocalSpeechEngine::leadingOverlapPrefix(t, tuning), QString());
}

TEST_F(Engine, UnchangedIntermediateTextIsNotDeliveredButAFinalOneIs)
{
    load();
    Recorder r;
    const int id = start(r);
    engine->feed(second(1, 24000), id);
    ASSERT_TRUE(waitRuns(1));
    // Half a second more does not make another word: same text.
    engine->feed(second(1, 24000), id);
    ASSERT_TRUE(waitRuns(2));
    settle();
    // The second run did take place, on 48,000 samples, but it brought neither a new text nor a
    // new stable part.
    EXPECT_EQ(r.texts.size(), 1u);
    // A hundred samples are far below the amount for an intermediate run, but they are new audio,
    // so stopping needs a final run over them.
    engine->feed(second(1, 100), id);
    engine->stop(id);
    ASSERT_TRUE(r.waitFinished());
    EXPECT_EQ(runtime->runSizes().size(), 3u);
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[1].text, r.texts[0].text);
    // The words are the same as before, but the final run makes them all stable, and that is why
    // they are delivered again.
    EXPECT_EQ(r.texts[1].stable, r.texts[1].text);
}

TEST_F(Engine, FailedIntermediateRunIsSilentAndRetriedAtTheEnd)
{
    load();
    {
        // The worker thread reads these settings too, so they are changed under the lock. The
        // block gives the lock up before the session begins.
        auto g = runtime->lock();
        runtime->failRun = [](int i) { return i == 0; };
    }
    Recorder r;
    const int id = start(r);
    engine->feed(second(3, 24000), id);
    ASSERT_TRUE(waitRuns(1));
    engine->stop(id);
    ASSERT_TRUE(r.waitFinished());
    // No audio came after the failed run, yet stopping runs the same 24,000 samples again. A run
    // counts as having covered its audio only if it succeeded; otherwise this text would be lost.
    EXPECT_EQ(runtime->runSizes(), (std::vector<qsizetype>{24000, 24000}));
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.texts[0].text, QStringLiteral("w3"));
    EXPECT_TRUE(r.errors.empty());
}

TEST_F(Engine, FailedFinalRunEndsTheSessionWithItsMessage)
{
    load();
    {
        auto g = runtime->lock();
        runtime->failRun = [](int) { return true; };
    }
    Recorder r;
    const int id = start(r);
    // With 1,000 samples no intermediate run is due, so the one run that fails is the final one,
    // whose failure is reported.
    engine->feed(second(3, 1000), id);
    engine->stop(id);
    ASSERT_TRUE(r.waitFinished());
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], QStringLiteral("Local model transcription failed: TranscribeError.aborted"));
    EXPECT_EQ(r.order, (std::vector<QString>{QStringLiteral("error"), QStringLiteral("finished")}));
}

TEST_F(Engine, RunOptions)
{
    struct Case {
        const char *arch;
        TimestampKind finest;
        std::optional<QString> prompt;
        TimestampKind asked;
        bool whisperFamily;
    };
    // Word times are asked for when the model offers words or anything finer, and otherwise the
    // choice is left to the library. The prompt goes along only for the whisper arch and only when
    // it is not empty.
    const Case cases[] = {
        {"whisper", TimestampKind::token, QStringLiteral("Amsterdam"), TimestampKind::word, true},
        {"whisper", TimestampKind::segment, QStringLiteral("Amsterdam"), TimestampKind::automatic, true},
        {"whisper", TimestampKind::word, QString(), TimestampKind::word, false},
        {"moonshine", TimestampKind::word, QStringLiteral("Amsterdam"), TimestampKind::word, false},
    };
    for (const Case &c : cases) {
        // A new runtime for each case keeps the list of runs at one entry and lets the arch and
        // timestamps be set before the load.
        runtime = std::make_shared<ScriptedSpeechRuntime>();
        runtime->arch = QString::fromLatin1(c.arch);
        runtime->capabilities.maxTimestampKind = c.finest;
        // load() makes an engine only if there is none. Without this reset the old engine would go
        // on using the previous case's runtime.
        engine.reset();
        load();
        Recorder r;
        const int id = start(r, true, c.prompt);
        engine->feed(second(1), id);
        engine->stop(id);
        ASSERT_TRUE(r.waitFinished());
        auto g = runtime->lock();
        ASSERT_EQ(runtime->runs.size(), 1u);
        // This refers to an entry of the runtime's own list, so the lock is held until the end of
        // the case.
        const Transcribe::RunOptions &o = runtime->runs[0].options;
        EXPECT_EQ(o.timestamps, c.asked) << c.arch;
        EXPECT_EQ(o.language, QStringLiteral("en"));
        EXPECT_EQ(o.specKDrafts, -1);
        EXPECT_EQ(o.family.has_value(), c.whisperFamily) << c.arch;
        if (c.whisperFamily) {
            EXPECT_EQ(std::get<Transcribe::WhisperRunOptions>(*o.family).initialPrompt, c.prompt);
        }
    }
}

TEST_F(Engine, Streaming)
{
    // The arch, variant and capabilities are set before load(), so that the loaded model reports
    // them and the session is run as a stream.
    runtime->arch = QStringLiteral("parakeet");
    runtime->variant = QStringLiteral("nemotron-3.5-asr-streaming-0.6b");
    runtime->capabilities.supportsStreaming = true;
    load();
    Recorder r;
    const int id = start(r);
    engine->feed(second(1), id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.texts.size() == 1; }, pelquin::test::deadlineMs));
    EXPECT_EQ(r.texts[0].text, QStringLiteral("w1 …"));
    // The tentative end of the stream is shown in the text but left out of the stable part.
    EXPECT_EQ(r.texts[0].stable, QStringLiteral("w1"));
    EXPECT_FALSE(r.texts[0].overlap.has_value());
    // A feed that changes no text delivers nothing.
    engine->feed(second(1, 100), id);
    // Waits until the library has really had the second feed. Otherwise the unchanged count of
    // texts could just mean that the feed had not been handled yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::streamFeeds) == 2; }, pelquin::test::deadlineMs));
    settle();
    EXPECT_EQ(r.texts.size(), 1u);
    engine->stop(id);
    ASSERT_TRUE(r.waitFinished());
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[1].text, QStringLiteral("w1 end"));
    EXPECT_EQ(r.texts[1].stable, r.texts[1].text);
    EXPECT_FALSE(r.texts[1].newWindow);
    // A streaming session does not use whole-window runs, not even when it is stopped.
    EXPECT_TRUE(runtime->runSizes().empty());
    auto g = runtime->lock();
    EXPECT_EQ(runtime->finalizes, 1);
    // These options depend on the variant. The test of a failing finalize leaves the variant at
    // its default and expects none.
    ASSERT_TRUE(runtime->lastStreamOptions.family.has_value());
    EXPECT_EQ(std::get<Transcribe::ParakeetStreamOptions>(*runtime->lastStreamOptions.family).attContextRight, 6);
}

TEST_F(Engine, StreamingFinalizeFailure)
{
    runtime->arch = QStringLiteral("parakeet");
    runtime->capabilities.supportsStreaming = true;
    runtime->failFinalize = true;
    load();
    Recorder r;
    const int id = start(r);
    engine->feed(second(1), id);
    engine->stop(id);
    ASSERT_TRUE(r.waitFinished());
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], QStringLiteral("Could not finish local transcription: TranscribeError.backend"));
    // A failed finalize is reported and the session still ends, so a caller waiting for the finish
    // is not left hanging.
    EXPECT_EQ(r.order.back(), QStringLiteral("finished"));
    auto g = runtime->lock();
    EXPECT_FALSE(runtime->lastStreamOptions.family.has_value());   // not the nemotron variant
}

TEST_F(Engine, StopEndsAcceptingAudio)
{
    load();
    Recorder r;
    const int id = start(r);
    EXPECT_TRUE(engine->isSessionActive());
    {
        auto g = runtime->lock();
        // A held run stays inside the library until release(), which gives the test a fixed moment
        // at which to stop the session.
        runtime->holdRuns = true;
    }
    engine->feed(second(2, 24000), id);
    // Stopping before the worker is in the run would test another path: the audio would then be
    // handled by the finishing run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::runWaiting); }, pelquin::test::deadlineMs));
    engine->stop(id);
    EXPECT_FALSE(engine->isSessionActive());   // although its worker still runs
    engine->feed(second(9, 24000), id);         // dropped
    runtime->release();
    ASSERT_TRUE(r.waitFinished());
    // The late 24,000 samples would have been enough for another run. A single entry shows that
    // they were not taken.
    EXPECT_EQ(runtime->runSizes(), std::vector<qsizetype>{24000});
    EXPECT_EQ(r.finished, 1);
    // Stop of an unknown number does nothing.
    engine->stop(99);
}

TEST_F(Engine, TwoStartsInARow)
{
    load();
    // The trailing underscore keeps this recorder from hiding the function second(), which is
    // called further down.
    Recorder first, second_;
    const int a = start(first);
    // 20,000 samples are too few for an intermediate run, so the text of the first session has to
    // come from its finishing run.
    engine->feed(second(1, 20000), a);
    // A second start ends the first session as a stop would, with a final run and a finish, and
    // not as a cancel.
    const int b = start(second_);
    EXPECT_EQ(b, a + 1);
    engine->feed(second(2, 20000), a);   // the first gets no more
    engine->feed(second(3, 20000), b);
    ASSERT_TRUE(first.waitFinished());
    ASSERT_EQ(first.texts.size(), 1u);
    EXPECT_EQ(first.texts[0].text, QStringLiteral("w1"));   // its last run, final
    EXPECT_EQ(first.texts[0].stable, QStringLiteral("w1"));
    EXPECT_EQ(first.texts[0].id, a);
    engine->stop(b);
    ASSERT_TRUE(second_.waitFinished());
    ASSERT_EQ(second_.texts.size(), 1u);
    EXPECT_EQ(second_.texts[0].text, QStringLiteral("w3"));
    EXPECT_EQ(second_.texts[0].id, b);
    // Each session ran once, on its own 20,000 samples. Had the late audio for the first been
    // taken or mixed into the second, one of the sizes would be 40,000.
    EXPECT_EQ(runtime->runSizes(), (std::vector<qsizetype>{20000, 20000}));
    settle();
    EXPECT_EQ(first.finished, 1);
    EXPECT_EQ(second_.finished, 1);
}

TEST_F(Engine, CancelDuringARunDeliversNothing)
{
    load();
    {
        auto g = runtime->lock();
        runtime->holdRuns = true;
    }
    Recorder r;
    const int id = start(r);
    engine->feed(second(4, 24000), id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::runWaiting); }, pelquin::test::deadlineMs));
    // The cancel comes before the release, so the run's result arrives for a session that is
    // already gone.
    engine->cancel(id);
    runtime->release();
    // The engine is free again: the next session runs.
    Recorder next;
    const int id2 = start(next);
    engine->feed(second(5), id2);
    engine->stop(id2);
    ASSERT_TRUE(next.waitFinished());
    // Gives a late delivery of the cancelled session the time to show up before the checks that
    // there was none.
    settle();
    EXPECT_TRUE(r.texts.empty());
    EXPECT_EQ(r.finished, 0);
    EXPECT_TRUE(r.errors.empty());
}

TEST_F(Engine, CancelRightAfterStartAndWithAQueuedText)
{
    make();
    {
        auto g = runtime->lock();
        // With the load held, the new session cannot begin its work, so the cancel below reaches
        // it while it is still waiting.
        runtime->holdLoads = true;
    }
    std::optional<LocalSpeechLoadResult> loaded;
    engine->loadModel(QStringLiteral("/models/a.bin"), [&](const LocalSpeechLoadResult &res) { loaded = res; });
    Recorder r;
    const int id = start(r);   // queued behind the load
    engine->feed(second(1), id);
    engine->cancel(id);
    runtime->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.has_value(); }, pelquin::test::deadlineMs));

    // A text job already on the main queue when the session is cancelled.
    Recorder q;
    const int id2 = start(q);
    {
        auto g = runtime->lock();
        runtime->holdRuns = true;
    }
    engine->feed(second(2, 24000), id2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::runWaiting); }, pelquin::test::deadlineMs));
    // The worker posts its delivery while the main loop does not run.
    runtime->release();
    // A plain sleep is needed here. QTest::qWait would run the main loop and deliver the text
    // before the cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    engine->cancel(id2);
    engine->cancel(12345);   // unknown: only wakes the worker
    // The queued text job now runs and has to notice that its session was cancelled in the
    // meantime.
    settle();
    EXPECT_TRUE(r.order.empty());
    EXPECT_TRUE(q.order.empty());
}

TEST_F(Engine, LoadOrUnloadDuringASessionCancelsIt)
{
    load();
    Recorder r;
    const int id = start(r);
    engine->feed(second(1), id);
    engine->loadModel(QStringLiteral("/models/a.bin"), [](const LocalSpeechLoadResult &) {});
    // The session is already cancelled by the load, so this audio goes nowhere, even though the
    // model itself stays loaded.
    engine->feed(second(2), id);
    settle(200);
    EXPECT_EQ(r.finished, 0);
    EXPECT_FALSE(engine->isSessionActive());
    EXPECT_EQ(runtime->read(&ScriptedSpeechRuntime::loads), 1);   // same path: not reloaded

    Recorder u;
    const int id2 = start(u);
    // 30,000 samples start a run at once, so the unload meets a session that has already used the
    // model.
    engine->feed(second(3, 30000), id2);
    ASSERT_TRUE(waitRuns(1));
    engine->unloadModel();
    settle(200);
    EXPECT_EQ(u.finished, 0);
    // The model is freed in the background after unloadModel() returns, so the count is waited for
    // rather than checked at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::modelsFreed) == 1; }, pelquin::test::deadlineMs));
    // Without a model a session ends at once with the message.
    Recorder none;
    start(none);
    ASSERT_TRUE(none.waitFinished());
    EXPECT_EQ(none.errors, std::vector<QString>{QString::fromLatin1(LocalSpeechEngine::noModelMessage)});
    EXPECT_EQ(none.order.back(), QStringLiteral("finished"));
}

TEST_F(Engine, FailedLoadLeavesNoModel)
{
    load();
    {
        auto g = runtime->lock();
        runtime->missingPaths = {QStringLiteral("/models/gone.bin")};
    }
    std::optional<LocalSpeechLoadResult> result;
    // The model loaded before is not kept as a fallback: after this failure a new session ends
    // with the message for no model.
    engine->loadModel(QStringLiteral("/models/gone.bin"), [&](const LocalSpeechLoadResult &r) { result = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, pelquin::test::deadlineMs));
    ASSERT_FALSE(result->succeeded());
    EXPECT_EQ(result->error->kind(), Transcribe::TranscribeError::Kind::modelFileNotFound);
    EXPECT_EQ(result->error->message(), QStringLiteral("loading /models/gone.bin"));
    Recorder r;
    start(r);
    ASSERT_TRUE(r.waitFinished());
    EXPECT_EQ(r.errors, std::vector<QString>{QStringLiteral("No local model is loaded.")});
}

TEST_F(Engine, UnloadSynchronouslyWaitsForAFinishingWorker)
{
    load();
    {
        auto g = runtime->lock();
        runtime->holdRuns = true;
    }
    Recorder r;
    const int id = start(r);
    // 20,000 samples cause no intermediate run, so the run held in the library is surely the
    // finishing one.
    engine->feed(second(6, 20000), id);
    engine->stop(id);   // the finishing run waits in the library
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::runWaiting); }, pelquin::test::deadlineMs));
    // The main thread is about to block in the unload and could not release the run itself. The
    // thread holds its own share of the runtime.
    std::thread releaser([rt = runtime] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rt->release();
    });
    engine->unloadModelSynchronously();
    // Read without waiting, because the model must already be freed when the synchronous unload
    // returns.
    EXPECT_EQ(runtime->read(&ScriptedSpeechRuntime::modelsFreed), 1);
    EXPECT_EQ(runtime->runSizes().size(), 1u);
    releaser.join();
    // The stopping session was not cancelled: it still ends properly.
    ASSERT_TRUE(r.waitFinished());
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.texts[0].text, QStringLiteral("w6"));
}

TEST_F(Engine, ManySessionsEachEndOnce)
{
    load();
    // The callbacks point at their recorders. Each is allocated on its own, so that the growing
    // vector does not move them.
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<int> ids;
    // Audio from another thread while the main thread starts, stops and
    // cancels sessions.
    std::atomic<int> current{0};
    std::atomic<bool> done{false};
    std::thread audio([&] {
        const std::vector<float> chunk = second(1, 1600);
        while (!done) {
            engine->feed(chunk, current.load());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int i = 0; i < 12; ++i) {
        recorders.push_back(std::make_unique<Recorder>());
        const int id = start(*recorders.back());
        ids.push_back(id);
        current = id;
        QTest::qWait(20);
        // Of every three sessions the first is cancelled, the second stopped, and the third left
        // running for the next start to end. The twelfth has no start after it and is stopped
        // after the loop.
        if (i % 3 == 0)
            engine->cancel(id);
        else if (i % 3 == 1)
            engine->stop(id);
    }
    engine->stop(ids.back());
    done = true;
    // The thread uses locals of this test by reference, so it must have ended before they go out
    // of scope.
    audio.join();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (size_t i = 0; i < ids.size(); ++i)
            if (i % 3 != 0 && recorders[i]->finished == 0)
                return false;
        return true;
    }, pelquin::test::deadlineMs));
    settle();
    for (size_t i = 0; i < ids.size(); ++i) {
        const Recorder &r = *recorders[i];
        // Cancelled sessions, numbers 0, 3, 6 and 9 in the list, must not finish at all. The
        // others finish exactly once, whether stopped or replaced.
        EXPECT_EQ(r.finished, i % 3 == 0 ? 0 : 1) << i;
        if (i % 3 != 0) {
            EXPECT_EQ(r.order.back(), QStringLiteral("finished"));
            for (const Update &u : r.texts)
                EXPECT_EQ(u.id, ids[i]);
        }
        if (i > 0) {
            EXPECT_EQ(ids[i], ids[i - 1] + 1);
        }
    }
}
