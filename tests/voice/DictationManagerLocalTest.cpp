// Dictation on the on-device engine: model checks, the engine session and
// its language, text and window rollovers reaching the client, and
// finalization. The engine runs over a scripted library; a WAV tone stands
// in for the microphone.

#include "voice/DictationManager.h"

#include "common/LocalDictationRig.h"
#include "core/Presets.h"
#include "platform/AudioInput.h"
#include "transcription/LocalSpeechEngine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include "common/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The callbacks write into one event list, so the tests can check the order in which segments,
// rollovers and texts reach the client, not just that they arrive.
class LocalDictation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.isValid()); }
    // Adds the model to the rig and selects it in the settings. It has to come before start(),
    // because the manager reads the chosen file name from the settings.
    void addModel(const QString &name)
    {
        ASSERT_TRUE(rig.addModel(name));
        settings.localModelFilename = name;
    }
    // Builds the engine first, since the rig's dependencies are made from it, then the manager
    // with short delays. The tuning must be passed here, because the engine is created with it.
    DictationManager &make(LocalSpeechEngine::Tuning tuning = {})
    {
        rig.makeEngine(tuning);
        // The settings are handed over as a function, so a test can change them after make() and
        // the next start sees the new values.
        DictationManager::Dependencies deps = rig.dependencies([this] { return settings; });
        deps.timings.restartDelay = 30ms;
        deps.timings.retryDelay = 5ms;
        manager = std::make_unique<DictationManager>(std::move(deps));
        manager->onNewSegment = [this] { events << QStringLiteral("segment"); };
        manager->onLocalWindowRollover = [this] { events << QStringLiteral("rollover"); };
        manager->onLocalTextUpdate = [this](const QString &text, const QString &stable,
                                            const std::optional<QString> &overlap) {
            // The text events carry a prefix of five characters, which the finalization test
            // strips with mid(5). Stable text and the presence of an overlap go into lists of
            // their own, one entry per text event.
            events << QStringLiteral("text:") + text;
            stables << stable;
            overlaps << overlap.has_value();
        };
        return *manager;
    }
    bool waitRecording() { return QTest::qWaitFor([&] { return manager->isRecording(); }, pelquin::test::deadlineMs); }

    // Declared first because the two references below bind to its members; it is also destroyed
    // after the manager that works with its engine.
    LocalDictationRig rig;
    std::shared_ptr<ScriptedSpeechRuntime> &runtime = rig.runtime;
    std::unique_ptr<LocalSpeechEngine> &engine = rig.engine;
    DictationManager::Settings settings{QStringLiteral("en-US"), QString(), QString()};
    std::unique_ptr<DictationManager> manager;
    QStringList events, stables;
    QList<bool> overlaps;
};

} // namespace

TEST(LocalDictationLanguage, Choice)
{
    struct Case {
        const char *locale;
        QStringList languages;
        bool detects;
        const char *variant;
        std::optional<QString> language;
    };
    // A full match wins over the bare language, ignoring case and treating "_" as "-": "EN-us"
    // picks "en-US" over "en". Next comes the bare language, as "de-CH" gives "de", then English
    // if offered, then the first one listed. An empty list gives no language. A model that detects
    // the language gets none either, except for the Nemotron streaming variant, which is still
    // told "de".
    const Case cases[] = {
        {"de-CH", {QStringLiteral("en"), QStringLiteral("de")}, false, "base", QStringLiteral("de")},
        {"pt_BR", {QStringLiteral("pt-BR"), QStringLiteral("pt-PT")}, false, "base", QStringLiteral("pt-BR")},
        {"fr", {QStringLiteral("en"), QStringLiteral("es")}, false, "base", QStringLiteral("en")},
        {"fr", {QStringLiteral("es"), QStringLiteral("it")}, false, "base", QStringLiteral("es")},
        {"EN-us", {QStringLiteral("en"), QStringLiteral("en-US")}, false, "base", QStringLiteral("en-US")},
        {"de-DE", {}, false, "base", std::nullopt},
        {"de-DE", {QStringLiteral("en"), QStringLiteral("de")}, true, "base", std::nullopt},
        {"de-DE", {QStringLiteral("en"), QStringLiteral("de")}, true, "nemotron-3.5-asr-streaming-0.6b",
         QStringLiteral("de")},
    };
    for (const Case &c : cases) {
        LocalSpeechEngineInfo info;
        info.languages = c.languages;
        info.supportsLanguageDetection = c.detects;
        info.variant = QString::fromLatin1(c.variant);
        EXPECT_EQ(DictationManager::localSessionLanguage(info, QString::fromLatin1(c.locale)), c.language) << c.locale;
    }
}

TEST_F(LocalDictation, ModelChecks)
{
    DictationManager &m = make();
    // No file name is set yet, so this start covers the case of no selection.
    m.start(SpeechEngine::local);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.error().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(m.error(), QStringLiteral("No local model selected. Open Settings → Guidance → Manage Models to download one."));

    settings.localModelFilename = QStringLiteral("deleted.bin");
    m.start(SpeechEngine::local);
    // Waits for the name of the file, not just for any error, because the message from the first
    // start may still be showing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.error().contains(QLatin1String("deleted")); }, pelquin::test::deadlineMs));
    EXPECT_EQ(m.error(), QStringLiteral("The local model \"deleted.bin\" is missing. Download it again in Settings → "
                                        "Guidance → Manage Models."));
    EXPECT_FALSE(m.isStarting());
    // Both failures are found before the library is asked to load anything.
    EXPECT_EQ(runtime->read(&ScriptedSpeechRuntime::loads), 0);
}

TEST_F(LocalDictation, TextReachesTheClientAndFinalizationWritesTheLastWords)
{
    addModel(QStringLiteral("base.bin"));
    DictationManager &m = make();
    m.start(SpeechEngine::local);
    ASSERT_TRUE(waitRecording());
    // Waits for two events: the new segment is announced first, then the first text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 2; }, pelquin::test::deadlineMs));
    EXPECT_EQ(events.first(), QStringLiteral("segment"));
    EXPECT_TRUE(events[1].startsWith(QLatin1String("text:w")));
    {
        // The scripted library runs on other threads, so its record is read under its lock. The
        // block ends the lock before the waits below, which need the library to go on.
        auto g = runtime->lock();
        const Transcribe::RunOptions &o = runtime->runs.front().options;
        EXPECT_EQ(o.language, QStringLiteral("en"));
        EXPECT_EQ(o.timestamps, Transcribe::TimestampKind::word);   // asked for: the model does not stream
        EXPECT_FALSE(o.family.has_value());                         // never an initial prompt
    }
    QTest::qWait(300);   // audio the last run has not seen: the finish runs the window again
    int completions = 0, dropped = 0;
    // From here until the completion the manager counts as finalizing and no longer as recording.
    m.stopAndFinalizeLocal([&] { ++completions; });
    EXPECT_TRUE(m.isFinalizing());
    EXPECT_FALSE(m.isRecording());
    m.stopAndFinalizeLocal([&] { ++dropped; });   // a second one is ignored
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, pelquin::test::deadlineMs));
    EXPECT_FALSE(m.isFinalizing());
    // One run while recording and one for the finish; the ignored second call must not add a
    // third.
    EXPECT_EQ(runtime->runSizes().size(), 2u);
    EXPECT_EQ(stables.last(), events.last().mid(5));   // the final run: all of it stable
    // The model is released some time after the completion, so this is waited for instead of
    // checked at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::modelsFreed) == 1; }, pelquin::test::deadlineMs));
    // Gives a wrongly kept second completion time to show up before the counts are checked.
    QTest::qWait(100);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(m.error().isEmpty());
}

TEST_F(LocalDictation, StopDuringFinalizationDropsTheCompletion)
{
    addModel(QStringLiteral("base.bin"));
    DictationManager &m = make();
    m.start(SpeechEngine::local);
    ASSERT_TRUE(waitRecording());
    // The first run has to be through before runs are held, so the hold does not catch it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runtime->runSizes().empty(); }, pelquin::test::deadlineMs));
    {
        auto g = runtime->lock();
        runtime->holdRuns = true;
    }
    QTest::qWait(300);
    int completions = 0;
    m.stopAndFinalizeLocal([&] { ++completions; });
    // The stop must arrive while a run is blocked inside the library; otherwise the finish could
    // complete first and there would be nothing to drop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::runWaiting); }, pelquin::test::deadlineMs));
    m.stop();
    // Lets the held run return after the stop. The wait that follows gives its late result time to
    // call the completion, which must not happen.
    runtime->release();
    QTest::qWait(200);
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(m.isFinalizing());
}

TEST_F(LocalDictation, EngineErrorDuringFinalizationStaysVisible)
{
    addModel(QStringLiteral("base.bin"));
    DictationManager &m = make();
    m.start(SpeechEngine::local);
    ASSERT_TRUE(waitRecording());
    {
        auto g = runtime->lock();
        // The predicate ignores its argument, so from here on every run fails, including the one
        // made for the finish.
        runtime->failRun = [](int) { return true; };
    }
    QTest::qWait(300);   // more audio than the last run saw
    int completions = 0;
    m.stopAndFinalizeLocal([&] { ++completions; });
    // A failed final run still calls the completion, so a client waiting for it is not left
    // hanging. The error stays readable afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, pelquin::test::deadlineMs));
    EXPECT_EQ(m.error(), QStringLiteral("Local model transcription failed: TranscribeError.aborted"));
    EXPECT_FALSE(m.isFinalizing());
}

TEST_F(LocalDictation, RolloverComesBeforeTheFirstTextOfTheNewWindow)
{
    addModel(QStringLiteral("base.bin"));
    LocalSpeechEngine::Tuning tuning;
    // Two seconds at 16 kHz, so the window fills soon and the rollover comes within the deadline.
    tuning.windowLimitSamples = 2 * 16000;
    DictationManager &m = make(tuning);
    m.start(SpeechEngine::local);
    ASSERT_TRUE(waitRecording());
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains(QStringLiteral("rollover")); }, pelquin::test::deadlineMs));
    const qsizetype at = events.indexOf(QStringLiteral("rollover"));
    // The rollover cannot be the first event: the segment announcement comes before it.
    ASSERT_GT(at, 0);
    // The next event may not have arrived yet, so the index is only used once the list is long
    // enough.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() > at + 1; }, pelquin::test::deadlineMs));
    EXPECT_TRUE(events[at + 1].startsWith(QLatin1String("text:")));
    EXPECT_TRUE(overlaps.last());   // updates after a rollover carry the overlap text
    m.stop();
    EXPECT_FALSE(engine->isSessionActive());
}

TEST_F(LocalDictation, StopAndFinalizeOnTheSystemEngineCompletesAtOnce)
{
    DictationManager &m = make();
    int completions = 0;
    // Nothing was started, so no on-device session has text to finish. The completion runs inside
    // the call, which is why the count is checked without a wait.
    m.stopAndFinalizeLocal([&] { ++completions; });
    EXPECT_EQ(completions, 1);
}
