// Voice following on the on-device engine: the session language and initial
// prompt, the models folder, load failures, and what the engine is asked.
// The engine runs over a scripted library; a WAV tone stands in for the
// microphone.

#include "voice/SpeechRecognizer.h"

#include "common/SpeechTaskDoubles.h"

#include "core/Presets.h"
#include "platform/AudioInput.h"
#include "transcription/LocalSpeechEngine.h"
#include "common/ScriptedSpeechRuntime.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include "common/TestSupport.h"

namespace {

// Gives each test its own temporary folder, scripted runtime, engine and fake system provider.
// Recognisers from make() keep a raw pointer to the engine, so they must be destroyed before the
// fixture; holding them in locals of the test body ensures that.
class LocalRecognition : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(models()));
        // The tone lies beside the Models folder, not in it. That makes "../tone.wav" a file that
        // exists but is outside the folder, which the fallback test relies on.
        ASSERT_TRUE(speechtest::writeToneWav(dir.filePath(QStringLiteral("tone.wav")), 3.0, 0.5));
        runtime = std::make_shared<ScriptedSpeechRuntime>();
        engine = std::make_unique<LocalSpeechEngine>(runtime);
    }
    QString models() const { return dir.filePath(QStringLiteral("Models")); }
    // The content is a placeholder, enough because the scripted runtime stands in for the library.
    // A failed ASSERT_TRUE here returns from this helper only, and the calling test carries on.
    void addModel(const QString &name)
    {
        QFile f(QDir(models()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("model");
    }
    // Returns a recogniser that has not been started. An empty modelName stands for no model
    // chosen.
    std::unique_ptr<SpeechRecognizer> make(const QString &modelName, const QString &locale = QStringLiteral("en-US"))
    {
        SpeechRecognizer::Dependencies deps;
        const QString wav = dir.filePath(QStringLiteral("tone.wav"));
        // The path is captured by value, so the factory does not depend on this function's locals
        // when it is called later.
        deps.audioInputFactory = [wav] { return std::make_unique<pelquin::AudioInput>(wav, 1.0); };
        deps.settings = [modelName, locale] {
            return SpeechRecognizer::Settings{ListeningMode::wordTracking, SpeechEngine::local, locale, QString(),
                                              modelName};
        };
        deps.localEngine = engine.get();
        // All recognisers made in one test share this provider, so its task list keeps growing;
        // compare against a count taken beforehand.
        deps.recognizerProvider = provider;
        const QString folder = models();
        deps.modelsDirectory = [folder] { return folder; };
        return std::make_unique<SpeechRecognizer>(std::move(deps));
    }

    QTemporaryDir dir;
    std::shared_ptr<ScriptedSpeechRuntime> runtime;
    std::unique_ptr<LocalSpeechEngine> engine;
    // The system recogniser, which following falls back to.
    std::shared_ptr<speechtest::FakeProvider> provider = std::make_shared<speechtest::FakeProvider>();
};

} // namespace

// The code is the part before the first hyphen or underscore, in lower case. Separators alone or
// an empty locale give an empty string.
TEST(LocalRecognitionRules, BaseLanguageCode)
{
    EXPECT_EQ(SpeechRecognizer::baseLanguageCode(QStringLiteral("de-DE")), QStringLiteral("de"));
    EXPECT_EQ(SpeechRecognizer::baseLanguageCode(QStringLiteral("de_DE")), QStringLiteral("de"));
    EXPECT_EQ(SpeechRecognizer::baseLanguageCode(QStringLiteral("EN")), QStringLiteral("en"));
    EXPECT_EQ(SpeechRecognizer::baseLanguageCode(QStringLiteral("-_")), QString());
    EXPECT_EQ(SpeechRecognizer::baseLanguageCode(QString()), QString());
}

// A hyphenated locale in the model's list wins whatever its letter case, so "EN-gb" picks "en-GB".
// Otherwise the base code is tried, as "de-DE" gives "de". With no match, a model that detects
// languages gets none, and one that does not gets the first in its list: "ja-JP" gives "en".
TEST(LocalRecognitionRules, SessionLanguage)
{
    struct Case {
        QStringList languages;
        bool detects;
        const char *locale;
        // Empty when the session should name no language, as with an empty language list.
        std::optional<QString> language;
    };
    const QStringList enDeFr{QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr")};
    const Case cases[] = {
        {enDeFr, false, "de-DE", QStringLiteral("de")},
        {enDeFr, false, "ja-JP", QStringLiteral("en")},
        {enDeFr, true, "ja-JP", std::nullopt},
        {{QStringLiteral("de")}, false, "ja-JP", QStringLiteral("de")},
        {{QStringLiteral("en-US"), QStringLiteral("en-GB")}, false, "en_GB", QStringLiteral("en-US")},
        {{QStringLiteral("en-US"), QStringLiteral("en-GB")}, false, "EN-gb", QStringLiteral("en-GB")},
        {{}, false, "de-DE", std::nullopt},
        {enDeFr, true, "", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SpeechRecognizer::localSessionLanguage(c.languages, c.detects, QString::fromLatin1(c.locale)),
                  c.language)
            << c.locale;
}

TEST(LocalRecognitionRules, InitialPrompt)
{
    // Offset 7 skips "Intro. ", so reading begins at the first "Welcome". The second "Welcome" and
    // second "wonderful" are dropped as repeats, and "to" and "city" as too short.
    const QString page = QStringLiteral("Intro. Welcome, everyone! Welcome to Amsterdam, wonderful wonderful city.");
    EXPECT_EQ(SpeechRecognizer::localInitialPrompt(page, 7),
              QStringLiteral("Welcome, everyone, Amsterdam, wonderful"));
    // The longest words here have five letters, still too short, so there is no prompt at all
    // rather than an empty one.
    EXPECT_EQ(SpeechRecognizer::localInitialPrompt(QStringLiteral("a short list of tiny words"), 0), std::nullopt);
    // At most 15 words, from the first 80.
    QStringList many;
    // The words are long and all different, so neither the length rule nor the repeat rule removes
    // any and only the cap of 15 can shorten the list.
    for (int i = 0; i < 100; ++i)
        many << QStringLiteral("longword%1").arg(i);
    const std::optional<QString> prompt = SpeechRecognizer::localInitialPrompt(many.join(u' '), 0);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->split(QStringLiteral(", ")).size(), 15);
    // Eighty short words fill the whole window. "faraway" is long enough to qualify but comes
    // 81st, so it is never considered.
    QStringList padded(80, QStringLiteral("tiny"));
    padded << QStringLiteral("faraway");
    EXPECT_EQ(SpeechRecognizer::localInitialPrompt(padded.join(u' '), 0), std::nullopt);
}

// A model that cannot be used (none chosen, deleted, outside the folder, or
// not loadable) does not end following: it goes on with the system
// recogniser and says why, in Russian, as its error. A new start tries the
// model again.
TEST_F(LocalRecognition, UnusableModelFallsBackToTheSystemRecognizer)
{
    // The file has to exist, otherwise this case would stop at the folder check like "gone.bin"
    // and never reach the load.
    addModel(QStringLiteral("broken.bin"));
    {
        // The guard ends with this block, so the lock is not held while the recogniser runs.
        auto g = runtime->lock();
        runtime->missingPaths = {QDir(models()).filePath(QStringLiteral("broken.bin"))};
    }
    const struct
    {
        QString model;
        QString notice;
        int loads; // engine loads asked for by the start
    } cases[] = {
        {QString(), QStringLiteral("Локальная модель не выбрана. Пока суфлёр слушает встроенным распознаванием."), 0},
        {QStringLiteral("gone.bin"),
         QStringLiteral("Модели «gone.bin» больше нет в папке моделей. Пока суфлёр слушает встроенным распознаванием."),
         0},
        {QStringLiteral("../tone.wav"),
         QStringLiteral("Модели «../tone.wav» больше нет в папке моделей. Пока суфлёр слушает встроенным "
                        "распознаванием."),
         0},
        {QStringLiteral("broken.bin"),
         QStringLiteral("Файл «broken.bin» не удалось загрузить: это не модель распознавания или она повреждена. "
                        "Пока суфлёр слушает встроенным распознаванием."),
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        // The runtime and provider are shared by all the cases and their counts run on, so each
        // case measures from its own starting values.
        const int loadsBefore = runtime->read(&ScriptedSpeechRuntime::loads);
        const size_t tasksBefore = provider->fake->tasks.size();
        auto r = make(c.model);
        r->start(QStringLiteral("Some words to read."));
        ASSERT_TRUE(QTest::qWaitFor([&] { return r->isListening(); }, pelquin::test::deadlineMs)) << r->error().toStdString();
        // The error is set while listening is on: here it is a notice, not a sign that following
        // ended.
        EXPECT_EQ(r->error(), c.notice);
        EXPECT_EQ(provider->fake->tasks.size(), tasksBefore + 1) << "the system recogniser listens";
        // Read before the resume below, whose retry may load again and would spoil the count.
        EXPECT_EQ(runtime->read(&ScriptedSpeechRuntime::loads) - loadsBefore, c.loads);
        // Resuming tries the model again; still unusable, it says so again.
        r->stop();
        r->resume();
        ASSERT_TRUE(QTest::qWaitFor([&] { return r->isListening(); }, pelquin::test::deadlineMs));
        EXPECT_EQ(r->error(), c.notice);
    }
}

TEST_F(LocalRecognition, SessionGetsTheLanguageAndPromptAndAStopCancelsIt)
{
    addModel(QStringLiteral("base.bin"));
    {
        auto g = runtime->lock();
        // "de-AT" is not listed, so the session has to arrive at "de" through the base code.
        runtime->capabilities.languages = {QStringLiteral("en"), QStringLiteral("de")};
    }
    auto r = make(QStringLiteral("base.bin"), QStringLiteral("de-AT"));
    r->start(QStringLiteral("Willkommen in Amsterdam, wunderbare Stadt."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->isListening(); }, pelquin::test::deadlineMs));
    // The tone reaches the engine: a run after 1.5 s of audio.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runtime->runSizes().empty(); }, pelquin::test::deadlineMs));
    {
        // Held to the end of the block because o refers to an entry inside the runtime's list of
        // runs.
        auto g = runtime->lock();
        const Transcribe::RunOptions &o = runtime->runs.front().options;
        EXPECT_EQ(o.language, QStringLiteral("de"));
        ASSERT_TRUE(o.family.has_value());
        // "in" and "Stadt" are too short for the prompt. std::get throws if the options belong to
        // another model family.
        EXPECT_EQ(std::get<Transcribe::WhisperRunOptions>(*o.family).initialPrompt,
                  QStringLiteral("Willkommen, Amsterdam, wunderbare"));
        EXPECT_EQ(o.timestamps, Transcribe::TimestampKind::automatic);   // word timestamps off
    }
    EXPECT_TRUE(engine->isSessionActive());
    r->stop();
    // Checked without waiting: the session must be over by the time stop() returns.
    EXPECT_FALSE(engine->isSessionActive());
    EXPECT_TRUE(r->error().isEmpty());
    // A failure of listening also unloads the model.
    r->forceStop();
    // Polled, unlike the session check above, since the model may be freed some time after
    // forceStop() returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::modelsFreed) == 1; }, pelquin::test::deadlineMs));
}

TEST_F(LocalRecognition, EngineErrorFailsListeningWithItsMessage)
{
    addModel(QStringLiteral("base.bin"));
    {
        auto g = runtime->lock();
        // A streaming model whose finalize step fails, so the error arises when the session is
        // ended, not when it starts.
        runtime->arch = QStringLiteral("parakeet");
        runtime->capabilities.supportsStreaming = true;
        runtime->failFinalize = true;
    }
    auto r = make(QStringLiteral("base.bin"));
    r->start(QStringLiteral("Some words to read."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->isListening(); }, pelquin::test::deadlineMs));
    // Audio must have reached the stream before the session is superseded, so that there is a
    // running stream to finalize.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->read(&ScriptedSpeechRuntime::streamFeeds) > 0; }, pelquin::test::deadlineMs));
    // Another client's start supersedes the recogniser's session; it finishes
    // with the engine's message, which the recogniser shows.
    engine->start(std::nullopt, std::nullopt, false, {}, {}, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r->error().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(r->error(), QStringLiteral("Could not finish local transcription: TranscribeError.backend"));
    // Unlike a model that cannot be loaded, an error in a running session ends listening instead
    // of moving to the system recogniser.
    EXPECT_FALSE(r->isListening());
}
