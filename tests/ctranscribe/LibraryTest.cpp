/*
 * Runs the C transcription API end to end against tiny model files that are built in memory and
 * written to a temporary directory. A test loads a model, opens a session on it, runs audio as a
 * batch, a single run or a stream, then reads back text, words and status. Parameter structs go
 * through their init function before a field is changed, because that call also fills in the size
 * the library checks. A status of 0 is success, and some error statuses still leave a partial
 * result to read. Tests free the session before the model it was opened on.
 */
#include "ctranscribe/GgufBuilder.h"
#include "common/TestSupport.h"

#include "ctranscribe/ctranscribe.h"

#include <QTemporaryDir>

#include <atomic>
#include <gtest/gtest.h>
#include <string>

namespace {

// The fixture owns only the temporary directory. Models and sessions handed out by the helpers
// belong to the test that asked for them, which frees them itself.
class LibraryTest : public ::testing::Test {
protected:
    // The file is closed when f goes out of scope, so its content is complete before the caller
    // gets to load the path. A second write under the same name replaces the first, which lets one
    // test load several models in turn. The check is an EXPECT because ASSERT returns void and
    // can't be used in a function with a result.
    QString write(const QString &name, const std::string &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is passed explicitly because model bytes contain zeros, which would end a
        // plain C string early.
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }

    // Returns what the library left in m, which starts as null, so a failed load can be tested by
    // comparing with null. The status is copied out only for callers that ask for it.
    transcribe_model *load(const std::string &bytes, transcribe_status *status = nullptr)
    {
        // The byte array is kept in a variable so that constData() stays valid during the load
        // call.
        const QByteArray path = write(QStringLiteral("m.gguf"), bytes).toUtf8();
        transcribe_model *m = nullptr;
        const transcribe_status st = transcribe_model_load_file(path.constData(), nullptr, &m);
        if (status)
            *status = st;
        return m;
    }

    // The caller's context limit goes straight into n_ctx, also when it is the default 0; a limit
    // of 4 makes a longer run end as truncated. A failed init is reported here and the null
    // pointer is handed on.
    transcribe_session *open(transcribe_model *m, int32_t nCtx = 0)
    {
        transcribe_session_params p;
        transcribe_session_params_init(&p);
        p.n_ctx = nCtx;
        transcribe_session *s = nullptr;
        EXPECT_EQ(transcribe_session_init(m, &p, &s), 0);
        return s;
    }

    // Googletest builds a new fixture for each test, so no test sees another's model files, and
    // the directory goes away with the fixture.
    QTemporaryDir dir;
};

std::vector<testaudio::Clip> clips()
{
    return testaudio::librivoxClips(pelquin::test::librivoxDir());
}

} // namespace

TEST(Library, FactsTheCallersRelyOn)
{
    EXPECT_STREQ(transcribe_version(), "0.2.3");
    ASSERT_NE(transcribe_version_commit(), nullptr);
    // The range begins below 0, the success value, so negative numbers need a non-empty text as
    // well.
    for (int32_t st = -3; st <= 22; ++st) {
        ASSERT_NE(transcribe_status_string(st), nullptr) << st;
        EXPECT_GT(std::strlen(transcribe_status_string(st)), 0u) << st;
    }
    // The plain numbers are deliberate: they pin the value of the status as well as its text,
    // which a named constant would not do.
    EXPECT_STREQ(transcribe_status_string(13), "aborted");
    EXPECT_STREQ(transcribe_status_string(18), "output truncated");
    for (int32_t which = 0; which <= 13; ++which)
        EXPECT_GT(transcribe_abi_struct_size(which), 0) << which;
    // Struct ids run from 0 to 13, and the first id past the end gives 0 instead of a size. A
    // struct added to that list moves this boundary.
    EXPECT_EQ(transcribe_abi_struct_size(14), 0);

    transcribe_run_params rp;
    transcribe_run_params_init(&rp);
    // The size recorded by init must match the one this test was compiled with; a run given
    // another size is refused with a bad struct size status.
    EXPECT_EQ(rp.struct_size, sizeof rp);
    EXPECT_EQ(rp.timestamps, TRANSCRIBE_TIMESTAMPS_AUTO);
    EXPECT_EQ(rp.spec_k_drafts, -1);
    EXPECT_EQ(rp.language, nullptr);
    transcribe_stream_text t;
    transcribe_stream_text_init(&t);
    EXPECT_STREQ(t.tentative, "");
    transcribe_parakeet_stream_ext pk;
    transcribe_parakeet_stream_ext_init(&pk);
    // The kind is checked as a number and then as bytes in memory. Both hold only if the macro
    // puts the first letter at the lowest address, so on a little-endian machine 'P' is the low
    // byte.
    EXPECT_EQ(pk.base.kind, TRANSCRIBE_FOURCC('P', 'K', 'S', 'T'));
    EXPECT_EQ(std::memcmp(&pk.base.kind, "PKST", 4), 0);

    ASSERT_EQ(transcribe_device_count(), 1);
    transcribe_device_info info;
    transcribe_device_info_init(&info);
    ASSERT_EQ(transcribe_device_get_info(transcribe_device_get(0), &info), 0);
    EXPECT_STREQ(info.kind, "cpu");
    // One device means index 0 is the only valid one; the next index gives null.
    EXPECT_EQ(transcribe_device_get(1), nullptr);
    EXPECT_TRUE(transcribe_backend_available(TRANSCRIBE_BACKEND_CPU));
    EXPECT_FALSE(transcribe_backend_available(TRANSCRIBE_BACKEND_CUDA));
}

TEST_F(LibraryTest, LoadReportsWhatTheFileDeclaresAndTheDecoderHonestly)
{
    transcribe_model *m = load(gguf::whisperModel().bytes());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(transcribe_model_arch_string(m), "whisper");
    EXPECT_STREQ(transcribe_model_variant_string(m), "base");
    // Architecture and variant repeat what the file says, while the backend names the decoder that
    // does the work.
    EXPECT_STREQ(transcribe_model_backend(m), "pocketsphinx");
    transcribe_capabilities c;
    transcribe_capabilities_init(&c);
    ASSERT_EQ(transcribe_model_get_capabilities(m, &c), 0);
    // Declares en, de, ru; only English can be recognised.
    ASSERT_EQ(c.n_languages, 1);
    EXPECT_STREQ(c.languages[0], "en");
    EXPECT_FALSE(c.supports_streaming);
    EXPECT_FALSE(c.supports_translate);
    // The header of this same model yields token timestamps when it is parsed alone. The loaded
    // model reports the finest kind the decoder delivers, which is words.
    EXPECT_EQ(c.max_timestamp_kind, TRANSCRIBE_TIMESTAMPS_WORD);
    EXPECT_TRUE(transcribe_model_accepts_ext_kind(m, TRANSCRIBE_EXT_TARGET_RUN, TRANSCRIBE_EXT_WHISPER_RUN));
    EXPECT_FALSE(transcribe_model_accepts_ext_kind(m, TRANSCRIBE_EXT_TARGET_STREAM, TRANSCRIBE_EXT_PARAKEET_STREAM));
    // With no buffer and a capacity of 0 the answer is still INT32_MIN, not a token count.
    EXPECT_EQ(transcribe_tokenize(m, "hello", nullptr, 0), INT32_MIN);
    transcribe_model_free(m);
}

TEST_F(LibraryTest, LoadFailuresGiveTheirStatus)
{
    // Starts as a non-null dummy that is never dereferenced, so the null check below proves that a
    // failed load overwrites the caller's pointer.
    transcribe_model *m = reinterpret_cast<transcribe_model *>(0x1);
    EXPECT_EQ(transcribe_model_load_file("/nonexistent/m.gguf", nullptr, &m), TRANSCRIBE_ERR_MODEL_FILE_NOT_FOUND);
    EXPECT_EQ(m, nullptr);

    transcribe_status st = 0;
    // Bytes that are no model at all and a model with an impossible entry count get different
    // statuses: format for the first, corrupt for the second.
    EXPECT_EQ(load("not a model", &st), nullptr);
    EXPECT_EQ(st, TRANSCRIBE_ERR_MODEL_FORMAT);
    EXPECT_EQ(load(gguf::Builder().declaredCount(1ULL << 60).bytes(), &st), nullptr);
    EXPECT_EQ(st, TRANSCRIBE_ERR_MODEL_CORRUPT);

    const QByteArray path = write(QStringLiteral("ok.gguf"), gguf::whisperModel().bytes()).toUtf8();
    transcribe_model_load_params p;
    transcribe_model_load_params_init(&p);
    // The file itself is good here, so only the requested backend can be the cause of the failure.
    p.backend = TRANSCRIBE_BACKEND_CUDA;
    EXPECT_EQ(transcribe_model_load_file(path.constData(), &p, &m), TRANSCRIBE_ERR_BACKEND);
    // Back to a backend that exists, so that the wrong size is the only thing left to refuse.
    p.backend = TRANSCRIBE_BACKEND_CPU;
    p.struct_size = 4;
    EXPECT_EQ(transcribe_model_load_file(path.constData(), &p, &m), TRANSCRIBE_ERR_BAD_STRUCT_SIZE);
}

TEST_F(LibraryTest, BatchRunRecognisesLibrivoxSpeechWithWordTimes)
{
    const auto all = clips();
    ASSERT_GE(all.size(), 3u);
    transcribe_model *m = load(gguf::whisperModel().bytes());
    ASSERT_NE(m, nullptr);
    transcribe_session *s = open(m);
    ASSERT_NE(s, nullptr);

    std::vector<std::vector<float>> audio;
    for (size_t i = 0; i < 3; ++i) {
        audio.push_back(testaudio::loadWav(all[i].path));
        ASSERT_FALSE(audio.back().empty()) << all[i].path.toStdString();
    }
    // These point into the vectors in audio, which must not be changed until the batch call is
    // done.
    const float *ptrs[3] = {audio[0].data(), audio[1].data(), audio[2].data()};
    const int32_t counts[3] = {int32_t(audio[0].size()), int32_t(audio[1].size()), int32_t(audio[2].size())};
    transcribe_run_params rp;
    transcribe_run_params_init(&rp);
    rp.timestamps = TRANSCRIBE_TIMESTAMPS_WORD;
    ASSERT_EQ(transcribe_run_batch(s, ptrs, counts, 3, &rp), 0);
    ASSERT_EQ(transcribe_batch_n_results(s), 3);
    // Each clip must reach a recall of 0.5 and the mean must reach 0.6. Recalls of 0.5, 0.6 and
    // 0.8 pass with a mean of about 0.63, while 0.5 for all three passes clip by clip and fails at
    // the end.
    double recall = 0;
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(transcribe_batch_status(s, r), 0);
        const QString text = QString::fromUtf8(transcribe_batch_full_text(s, r));
        const double rc = testaudio::wordRecall(all[size_t(r)].words, text);
        EXPECT_GE(rc, 0.5) << text.toStdString();
        recall += rc / 3;
        EXPECT_STREQ(transcribe_batch_detected_language(s, r), "en");
        EXPECT_EQ(transcribe_batch_returned_timestamp_kind(s, r), TRANSCRIBE_TIMESTAMPS_WORD);
        // Word times lie inside the clip and run forward.
        const int32_t nw = transcribe_batch_n_words(s, r);
        ASSERT_GT(nw, 3);
        int64_t last = -1;
        for (int32_t i = 0; i < nw; ++i) {
            transcribe_word w;
            transcribe_word_init(&w);
            ASSERT_EQ(transcribe_batch_get_word(s, r, i, &w), 0);
            // A word may start exactly where the previous one ended, but not before it.
            EXPECT_GE(w.t0_ms, last);
            EXPECT_LE(w.t0_ms, w.t1_ms);
            // Audio has 16 samples per millisecond, and the end may overshoot by 10 ms: a clip of
            // 48000 samples lasts 3000 ms, so its last word must end by 3010.
            EXPECT_LE(w.t1_ms, int64_t(counts[r]) / 16 + 10);
            last = w.t1_ms;
        }
    }
    EXPECT_GE(recall, 0.6);
    transcribe_session_free(s);
    transcribe_model_free(m);
}

TEST_F(LibraryTest, RunRejectsWhatTheDecoderCannotDo)
{
    transcribe_model *m = load(gguf::whisperModel().bytes());
    ASSERT_NE(m, nullptr);
    transcribe_session *s = open(m);
    const std::vector<float> silence(1600, 0.0f);
    // Each call starts from fresh defaults and applies one edit, so cases don't influence each
    // other and a refusal can be traced to that edit.
    auto runWith = [&](auto edit) {
        transcribe_run_params p;
        transcribe_run_params_init(&p);
        edit(p);
        return transcribe_run(s, silence.data(), int32_t(silence.size()), &p);
    };
    transcribe_whisper_run_ext whisper;
    transcribe_whisper_run_ext_init(&whisper);
    whisper.initial_prompt = "Dashwood";
    transcribe_parakeet_stream_ext parakeet;
    transcribe_parakeet_stream_ext_init(&parakeet);
    transcribe_whisper_run_ext shortExt;
    transcribe_whisper_run_ext_init(&shortExt);
    // Keeps the whisper kind but claims only the size of the common header, so it is refused for
    // its size. The parakeet extension is the opposite case, with its own size intact and a kind
    // this model doesn't take.
    shortExt.base.struct_size = sizeof(transcribe_ext);

    // The accepted runs come first: they show that the session and the silent audio are fine, so
    // the refusals below come from the edits.
    EXPECT_EQ(runWith([](auto &) {}), 0);
    EXPECT_EQ(runWith([](auto &p) { p.language = "en"; }), 0);
    EXPECT_EQ(runWith([&](auto &p) { p.ext = &whisper.base; }), 0);
    EXPECT_EQ(runWith([](auto &p) { p.language = "ru"; }), TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE);
    EXPECT_EQ(runWith([](auto &p) { p.task = TRANSCRIBE_TASK_TRANSLATE; }), TRANSCRIBE_ERR_UNSUPPORTED_TASK);
    EXPECT_EQ(runWith([](auto &p) { p.diarize = TRANSCRIBE_ON; }), TRANSCRIBE_ERR_UNSUPPORTED_FEATURE);
    EXPECT_EQ(runWith([&](auto &p) { p.ext = &parakeet.base; }), TRANSCRIBE_ERR_UNSUPPORTED_EXTENSION);
    EXPECT_EQ(runWith([&](auto &p) { p.ext = &shortExt.base; }), TRANSCRIBE_ERR_BAD_STRUCT_SIZE);
    EXPECT_EQ(runWith([](auto &p) { p.struct_size = 8; }), TRANSCRIBE_ERR_BAD_STRUCT_SIZE);
    // A null pointer is refused because the count is 10; null with a count of 0 is a valid empty
    // run.
    EXPECT_EQ(transcribe_run(s, nullptr, 10, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(transcribe_run(s, silence.data(), -1, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
    // A non-streaming model refuses a stream.
    EXPECT_EQ(transcribe_stream_begin(s, nullptr, nullptr), TRANSCRIBE_ERR_UNSUPPORTED_FEATURE);
    // Texts stay present after a failure.
    EXPECT_NE(transcribe_full_text(s), nullptr);
    EXPECT_NE(transcribe_raw_text(s), nullptr);
    EXPECT_NE(transcribe_detected_language(s), nullptr);
    transcribe_session_free(s);
    transcribe_model_free(m);
}

TEST_F(LibraryTest, AbortAndContextLimitKeepThePartialResult)
{
    const auto all = clips();
    ASSERT_FALSE(all.empty());
    const std::vector<float> audio = testaudio::loadWav(all[0].path);
    transcribe_model *m = load(gguf::whisperModel().bytes());
    ASSERT_NE(m, nullptr);

    // Abort after 3 s of audio: status 13, words from before the stop only.
    transcribe_session *s = open(m);
    // Holds the callback's state. The callback captures nothing, so that it converts to a C
    // function pointer, and reaches this struct through the user pointer. The struct must outlive
    // its registration. The counter is atomic, so it may be raised on another thread than the one
    // reading it.
    struct Poll {
        std::atomic<int> calls{0};
        int stopAt = 30;
    } poll;
    ASSERT_EQ(transcribe_set_abort_callback(
                  s, [](void *u) { auto *p = static_cast<Poll *>(u); return ++p->calls > p->stopAt; }, &poll),
              0);
    EXPECT_EQ(transcribe_run(s, audio.data(), int32_t(audio.size()), nullptr), TRANSCRIBE_ERR_ABORTED);
    EXPECT_TRUE(transcribe_was_aborted(s));
    // Calls 1 to 30 answer false and call 31 answers true. Exactly 31 also shows that the decoder
    // stops asking once it has been told to stop.
    EXPECT_EQ(poll.calls.load(), 31);
    EXPECT_GT(transcribe_n_words(s), 0);
    for (int32_t i = 0; i < transcribe_n_words(s); ++i) {
        transcribe_word w;
        transcribe_word_init(&w);
        transcribe_get_word(s, i, &w);
        // The 3 s let through plus 100 ms of slack for a word that ends at the cut.
        EXPECT_LE(w.t1_ms, 3100);
    }
    // Stopped before the first piece: aborted with nothing recognised.
    transcribe_set_abort_callback(s, [](void *) { return true; }, nullptr);
    EXPECT_EQ(transcribe_run(s, audio.data(), int32_t(audio.size()), nullptr), TRANSCRIBE_ERR_ABORTED);
    EXPECT_EQ(transcribe_n_words(s), 0);
    EXPECT_STREQ(transcribe_full_text(s), "");
    // Unregistered, the next run goes through; so does a run of no audio.
    transcribe_set_abort_callback(s, nullptr, nullptr);
    EXPECT_EQ(transcribe_run(s, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(transcribe_full_text(s), "");
    EXPECT_EQ(transcribe_run(s, audio.data(), int32_t(audio.size()), nullptr), 0);
    // The aborted flag describes the last run only, so a run that completes clears it.
    EXPECT_FALSE(transcribe_was_aborted(s));
    transcribe_session_free(s);

    // A context of 4 words truncates.
    s = open(m, 4);
    // Truncation is an error status, yet the words that fitted stay readable, as after an abort.
    EXPECT_EQ(transcribe_run(s, audio.data(), int32_t(audio.size()), nullptr), TRANSCRIBE_ERR_OUTPUT_TRUNCATED);
    EXPECT_TRUE(transcribe_was_truncated(s));
    EXPECT_EQ(transcribe_n_words(s), 4);
    // Splitting at single spaces gives four parts only if the raw text has no leading, trailing or
    // doubled space.
    EXPECT_EQ(QString::fromUtf8(transcribe_raw_text(s)).split(QLatin1Char(' ')).size(), 4);
    transcribe_session_free(s);
    transcribe_model_free(m);
}

TEST_F(LibraryTest, StreamCommitsAtPausesAndFinalisesEverything)
{
    const auto all = clips();
    ASSERT_GE(all.size(), 2u);
    transcribe_model *m = load(gguf::streamingModel().bytes());
    ASSERT_NE(m, nullptr);
    transcribe_session *s = open(m);

    transcribe_stream_params sp;
    transcribe_stream_params_init(&sp);
    transcribe_parakeet_stream_ext ext;
    transcribe_parakeet_stream_ext_init(&ext);
    ext.att_context_right = 6;
    // The stream parameters only point to the extension, so ext has to be alive when begin reads
    // it.
    sp.ext = &ext.base;
    ASSERT_EQ(transcribe_stream_begin(s, nullptr, &sp), 0);
    EXPECT_EQ(transcribe_stream_get_state(s), TRANSCRIBE_STREAM_ACTIVE);

    // Two clips with a second of silence after each, fed in 0.25 s pieces.
    std::vector<float> audio;
    for (size_t i = 0; i < 2; ++i) {
        const auto clip = testaudio::loadWav(all[i].path);
        audio.insert(audio.end(), clip.begin(), clip.end());
        // 16000 samples are one second. The pause gives the stream a place to commit the clip's
        // words before finalize is called.
        audio.insert(audio.end(), 16000, 0.0f);
    }
    bool sawTentative = false, sawCommitted = false;
    int32_t lastRevision = 0;
    for (size_t pos = 0; pos < audio.size(); pos += 4000) {
        // The last piece may be shorter: 10000 samples would be fed as 4000, 4000 and 2000.
        const int32_t n = int32_t(std::min<size_t>(4000, audio.size() - pos));
        transcribe_stream_update u;
        transcribe_stream_update_init(&u);
        ASSERT_EQ(transcribe_stream_feed(s, audio.data() + pos, n, &u), 0);
        // Counts all input so far, not just this piece: after the second piece of 4000 samples it
        // is 8000 / 16 = 500 ms.
        EXPECT_EQ(u.input_received_ms, int64_t(pos + size_t(n)) / 16);
        // What has been received is either committed or still buffered, with nothing lost between
        // the two.
        EXPECT_EQ(u.buffered_ms, u.input_received_ms - u.audio_committed_ms);
        // The revision may stay the same when a feed changes nothing, but it must not go back.
        EXPECT_GE(u.revision, lastRevision);
        lastRevision = u.revision;
        transcribe_stream_text t;
        transcribe_stream_text_init(&t);
        ASSERT_EQ(transcribe_stream_get_text(s, &t), 0);
        // The full text is the two parts joined with nothing between them. The separating space
        // therefore has to belong to the tentative part, which is checked below once both parts
        // are non-empty.
        EXPECT_EQ(std::string(t.full), std::string(t.committed) + t.tentative);
        sawTentative = sawTentative || *t.tentative;
        sawCommitted = sawCommitted || *t.committed;
        if (*t.committed && *t.tentative) {
            EXPECT_EQ(t.tentative[0], ' ');
        }
    }
    EXPECT_TRUE(sawTentative);
    EXPECT_TRUE(sawCommitted);

    transcribe_stream_update u;
    transcribe_stream_update_init(&u);
    // Finalize turns the remaining tentative text into committed text, which is why the tentative
    // part must be empty afterwards.
    ASSERT_EQ(transcribe_stream_finalize(s, &u), 0);
    EXPECT_TRUE(u.is_final);
    EXPECT_EQ(transcribe_stream_get_state(s), TRANSCRIBE_STREAM_FINISHED);
    transcribe_stream_text t;
    transcribe_stream_text_init(&t);
    transcribe_stream_get_text(s, &t);
    EXPECT_STREQ(t.tentative, "");
    QStringList reference = all[0].words + all[1].words;
    EXPECT_GE(testaudio::wordRecall(reference, QString::fromUtf8(t.committed)), 0.5) << t.committed;
    // The session's ordinary result functions give the same text as the stream's own.
    EXPECT_STREQ(transcribe_full_text(s), t.full);
    EXPECT_GT(transcribe_n_words(s), 5);

    // Finished: feeding again is refused until a new begin.
    EXPECT_EQ(transcribe_stream_feed(s, audio.data(), 100, nullptr), TRANSCRIBE_ERR_INVALID_ARGUMENT);
    // A refused feed is recorded as the last status too.
    EXPECT_EQ(transcribe_stream_last_status(s), TRANSCRIBE_ERR_INVALID_ARGUMENT);
    transcribe_stream_reset(s);
    EXPECT_EQ(transcribe_stream_get_state(s), TRANSCRIBE_STREAM_IDLE);
    transcribe_session_free(s);
    transcribe_model_free(m);
}

TEST_F(LibraryTest, StreamAbortStopsAFeed)
{
    const auto all = clips();
    ASSERT_FALSE(all.empty());
    const std::vector<float> audio = testaudio::loadWav(all[0].path);
    transcribe_model *m = load(gguf::streamingModel().bytes());
    transcribe_session *s = open(m);
    ASSERT_EQ(transcribe_stream_begin(s, nullptr, nullptr), 0);
    // Set after begin, so the abort hits the feed and not the start of the stream.
    transcribe_set_abort_callback(s, [](void *) { return true; }, nullptr);
    EXPECT_EQ(transcribe_stream_feed(s, audio.data(), int32_t(audio.size()), nullptr), TRANSCRIBE_ERR_ABORTED);
    EXPECT_EQ(transcribe_stream_last_status(s), TRANSCRIBE_ERR_ABORTED);
    transcribe_set_abort_callback(s, nullptr, nullptr);
    // An abort ends only that feed. The same stream takes audio again without a new begin, and the
    // success replaces the aborted status.
    EXPECT_EQ(transcribe_stream_feed(s, audio.data(), 1600, nullptr), 0);
    EXPECT_EQ(transcribe_stream_last_status(s), 0);
    transcribe_session_free(s);  // with the stream still open
    transcribe_model_free(m);
}
