#include "transcription/FakeLibrary.h"

#include "transcription/TranscribeBinding.h"

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace Transcribe;
using Kind = TranscribeError::Kind;

namespace {

// Returns the caught error by value, so a test can check its kind, message and partial result in
// separate statements. An exception of another type is not caught here and fails the test through
// GoogleTest.
template <typename F> TranscribeError catchError(F &&f)
{
    try {
        f();
    } catch (const TranscribeError &e) {
        return e;
    }
    // ADD_FAILURE records the failure without leaving the function, which an ASSERT macro could
    // not do in a function that returns a value. The placeholder error then lets the caller's own
    // checks continue.
    ADD_FAILURE() << "no TranscribeError thrown";
    return TranscribeError(Kind::other, QStringLiteral("<none>"));
}

// Takes the expected wording from the library itself, so the tests pin the status code and the
// step prefix but not the library's phrases.
QString text(int32_t status)
{
    return QString::fromUtf8(transcribe_status_string(status));
}

// The load-failure test expects this exact path in its messages. Callers may write
// loadFake()->session() and drop the model pointer at once, because the session holds its own
// reference.
std::shared_ptr<Model> loadFake()
{
    return std::make_shared<Model>(QStringLiteral("/models/m.gguf"));
}

} // namespace

// ---------------- library facts, version, errors ----------------

TEST(TranscribeVersion, BaseVersionDecidesCompatibility)
{
    struct Case {
        const char *library;
        bool ok;
    };
    // Only the leading run of digits and dots counts. "0.2.3-rc1" reduces to "0.2.3" and passes,
    // "0.2.30" is compared whole and so is no prefix match, and "v0.2.3" reduces to an empty
    // string and fails.
    for (const Case &c : {Case{"0.2.3", true}, Case{"0.2.3-rc1", true}, Case{"0.2.3 (debug)", true},
                          Case{"0.2.4", false}, Case{"0.2.30", false}, Case{"0.2", false}, Case{"v0.2.3", false},
                          Case{"", false}}) {
        SCOPED_TRACE(c.library);
        // A new fake for each case starts loadCalls at zero and keeps one case's version out of
        // the next.
        FakeLibrary fake;
        fake.version = c.library;
        if (c.ok) {
            EXPECT_NO_THROW(ensureCompatible());
            continue;
        }
        const TranscribeError e = catchError([] { ensureCompatible(); });
        EXPECT_EQ(e.kind(), Kind::versionMismatch);
        // The message quotes the library's string in full, not its base: for "v0.2.3" the base is
        // empty, but the text still shows "v0.2.3".
        EXPECT_EQ(e.message(), QStringLiteral("native library ") + QString::fromUtf8(c.library)
                                   + QStringLiteral(" is incompatible with binding 0.2.3"));
        // A mismatch fails the load before the library is asked for anything.
        const TranscribeError load = catchError([] { loadFake(); });
        EXPECT_EQ(load.kind(), Kind::versionMismatch);
        EXPECT_EQ(fake.loadCalls, 0);
    }
    // Reading stops at the first character that is neither digit nor dot, so "1.22.x3" keeps its
    // trailing dot and "x1" leaves nothing.
    EXPECT_EQ(baseVersion(QStringLiteral("1.22.x3")), QStringLiteral("1.22."));
    EXPECT_EQ(baseVersion(QStringLiteral("x1")), QString());
    EXPECT_EQ(QString::fromLatin1(compiledVersion), QStringLiteral("0.2.3"));
    EXPECT_EQ(version(), QStringLiteral("0.2.3"));  // the linked library
}

TEST(TranscribeErrors, StatusesMapToCasesWithStepAndLibraryText)
{
    struct Case {
        int32_t status;
        Kind kind;
    };
    // Several codes share a kind, such as 4, 5 and 6 for modelLoad. Codes without a kind of their
    // own, here 9, 19 and -1, become other, and so does 0 when make() is called with it directly.
    const Case cases[] = {
        {1, Kind::invalidArgument}, {2, Kind::notImplemented}, {3, Kind::modelFileNotFound}, {4, Kind::modelLoad},
        {5, Kind::modelLoad}, {6, Kind::modelLoad}, {7, Kind::outOfMemory}, {8, Kind::backend}, {9, Kind::other},
        {10, Kind::unsupported}, {11, Kind::unsupported}, {12, Kind::unsupported}, {13, Kind::aborted},
        {14, Kind::badStructSize}, {15, Kind::unsupported}, {16, Kind::unsupported}, {17, Kind::inputTooLong},
        {18, Kind::outputTruncated}, {19, Kind::other}, {-1, Kind::other}, {0, Kind::other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const TranscribeError e = TranscribeError::make(c.status, QStringLiteral("stream_feed"));
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.message(), QStringLiteral("stream_feed: ") + text(c.status));
        EXPECT_FALSE(e.partial().has_value());
        // Kind::other stands for many codes, so the raw status is kept to tell them apart.
        if (c.kind == Kind::other) {
            EXPECT_EQ(e.status(), c.status);
        }
        // check() does not throw on 0, and catchError would report that as a failure. The zero
        // case is checked after the loop.
        if (c.status != 0) {
            const TranscribeError thrown = catchError([&] { TranscribeError::check(c.status, QStringLiteral("run")); });
            EXPECT_EQ(thrown.kind(), c.kind);
        }
    }
    EXPECT_NO_THROW(TranscribeError::check(0, QStringLiteral("run")));
    EXPECT_EQ(TranscribeError::message(7), text(7));
    EXPECT_EQ(TranscribeError::message(7, QStringLiteral("run")), QStringLiteral("run: ") + text(7));
    // Like the platform's generic description: type and case, never the message.
    const TranscribeError e = TranscribeError::make(7, QStringLiteral("run"));
    EXPECT_STREQ(e.what(), "TranscribeError.outOfMemory");
}

TEST(TranscribeEnums, LibraryValuesAndFallbacks)
{
    // These are the numbers the library expects, and they do not follow the order of the list:
    // cpuAccel is 4 while metal is 2.
    const std::pair<Backend, int32_t> backends[] = {{Backend::automatic, 0}, {Backend::cpu, 1}, {Backend::cpuAccel, 4},
                                                    {Backend::metal, 2},     {Backend::vulkan, 3}, {Backend::cuda, 5},
                                                    {Backend::rocm, 6}};
    for (auto [b, v] : backends)
        EXPECT_EQ(cValue(b), v);
    // A value outside the known range, above or below, turns into a neutral enumerator instead of
    // an invalid enum value. Each enum has its own fallback: unknown for devices, none for log
    // levels and timestamps, idle for stream states.
    EXPECT_EQ(deviceTypeFromLibrary(3), DeviceType::accel);
    EXPECT_EQ(deviceTypeFromLibrary(4), DeviceType::unknown);
    EXPECT_EQ(deviceTypeFromLibrary(-1), DeviceType::unknown);
    EXPECT_EQ(logLevelFromLibrary(5), LogLevel::continuation);
    EXPECT_EQ(logLevelFromLibrary(9), LogLevel::none);
    EXPECT_EQ(streamStateFromLibrary(3), StreamState::failed);
    EXPECT_EQ(streamStateFromLibrary(7), StreamState::idle);
    EXPECT_EQ(timestampKindFromLibrary(4), TimestampKind::token);
    EXPECT_EQ(timestampKindFromLibrary(9), TimestampKind::none);
    // The tag passed to the library follows from the alternative held by the variant, for run and
    // stream extensions alike.
    EXPECT_EQ(kind(RunExtension(WhisperRunOptions{})), TRANSCRIBE_EXT_WHISPER_RUN);
    EXPECT_EQ(kind(RunExtension(SortformerStreamOptions{})), TRANSCRIBE_EXT_SORTFORMER_STREAM);
    EXPECT_EQ(kind(StreamExtension(ParakeetBufferedStreamOptions{})), TRANSCRIBE_EXT_PARAKEET_BUFFERED_STREAM);
    EXPECT_EQ(kind(StreamExtension(VoxtralRealtimeStreamOptions{})), TRANSCRIBE_EXT_VOXTRAL_REALTIME);
    // Record layouts agree with the linked library.
    EXPECT_EQ(abiStructSize(AbiStruct::runParams), int(sizeof(transcribe_run_params)));
    EXPECT_EQ(abiStructSize(AbiStruct::deviceInfo), int(sizeof(transcribe_device_info)));

    // Pins what a caller gets when no option is set. The numeric defaults are not uniform:
    // specKDrafts starts at -1, while nThreads and nCtx start at 0.
    const RunOptions run;
    EXPECT_EQ(run.timestamps, TimestampKind::automatic);
    EXPECT_EQ(run.specKDrafts, -1);
    EXPECT_FALSE(run.family.has_value());
    const SessionOptions session;
    EXPECT_EQ(session.nThreads, 0);
    EXPECT_EQ(session.kvType, KvType::automatic);
    EXPECT_EQ(session.nCtx, 0);
    const StreamOptions stream;
    EXPECT_EQ(stream.commitPolicy, CommitPolicy::automatic);
    EXPECT_EQ(stream.stablePrefixAgreementN, 0u);
    EXPECT_FALSE(stream.family.has_value());
}

TEST(TranscribeDevices, SkipsNullHandlesAndUnreadableDevices)
{
    // No fake exists yet, so these three calls reach the linked library. They hold for a build
    // that has the cpu backend and lacks metal.
    EXPECT_TRUE(backendAvailable(Backend::cpu));
    EXPECT_FALSE(backendAvailable(Backend::metal));
    EXPECT_NO_THROW(initBackends());
    FakeLibrary fake;
    fake.table.init_backends_default = [] { return transcribe_status(8); };
    // The changed table is installed again, so that initBackends() calls the replaced entry.
    Transcribe::setApi(fake.table);
    const TranscribeError e = catchError([] { initBackends(); });
    EXPECT_EQ(e.kind(), Kind::backend);
    EXPECT_EQ(e.message(), QStringLiteral("init_backends: ") + text(8));

    // Four entries: a default one, one with a null handle, one whose query returns status 8, and
    // one with null strings. The second and third are left out of the list.
    fake.devices = {{}, {true, 0, "", ""}, {false, 8, "", ""}, {false, 0, nullptr, nullptr}};
    const std::vector<Device> list = devices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, QStringLiteral("dev"));
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[0].deviceId, QStringLiteral("id"));
    EXPECT_EQ(list[0].deviceType, DeviceType::igpu);
    EXPECT_EQ(list[0].description, QString());
    // The index is the position in the library's list, not in the returned vector: the fourth
    // library entry comes second here and still has index 3. Renumbering after a skip would point
    // at the wrong device.
    EXPECT_EQ(list[1].index, 3);
    EXPECT_EQ(list[1].name, QString());
    // Null strings are read by field: a null name becomes an empty string, while a null id becomes
    // an absent optional.
    EXPECT_FALSE(list[1].deviceId.has_value());
    EXPECT_EQ(list[1].deviceType, DeviceType::unknown);
    EXPECT_EQ(list[1].memoryTotal, 1003u);
    // Identity is the handle alone.
    Device copy = list[0];
    copy.name = QStringLiteral("renamed");
    EXPECT_EQ(copy, list[0]);
    EXPECT_FALSE(list[0] == list[1]);
}

// The library callback is registered once per process, so this runs as one
// sequence (CTest gives every test case its own process).
TEST(TranscribeLog, HandlerIsSwappedWithoutANewRegistration)
{
    FakeLibrary fake;
    // The count belongs to the process, not to the fake. A handler set earlier in the same process
    // would already have used up the one registration, and this fake would never receive a
    // callback.
    const int before = nativeLogSetCount();
    ASSERT_EQ(before, 0) << "needs a fresh process";

    std::vector<std::pair<LogLevel, QString>> first, second;
    setLogHandler([&](LogLevel l, const QString &t) { first.emplace_back(l, t); });
    setLogHandler([&](LogLevel l, const QString &t) { second.emplace_back(l, t); });
    EXPECT_EQ(nativeLogSetCount(), 1);
    ASSERT_EQ(fake.logSets, 1);
    ASSERT_NE(fake.logCb, nullptr);

    fake.logCb(2, "hello", nullptr);
    // Covers two fallbacks in one call: level 9 has no enumerator and becomes none, and the null
    // text becomes an empty string.
    fake.logCb(9, nullptr, nullptr);
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], std::make_pair(LogLevel::warn, QStringLiteral("hello")));
    EXPECT_EQ(second[1], std::make_pair(LogLevel::none, QString()));

    // Disabling logging leaves the native callback registered and drops the messages on the
    // binding's side. That is why a handler can be set again below while logSets stays at 1.
    disableLogging();
    fake.logCb(1, "dropped", nullptr);
    EXPECT_EQ(second.size(), 2u);

    // A handler may replace itself from inside a call without deadlock, also
    // while library threads log at the same time.
    std::atomic<int> calls{0};
    setLogHandler([&](LogLevel, const QString &) {
        // The counter is atomic, so exactly one call sees 1 and performs the swap, whichever
        // thread makes it.
        if (++calls == 1)
            setLogHandler([&](LogLevel, const QString &) { ++calls; });
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                fake.logCb(1, "line", nullptr);
        });
    for (auto &t : threads)
        t.join();
    // 4 threads times 100 lines. The first handler and its replacement share the counter, so a
    // line lost or delivered twice around the swap would change the total.
    EXPECT_EQ(calls.load(), 400);
    EXPECT_EQ(fake.logSets, 1);
    EXPECT_EQ(nativeLogSetCount(), 1);
}

// ---------------- models and sessions ----------------

TEST(TranscribeModel, LoadFailuresCarryThePathAndStatusText)
{
    FakeLibrary fake;
    fake.loadStatus = 3;
    TranscribeError e = catchError([] { loadFake(); });
    EXPECT_EQ(e.kind(), Kind::modelFileNotFound);
    EXPECT_EQ(e.message(), QStringLiteral("loading /models/m.gguf: ") + text(3));

    fake.loadStatus = 0;
    // A success status with a null handle still counts as a failed load. There is no status text
    // to quote then, so the binding supplies its own message.
    fake.loadNullHandle = true;
    e = catchError([] { loadFake(); });
    EXPECT_EQ(e.kind(), Kind::modelLoad);
    EXPECT_EQ(e.message(), QStringLiteral("loading /models/m.gguf: null model handle"));
    // Neither failed load produced a handle, so there must be nothing to free.
    EXPECT_EQ(fake.modelFrees, 0);

    fake.loadNullHandle = false;
    {
        ModelOptions opts;
        opts.backend = Backend::cpuAccel;
        auto model = std::make_shared<Model>(QStringLiteral("/m"), opts);
        EXPECT_EQ(fake.lastBackend, 4);
        EXPECT_EQ(fake.lastDevice, nullptr);
        EXPECT_EQ(model->arch(), QStringLiteral("fakearch"));
        EXPECT_EQ(model->variant(), QStringLiteral("fakevariant"));
        EXPECT_EQ(model->backend(), QStringLiteral("fakebackend"));
        EXPECT_EQ(model->device().name, QStringLiteral("model device"));
        // This device is asked of the model and not taken from the device list, so it has no list
        // position.
        EXPECT_FALSE(model->device().index.has_value());
        fake.modelDeviceNull = true;
        e = catchError([&] { model->device(); });
        EXPECT_EQ(e.kind(), Kind::backend);
        EXPECT_EQ(e.message(), QStringLiteral("model has no resolved compute device"));

        // Status 0 with a null handle is an error for sessions too, but its kind is other with
        // status 0, where a model load reports modelLoad.
        fake.sessionNullHandle = true;
        e = catchError([&] { model->session(); });
        EXPECT_EQ(e.kind(), Kind::other);
        EXPECT_EQ(e.status(), 0);
        EXPECT_EQ(e.message(), QStringLiteral("null session handle"));
        fake.sessionNullHandle = false;
        fake.sessionStatus = 7;
        e = catchError([&] { model->session(); });
        EXPECT_EQ(e.kind(), Kind::outOfMemory);
        EXPECT_EQ(e.message(), QStringLiteral("creating session: ") + text(7));
        fake.sessionStatus = 0;

        // The fields are given in the order nThreads, kvType, nCtx. The f16 type reaches the
        // library as 2.
        auto session = model->session({4, KvType::f16, 512});
        EXPECT_EQ(fake.lastThreads, 4);
        EXPECT_EQ(fake.lastKv, 2);
        EXPECT_EQ(fake.lastCtx, 512);
        model.reset();
        // The session keeps its model: nothing freed yet.
        EXPECT_EQ(fake.modelFrees, 0);
        // The session held the last reference to the model, so both are released here. The count
        // of 1 also shows that the two failed session() calls above freed nothing.
        session.reset();
        EXPECT_EQ(fake.sessionFrees, 1);
        EXPECT_EQ(fake.modelFrees, 1);
    }
}

TEST(TranscribeModel, CapabilitiesSkipNullLanguagesAndClampTimestampKinds)
{
    FakeLibrary fake;
    auto model = loadFake();
    fake.languages = {"en", nullptr, "de"};
    fake.maxTimestampKind = 9;
    Capabilities caps = model->capabilities();
    EXPECT_EQ(caps.languages, QStringList({QStringLiteral("en"), QStringLiteral("de")}));
    EXPECT_EQ(caps.maxTimestampKind, TimestampKind::none);
    EXPECT_TRUE(caps.supportsStreaming);
    EXPECT_EQ(caps.maxAudioMs, 30000);
    // Here the whole array is null, not just one entry, and must read as an empty list.
    fake.languagesNull = true;
    EXPECT_TRUE(model->capabilities().languages.isEmpty());
}

TEST(TranscribeModel, TokenizeGrowsItsBufferOnce)
{
    FakeLibrary fake;
    auto model = loadFake();
    // The first call offers room for 256 ids. The library needs 300, so the binding calls a second
    // time with exactly that size.
    fake.tokensNeeded = 300;
    const std::vector<int32_t> ids = model->tokenize(QStringLiteral("long text"));
    EXPECT_EQ(fake.tokenizeCapacities, (std::vector<int32_t>{256, 300}));
    ASSERT_EQ(ids.size(), 300u);
    // Slot 299 lies beyond the first buffer's 256 entries, so its value can only come from the
    // second call.
    EXPECT_EQ(ids[299], 2990);
    fake.tokenizeUnsupported = true;
    const TranscribeError e = catchError([&] { model->tokenize(QStringLiteral("x")); });
    EXPECT_EQ(e.kind(), Kind::notImplemented);
    EXPECT_EQ(e.message(), QStringLiteral("tokenize is unsupported for this model"));
}

TEST(TranscribeSession, RunPassesOptionsAndReadsTheResult)
{
    FakeLibrary fake;
    auto session = loadFake()->session();
    fake.result.segments.resize(1);
    transcribe_segment_init(&fake.result.segments[0]);
    fake.result.segments[0].text = "seg";
    fake.result.segments[0].t1_ms = 900;
    fake.result.words.resize(2);
    transcribe_word_init(&fake.result.words[0]);
    transcribe_word_init(&fake.result.words[1]);
    fake.result.words[0].text = "hello";
    fake.result.words[1].text = nullptr;
    // An empty language counts as no language and leaves the optional unset, unlike "de" in the
    // second run below.
    fake.result.language = "";

    RunOptions o;
    o.language = QStringLiteral("en");
    WhisperRunOptions w;
    w.initialPrompt = QStringLiteral("Dashwood");
    o.family = w;
    const std::vector<float> samples(160, 0.0f);
    const Transcript t = session->run(samples, o);
    EXPECT_EQ(fake.lastLanguage, "en");
    EXPECT_EQ(fake.lastExtKind, TRANSCRIBE_EXT_WHISPER_RUN);
    EXPECT_EQ(fake.lastPrompt, "Dashwood");
    transcribe_whisper_run_ext defaults;
    transcribe_whisper_run_ext_init(&defaults);
    EXPECT_EQ(fake.lastTemperature, defaults.temperature);  // absent options keep the library default

    ASSERT_EQ(t.segments.size(), 1u);
    EXPECT_EQ(t.segments[0].text, QStringLiteral("seg"));
    EXPECT_EQ(t.segments[0].t1Ms, 900);
    ASSERT_EQ(t.words.size(), 2u);
    EXPECT_EQ(t.words[0].text, QStringLiteral("hello"));
    EXPECT_EQ(t.words[1].text, QString());
    EXPECT_FALSE(t.language.has_value());
    EXPECT_EQ(t.text, QStringLiteral("full"));
    EXPECT_EQ(t.rawText, QStringLiteral("raw"));
    EXPECT_EQ(t.timestampKind, TimestampKind::word);
    EXPECT_EQ(t.timings.decodeMs, 1.5f);
    // Timings can be read from the transcript or asked of the session afterwards; both give the
    // same figure.
    EXPECT_EQ(session->timings().decodeMs, 1.5f);
    EXPECT_EQ(session->limits().effectiveNCtx, 448);
    EXPECT_TRUE(session->model()->supports(Feature::cancellation));
    EXPECT_FALSE(session->model()->supports(Feature::diarization));
    EXPECT_TRUE(session->model()->accepts(StreamExtension(ParakeetStreamOptions{})));
    // The run above passed its Whisper options to the library although the answer here is no.
    // accepts() is a query for callers, and run() does not filter by it.
    EXPECT_FALSE(session->model()->accepts(RunExtension(WhisperRunOptions{})));

    // No family, no language: null pointers; odd counts and kinds read safely.
    fake.result = FakeResult();
    // A negative count must read as no entries. Converted to an unsigned size, -5 would become an
    // enormous length.
    fake.result.wordCountOverride = -5;
    fake.result.timestampKind = 9;
    fake.result.language = "de";
    const Transcript t2 = session->run(samples);
    EXPECT_TRUE(fake.lastLanguageNull);
    EXPECT_EQ(fake.lastExtKind, 0u);
    EXPECT_TRUE(t2.segments.empty() && t2.words.empty() && t2.tokens.empty() && t2.speakerSegments.empty());
    EXPECT_EQ(t2.timestampKind, TimestampKind::none);
    EXPECT_EQ(t2.language, QStringLiteral("de"));
}

TEST(TranscribeSession, TruncatedAndAbortedRunsCarryTheirPartialTranscript)
{
    FakeLibrary fake;
    auto session = loadFake()->session();
    fake.result.fullText = "so far";
    // Status 18 (truncated) and 13 (aborted) leave usable text behind, so the error carries it.
    // After 7 (out of memory) no partial is attached, even though the fake still has text to
    // offer.
    for (int32_t status : {18, 13, 7}) {
        SCOPED_TRACE(status);
        fake.run = [status](auto...) { return status; };
        const TranscribeError e = catchError([&] { session->run(std::vector<float>(10)); });
        EXPECT_EQ(e.message(), QStringLiteral("run: ") + text(status));
        if (status == 7) {
            EXPECT_EQ(e.kind(), Kind::outOfMemory);
            EXPECT_FALSE(e.partial().has_value());
        } else {
            EXPECT_EQ(e.kind(), status == 18 ? Kind::outputTruncated : Kind::aborted);
            ASSERT_TRUE(e.partial().has_value());
            EXPECT_EQ(e.partial()->text, QStringLiteral("so far"));
        }
    }
}

// A count that does not fit the library's 32-bit parameter must not wrap
// into a smaller one: it fails before the library is called.
TEST(TranscribeSession, CountsBeyond32BitsFailAsTooLong)
{
    FakeLibrary fake;
    auto session = loadFake()->session();
    static const float one = 0;
    // The span claims 2147483648 samples but only one float exists behind it. The test therefore
    // depends on the size being checked before any sample is read.
    const std::span<const float> huge(&one, size_t(INT32_MAX) + 1);
    TranscribeError e = catchError([&] { session->run(huge); });
    EXPECT_EQ(e.kind(), Kind::inputTooLong);
    // The library was never called, so the binding itself produces status 17 and its text.
    EXPECT_EQ(e.message(), QStringLiteral("run: ") + text(17));
    EXPECT_EQ(fake.runCalls, 0);
    auto stream = session->stream();
    e = catchError([&] { stream->feed(huge); });
    EXPECT_EQ(e.message(), QStringLiteral("stream_feed: ") + text(17));
    EXPECT_EQ(fake.streamFeeds, 0);
    // The rejected feed does not end the stream, which still owns the model.
    EXPECT_TRUE(stream->holdsLease());
}

TEST(TranscribeSession, BatchKeepsEachUtterancesOutcome)
{
    FakeLibrary fake;
    auto session = loadFake()->session();
    // The batch as a whole succeeds while its second utterance fails. Such a failure is returned
    // in that utterance's slot and does not cost the others their transcripts.
    fake.batchResultStatus = {0, 7, 0};
    fake.batchResults.resize(3);
    fake.batchResults[0].fullText = "first";
    fake.batchResults[2].fullText = "third";
    const auto results = session->runBatch({std::vector<float>(10), std::vector<float>(20), std::vector<float>(30)});
    EXPECT_EQ(fake.lastUtterances, 3);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(std::get<Transcript>(results[0]).text, QStringLiteral("first"));
    const auto &err = std::get<TranscribeError>(results[1]);
    EXPECT_EQ(err.kind(), Kind::outOfMemory);
    // The number in the message counts from zero, so "utterance 1" is the second input.
    EXPECT_EQ(err.message(), QStringLiteral("utterance 1: ") + text(7));
    EXPECT_EQ(std::get<Transcript>(results[2]).text, QStringLiteral("third"));

    // An aborted batch is read, not thrown; a truncated utterance keeps its partial.
    fake.batchStatus = 13;
    // batchResults still holds the texts set above, which is why the truncated first utterance
    // yields "first" as its partial.
    fake.batchResultStatus = {18, 13};
    const auto aborted = session->runBatch({std::vector<float>(10), std::vector<float>(10)});
    ASSERT_EQ(aborted.size(), 2u);
    EXPECT_EQ(std::get<TranscribeError>(aborted[0]).kind(), Kind::outputTruncated);
    EXPECT_EQ(std::get<TranscribeError>(aborted[0]).partial()->text, QStringLiteral("first"));
    EXPECT_EQ(std::get<TranscribeError>(aborted[1]).message(), QStringLiteral("utterance 1: ") + text(13));

    // A batch status such as 8 is thrown for the call as a whole, with no results for single
    // utterances.
    fake.batchStatus = 8;
    const TranscribeError e = catchError([&] { session->runBatch({}); });
    EXPECT_EQ(e.message(), QStringLiteral("run_batch: ") + text(8));

    // An empty batch calls the library once with nothing.
    fake.batchStatus = 0;
    fake.batchResultStatus = {};
    // The failed empty batch above has already been counted, so the check compares against a
    // snapshot.
    const int calls = fake.batchCalls;
    EXPECT_TRUE(session->runBatch({}).empty());
    EXPECT_EQ(fake.batchCalls, calls + 1);
    EXPECT_EQ(fake.lastUtterances, 0);
}

TEST(TranscribeSession, CancellingAnAsyncRunAbortsItThroughTheCallback)
{
    FakeLibrary fake;
    auto session = loadFake()->session();
    std::atomic<bool> running{false};
    // Polls the abort callback like the library does, until it says stop.
    fake.run = [&](auto...) -> transcribe_status {
        running = true;
        // The limit of about five seconds keeps a broken cancel from hanging the test: the hook
        // returns 0, get() does not throw, and catchError reports it.
        for (int i = 0; i < 5000; ++i) {
            if (fake.abortCb && fake.abortCb(fake.abortUser))
                return 13;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    };
    AsyncRun<Transcript> run = session->runAsync(std::vector<float>(100));
    // runAsync has installed its own token by the time it returns, because the session had none.
    EXPECT_NE(session->cancellationToken(), nullptr);
    // Waits until the hook is running, so that cancel() interrupts a run in progress and not one
    // still queued.
    while (!running)
        std::this_thread::yield();
    run.cancel();
    const TranscribeError e = catchError([&] { run.get(); });
    EXPECT_EQ(e.kind(), Kind::aborted);
    ASSERT_TRUE(e.partial().has_value());
    // The bridge's own token is unregistered afterwards.
    QThreadPool::globalInstance()->waitForDone();
    // Checked after the pool has drained, because get() may return before the task has finished
    // removing its token.
    EXPECT_EQ(session->cancellationToken(), nullptr);
    EXPECT_EQ(fake.abortCb, nullptr);

    // A token the caller installed is not cancelled by the task and stays.
    auto mine = std::make_shared<CancellationToken>();
    session->setCancellationToken(mine);
    // The flag is still true from the first run. Without this, the wait below would end before the
    // second run had started.
    running = false;
    AsyncRun<Transcript> second = session->runAsync(std::vector<float>(100));
    while (!running)
        std::this_thread::yield();
    second.cancel();
    // The hook polls about once a millisecond, so this leaves the run several chances to react
    // wrongly to second.cancel().
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(mine->isCancelled());
    mine->cancel();
    EXPECT_EQ(catchError([&] { second.get(); }).kind(), Kind::aborted);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(session->cancellationToken(), mine);
    EXPECT_NE(fake.abortCb, nullptr);
    // The library gets the token's raw address, so the token must stay alive as long as it is
    // registered. The session's shared pointer sees to that.
    EXPECT_EQ(fake.abortUser, mine.get());
    session->clearCancellationToken();
    EXPECT_EQ(fake.abortCb, nullptr);
    EXPECT_EQ(fake.abortUser, nullptr);
    // A null user pointer never aborts.
    session->setCancellationToken(mine);
    // The token was cancelled above and stays so, which makes the callback answer true at once
    // after it is installed again.
    EXPECT_TRUE(fake.abortCb(fake.abortUser));
    EXPECT_FALSE(fake.abortCb(nullptr));
}

// ---------------- streams ----------------

TEST(TranscribeStream, LeaseKeepsRunsAndOtherStreamsOff)
{
    FakeLibrary fake;
    auto model = loadFake();
    auto a = model->session();
    auto b = model->session();
    StreamOptions so;
    so.family = ParakeetStreamOptions{6};
    // The first argument is the run options, left at their defaults; the stream options carry the
    // family extension.
    auto stream = a->stream({}, so);
    EXPECT_EQ(fake.lastAttContextRight, 6);
    EXPECT_FALSE(fake.lastStreamExtNull);

    // The lease belongs to the model, so session b is refused just like session a, which opened
    // the stream.
    for (auto *s : {a.get(), b.get()}) {
        TranscribeError e = catchError([&] { s->stream(); });
        EXPECT_EQ(e.kind(), Kind::busy);
        EXPECT_EQ(e.message(), QStringLiteral("a stream is already active on this model"));
        e = catchError([&] { s->run(std::vector<float>(10)); });
        EXPECT_EQ(e.message(), QStringLiteral("a stream is active on this model; finish or drop it before run()"));
        e = catchError([&] { s->runBatch({}); });
        EXPECT_EQ(e.message(), QStringLiteral("a stream is active on this model; finish or drop it before runBatch()"));
    }
    // The refusals come from the binding before any library call.
    EXPECT_EQ(fake.runCalls, 0);
    EXPECT_EQ(fake.batchCalls, 0);

    const StreamUpdate u = stream->feed(std::vector<float>(1600));
    EXPECT_EQ(u.revision, 1);
    EXPECT_TRUE(u.committedChanged);
    EXPECT_TRUE(stream->holdsLease());
    const StreamText t = stream->text();
    EXPECT_EQ(t.display(), QStringLiteral("committed tentative"));
    EXPECT_TRUE(stream->finalize().isFinal);
    // finalize() gives the lease back while the stream object still exists, so the next run does
    // not have to wait for its destruction.
    EXPECT_FALSE(stream->holdsLease());
    EXPECT_NO_THROW(a->run(std::vector<float>(10)));

    // Finalised: releasing it calls nothing.
    const int resets = fake.streamResets;
    // This resets the smart pointer and destroys the stream. It is not the stream's own reset(),
    // which is called below as second->reset().
    stream.reset();
    EXPECT_EQ(fake.streamResets, resets);

    // From the other session: after reset() runs work again.
    auto second = b->stream();
    EXPECT_TRUE(fake.lastStreamExtNull);
    EXPECT_EQ(second->reset(), StreamState::idle);
    EXPECT_NO_THROW(b->run(std::vector<float>(10)));
    second.reset();
    // The single extra reset came from second->reset(). Destroying the stream afterwards adds
    // none, since it no longer holds the lease.
    EXPECT_EQ(fake.streamResets, resets + 1);

    // Releasing an unfinished stream resets the library stream and frees the model.
    auto third = a->stream();
    third.reset();
    EXPECT_EQ(fake.streamResets, resets + 2);
    EXPECT_NO_THROW(a->stream());
}

TEST(TranscribeStream, FailuresMapWithTheirStepAndAFailedFinalizeFreesTheModel)
{
    FakeLibrary fake;
    auto session = loadFake()->session();
    fake.beginStatus = 12;
    TranscribeError e = catchError([&] { session->stream(); });
    EXPECT_EQ(e.kind(), Kind::unsupported);
    EXPECT_EQ(e.message(), QStringLiteral("stream_begin: ") + text(12));
    fake.beginStatus = 0;
    EXPECT_NO_THROW(session->run(std::vector<float>(10)));  // a failed begin holds no lease

    auto stream = session->stream();
    fake.feedStatus = 17;
    e = catchError([&] { stream->feed(std::vector<float>(10)); });
    EXPECT_EQ(e.kind(), Kind::inputTooLong);
    EXPECT_EQ(e.message(), QStringLiteral("stream_feed: ") + text(17));
    // A failed feed keeps the lease, so other runs stay blocked until the stream is finalized,
    // reset or dropped.
    EXPECT_TRUE(stream->holdsLease());

    fake.lastStatus = 17;
    ASSERT_TRUE(stream->lastStatus().has_value());
    // A nonzero status comes back as an error value with the step "stream" and is not thrown.
    // Status 0 gives an empty optional.
    EXPECT_EQ(stream->lastStatus()->message(), QStringLiteral("stream: ") + text(17));
    fake.lastStatus = 0;
    EXPECT_FALSE(stream->lastStatus().has_value());
    fake.streamState = 7;
    EXPECT_EQ(stream->state(), StreamState::idle);

    fake.finalizeStatus = 9;
    e = catchError([&] { stream->finalize(); });
    EXPECT_EQ(e.kind(), Kind::other);
    EXPECT_EQ(e.message(), QStringLiteral("stream_finalize: ") + text(9));
    // A failed finalize() must still release the lease, or the model would stay busy for as long
    // as the stream object lived.
    EXPECT_FALSE(stream->holdsLease());
    EXPECT_NO_THROW(session->run(std::vector<float>(10)));
}

TEST(TranscribeStream, DisplayJoinsCommittedAndTentativeAsTheyAre)
{
    FakeLibrary fake;
    // The model and session pointers are temporaries that die at the end of this statement, so the
    // stream must keep both alive itself.
    auto stream = loadFake()->session()->stream();
    fake.committed = "and mister";
    fake.tentative = " john";
    // The space comes from the tentative text itself. A separator added by display() would produce
    // two.
    EXPECT_EQ(stream->text().display(), QStringLiteral("and mister john"));
    // A null part reads as empty, and the joined text ends without a trailing space.
    fake.tentative = nullptr;
    EXPECT_EQ(stream->text().display(), QStringLiteral("and mister"));
    EXPECT_EQ(stream->text().tentative, QString());
    fake.full = nullptr;
    EXPECT_EQ(stream->text().full, QString());
}
