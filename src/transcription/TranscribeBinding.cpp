/*
 * Wraps the C transcription library in C++ objects: plain option structs go in, copied Qt values
 * come out, and a non-zero status becomes a TranscribeError. Calls reach the library through the
 * table from api(). A Model creates Sessions, a Session creates Streams, and each holds a shared
 * pointer to its parent, so handles are freed child first. Runs, batches and stream calls that
 * change state take the model's m_runLock, which also guards m_streamActive, the flag that lends
 * the model to one stream at a time. Cancellation goes through a token that the library polls by
 * way of a callback.
 */
#include "transcription/TranscribeBinding.h"

#include "transcription/TranscribeApi.h"

#include <QByteArray>
#include <QThreadPool>

#include <climits>

namespace Transcribe {

namespace {

// Copies the text, so the result does not depend on how long the library keeps its buffer. A null
// pointer gives a null QString, which also counts as empty.
QString fromC(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Inherits from each lambda it is given and brings their call operators into one overload set, so
// std::visit picks the lambda by the type the variant holds.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets Overloaded{...} work out its base classes from the lambdas in the braces.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

// ======================= enumerations =======================

int32_t cValue(Backend backend)
{
    // The library's numbers are spelled out here, so they do not depend on the enumerators' own
    // values or order: cpuAccel crosses as 4, while metal is 2 and vulkan is 3.
    switch (backend) {
    case Backend::automatic: return 0;
    case Backend::cpu: return 1;
    case Backend::cpuAccel: return 4;
    case Backend::metal: return 2;
    case Backend::vulkan: return 3;
    case Backend::cuda: return 5;
    case Backend::rocm: return 6;
    }
    // Reached only for a value outside the enumerators, which then crosses with the same number as
    // automatic.
    return 0;
}

// Turns the library's number into a DeviceType; a number not listed here, such as 4 or -1, becomes
// unknown instead of an enumerator that does not exist.
DeviceType deviceTypeFromLibrary(int32_t value)
{
    switch (value) {
    case 0: return DeviceType::cpu;
    case 1: return DeviceType::gpu;
    case 2: return DeviceType::igpu;
    case 3: return DeviceType::accel;
    default: return DeviceType::unknown;
    }
}

LogLevel logLevelFromLibrary(int32_t value)
{
    // The range check must come before the cast, which would accept any number. Levels 0 to 5 pass
    // through unchanged, so LogLevel has to use the library's numbering; 6 or -1 reads as none.
    if (value < 0 || value > 5)
        return LogLevel::none;
    return static_cast<LogLevel>(value);
}

TimestampKind timestampKindFromLibrary(int32_t value)
{
    // Same scheme as for log levels, with 0 to 4 as the accepted range; 5 would read as none.
    if (value < 0 || value > 4)
        return TimestampKind::none;
    return static_cast<TimestampKind>(value);
}

StreamState streamStateFromLibrary(int32_t value)
{
    // Accepts 0 to 3. A state outside that range is reported as idle, so callers of
    // Stream::state() get a named state in every case.
    if (value < 0 || value > 3)
        return StreamState::idle;
    return static_cast<StreamState>(value);
}

// Gives the four-character tag that Model::accepts passes to the library. The visitor needs a
// lambda for each alternative of the variant, so adding an extension type without a tag here does
// not compile.
uint32_t kind(const RunExtension &extension)
{
    return std::visit(Overloaded{[](const WhisperRunOptions &) { return fourCC("WHRN"); },
                                 [](const SortformerStreamOptions &) { return fourCC("SFST"); }},
                      extension);
}

uint32_t kind(const StreamExtension &extension)
{
    return std::visit(Overloaded{[](const ParakeetStreamOptions &) { return fourCC("PKST"); },
                                 [](const ParakeetBufferedStreamOptions &) { return fourCC("PKBS"); },
                                 [](const MoonshineStreamingOptions &) { return fourCC("MSST"); },
                                 [](const VoxtralRealtimeStreamOptions &) { return fourCC("VRST"); }},
                      extension);
}

// ======================= errors =======================

TranscribeError::TranscribeError(Kind kind, QString message, std::optional<Transcript> partial)
    : m_kind(kind), m_message(std::move(message)), m_partial(std::move(partial))
{
}

// Builds an error of kind other that keeps the raw status number. Model::session also uses it with
// status 0, for a call that reported success but gave no handle.
TranscribeError TranscribeError::otherStatus(int32_t status, QString message)
{
    TranscribeError e(Kind::other, std::move(message));
    e.m_status = status;
    return e;
}

// Names only the kind of error, not the message. The results are string literals, so nothing is
// allocated, as noexcept needs, and the pointer stays valid after the error object is gone.
const char *TranscribeError::what() const noexcept
{
    switch (m_kind) {
    case Kind::invalidArgument: return "TranscribeError.invalidArgument";
    case Kind::notImplemented: return "TranscribeError.notImplemented";
    case Kind::modelFileNotFound: return "TranscribeError.modelFileNotFound";
    case Kind::modelLoad: return "TranscribeError.modelLoad";
    case Kind::outOfMemory: return "TranscribeError.outOfMemory";
    case Kind::backend: return "TranscribeError.backend";
    case Kind::unsupported: return "TranscribeError.unsupported";
    case Kind::badStructSize: return "TranscribeError.badStructSize";
    case Kind::inputTooLong: return "TranscribeError.inputTooLong";
    case Kind::aborted: return "TranscribeError.aborted";
    case Kind::outputTruncated: return "TranscribeError.outputTruncated";
    case Kind::versionMismatch: return "TranscribeError.versionMismatch";
    case Kind::busy: return "TranscribeError.busy";
    case Kind::other: return "TranscribeError.other";
    }
    return "TranscribeError";
}

// Joins the context and the library's text for the status, as in "run: " followed by that text. An
// empty context leaves out the separator too.
QString TranscribeError::message(int32_t status, const QString &context)
{
    const QString text = fromC(api().status_string(status));
    return context.isEmpty() ? text : context + QStringLiteral(": ") + text;
}

// Maps a library status to an error kind. Several numbers share a kind, for example 4, 5 and 6 all
// become modelLoad, and only the default case records the number itself, so 9 ends up as other
// with status 9. No partial transcript is attached here; Session::run and Session::runBatch build
// those errors themselves.
TranscribeError TranscribeError::make(int32_t status, const QString &context)
{
    QString msg = message(status, context);
    switch (status) {
    case 1: return {Kind::invalidArgument, msg};
    case 2: return {Kind::notImplemented, msg};
    case 3: return {Kind::modelFileNotFound, msg};
    case 4: case 5: case 6: return {Kind::modelLoad, msg};
    case 7: return {Kind::outOfMemory, msg};
    case 8: return {Kind::backend, msg};
    case 10: case 11: case 12: case 15: case 16: return {Kind::unsupported, msg};
    case 13: return {Kind::aborted, msg};
    case 14: return {Kind::badStructSize, msg};
    case 17: return {Kind::inputTooLong, msg};
    case 18: return {Kind::outputTruncated, msg};
    default: return otherStatus(status, msg);
    }
}

// Throws for any status but 0. Callers that must do something on failure, such as reading a
// partial transcript or releasing a stream's hold on the model, have to do it before calling this.
void TranscribeError::check(int32_t status, const QString &context)
{
    if (status != 0)
        throw make(status, context);
}

// ======================= library facts =======================

QString version()
{
    return fromC(api().version());
}

QString versionCommit()
{
    return fromC(api().version_commit());
}

QString statusString(int32_t status)
{
    return fromC(api().status_string(status));
}

int abiStructSize(AbiStruct which)
{
    return api().abi_struct_size(static_cast<int32_t>(which));
}

// Cuts the text at the first character that is neither a digit nor a dot, so "1.2.3-rc1" becomes
// "1.2.3". Text that starts with a letter gives an empty string.
QString baseVersion(const QString &text)
{
    qsizetype n = 0;
    while (n < text.size() && (text[n] == QLatin1Char('.') || (text[n] >= QLatin1Char('0') && text[n] <= QLatin1Char('9'))))
        ++n;
    return text.left(n);
}

// Compares only the leading numeric parts, so builds that differ in a suffix such as "-rc1" count
// as compatible. The error message still shows the full version strings.
void ensureCompatible()
{
    const QString full = version();
    if (baseVersion(full) != baseVersion(QString::fromLatin1(compiledVersion)))
        throw TranscribeError(TranscribeError::Kind::versionMismatch,
                              QStringLiteral("native library ") + full + QStringLiteral(" is incompatible with binding ")
                                  + QString::fromLatin1(compiledVersion));
}

bool backendAvailable(Backend backend)
{
    return api().backend_available(cValue(backend));
}

void initBackends()
{
    TranscribeError::check(api().init_backends_default(), QStringLiteral("init_backends"));
}

namespace {

// Copies the strings out of the library's record but keeps the raw device handle, which Model's
// constructor later passes back to select the device. The index stays empty when the device was
// not found by its position in the device list.
Device deviceFromInfo(const transcribe_device_info &info, const transcribe_device *handle,
                      std::optional<int> index)
{
    Device d;
    d.name = fromC(info.name);
    d.description = fromC(info.description);
    d.kind = fromC(info.kind);
    d.deviceType = deviceTypeFromLibrary(info.device_type);
    // A missing id leaves deviceId at its default instead of converting a null pointer.
    if (info.device_id)
        d.deviceId = QString::fromUtf8(info.device_id);
    d.memoryTotal = info.memory_total;
    d.memoryFree = info.memory_free;
    d.index = index;
    d.handle = handle;
    return d;
}

// Reads a device's information; throws with the context "device_get_info".
Device readDevice(const transcribe_device *handle, std::optional<int> index)
{
    transcribe_device_info info;
    // The record is declared without initial values, so the library's init function has to run
    // before the getter sees it. The same pairing recurs for the other library records below.
    api().device_info_init(&info);
    TranscribeError::check(api().device_get_info(handle, &info), QStringLiteral("device_get_info"));
    return deviceFromInfo(info, handle, index);
}

} // namespace

// Lists the devices the library can describe. The stored index is the library's own position, not
// the position in the result: if device 1 of 0 to 2 is skipped, the two entries carry the indexes
// 0 and 2.
std::vector<Device> devices()
{
    std::vector<Device> out;
    const int32_t n = api().device_count();
    for (int32_t i = 0; i < n; ++i) {
        const transcribe_device *handle = api().device_get(i);
        if (!handle)
            continue;
        transcribe_device_info info;
        api().device_info_init(&info);
        if (api().device_get_info(handle, &info) != 0)
            continue;  // a device that cannot describe itself is left out
        out.push_back(deviceFromInfo(info, handle, i));
    }
    return out;
}

// ======================= logging =======================

namespace {

// Logging state shared by the whole process; lock guards the other three fields. The flag is set
// once and never cleared, so changing the handler later does not touch the library again.
struct LogState {
    std::mutex lock;
    LogHandler handler;
    bool trampolineInstalled = false;
    int nativeInstallCount = 0;
};

LogState &logState()
{
    static LogState *state = new LogState;  // outlives library threads at exit
    return *state;
}

// The callback the library calls for a log line. It copies the handler under the lock and then
// calls the copy, so a handler that another thread has just replaced may still receive one line
// that was already on its way.
void logTrampoline(int32_t level, const char *text, void *)
{
    const QString line = fromC(text);
    const LogLevel lvl = logLevelFromLibrary(level);
    LogHandler handler;
    {
        std::lock_guard guard(logState().lock);
        handler = logState().handler;
    }
    // Called outside the lock, so a handler may log or replace itself.
    if (handler)
        handler(lvl, line);
}

} // namespace

// Stores the handler and, on the first call only, registers logTrampoline with the library. Later
// calls just swap the stored handler, which the trampoline looks up again for each line.
void setLogHandler(LogHandler handler)
{
    LogState &s = logState();
    {
        std::lock_guard guard(s.lock);
        s.handler = std::move(handler);
        if (s.trampolineInstalled)
            return;
        s.trampolineInstalled = true;
        s.nativeInstallCount += 1;
    }
    // Called after the lock is released: if the library logged from within this call,
    // logTrampoline would try to take the same non-recursive mutex and block forever.
    api().log_set(&logTrampoline, nullptr);
}

// Leaves the trampoline registered with an empty handler, so lines still arrive from the library
// and are dropped there. As the first logging call it installs the trampoline too.
void disableLogging()
{
    setLogHandler(nullptr);
}

// Counts how often setLogHandler decided to register the trampoline: 0 before its first call and 1
// from then on, however many handlers follow.
int nativeLogSetCount()
{
    std::lock_guard guard(logState().lock);
    return logState().nativeInstallCount;
}

// ======================= cancellation =======================

void CancellationToken::cancel()
{
    // Only sets a flag; the run stops when the library next polls abortTrampoline and acts on the
    // answer. The flag stays set until reset(), so a token used again without a reset asks the
    // next run to stop as well.
    std::lock_guard guard(m_lock);
    m_cancelled = true;
}

void CancellationToken::reset()
{
    std::lock_guard guard(m_lock);
    m_cancelled = false;
}

bool CancellationToken::isCancelled() const
{
    std::lock_guard guard(m_lock);
    return m_cancelled;
}

namespace {

// Called by the library with the raw pointer registered in setCancellationToken. A null pointer
// means that no token is set and never asks for an abort.
bool abortTrampoline(void *user)
{
    return user && static_cast<const CancellationToken *>(user)->isCancelled();
}

// ======================= results =======================

// Reads the session's last result, or batch result `index`, in the fixed
// order: segments, words, tokens, speaker segments, timings, language,
// texts, timestamp kind. The getters' own statuses are not consulted.
Transcript readTranscript(transcribe_session *s, std::optional<int32_t> index)
{
    const TranscribeApi &a = api();
    // Picks the single-run getter or the batch getter, depending on whether an index was given.
    // Taking both as arguments keeps each pair side by side at the call.
    auto n = [&](auto single, auto batch) {
        const int32_t c = index ? batch(s, *index) : single(s);
        return c < 0 ? 0 : c;  // a negative count reads as none
    };
    Transcript t;

    const int32_t nSeg = n(a.n_segments, a.batch_n_segments);
    for (int32_t i = 0; i < nSeg; ++i) {
        // A fresh record is initialised for each item, so no field carries over from the item
        // before. fromC copies the text, which lets the transcript outlive the session's result.
        transcribe_segment r;
        a.segment_init(&r);
        index ? a.batch_get_segment(s, *index, i, &r) : a.get_segment(s, i, &r);
        t.segments.push_back({r.t0_ms, r.t1_ms, r.first_word, r.n_words, r.first_token, r.n_tokens, fromC(r.text),
                              r.speaker_id});
    }
    const int32_t nWords = n(a.n_words, a.batch_n_words);
    for (int32_t i = 0; i < nWords; ++i) {
        transcribe_word r;
        a.word_init(&r);
        index ? a.batch_get_word(s, *index, i, &r) : a.get_word(s, i, &r);
        t.words.push_back({r.t0_ms, r.t1_ms, r.seg_index, r.first_token, r.n_tokens, fromC(r.text)});
    }
    const int32_t nTok = n(a.n_tokens, a.batch_n_tokens);
    for (int32_t i = 0; i < nTok; ++i) {
        transcribe_token r;
        a.token_init(&r);
        index ? a.batch_get_token(s, *index, i, &r) : a.get_token(s, i, &r);
        t.tokens.push_back({r.id, r.p, r.t0_ms, r.t1_ms, r.seg_index, r.word_index, fromC(r.text)});
    }
    const int32_t nSpk = n(a.n_speaker_segments, a.batch_n_speaker_segments);
    for (int32_t i = 0; i < nSpk; ++i) {
        transcribe_speaker_segment r;
        a.speaker_segment_init(&r);
        index ? a.batch_get_speaker_segment(s, *index, i, &r) : a.get_speaker_segment(s, i, &r);
        t.speakerSegments.push_back({r.t0_ms, r.t1_ms, r.speaker_id, r.p});
    }
    transcribe_timings tm;
    a.timings_init(&tm);
    index ? a.batch_get_timings(s, *index, &tm) : a.get_timings(s, &tm);
    t.timings = {tm.load_ms, tm.mel_ms, tm.encode_ms, tm.decode_ms};

    // An empty or null language leaves t.language unset, so callers can tell "not reported" from a
    // language code.
    const QString lang = fromC(index ? a.batch_detected_language(s, *index) : a.detected_language(s));
    if (!lang.isEmpty())
        t.language = lang;
    t.text = fromC(index ? a.batch_full_text(s, *index) : a.full_text(s));
    t.rawText = fromC(index ? a.batch_raw_text(s, *index) : a.raw_text(s));
    t.timestampKind =
        timestampKindFromLibrary(index ? a.batch_returned_timestamp_kind(s, *index) : a.returned_timestamp_kind(s));
    return t;
}

// Copies a C string array. A null array or a count of zero or less gives an empty list, and null
// entries are skipped, so the result may be shorter than count.
QStringList readStrings(const char *const *list, int32_t count)
{
    QStringList out;
    if (!list)
        return out;
    for (int32_t i = 0; i < count; ++i)
        if (list[i])
            out.push_back(QString::fromUtf8(list[i]));
    return out;
}

// The library's run parameters with the strings and extension record they
// point at; lives for one call and never moves once filled.
struct CRunParams {
    // Holds pointers into this same object: language, target_language and the prompt point at the
    // byte arrays below, and ext points at one of the two extension records. A copy would still
    // point into the original, which is why copying is deleted.
    transcribe_run_params params;
    QByteArray language, targetLanguage, prompt;
    transcribe_whisper_run_ext whisper;
    transcribe_sortformer_stream_ext sortformer;

    explicit CRunParams(const RunOptions &o)
    {
        const TranscribeApi &a = api();
        a.run_params_init(&params);
        params.task = static_cast<int32_t>(o.task);
        params.timestamps = static_cast<int32_t>(o.timestamps);
        params.pnc = static_cast<int32_t>(o.pnc);
        params.itn = static_cast<int32_t>(o.itn);
        params.diarize = static_cast<int32_t>(o.diarize);
        params.keep_special_tags = o.keepSpecialTags;
        params.spec_k_drafts = o.specKDrafts;
        // The UTF-8 bytes go into a member first, because constData() of a temporary would dangle
        // as soon as the statement ended. An unset language crosses as null, not as an empty
        // string.
        if (o.language) {
            language = o.language->toUtf8();
            params.language = language.constData();
        } else {
            params.language = nullptr;
        }
        if (o.targetLanguage) {
            targetLanguage = o.targetLanguage->toUtf8();
            params.target_language = targetLanguage.constData();
        } else {
            params.target_language = nullptr;
        }
        params.ext = nullptr;
        // Without a family extension, ext stays null and both extension records stay
        // uninitialised, so nothing may read them.
        if (!o.family)
            return;
        if (const auto *w = std::get_if<WhisperRunOptions>(&*o.family)) {
            a.whisper_run_ext_init(&whisper);
            if (w->initialPrompt) {
                prompt = w->initialPrompt->toUtf8();
                whisper.initial_prompt = prompt.constData();
            }
            // From here on a field is written only if the caller set it; the others keep the
            // values that whisper_run_ext_init gave them.
            if (w->conditionOnPrevTokens) whisper.condition_on_prev_tokens = *w->conditionOnPrevTokens;
            if (w->maxPrevContextTokens) whisper.max_prev_context_tokens = *w->maxPrevContextTokens;
            if (w->temperature) whisper.temperature = *w->temperature;
            if (w->temperatureInc) whisper.temperature_inc = *w->temperatureInc;
            if (w->compressionRatioThold) whisper.compression_ratio_thold = *w->compressionRatioThold;
            if (w->logprobThold) whisper.logprob_thold = *w->logprobThold;
            if (w->noSpeechThold) whisper.no_speech_thold = *w->noSpeechThold;
            if (w->seed) whisper.seed = *w->seed;
            if (w->maxInitialTimestamp) whisper.max_initial_timestamp = *w->maxInitialTimestamp;
            params.ext = &whisper.base;
        } else if (const auto *sf = std::get_if<SortformerStreamOptions>(&*o.family)) {
            a.sortformer_stream_ext_init(&sortformer);
            if (sf->preset)
                sortformer.preset = static_cast<int32_t>(*sf->preset);
            params.ext = &sortformer.base;
        }
    }
    CRunParams(const CRunParams &) = delete;
    CRunParams &operator=(const CRunParams &) = delete;
};

// Stream counterpart of CRunParams. Only the record of the chosen family is initialised, and ext
// points at it inside this object, so it must not be copied either.
struct CStreamParams {
    transcribe_stream_params params;
    transcribe_parakeet_stream_ext parakeet;
    transcribe_parakeet_buffered_stream_ext parakeetBuffered;
    transcribe_moonshine_streaming_stream_ext moonshine;
    transcribe_voxtral_realtime_stream_ext voxtral;

    explicit CStreamParams(const StreamOptions &o)
    {
        const TranscribeApi &a = api();
        a.stream_params_init(&params);
        params.commit_policy = static_cast<int32_t>(o.commitPolicy);
        params.stable_prefix_agreement_n = o.stablePrefixAgreementN;
        params.ext = nullptr;
        if (!o.family)
            return;
        // Each lambda initialises its own record, overwrites just the options that were set and
        // points ext at that record. A new stream extension needs a member above and a lambda
        // here, or the visit does not compile.
        std::visit(Overloaded{[&](const ParakeetStreamOptions &p) {
                                  a.parakeet_stream_ext_init(&parakeet);
                                  if (p.attContextRight) parakeet.att_context_right = *p.attContextRight;
                                  params.ext = &parakeet.base;
                              },
                              [&](const ParakeetBufferedStreamOptions &p) {
                                  a.parakeet_buffered_stream_ext_init(&parakeetBuffered);
                                  if (p.leftMs) parakeetBuffered.left_ms = *p.leftMs;
                                  if (p.chunkMs) parakeetBuffered.chunk_ms = *p.chunkMs;
                                  if (p.rightMs) parakeetBuffered.right_ms = *p.rightMs;
                                  params.ext = &parakeetBuffered.base;
                              },
                              [&](const MoonshineStreamingOptions &p) {
                                  a.moonshine_streaming_stream_ext_init(&moonshine);
                                  if (p.minDecodeIntervalMs) moonshine.min_decode_interval_ms = *p.minDecodeIntervalMs;
                                  params.ext = &moonshine.base;
                              },
                              [&](const VoxtralRealtimeStreamOptions &p) {
                                  a.voxtral_realtime_stream_ext_init(&voxtral);
                                  if (p.numDelayTokens) voxtral.num_delay_tokens = *p.numDelayTokens;
                                  if (p.minDecodeIntervalMs) voxtral.min_decode_interval_ms = *p.minDecodeIntervalMs;
                                  params.ext = &voxtral.base;
                              }},
                   *o.family);
    }
    CStreamParams(const CStreamParams &) = delete;
    CStreamParams &operator=(const CStreamParams &) = delete;
};

// Counts cross as signed 32-bit values; a larger one would wrap into a
// different count, so it fails as the library would fail a too-long input.
int32_t checkedCount(size_t n, const QString &context)
{
    // For example, 3000000000 samples would turn into -1294967296 in the cast below.
    if (n > static_cast<size_t>(INT32_MAX))
        throw TranscribeError::make(TRANSCRIBE_ERR_INPUT_TOO_LONG, context);
    return static_cast<int32_t>(n);
}

// The values are matched by position, so their order here has to follow the field order of
// StreamUpdate.
StreamUpdate toUpdate(const transcribe_stream_update &u)
{
    return {u.result_changed, u.is_final, u.revision, u.input_received_ms, u.audio_committed_ms, u.buffered_ms,
            u.committed_changed, u.tentative_changed};
}

} // namespace

// ======================= Model =======================

Model::Model(const QString &path, const ModelOptions &options)
{
    // Runs first, so that a library with another base version is refused before any parameter
    // record is handed to it.
    ensureCompatible();
    const TranscribeApi &a = api();
    transcribe_model_load_params params;
    a.model_load_params_init(&params);
    params.backend = cValue(options.backend);
    params.device = options.device ? options.device->handle : nullptr;
    const QByteArray cpath = path.toUtf8();
    transcribe_model *handle = nullptr;
    const QString context = QStringLiteral("loading ") + path;
    TranscribeError::check(a.model_load_file(cpath.constData(), &params, &handle), context);
    // A success status alone is not enough: the rest of the class uses m_ptr without checking it
    // for null. Since m_ptr is set last and a throwing constructor skips the destructor, a failed
    // load never reaches model_free.
    if (!handle)
        throw TranscribeError(TranscribeError::Kind::modelLoad, context + QStringLiteral(": null model handle"));
    m_ptr = handle;
}

// Sessions hold a shared pointer to their model, so this runs only after the last of them has
// gone.
Model::~Model()
{
    api().model_free(m_ptr);
}

// Creates a session that shares ownership of this model. The model must itself be held by a
// shared_ptr, otherwise shared_from_this throws std::bad_weak_ptr.
std::shared_ptr<Session> Model::session(const SessionOptions &options)
{
    const TranscribeApi &a = api();
    transcribe_session_params params;
    a.session_params_init(&params);
    params.n_threads = options.nThreads;
    params.kv_type = static_cast<int32_t>(options.kvType);
    params.n_ctx = options.nCtx;
    transcribe_session *handle = nullptr;
    TranscribeError::check(a.session_init(m_ptr, &params, &handle), QStringLiteral("creating session"));
    if (!handle)
        throw TranscribeError::otherStatus(0, QStringLiteral("null session handle"));
    return std::make_shared<Session>(shared_from_this(), handle);
}

// Copies the language lists into Qt strings, so the result can be kept after the model is gone.
Capabilities Model::capabilities() const
{
    const TranscribeApi &a = api();
    transcribe_capabilities c;
    a.capabilities_init(&c);
    a.model_get_capabilities(m_ptr, &c);
    Capabilities out;
    out.nativeSampleRate = c.native_sample_rate;
    out.languages = readStrings(c.languages, c.n_languages);
    out.translateTargetLanguages = readStrings(c.translate_target_languages, c.n_translate_target_languages);
    out.maxTimestampKind = timestampKindFromLibrary(c.max_timestamp_kind);
    out.supportsLanguageDetect = c.supports_language_detect;
    out.supportsTranslate = c.supports_translate;
    out.supportsStreaming = c.supports_streaming;
    out.supportsSpecDecode = c.supports_spec_decode;
    out.maxAudioMs = c.max_audio_ms;
    return out;
}

bool Model::supports(Feature feature) const
{
    return api().model_supports(m_ptr, static_cast<int32_t>(feature));
}

QString Model::arch() const
{
    return fromC(api().model_arch_string(m_ptr));
}

QString Model::variant() const
{
    return fromC(api().model_variant_string(m_ptr));
}

QString Model::backend() const
{
    return fromC(api().model_backend(m_ptr));
}

// Asks which device the model ended up on. The index is left empty because the handle comes from
// the model, not from a position in the device list; a null handle is reported as a backend error.
Device Model::device() const
{
    const transcribe_device *handle = api().model_device(m_ptr);
    if (!handle)
        throw TranscribeError(TranscribeError::Kind::backend, QStringLiteral("model has no resolved compute device"));
    return readDevice(handle, std::nullopt);
}

// Tries with room for 256 ids. A negative result is the needed size with its sign flipped: -300
// grows the buffer to 300 and the loop asks again. A result of 40 trims the buffer to 40 ids.
std::vector<int32_t> Model::tokenize(const QString &text) const
{
    const QByteArray ctext = text.toUtf8();
    std::vector<int32_t> ids(256);
    for (;;) {
        const int32_t n = api().tokenize(m_ptr, ctext.constData(), ids.data(), static_cast<int32_t>(ids.size()));
        // Must be tested before the negative case below, where this marker for "unsupported" would
        // be read as a request for 2147483648 slots.
        if (n == INT32_MIN)
            throw TranscribeError(TranscribeError::Kind::notImplemented,
                                  QStringLiteral("tokenize is unsupported for this model"));
        if (n < 0) {
            // Widened to 64 bits before the sign is flipped, so the negation cannot overflow.
            ids.resize(static_cast<size_t>(-static_cast<int64_t>(n)));
            continue;
        }
        ids.resize(std::min(static_cast<size_t>(n), ids.size()));
        return ids;
    }
}

// The second argument tells the library which slot the tag is meant for: 0 for run extensions
// here, 1 for stream extensions in the overload below.
bool Model::accepts(const RunExtension &extension) const
{
    return api().model_accepts_ext_kind(m_ptr, 0, kind(extension));
}

bool Model::accepts(const StreamExtension &extension) const
{
    return api().model_accepts_ext_kind(m_ptr, 1, kind(extension));
}

// ======================= Session =======================

Session::Session(std::shared_ptr<Model> model, transcribe_session *ptr) : m_model(std::move(model)), m_ptr(ptr) {}

Session::~Session()
{
    // The session goes first; the model (and the token) after it.
    api().session_free(m_ptr);
}

// Holds the model's lock for the whole run, so runs on different sessions of one model wait for
// each other. An open stream is different: it makes the call fail at once with busy, because the
// stream may stay open for any length of time.
Transcript Session::run(std::span<const float> samples, const RunOptions &options)
{
    std::lock_guard guard(m_model->m_runLock);
    if (m_model->m_streamActive)
        throw TranscribeError(TranscribeError::Kind::busy,
                              QStringLiteral("a stream is active on this model; finish or drop it before run()"));
    const QString context = QStringLiteral("run");
    const int32_t count = checkedCount(samples.size(), context);
    CRunParams params(options);
    const int32_t status = api().run(m_ptr, samples.data(), count, &params.params);
    // Statuses 18 (truncated) and 13 (aborted) still leave a result to read, so they are handled
    // before check(), whose errors carry no partial transcript. The lock is still held, so no
    // other run on this session can replace the result meanwhile.
    if (status == 18)
        throw TranscribeError(TranscribeError::Kind::outputTruncated, TranscribeError::message(18, context),
                              readTranscript(m_ptr, std::nullopt));
    if (status == 13)
        throw TranscribeError(TranscribeError::Kind::aborted, TranscribeError::message(13, context),
                              readTranscript(m_ptr, std::nullopt));
    TranscribeError::check(status, context);
    return readTranscript(m_ptr, std::nullopt);
}

// Runs several utterances in one library call. A failure of the whole batch throws, while the
// failure of one utterance becomes an entry in the result, so the others are not lost.
std::vector<BatchResult> Session::runBatch(const std::vector<std::vector<float>> &utterances,
                                           const RunOptions &options)
{
    std::lock_guard guard(m_model->m_runLock);
    if (m_model->m_streamActive)
        throw TranscribeError(TranscribeError::Kind::busy,
                              QStringLiteral("a stream is active on this model; finish or drop it before runBatch()"));
    const QString batchContext = QStringLiteral("run_batch");
    const int32_t nUtterances = checkedCount(utterances.size(), batchContext);
    // These point straight into the caller's buffers without copying the samples; utterances must
    // stay unchanged until run_batch returns.
    std::vector<const float *> pointers;
    std::vector<int32_t> counts;
    pointers.reserve(utterances.size());
    counts.reserve(utterances.size());
    for (const auto &u : utterances) {
        pointers.push_back(u.data());
        counts.push_back(checkedCount(u.size(), batchContext));
    }
    CRunParams params(options);
    const TranscribeApi &a = api();
    const int32_t status = a.run_batch(m_ptr, pointers.data(), counts.data(), nUtterances, &params.params);
    // An aborted batch (13) goes on to the loop below, so utterances finished before the abort are
    // still returned. Truncation is exempt only per utterance, not as a status of the whole batch.
    if (status != 0 && status != 13)
        throw TranscribeError::make(status, batchContext);

    std::vector<BatchResult> results;
    // The library's count sets the length of the result, not utterances.size(), so callers should
    // not assume that the two are equal. A negative count reads as none.
    const int32_t n = std::max(0, a.batch_n_results(m_ptr));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t st = a.batch_status(m_ptr, i);
        const QString context = QStringLiteral("utterance ") + QString::number(i);
        if (st == 18)
            results.emplace_back(TranscribeError(TranscribeError::Kind::outputTruncated,
                                                 TranscribeError::message(18, context), readTranscript(m_ptr, i)));
        else if (st == 13)
            results.emplace_back(TranscribeError(TranscribeError::Kind::aborted, TranscribeError::message(13, context),
                                                 readTranscript(m_ptr, i)));
        else if (st != 0)
            results.emplace_back(TranscribeError::make(st, context));
        else
            results.emplace_back(readTranscript(m_ptr, i));
    }
    return results;
}

// Runs an operation on the global thread pool and hands back a future for it. If the caller has
// set no token, one is made for this run and returned in the AsyncRun; otherwise own stays null
// and the caller cancels through the token already set.
template <typename T>
AsyncRun<T> Session::bridge(std::function<T()> operation)
{
    std::shared_ptr<CancellationToken> own;
    {
        std::lock_guard guard(m_tokenLock);
        if (!m_cancelToken)
            own = std::make_shared<CancellationToken>();
    }
    // Outside the block above because setCancellationToken takes m_tokenLock itself, and a
    // std::mutex must not be locked twice by one thread.
    if (own)
        setCancellationToken(own);
    // A std::promise can only be moved, while the job may be stored in a copyable std::function,
    // so the closure shares the promise through a pointer.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    // Keeps the session, and through it the model, alive until the job has finished, even if the
    // caller drops its own pointer.
    auto self = shared_from_this();
    QThreadPool::globalInstance()->start([self, own, promise, operation = std::move(operation)] {
        try {
            promise->set_value(operation());
        } catch (...) {
            // Passes errors such as busy or aborted to whoever calls get() on the future; an
            // exception must not escape into the pool's thread.
            promise->set_exception(std::current_exception());
        }
        if (own)
            self->clearCancellationToken();
    });
    return AsyncRun<T>(std::move(future), own);
}

// Moves the samples and copies the options into the closure, so the caller need not keep either.
// The job calls run() and so waits for the model's lock on a pool thread; a busy error arrives
// through the future, not from this call.
AsyncRun<Transcript> Session::runAsync(std::vector<float> samples, const RunOptions &options)
{
    auto self = shared_from_this();
    return bridge<Transcript>([self, samples = std::move(samples), options] { return self->run(samples, options); });
}

AsyncRun<std::vector<BatchResult>> Session::runBatchAsync(std::vector<std::vector<float>> utterances,
                                                          const RunOptions &options)
{
    auto self = shared_from_this();
    return bridge<std::vector<BatchResult>>(
        [self, utterances = std::move(utterances), options] { return self->runBatch(utterances, options); });
}

// The library gets only a raw pointer, so m_cancelToken has to own the token for as long as it is
// registered. A null token is allowed: abortTrampoline then answers false.
void Session::setCancellationToken(std::shared_ptr<CancellationToken> token)
{
    std::lock_guard guard(m_tokenLock);
    m_cancelToken = std::move(token);
    api().set_abort_callback(m_ptr, &abortTrampoline, m_cancelToken.get());
}

void Session::clearCancellationToken()
{
    std::lock_guard guard(m_tokenLock);
    // Unregister before the token can go away.
    api().set_abort_callback(m_ptr, nullptr, nullptr);
    m_cancelToken.reset();
}

// Returns shared ownership, so the caller can go on using the token after the session has cleared
// it.
std::shared_ptr<CancellationToken> Session::cancellationToken() const
{
    std::lock_guard guard(m_tokenLock);
    return m_cancelToken;
}

SessionLimits Session::limits() const
{
    transcribe_session_limits l;
    api().session_limits_init(&l);
    api().session_get_limits(m_ptr, &l);
    return {l.effective_n_ctx, l.effective_max_audio_ms, l.max_kv_bytes};
}

Timings Session::timings() const
{
    transcribe_timings t;
    api().timings_init(&t);
    api().get_timings(m_ptr, &t);
    return {t.load_ms, t.mel_ms, t.encode_ms, t.decode_ms};
}

bool Session::wasAborted() const
{
    return api().was_aborted(m_ptr);
}

bool Session::wasTruncated() const
{
    return api().was_truncated(m_ptr);
}

void Session::printTimings() const
{
    api().print_timings(m_ptr);
}

// Opens a stream and marks the model as taken. Between stream calls it is this mark, not the lock,
// that keeps run(), runBatch() and other streams out.
std::unique_ptr<Stream> Session::stream(const RunOptions &runOptions, const StreamOptions &streamOptions)
{
    std::lock_guard guard(m_model->m_runLock);
    if (m_model->m_streamActive)
        throw TranscribeError(TranscribeError::Kind::busy, QStringLiteral("a stream is already active on this model"));
    CRunParams run(runOptions);
    CStreamParams stream(streamOptions);
    TranscribeError::check(api().stream_begin(m_ptr, &run.params, &stream.params), QStringLiteral("stream_begin"));
    // Set only after stream_begin has succeeded, so a failed start leaves the model free for other
    // work.
    m_model->m_streamActive = true;
    return std::make_unique<Stream>(shared_from_this());
}

// ======================= Stream =======================

Stream::Stream(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

// Gives the model back if the stream was dropped while still open. After finalize() or reset()
// there is nothing to do, and calling stream_reset then could disturb a newer stream on the same
// session.
Stream::~Stream()
{
    if (!m_holdsLease)
        return;
    std::lock_guard guard(m_session->m_model->m_runLock);
    api().stream_reset(m_session->m_ptr);
    releaseLeaseLocked();
}

// The caller must hold the model's m_runLock, which guards m_streamActive. The m_holdsLease test
// makes a second call do nothing, so it cannot clear the mark of a stream opened later.
void Stream::releaseLeaseLocked()
{
    if (m_holdsLease) {
        m_session->m_model->m_streamActive = false;
        m_holdsLease = false;
    }
}

// Hands samples to the library and reports what changed. An error does not give the model back:
// run() keeps failing with busy until this stream is finalized, reset or destroyed.
StreamUpdate Stream::feed(std::span<const float> samples)
{
    const QString context = QStringLiteral("stream_feed");
    const int32_t count = checkedCount(samples.size(), context);
    std::lock_guard guard(m_session->m_model->m_runLock);
    transcribe_stream_update u;
    api().stream_update_init(&u);
    TranscribeError::check(api().stream_feed(m_session->m_ptr, samples.data(), count, &u), context);
    return toUpdate(u);
}

StreamUpdate Stream::finalize()
{
    std::lock_guard guard(m_session->m_model->m_runLock);
    transcribe_stream_update u;
    api().stream_update_init(&u);
    // The status is kept instead of checked at once, because a throw here would skip the release
    // below.
    const int32_t status = api().stream_finalize(m_session->m_ptr, &u);
    // Even a failed finalize gives the model back.
    releaseLeaseLocked();
    TranscribeError::check(status, QStringLiteral("stream_finalize"));
    return toUpdate(u);
}

// Abandons the stream without a final result and frees the model for other work, then returns the
// state the library reports afterwards.
StreamState Stream::reset()
{
    {
        std::lock_guard guard(m_session->m_model->m_runLock);
        api().stream_reset(m_session->m_ptr);
        releaseLeaseLocked();
    }
    return state();
}

StreamState Stream::state() const
{
    return streamStateFromLibrary(api().stream_get_state(m_session->m_ptr));
}

int32_t Stream::revision() const
{
    return api().stream_revision(m_session->m_ptr);
}

// Returns the stream's last error as a value instead of throwing it; status 0 gives an empty
// optional.
std::optional<TranscribeError> Stream::lastStatus() const
{
    const int32_t status = api().stream_last_status(m_session->m_ptr);
    if (status == 0)
        return std::nullopt;
    return TranscribeError::make(status, QStringLiteral("stream"));
}

// Copies the three texts, so the returned value does not change when more samples are fed.
StreamText Stream::text() const
{
    transcribe_stream_text t;
    api().stream_text_init(&t);
    api().stream_get_text(m_session->m_ptr, &t);
    return {fromC(t.full), fromC(t.committed), fromC(t.tentative)};
}

// Reads the transcript as it stands now through the single-run getters, the same path that run()
// uses for its result.
Transcript Stream::snapshot() const
{
    return readTranscript(m_session->m_ptr, std::nullopt);
}

} // namespace Transcribe
