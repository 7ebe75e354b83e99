// The binding over the real library: a metadata-only GGUF file written here,
// recognition of Debian's LibriVox recordings.
#include "common/TestSupport.h"
#include "ctranscribe/GgufBuilder.h"

#include "transcription/TranscribeBinding.h"

#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace Transcribe;

namespace {

// Each test runs on a new fixture object, so it gets its own empty directory and its own clip
// list. Model and session locals end with the test body, before the directory is deleted with the
// fixture.
class RealLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        clips = testaudio::librivoxClips(pelquin::test::librivoxDir());
        // The batch and streaming tests index clips 0 to 2. A fatal failure here keeps the test
        // body from running with too short a list.
        ASSERT_GE(clips.size(), 3u);
    }

    // The file name is fixed, so a second call within one test would overwrite the first model.
    // The save is checked with EXPECT because a fatal assertion can only be used in a function
    // that returns void.
    QString writeModel(const gguf::Builder &b)
    {
        const QString path = dir.filePath(QStringLiteral("model.gguf"));
        EXPECT_TRUE(b.save(path));
        return path;
    }

    QTemporaryDir dir;
    std::vector<testaudio::Clip> clips;
};

} // namespace

TEST_F(RealLibrary, LoadsAFixtureAndTranscribesABatch)
{
    const QByteArray bytes = gguf::streamingModel().qbytes();
    // The bound keeps the fixture honest: a file under 1 KB has no room for model weights.
    ASSERT_LT(bytes.size(), 1024);
    auto model = std::make_shared<Model>(writeModel(gguf::streamingModel()));
    EXPECT_EQ(model->arch(), QStringLiteral("parakeet"));
    EXPECT_EQ(model->variant(), QStringLiteral("nemotron-3.5-asr-streaming-0.6b"));
    EXPECT_EQ(model->backend(), QStringLiteral("pocketsphinx"));
    const Capabilities caps = model->capabilities();
    EXPECT_EQ(caps.languages, QStringList{QStringLiteral("en")});
    EXPECT_TRUE(caps.supportsStreaming);
    EXPECT_EQ(caps.nativeSampleRate, 16000);
    EXPECT_EQ(caps.maxTimestampKind, TimestampKind::word);
    // Options are accepted by model family: this model takes the Parakeet stream options and
    // refuses the Whisper run options.
    EXPECT_TRUE(model->accepts(StreamExtension(ParakeetStreamOptions{6})));
    EXPECT_FALSE(model->accepts(RunExtension(WhisperRunOptions{})));
    EXPECT_EQ(model->device().kind, QStringLiteral("cpu"));
    EXPECT_EQ(model->device(), devices().at(0));

    auto session = model->session();
    std::vector<std::vector<float>> audio;
    // Each clip is a batch entry of its own, so results[i] must belong to clips[i] in the checks
    // below.
    for (size_t i = 0; i < 3; ++i)
        audio.push_back(testaudio::loadWav(clips[i].path));
    RunOptions o;
    o.timestamps = TimestampKind::word;
    const auto results = session->runBatch(audio, o);
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // std::get throws if the entry does not hold a transcript, so one failed entry fails the
        // test instead of being skipped.
        const Transcript &t = std::get<Transcript>(results[i]);
        // Half of the reference words is enough, because the recogniser makes mistakes on real
        // speech and an exact match would be brittle.
        EXPECT_GE(testaudio::wordRecall(clips[i].words, t.text), 0.5) << t.text.toStdString();
        EXPECT_EQ(t.language, QStringLiteral("en"));
        EXPECT_FALSE(t.segments.empty());
        EXPECT_EQ(t.timestampKind, TimestampKind::word);
    }

    // Errors carry the step and the library's text.
    o.language = QStringLiteral("ru");
    // The options still ask for word timestamps; only the language differs from the batch that
    // succeeded. The capabilities listed "en" alone, so the run must throw, and ADD_FAILURE
    // catches a normal return.
    try {
        session->run(audio[0], o);
        ADD_FAILURE() << "Russian accepted";
    } catch (const TranscribeError &e) {
        EXPECT_EQ(e.kind(), TranscribeError::Kind::unsupported);
        EXPECT_EQ(e.message(), QStringLiteral("run: unsupported language"));
    }
}

TEST_F(RealLibrary, StreamsLibrivoxSpeechWithCommittedAndTentativeText)
{
    auto model = std::make_shared<Model>(writeModel(gguf::streamingModel()));
    auto session = model->session();
    StreamOptions so;
    so.family = ParakeetStreamOptions{6};
    auto stream = session->stream({}, so);

    std::vector<float> audio;
    QStringList reference;
    for (size_t i = 0; i < 3; ++i) {
        const auto clip = testaudio::loadWav(clips[i].path);
        audio.insert(audio.end(), clip.begin(), clip.end());
        // 8000 zero samples are half a second of silence at 16 kHz, which keeps the last word of
        // one clip apart from the first of the next.
        audio.insert(audio.end(), 8000, 0.0f);
        reference += clips[i].words;
    }
    QString lastDisplay;
    int changes = 0;
    for (size_t pos = 0; pos < audio.size(); pos += 3200) {
        // A full step is 3200 samples, or 200 ms at 16 kHz. The last step takes only what is left,
        // so the span never reaches past the end of the audio.
        const size_t n = std::min<size_t>(3200, audio.size() - pos);
        const StreamUpdate u = stream->feed(std::span<const float>(audio.data() + pos, n));
        if (u.committedChanged || u.tentativeChanged) {
            ++changes;
            const StreamText t = stream->text();
            EXPECT_EQ(t.full, t.display());
            // Kept on every change, so after the loop it holds the last text shown before
            // finalize().
            lastDisplay = t.display();
        }
    }
    EXPECT_GT(changes, 5);
    // The bar is lower than the 0.5 asked after finalize(), since the end of the speech may not be
    // decoded yet.
    EXPECT_GE(testaudio::wordRecall(reference, lastDisplay), 0.4) << lastDisplay.toStdString();

    const StreamUpdate last = stream->finalize();
    EXPECT_TRUE(last.isFinal);
    // Finalizing must give the lease back while the stream object still exists; the text and the
    // snapshot stay readable afterwards.
    EXPECT_FALSE(stream->holdsLease());
    EXPECT_EQ(stream->state(), StreamState::finished);
    const StreamText final = stream->text();
    // Nothing may stay tentative after the end, so the recall below is measured on committed text
    // alone.
    EXPECT_TRUE(final.tentative.isEmpty());
    EXPECT_GE(testaudio::wordRecall(reference, final.committed), 0.5) << final.committed.toStdString();
    const Transcript snap = stream->snapshot();
    EXPECT_EQ(snap.text, final.full);
    EXPECT_FALSE(snap.words.empty());
    EXPECT_FALSE(stream->lastStatus().has_value());
}

TEST_F(RealLibrary, CancelledAsyncRunEndsAbortedWithItsPartialText)
{
    auto model = std::make_shared<Model>(writeModel(gguf::whisperModel()));
    EXPECT_FALSE(model->capabilities().supportsStreaming);
    auto session = model->session();
    std::vector<float> audio;
    // The clips are repeated four times so that the run is still busy when the cancel arrives 300
    // ms later.
    for (int rep = 0; rep < 4; ++rep)
        for (const auto &c : clips) {
            const auto clip = testaudio::loadWav(c.path);
            audio.insert(audio.end(), clip.begin(), clip.end());
        }
    AsyncRun<Transcript> run = session->runAsync(audio);
    // The pause lets the worker get into the run. Without it the cancel could come before
    // recognition has begun.
    QThread::msleep(300);
    run.cancel();
    try {
        run.get();
        ADD_FAILURE() << "a cancelled run of two minutes of audio finished";
    } catch (const TranscribeError &e) {
        EXPECT_EQ(e.kind(), TranscribeError::Kind::aborted);
        EXPECT_EQ(e.message(), QStringLiteral("run: aborted"));
        ASSERT_TRUE(e.partial().has_value());
    }
    // The session's state is read only once the pool is idle, so the worker can no longer be
    // changing it.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(session->wasAborted());
    // The finished run must leave no token behind on the session, or a later run could see the old
    // cancellation.
    EXPECT_EQ(session->cancellationToken(), nullptr);
    // The next run is not aborted.
    EXPECT_NO_THROW(session->run(testaudio::loadWav(clips[1].path)));
}
