// Voice following on the on-device engine end to end: LibriVox recordings
// streamed at real-time pace through the WAV stand-in for the microphone,
// recognised in rolling windows by the transcription library over a model
// file in a models folder, with their transcript as the page.

#include "voice/SpeechRecognizer.h"

#include "common/TestSupport.h"
#include "core/Presets.h"
#include "ctranscribe/GgufBuilder.h"
#include "platform/AudioInput.h"
#include "transcription/LocalSpeechEngine.h"
#include "transcription/LocalSpeechRuntime.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// pocketsphinx keeps a little memory for good; same entries as tests/lsan.supp.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions()
{
    return "leak:libsphinxbase.so\nleak:libpocketsphinx.so\n";
}

namespace {


} // namespace

TEST(SpeechRecognizerLocalRecognition, FollowsTheReaderToTheLastSentenceAcrossWindows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList clips;
    const QStringList sentences = testaudio::librivoxSentences(&clips);
    ASSERT_EQ(sentences.size(), 5);

    // The recordings as one reading, half a second of quiet between sentences.
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    ASSERT_FALSE(sox.isEmpty()) << "sox is needed to join the clips";
    const QString pause = dir.filePath(QStringLiteral("pause.wav"));
    ASSERT_EQ(QProcess::execute(sox, {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                      QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                      QStringLiteral("16"), pause, QStringLiteral("trim"), QStringLiteral("0"),
                                      QStringLiteral("0.5")}),
              0);
    const QString wav = dir.filePath(QStringLiteral("reading.wav"));
    QStringList command;
    for (const QString &clip : clips)
        command << clip << pause;
    command << wav;
    ASSERT_EQ(QProcess::execute(sox, command), 0);

    // A Whisper-family model file in the models folder: recognised in windows.
    const QString models = dir.filePath(QStringLiteral("Models"));
    ASSERT_TRUE(QDir().mkpath(models));
    {
        QFile f(QDir(models).filePath(QStringLiteral("ggml-base.gguf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(gguf::whisperModel().qbytes());
    }
    LocalSpeechEngine::Tuning tuning;
    tuning.windowLimitSamples = 10 * 16000; // windows roll over within the reading
    LocalSpeechEngine engine(libraryLocalSpeechRuntime(), tuning);

    SpeechRecognizer::Dependencies deps;
    deps.audioInputFactory = [wav] { return std::make_unique<pelquin::AudioInput>(wav, 1.0); };
    deps.settings = [] {
        return SpeechRecognizer::Settings{ListeningMode::wordTracking, SpeechEngine::local, QStringLiteral("en-US"),
                                          QString(), QStringLiteral("ggml-base.gguf")};
    };
    deps.localEngine = &engine;
    deps.modelsDirectory = [models] { return models; };
    SpeechRecognizer r(std::move(deps));

    const QString page = sentences.join(u' ');
    const int lastSentence = int(page.lastIndexOf(sentences.last()));
    QList<int> positions;
    QObject::connect(&r, &SpeechRecognizer::recognizedCharCountChanged,
                     [&] { positions.append(r.recognizedCharCount()); });
    r.start(page);

    // About 30 s of speech; windows are re-run behind it.
    const bool reached = QTest::qWaitFor([&] { return r.recognizedCharCount() >= lastSentence + 20; }, 60000);
    EXPECT_TRUE(reached) << "position " << r.recognizedCharCount() << " of " << page.size()
                         << ", last sentence at " << lastSentence << "; last transcript: "
                         << r.lastSpokenText().toStdString();
    EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
    EXPECT_TRUE(r.isListening());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "the position never moves back";
    r.stop();
    EXPECT_FALSE(engine.isSessionActive());
    engine.unloadModelSynchronously();
}
