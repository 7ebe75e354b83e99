// The on-device engine over the real library on Debian's LibriVox
// recordings: rolling windows (with rollovers, merged as the guidance sheet
// merges them) and streaming.
#include "common/TestSupport.h"
#include "ctranscribe/GgufBuilder.h"

#include "transcription/GuidanceTranscript.h"
#include "transcription/LocalSpeechEngine.h"
#include "transcription/LocalSpeechRuntime.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Joins three recordings into one signal and gathers their words in the same order, so a
// transcript of the whole can be scored against the reference. A test first writes and loads a
// model, which fills info, then starts a session and feeds it.
class LibriVox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can rely on all
        // three clips being there.
        ASSERT_TRUE(dir.isValid());
        const auto clips = testaudio::librivoxClips(pelquin::test::librivoxDir());
        ASSERT_GE(clips.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const auto samples = testaudio::loadWav(clips[i].path);
            ASSERT_FALSE(samples.empty());
            audio.insert(audio.end(), samples.begin(), samples.end());
            // At 16 kHz, 4000 zero samples are 250 ms of silence. It counts as audio for the
            // windows but adds no words to the reference.
            audio.insert(audio.end(), 4000, 0.0f);   // a short pause between sentences
            reference += clips[i].words;
        }
    }

    QString writeModel(const gguf::Builder &b)
    {
        // The model lives in the fixture's temporary directory, which is removed with the fixture,
        // after the engine local to the test body has gone.
        const QString path = dir.filePath(QStringLiteral("model.gguf"));
        EXPECT_TRUE(b.save(path));
        return path;
    }

    void loadInto(LocalSpeechEngine &engine, const QString &path)
    {
        // The answer may come after a failed wait: it must not land in a gone frame.
        auto result = std::make_shared<std::optional<LocalSpeechLoadResult>>();
        engine.loadModel(path, [result](const LocalSpeechLoadResult &r) { *result = r; });
        // qWaitFor runs the event loop while it waits, so a load result posted to this thread can
        // arrive. The shared result is empty until then.
        ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 60000));
        ASSERT_TRUE((*result)->succeeded()) << (*result)->error->message().toStdString();
        info = *(*result)->info;
    }

    // Feeds the audio in 100 ms pieces, twice as fast as it is spoken.
    void feedAll(LocalSpeechEngine &engine, int id)
    {
        for (size_t pos = 0; pos < audio.size(); pos += 1600) {
            // The last piece is whatever remains: with 2000 samples, the pieces are 1600 and 400,
            // so nothing is read past the end.
            const size_t n = std::min<size_t>(1600, audio.size() - pos);
            engine.feed(std::span<const float>(audio.data() + pos, n), id);
            // Waiting through Qt rather than sleeping lets text deliveries arrive between pieces,
            // as they would during live listening.
            QTest::qWait(50);
        }
    }

    QTemporaryDir dir;
    std::vector<float> audio;
    QStringList reference;
    LocalSpeechEngineInfo info;
};

} // namespace

TEST_F(LibriVox, RollingWindowsMergeIntoTheSpokenText)
{
    LocalSpeechEngine::Tuning tuning;
    // Four seconds is 64,000 samples. Three joined sentences run longer than that, which is what
    // makes the rollover count below at least one.
    tuning.windowLimitSamples = 4 * 16000;   // rollovers within the recordings
    LocalSpeechEngine engine(libraryLocalSpeechRuntime(), tuning);
    loadInto(engine, writeModel(gguf::whisperModel()));
    EXPECT_EQ(info.arch, QStringLiteral("whisper"));
    EXPECT_TRUE(info.usesRollingWindow());

    GuidanceTranscript transcript;
    int rollovers = 0, overlaps = 0, finished = 0, updates = 0;
    QStringList errors;
    const int id = engine.start(
        QStringLiteral("en"), std::nullopt, false,
        [&](const QString &text, const QString &stable, const std::optional<QString> &overlap, bool newWindow, int) {
            ++updates;
            if (newWindow) {
                ++rollovers;
                // The finished window is committed before the new text is applied. The other way
                // round, the new window's text would be merged into the old one and committed with
                // it.
                transcript.commitLocalSegment(true);
            }
            if (overlap)
                ++overlaps;
            // The counter was raised just above, so the first update of a new window must already
            // carry its overlap, and no update before the first rollover may have one.
            EXPECT_EQ(overlap.has_value(), rollovers > 0);
            EXPECT_TRUE(text.startsWith(stable));
            transcript.updateLocalTranscript(text, stable, overlap);
        },
        [&](const QString &message, int) { errors.append(message); }, [&](int) { ++finished; });
    feedAll(engine, id);
    engine.stop(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, 60000));
    // No rollover follows the last window, so nothing has committed its text yet. It is moved over
    // by hand before scoring.
    transcript.appendCompleted(transcript.currentTranscript);
    transcript.currentTranscript.clear();

    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(rollovers, 1);
    EXPECT_GE(overlaps, rollovers);
    // Each rollover is itself one update, so this asks for at least two more that did not open a
    // window.
    EXPECT_GE(updates, rollovers + 2);
    const QString text = transcript.completedTranscript;
    // Half the spoken words is enough: the test checks that windows are joined without losing
    // passages, not how exact the recognition is.
    EXPECT_GE(testaudio::wordRecall(reference, text), 0.5) << text.toStdString();
}

TEST_F(LibriVox, StreamingDeliversGrowingTextThenTheFullText)
{
    LocalSpeechEngine engine(libraryLocalSpeechRuntime());
    loadInto(engine, writeModel(gguf::streamingModel()));
    EXPECT_TRUE(info.supportsStreaming);
    EXPECT_TRUE(info.isNemotron35Streaming());

    std::vector<std::pair<QString, QString>> texts;
    int finished = 0;
    QStringList errors;
    const int id = engine.start(
        std::nullopt, std::nullopt, true,
        [&](const QString &text, const QString &stable, const std::optional<QString> &overlap, bool newWindow, int) {
            // Streaming keeps one continuous session in the library, so there is no window to
            // reopen and no repeated audio to trim.
            EXPECT_FALSE(overlap.has_value());
            EXPECT_FALSE(newWindow);
            texts.emplace_back(text, stable);
        },
        [&](const QString &message, int) { errors.append(message); }, [&](int) { ++finished; });
    feedAll(engine, id);
    engine.stop(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, 60000));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    // The loop below leaves out the last delivery, so three are the fewest that give it one pair
    // to compare.
    ASSERT_GE(texts.size(), 3u);
    // Committed text only grows; the last delivery is the full text, all stable.
    for (size_t i = 1; i + 1 < texts.size(); ++i)
        EXPECT_TRUE(texts[i].second.startsWith(texts[i - 1].second)) << i;
    EXPECT_EQ(texts.back().first, texts.back().second);
    EXPECT_GE(testaudio::wordRecall(reference, texts.back().first), 0.5) << texts.back().first.toStdString();
    engine.unloadModelSynchronously();
}
