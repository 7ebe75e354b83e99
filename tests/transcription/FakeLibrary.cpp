/*
 * Fills a function table with small lambdas that answer from one FakeLibrary object, then installs
 * it in the binding. The table holds plain function pointers, which cannot carry state, so the
 * lambdas find the object through a global pointer that is set for exactly its lifetime. A call
 * typically bumps a counter, records its arguments in the object and returns the status or data
 * the test put there. Handles are addresses of static bytes, used for identity and never read
 * through. A test creates the object first, scripts its fields, runs the code under test and then
 * reads the records.
 */
#include "transcription/FakeLibrary.h"

#include <cassert>
#include <climits>

namespace {

// Null whenever no FakeLibrary exists; the constructor and destructor alone write it.
FakeLibrary *g_fake = nullptr;
char g_modelSlot, g_sessionSlot;
// One byte per scripted device: a device's index is the offset of its address in this array, so a
// test may list at most 16.
char g_deviceSlots[16];
// Kept outside the array so the model's own device can be told from the listed ones by its
// address.
char g_modelDeviceSlot;

// The assert catches a library call made before the fake is built or after it is gone.
FakeLibrary &F()
{
    assert(g_fake);
    return *g_fake;
}

transcribe_model *fakeModel()
{
    return reinterpret_cast<transcribe_model *>(&g_modelSlot);
}
transcribe_session *fakeSession()
{
    return reinterpret_cast<transcribe_session *>(&g_sessionSlot);
}

// Shared by run, run_batch and stream_begin, so the "last" fields describe whichever of them came
// latest. The strings are copied, because the caller's pointers need not outlive the call.
void noteRunParams(const transcribe_run_params *p)
{
    FakeLibrary &f = F();
    // A null and an empty language both end up as "" in lastLanguage; this flag keeps them apart.
    f.lastLanguageNull = !p->language;
    f.lastLanguage = p->language ? p->language : "";
    f.lastExtKind = p->ext ? p->ext->kind : 0;
    // The kind must be checked before the cast, as ext points only to a common header. With any
    // other extension, or none, the prompt and temperature of an earlier call stay in place.
    if (p->ext && p->ext->kind == TRANSCRIBE_EXT_WHISPER_RUN) {
        const auto *w = reinterpret_cast<const transcribe_whisper_run_ext *>(p->ext);
        f.lastPrompt = w->initial_prompt ? w->initial_prompt : "";
        f.lastTemperature = w->temperature;
    }
}

// Picks the result the getters read. With two batchResults, r = 1 gives the second, while r = -1
// and r = 2 both give the shared result; a batch test can therefore script a single result for all
// utterances.
const FakeResult *resultFor(const transcribe_session *, int32_t r)
{
    FakeLibrary &f = F();
    if (r < 0)
        return &f.result;
    return static_cast<size_t>(r) < f.batchResults.size() ? &f.batchResults[static_cast<size_t>(r)] : &f.result;
}

// The override changes the count but not the words. With an override of 5 and two words, callers
// are told 5, and getWord fails from index 2 on. An override of 0 means none, so a count of zero
// needs an empty vector.
int32_t nWords(const FakeResult *r)
{
    return r->wordCountOverride ? r->wordCountOverride : static_cast<int32_t>(r->words.size());
}

// An index out of range returns 1 and leaves the caller's record untouched.
transcribe_status getSeg(const FakeResult *r, int32_t i, transcribe_segment *out)
{
    if (i < 0 || static_cast<size_t>(i) >= r->segments.size())
        return 1;
    *out = r->segments[static_cast<size_t>(i)];
    return 0;
}

transcribe_status getWord(const FakeResult *r, int32_t i, transcribe_word *out)
{
    if (i < 0 || static_cast<size_t>(i) >= r->words.size())
        return 1;
    *out = r->words[static_cast<size_t>(i)];
    return 0;
}

} // namespace

FakeLibrary &FakeLibrary::current()
{
    return F();
}

// Only one fake may exist at a time. The global pointer is set at the start and the table
// installed at the end, so no call can reach a lambda before its state and the rest of the table
// are ready.
FakeLibrary::FakeLibrary()
{
    assert(!g_fake);
    g_fake = this;
    TranscribeApi &a = table;
    a.version = [] { return F().version.c_str(); };
    // The user pointer is dropped; a test that calls logCb has to supply its own.
    a.log_set = [](transcribe_log_callback cb, void *) {
        F().logSets += 1;
        F().logCb = cb;
    };
    a.device_count = [] { return static_cast<int32_t>(F().devices.size()); };
    // A device marked nullHandle still takes up its index and is counted by device_count, so the
    // devices after it keep their numbers.
    a.device_get = [](int32_t i) -> const transcribe_device * {
        if (i < 0 || static_cast<size_t>(i) >= F().devices.size() || F().devices[static_cast<size_t>(i)].nullHandle)
            return nullptr;
        return reinterpret_cast<const transcribe_device *>(&g_deviceSlots[i]);
    };
    a.device_get_info = [](const transcribe_device *d, transcribe_device_info *info) -> transcribe_status {
        // This test comes first because the subtraction below is meaningful only for addresses
        // inside g_deviceSlots. Just the name and type are filled in for the model's device.
        if (d == reinterpret_cast<const transcribe_device *>(&g_modelDeviceSlot)) {
            info->name = F().nameOfModelDevice;
            info->device_type = 1;
            return 0;
        }
        // The address of the third slot gives 2. An offset beyond the scripted devices makes at()
        // throw.
        const auto i = static_cast<size_t>(reinterpret_cast<const char *>(d) - g_deviceSlots);
        const FakeDevice &fd = F().devices.at(i);
        // A scripted failure returns before any field is written.
        if (fd.infoStatus)
            return fd.infoStatus;
        info->name = fd.name;
        info->description = nullptr;
        info->kind = nullptr;
        info->device_id = fd.id;
        info->device_type = static_cast<int32_t>(i) + 2;  // 2, 3, then unknown values
        // The figures differ per device, 1001 and 11 for index 1, so a mix-up between devices
        // shows in the values.
        info->memory_total = 1000 + i;
        info->memory_free = 10 + i;
        return 0;
    };
    // Two failures can be scripted: a nonzero status, which also gives a null model, and
    // loadNullHandle with status 0, where the call reports success but hands out nothing.
    a.model_load_file = [](const char *, const transcribe_model_load_params *p, transcribe_model **out) {
        FakeLibrary &f = F();
        f.loadCalls += 1;
        f.lastBackend = p->backend;
        f.lastDevice = p->device;
        *out = f.loadStatus || f.loadNullHandle ? nullptr : fakeModel();
        return f.loadStatus;
    };
    a.model_free = [](transcribe_model *) { F().modelFrees += 1; };
    a.model_get_capabilities = [](const transcribe_model *, transcribe_capabilities *c) -> transcribe_status {
        FakeLibrary &f = F();
        // The count below is reported even when this pointer is null, so languagesNull with two
        // languages gives a null list of length 2.
        c->languages = f.languagesNull ? nullptr : f.languages.data();
        c->n_languages = static_cast<int32_t>(f.languages.size());
        c->max_timestamp_kind = f.maxTimestampKind;
        c->supports_streaming = true;
        c->max_audio_ms = 30000;
        return 0;
    };
    a.model_arch_string = [](const transcribe_model *) { return "fakearch"; };
    a.model_variant_string = [](const transcribe_model *) { return "fakevariant"; };
    a.model_backend = [](const transcribe_model *) { return "fakebackend"; };
    a.model_device = [](const transcribe_model *) -> const transcribe_device * {
        return F().modelDeviceNull ? nullptr : reinterpret_cast<const transcribe_device *>(&g_modelDeviceSlot);
    };
    a.tokenize = [](const transcribe_model *, const char *, int32_t *ids, int32_t capacity) -> int32_t {
        FakeLibrary &f = F();
        // Recorded before the outcome is decided, so a failed first try and its retry both appear
        // in the list.
        f.tokenizeCapacities.push_back(capacity);
        if (f.tokenizeUnsupported)
            return INT32_MIN;
        // A buffer that is too small gets the needed size as a negative number and no ids. With
        // tokensNeeded at 3, capacity 2 returns -3, while capacity 3 writes 0, 10, 20 and returns
        // 3.
        if (capacity < f.tokensNeeded)
            return -f.tokensNeeded;
        for (int32_t i = 0; i < f.tokensNeeded; ++i)
            ids[i] = i * 10;
        return f.tokensNeeded;
    };
    // Follows the same two failure rules as model_load_file.
    a.session_init = [](transcribe_model *, const transcribe_session_params *p, transcribe_session **out) {
        FakeLibrary &f = F();
        f.lastThreads = p->n_threads;
        f.lastKv = p->kv_type;
        f.lastCtx = p->n_ctx;
        *out = f.sessionStatus || f.sessionNullHandle ? nullptr : fakeSession();
        return f.sessionStatus;
    };
    a.session_free = [](transcribe_session *) { F().sessionFrees += 1; };
    // The callback is only stored, not called here; a test or its run hook calls it with abortUser
    // to play the library's part.
    a.set_abort_callback = [](transcribe_session *, transcribe_abort_callback cb, void *user) -> transcribe_status {
        FakeLibrary &f = F();
        f.abortCb = cb;
        f.abortUser = user;
        f.abortRegistrations += 1;
        return 0;
    };
    a.run = [](transcribe_session *s, const float *x, int32_t n, const transcribe_run_params *p) {
        FakeLibrary &f = F();
        f.runCalls += 1;
        // Noted before the hook runs, so the hook can already read the recorded parameters.
        // Without a hook the run succeeds at once.
        noteRunParams(p);
        return f.run ? f.run(s, x, n, p) : transcribe_status(0);
    };
    // The audio is not looked at and no results are produced: what the batch getters return was
    // set by the test beforehand, whatever n is.
    a.run_batch = [](transcribe_session *, const float *const *, const int32_t *, int32_t n,
                     const transcribe_run_params *p) {
        FakeLibrary &f = F();
        f.batchCalls += 1;
        f.lastUtterances = n;
        noteRunParams(p);
        return f.batchStatus;
    };
    // Results: r < 0 reads the single-run result.
    a.n_segments = [](const transcribe_session *s) { return int32_t(resultFor(s, -1)->segments.size()); };
    a.get_segment = [](const transcribe_session *s, int32_t i, transcribe_segment *o) { return getSeg(resultFor(s, -1), i, o); };
    a.n_words = [](const transcribe_session *s) { return nWords(resultFor(s, -1)); };
    a.get_word = [](const transcribe_session *s, int32_t i, transcribe_word *o) { return getWord(resultFor(s, -1), i, o); };
    a.n_tokens = [](const transcribe_session *s) { return resultFor(s, -1)->nTokens; };
    a.n_speaker_segments = [](const transcribe_session *s) { return resultFor(s, -1)->nSpeakerSegments; };
    a.detected_language = [](const transcribe_session *s) { return resultFor(s, -1)->language; };
    a.full_text = [](const transcribe_session *s) { return resultFor(s, -1)->fullText; };
    a.raw_text = [](const transcribe_session *s) { return resultFor(s, -1)->rawText; };
    a.returned_timestamp_kind = [](const transcribe_session *s) { return resultFor(s, -1)->timestampKind; };
    // The number of results comes from the status list, not from batchResults. Three statuses with
    // one FakeResult make a batch of three, whose last two read the shared result.
    a.batch_n_results = [](const transcribe_session *) { return int32_t(F().batchResultStatus.size()); };
    a.batch_status = [](const transcribe_session *, int32_t r) { return F().batchResultStatus.at(size_t(r)); };
    a.batch_n_segments = [](const transcribe_session *s, int32_t r) { return int32_t(resultFor(s, r)->segments.size()); };
    a.batch_get_segment = [](const transcribe_session *s, int32_t r, int32_t i, transcribe_segment *o) {
        return getSeg(resultFor(s, r), i, o);
    };
    a.batch_n_words = [](const transcribe_session *s, int32_t r) { return nWords(resultFor(s, r)); };
    a.batch_get_word = [](const transcribe_session *s, int32_t r, int32_t i, transcribe_word *o) {
        return getWord(resultFor(s, r), i, o);
    };
    a.batch_n_tokens = [](const transcribe_session *s, int32_t r) { return resultFor(s, r)->nTokens; };
    a.batch_n_speaker_segments = [](const transcribe_session *s, int32_t r) { return resultFor(s, r)->nSpeakerSegments; };
    a.batch_detected_language = [](const transcribe_session *s, int32_t r) { return resultFor(s, r)->language; };
    a.batch_full_text = [](const transcribe_session *s, int32_t r) { return resultFor(s, r)->fullText; };
    a.batch_raw_text = [](const transcribe_session *s, int32_t r) { return resultFor(s, r)->rawText; };
    a.batch_returned_timestamp_kind = [](const transcribe_session *s, int32_t r) { return resultFor(s, r)->timestampKind; };
    // Everything else that takes a handle answers from here too, never from
    // the real library with a fake handle.
    a.get_timings = [](const transcribe_session *, transcribe_timings *t) -> transcribe_status {
        t->decode_ms = 1.5f;
        return 0;
    };
    // Returns the utterance index as the time, which shows the caller passed the right r through.
    a.batch_get_timings = [](const transcribe_session *, int32_t r, transcribe_timings *t) -> transcribe_status {
        t->decode_ms = float(r);
        return 0;
    };
    a.get_token = [](const transcribe_session *, int32_t i, transcribe_token *t) -> transcribe_status {
        t->id = i;
        t->text = nullptr;
        return 0;
    };
    a.batch_get_token = [](const transcribe_session *, int32_t, int32_t i, transcribe_token *t) -> transcribe_status {
        t->id = i;
        return 0;
    };
    a.get_speaker_segment = [](const transcribe_session *, int32_t i, transcribe_speaker_segment *s) -> transcribe_status {
        s->speaker_id = i;
        return 0;
    };
    a.batch_get_speaker_segment = [](const transcribe_session *, int32_t, int32_t i,
                                     transcribe_speaker_segment *s) -> transcribe_status {
        s->speaker_id = i;
        return 0;
    };
    a.was_aborted = [](const transcribe_session *) { return false; };
    a.was_truncated = [](const transcribe_session *) { return false; };
    a.print_timings = [](const transcribe_session *) {};
    a.session_get_limits = [](const transcribe_session *, transcribe_session_limits *l) -> transcribe_status {
        l->effective_n_ctx = 448;
        return 0;
    };
    // Says yes to a single feature code, so both answers can be provoked.
    a.model_supports = [](const transcribe_model *, int32_t feature) { return feature == 3; };
    a.model_accepts_ext_kind = [](const transcribe_model *, int32_t target, uint32_t kind) {
        return target == 1 && kind == TRANSCRIBE_EXT_PARAKEET_STREAM;
    };
    // The same count stream_feed reports as its revision, so the two agree after every feed.
    a.stream_revision = [](const transcribe_session *) { return F().streamFeeds; };
    // Streams.
    a.stream_begin = [](transcribe_session *, const transcribe_run_params *rp, const transcribe_stream_params *sp) {
        FakeLibrary &f = F();
        f.streamBegins += 1;
        noteRunParams(rp);
        f.lastCommitPolicy = sp->commit_policy;
        f.lastStreamExtNull = !sp->ext;
        if (sp->ext && sp->ext->kind == TRANSCRIBE_EXT_PARAKEET_STREAM)
            f.lastAttContextRight = reinterpret_cast<const transcribe_parakeet_stream_ext *>(sp->ext)->att_context_right;
        return f.beginStatus;
    };
    // Counts first, so the first feed is revision 1. The update is filled in even when feedStatus
    // reports a failure.
    a.stream_feed = [](transcribe_session *, const float *, int32_t, transcribe_stream_update *u) {
        FakeLibrary &f = F();
        f.streamFeeds += 1;
        u->revision = f.streamFeeds;
        u->committed_changed = true;
        return f.feedStatus;
    };
    a.stream_finalize = [](transcribe_session *, transcribe_stream_update *u) {
        FakeLibrary &f = F();
        f.streamFinalizes += 1;
        u->is_final = true;
        return f.finalizeStatus;
    };
    a.stream_reset = [](transcribe_session *) {
        F().streamResets += 1;
        F().streamState = TRANSCRIBE_STREAM_IDLE;
    };
    a.stream_get_state = [](const transcribe_session *) { return F().streamState; };
    a.stream_last_status = [](const transcribe_session *) { return F().lastStatus; };
    // The three texts are independent: full is not joined from the other two, so a test that
    // changes one has to keep the rest in step.
    a.stream_get_text = [](const transcribe_session *, transcribe_stream_text *t) -> transcribe_status {
        t->full = F().full;
        t->committed = F().committed;
        t->tentative = F().tentative;
        return 0;
    };
    Transcribe::setApi(table);
}

// The binding gets its own table back while the pointer is still set; clearing the pointer
// afterwards lets the next test build a new fake.
FakeLibrary::~FakeLibrary()
{
    Transcribe::resetApi();
    g_fake = nullptr;
}
