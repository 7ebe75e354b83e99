// The transcribe_* C interface. Model files give the facts a caller reads
// (architecture, variant, languages, streaming, timestamps); recognition is
// done by pocketsphinx's US English model for every model.
#include "ctranscribe/ctranscribe.h"

#include "ctranscribe/ModelHeader.h"
#include "ctranscribe/PsDecoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ctranscribe;

namespace {

constexpr int32_t kChunkSamples = 1600;                    // abort poll every 0.1 s of audio
constexpr int64_t kMaxAudioMs = 30LL * 60 * 1000;          // one run: at most 30 minutes
constexpr int64_t kSilenceSplitMs = 300;                   // a pause this long starts a new segment
// Also what ends the walk over a chain that loops back on itself.
constexpr size_t kMaxExtChain = 16;
constexpr const char *kBackendName = "pocketsphinx";

// ---- logging ----

std::mutex g_logMutex;
// Read and written together with g_logUser under g_logMutex, so a callback is not paired with
// another one's user pointer.
transcribe_log_callback g_logCallback = nullptr;
void *g_logUser = nullptr;

// Copies the pair under the lock and calls after releasing it, so a callback may itself call
// transcribe_log_set without a deadlock. A call under way can still reach the old callback just
// after it was replaced, so its user data has to stay valid that long.
void logLine(int32_t level, const std::string &text)
{
    transcribe_log_callback cb;
    void *user;
    {
        std::lock_guard lock(g_logMutex);
        cb = g_logCallback;
        user = g_logUser;
    }
    if (cb)
        cb(level, text.c_str(), user);
}

// ---- the one device ----

struct DeviceInfoData {
    // Kept as strings in a static object, because transcribe_device_get_info hands out pointers
    // into them.
    std::string name = "CPU";
    std::string description = "Host processor (pocketsphinx decoder)";
    std::string kind = "cpu";
    std::string id = "cpu0";
};

uint64_t physicalMemory(bool available)
{
    // sysconf gives -1 for a value it does not know; the function then returns 0 instead of a huge
    // unsigned product.
    const long pages = ::sysconf(available ? _SC_AVPHYS_PAGES : _SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// ---- results ----

struct SegmentData {
    // Milliseconds from the start of the audio.
    int64_t t0 = 0, t1 = 0;
    // The segment's words are those from firstWord to firstWord + nWords - 1 in the words list of
    // the same Result.
    int32_t firstWord = 0, nWords = 0;
    std::string text;
};

struct WordData {
    int64_t t0 = 0, t1 = 0;
    // Index into the segments of the same Result, the link back from word to segment.
    int32_t segIndex = 0;
    std::string text;
};

struct Result {
    // One Result serves a single run, a batch item or the current stream. The text readers return
    // pointers into its strings, so replacing the Result ends those pointers.
    std::vector<SegmentData> segments;
    std::vector<WordData> words;
    std::string language;
    std::string fullText;
    std::string rawText;
    int32_t timestampKind = TRANSCRIBE_TIMESTAMPS_NONE;
    transcribe_timings timings{};
    // Also sets struct_size, which plain zeroing would leave at 0.
    Result() { transcribe_timings_init(&timings); }
};

std::string joinWords(const std::vector<std::string> &words, size_t from = 0)
{
    std::string out;
    for (size_t i = from; i < words.size(); ++i) {
        if (!out.empty())
            out += ' ';
        out += words[i];
    }
    return out;
}

// Punctuation and capitals for a decoder that gives neither: a capital at
// the start of each segment and a full stop at its end.
std::string punctuate(const std::string &segment)
{
    if (segment.empty())
        return segment;
    std::string s = segment;
    // Only a to z is raised; another first byte, such as that of an accented letter, is left
    // alone. "hello there" becomes "Hello there."
    if (s[0] >= 'a' && s[0] <= 'z')
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s + ".";
}

// Words in time order, split into segments at pauses.
void buildResult(const std::vector<RecognisedWord> &words, bool punctuation, int32_t timestampKind, Result &r)
{
    r.segments.clear();
    r.words.clear();
    std::vector<std::string> raw, full;
    std::vector<std::string> segWords;
    // Joins the words gathered in segWords into the text of the open segment. It writes to the
    // last segment in the list, so it has to run before the next one is pushed; with nothing
    // gathered it does nothing.
    auto closeSegment = [&] {
        if (segWords.empty())
            return;
        SegmentData &seg = r.segments.back();
        seg.text = joinWords(segWords);
        raw.push_back(seg.text);
        full.push_back(punctuation ? punctuate(seg.text) : seg.text);
        segWords.clear();
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const RecognisedWord &w = words[i];
        // The pause runs from the end of the previous word to the start of this one. After a word
        // ending at 1200 ms, a start at 1490 stays in the segment and a start at 1500 opens a new
        // one.
        const bool newSegment = r.segments.empty() || w.t0Ms - r.words.back().t1 >= kSilenceSplitMs;
        if (newSegment) {
            closeSegment();
            SegmentData seg;
            seg.t0 = w.t0Ms;
            seg.firstWord = static_cast<int32_t>(r.words.size());
            r.segments.push_back(seg);
        }
        SegmentData &seg = r.segments.back();
        // Moves on with each word, so the segment ends where its last word ends.
        seg.t1 = w.t1Ms;
        seg.nWords += 1;
        r.words.push_back({w.t0Ms, w.t1Ms, static_cast<int32_t>(r.segments.size() - 1), w.text});
        segWords.push_back(w.text);
    }
    // No later word closes the last segment, so it is closed here; without words the lists and
    // texts stay empty.
    closeSegment();
    r.rawText = joinWords(raw);
    r.fullText = joinWords(full);
    // Set even when no word was recognised, so an empty language means that no result was built.
    r.language = "en";
    r.timestampKind = timestampKind;
}

} // namespace

// ---- handles ----

struct ModelData {
    ModelFacts facts;
    std::vector<std::string> languages;     // what this library can recognise of them
    // Points into languages, for callers that want a C array; languages must not change once this
    // is filled.
    std::vector<const char *> languagePtrs;
    float loadMs = 0;
};

struct transcribe_model {
    // Shared with the sessions made from the model, so freeing this handle does not take the data
    // away from them.
    std::shared_ptr<ModelData> data;
};

struct transcribe_device {
    DeviceInfoData info;
};

namespace {
// Its address is its identity: transcribe_device_get returns it and the model loader compares
// against it.
transcribe_device g_cpuDevice;

struct RunSettings {
    // RunSettings holds what decoding needs of the caller's parameters, after checkRunParams has
    // validated and limited them.
    bool punctuation = false;
    int32_t timestampKind = TRANSCRIBE_TIMESTAMPS_WORD;
};

struct StreamData {
    // transcribe_stream_reset clears a stream by assigning a fresh StreamData, so a new field
    // needs a default that suits an idle stream.
    int32_t state = TRANSCRIBE_STREAM_IDLE;
    // Counts changes of the shown text, not feeds.
    int32_t revision = 0;
    transcribe_status lastStatus = TRANSCRIBE_OK;
    int32_t policy = TRANSCRIBE_COMMIT_AUTO;
    uint32_t agreement = 2;
    RunSettings run;
    // Samples given to the decoder since the stream began; divided by 16 they are milliseconds at
    // 16 kHz.
    int64_t samplesIn = 0;
    // Stays 0 until finalize under the commit-on-finalize policy; otherwise it moves when an
    // utterance ends.
    int64_t committedMs = 0;
    // Set once speech was heard in the running utterance, so that leading silence does not close
    // it.
    bool uttHasSpeech = false;
    std::vector<RecognisedWord> finishedWords;   // of ended utterances, timed
    std::vector<std::string> committedWords;     // never rewritten once shown
    std::vector<std::string> pendingWords;       // ended but held back (commit on finalize)
    size_t uttCommitted = 0;                     // words of the running utterance already committed
    // Latest hypotheses of the running utterance, oldest first, for the stable-prefix policy.
    std::vector<std::vector<std::string>> history;
    // The texts as last shown; full is committed followed directly by tentative.
    std::string committed, tentative, full;
};
} // namespace

struct transcribe_session {
    std::shared_ptr<ModelData> model;
    std::unique_ptr<PsDecoder> decoder;
    transcribe_session_params params{};
    std::atomic<transcribe_abort_callback> abortCb{nullptr};
    std::atomic<void *> abortUser{nullptr};
    bool aborted = false;
    bool truncated = false;
    // Filled by transcribe_run and by the stream calls. A batch uses the two lists below, which
    // share their indexes.
    Result result;
    std::vector<Result> batch;
    std::vector<transcribe_status> batchStatus;
    StreamData stream;
};

namespace {

bool shouldAbort(transcribe_session *s)
{
    // Read the pair under no lock: a registration racing a run is polled
    // with either the old or the new callback, both valid.
    const transcribe_abort_callback cb = s->abortCb.load();
    return cb && cb(s->abortUser.load());
}

int16_t toPcm16(float v)
{
    // Samples from outside may be NaN or far out of range.
    if (!(v == v))
        return 0;
    // 0.5 gives 16383.5, cut to 16383; -1.0 gives -32767. The bounds are tested before the cast
    // because converting an out-of-range float to an integer is undefined.
    const float scaled = v * 32767.0f;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(scaled);
}

bool languageIsEnglish(const char *lang)
{
    // No language, an empty one and "auto" all pass, as the decoder has just one language to
    // choose.
    if (!lang || !*lang || std::strcmp(lang, "auto") == 0)
        return true;
    std::string l(lang);
    // The lambda takes unsigned char because std::tolower is undefined for negative values.
    // "EN-us" becomes "en-us" and passes, while "eng" does not match.
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return l == "en" || l.starts_with("en-") || l.starts_with("en_") || l == "english";
}

bool archFamily(const std::string &arch, const char *const *names)
{
    // names has to end with a null pointer, or the loop runs past the list. The substring test
    // lets "moonshine" match "moonshine_streaming" as well.
    for (; *names; ++names)
        if (arch.find(*names) != std::string::npos)
            return true;
    return false;
}

size_t extRecordSize(uint32_t kind)
{
    // Full size of the record for a kind; 0 tells checkExtChain that the kind is unknown. A new
    // kind needs an entry here and one in acceptsExt.
    switch (kind) {
    case TRANSCRIBE_EXT_WHISPER_RUN: return sizeof(transcribe_whisper_run_ext);
    case TRANSCRIBE_EXT_SORTFORMER_STREAM: return sizeof(transcribe_sortformer_stream_ext);
    case TRANSCRIBE_EXT_PARAKEET_STREAM: return sizeof(transcribe_parakeet_stream_ext);
    case TRANSCRIBE_EXT_PARAKEET_BUFFERED_STREAM: return sizeof(transcribe_parakeet_buffered_stream_ext);
    case TRANSCRIBE_EXT_MOONSHINE_STREAMING: return sizeof(transcribe_moonshine_streaming_stream_ext);
    case TRANSCRIBE_EXT_VOXTRAL_REALTIME: return sizeof(transcribe_voxtral_realtime_stream_ext);
    default: return 0;
    }
}

bool acceptsExt(const ModelData &m, int32_t target, uint32_t kind)
{
    // Both checkExtChain and transcribe_model_accepts_ext_kind decide through this function, so a
    // caller's query and its later call get the same answer.
    static const char *const whisper[] = {"whisper", nullptr};
    static const char *const sortformer[] = {"sortformer", nullptr};
    static const char *const parakeet[] = {"parakeet", "nemotron", "fastconformer", nullptr};
    static const char *const moonshine[] = {"moonshine", nullptr};
    static const char *const voxtral[] = {"voxtral", nullptr};
    const std::string &a = m.facts.arch;
    const std::string &v = m.facts.variant;
    // The family name may stand in the architecture or in the variant; either is enough.
    auto family = [&](const char *const *names) { return archFamily(a, names) || archFamily(v, names); };
    if (target == TRANSCRIBE_EXT_TARGET_RUN) {
        if (kind == TRANSCRIBE_EXT_WHISPER_RUN)
            return family(whisper);
        if (kind == TRANSCRIBE_EXT_SORTFORMER_STREAM)
            return family(sortformer);
        return false;
    }
    if (target == TRANSCRIBE_EXT_TARGET_STREAM) {
        // A model that does not stream takes no stream extension, whatever its family.
        if (!m.facts.streaming)
            return false;
        switch (kind) {
        case TRANSCRIBE_EXT_PARAKEET_STREAM:
        case TRANSCRIBE_EXT_PARAKEET_BUFFERED_STREAM: return family(parakeet);
        case TRANSCRIBE_EXT_MOONSHINE_STREAMING: return family(moonshine);
        case TRANSCRIBE_EXT_VOXTRAL_REALTIME: return family(voxtral);
        case TRANSCRIBE_EXT_SORTFORMER_STREAM: return family(sortformer);
        default: return false;
        }
    }
    return false;
}

transcribe_status checkExtChain(const ModelData &m, int32_t target, const transcribe_ext *ext)
{
    for (size_t n = 0; ext; ext = ext->next, ++n) {
        // n counts from 0, so 16 records pass and a seventeenth is refused.
        if (n >= kMaxExtChain)
            return TRANSCRIBE_ERR_INVALID_ARGUMENT;
        const size_t need = extRecordSize(ext->kind);
        if (need == 0 || !acceptsExt(m, target, ext->kind)) {
            logLine(TRANSCRIBE_LOG_WARN, "extension not accepted by model " + m.facts.arch);
            return TRANSCRIBE_ERR_UNSUPPORTED_EXTENSION;
        }
        // A larger record is accepted; a smaller one would have its last fields read from beyond
        // the caller's memory.
        if (ext->struct_size < need)
            return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    }
    return TRANSCRIBE_OK;
}

// Shared by single runs, batches and stream starts, so they refuse the same requests with the same
// status. out is written only after the last check.
transcribe_status checkRunParams(const transcribe_session *s, const transcribe_run_params *p, RunSettings &out)
{
    // Declared at function level because p may point at it until the end.
    transcribe_run_params defaults;
    if (!p) {
        transcribe_run_params_init(&defaults);
        p = &defaults;
    }
    // Comes before the other fields are read, since a shorter record might not contain them.
    if (p->struct_size < sizeof(transcribe_run_params))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    // Tested ahead of the range check, so translation is reported as an unsupported task and not
    // as an invalid argument.
    if (p->task == TRANSCRIBE_TASK_TRANSLATE)
        return TRANSCRIBE_ERR_UNSUPPORTED_TASK;
    if (p->task != TRANSCRIBE_TASK_TRANSCRIBE || p->timestamps < 0 || p->timestamps > TRANSCRIBE_TIMESTAMPS_TOKEN
        || p->pnc < 0 || p->pnc > 2 || p->itn < 0 || p->itn > 2 || p->diarize < 0 || p->diarize > 2)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    // The list is empty for a model that declares only other languages; such a model is refused
    // whatever language is asked for, "auto" included.
    if (s->model->languages.empty() || !languageIsEnglish(p->language)) {
        logLine(TRANSCRIBE_LOG_WARN, std::string("language not available: ") + (p->language ? p->language : "auto"));
        return TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE;
    }
    if (p->itn == TRANSCRIBE_ON || p->diarize == TRANSCRIBE_ON || p->spec_k_drafts > 0)
        return TRANSCRIBE_ERR_UNSUPPORTED_FEATURE;
    if (const transcribe_status st = checkExtChain(*s->model, TRANSCRIBE_EXT_TARGET_RUN, p->ext))
        return st;
    out.punctuation = p->pnc == TRANSCRIBE_ON;
    // The decoder times whole words, and the model may declare less. Kinds are compared as
    // numbers, so the enum has to run from coarse to fine.
    const int32_t finest = std::min<int32_t>(TRANSCRIBE_TIMESTAMPS_WORD, s->model->facts.maxTimestampKind);
    switch (p->timestamps) {
    case TRANSCRIBE_TIMESTAMPS_NONE: out.timestampKind = TRANSCRIBE_TIMESTAMPS_NONE; break;
    case TRANSCRIBE_TIMESTAMPS_AUTO: out.timestampKind = finest; break;
    // A request that is too fine is lowered, not refused: tokens asked of a model that declares
    // words gives words. The caller can see this with transcribe_returned_timestamp_kind.
    default: out.timestampKind = std::min(p->timestamps, finest); break;
    }
    return TRANSCRIBE_OK;
}

// Decodes one utterance into r. Returns 13 when the abort callback stopped
// it (r then holds what was recognised so far), 18 when the session's
// context limit cut the output.
transcribe_status decodeUtterance(transcribe_session *s, const float *samples, int32_t n, const RunSettings &rs,
                                  Result &r)
{
    const auto started = std::chrono::steady_clock::now();
    PsDecoder &d = *s->decoder;
    // Drops what an earlier run left, so an early return shows no old text.
    r = Result();
    // Restarting the stream makes word times relative to these samples and not to the previous
    // item of a batch.
    if (!d.startStream() || !d.startUtterance())
        return TRANSCRIBE_ERR_BACKEND;
    transcribe_status status = TRANSCRIBE_OK;
    // Converts one chunk at a time, so this memory does not grow with the length of the audio.
    int16_t pcm[kChunkSamples];
    for (int32_t pos = 0; pos < n; pos += kChunkSamples) {
        // Polled before the chunk is decoded. After an abort the utterance is still ended below
        // and its words are collected, which gives the partial result.
        if (shouldAbort(s)) {
            status = TRANSCRIBE_ERR_ABORTED;
            break;
        }
        // The last chunk may be short: 4000 samples go in as 1600, 1600 and 800.
        const int32_t len = std::min(kChunkSamples, n - pos);
        for (int32_t i = 0; i < len; ++i)
            pcm[i] = toPcm16(samples[pos + i]);
        if (!d.process(pcm, static_cast<size_t>(len))) {
            // Without this the utterance would stay open, and the next startUtterance would
            // silently continue it.
            d.endUtterance();
            return TRANSCRIBE_ERR_BACKEND;
        }
    }
    const auto decoded = std::chrono::steady_clock::now();
    if (!d.endUtterance())
        return TRANSCRIBE_ERR_BACKEND;
    std::vector<RecognisedWord> words = d.segmentWords();
    const int32_t limit = s->params.n_ctx;
    // n_ctx caps the number of words, with 0 for no cap. They are cut before the segments are
    // built, so texts, counts and times agree. An aborted run keeps its status even when words
    // were cut.
    if (limit > 0 && words.size() > static_cast<size_t>(limit)) {
        words.resize(static_cast<size_t>(limit));
        if (status == TRANSCRIBE_OK)
            status = TRANSCRIBE_ERR_OUTPUT_TRUNCATED;
    }
    buildResult(words, rs.punctuation, rs.timestampKind, r);
    r.timings.load_ms = s->model->loadMs;
    // encode_ms covers feeding the samples, during which pocketsphinx already searches; decode_ms
    // covers ending the utterance and building the result.
    r.timings.encode_ms = static_cast<float>(std::chrono::duration<double, std::milli>(decoded - started).count());
    r.timings.decode_ms = static_cast<float>(elapsedMs(decoded));
    return status;
}

// ---- streaming ----

void streamSnapshot(transcribe_session *s)
{
    // The result is rebuilt from ended utterances, the ones with timed words. Its full text is
    // then replaced by the live text, which may already hold words of the running utterance, so
    // computeStreamTexts has to run first.
    StreamData &st = s->stream;
    buildResult(st.finishedWords, st.run.punctuation, st.run.timestampKind, s->result);
    s->result.fullText = st.full;
}

// Moves the words of an ended utterance to committed (or pending).
void finishUtterance(transcribe_session *s)
{
    StreamData &st = s->stream;
    PsDecoder &d = *s->decoder;
    // Ended before segmentWords is asked, so the words are the decoder's final choice and not a
    // partial one.
    d.endUtterance();
    std::vector<RecognisedWord> words = d.segmentWords();
    std::vector<std::string> texts;
    for (const RecognisedWord &w : words)
        texts.push_back(w.text);
    // Words already committed from this utterance stay as they were shown.
    for (size_t i = st.uttCommitted; i < texts.size(); ++i) {
        // With two words already committed and "the cat sat" as the final list, the loop starts at
        // index 2 and adds only "sat".
        if (st.policy == TRANSCRIBE_COMMIT_ON_FINALIZE)
            st.pendingWords.push_back(texts[i]);
        else
            st.committedWords.push_back(texts[i]);
    }
    // Takes the whole utterance in its final form, including words committed earlier.
    st.finishedWords.insert(st.finishedWords.end(), words.begin(), words.end());
    // Under the other policy the words are only pending, so the committed time stays back.
    if (st.policy != TRANSCRIBE_COMMIT_ON_FINALIZE)
        st.committedMs = st.samplesIn / 16;
    // These three describe the running utterance. Left over, they would skip words of the next one
    // or compare hypotheses across the two.
    st.uttCommitted = 0;
    st.history.clear();
    st.uttHasSpeech = false;
}

// Rebuilds the three shown strings from the word lists. With final set the decoder is not asked
// for a hypothesis.
void computeStreamTexts(transcribe_session *s, bool final)
{
    StreamData &st = s->stream;
    std::vector<std::string> hyp;
    // Once finishUtterance has run, its words are already in the lists; asking the decoder again
    // would show them twice.
    if (!final && s->decoder->inUtterance())
        hyp = s->decoder->hypothesisWords();
    if (!final && st.policy == TRANSCRIBE_COMMIT_STABLE_PREFIX && !hyp.empty()) {
        // One entry per call, so agreement is counted in feeds and not in chunks of audio.
        st.history.push_back(hyp);
        const size_t need = std::max<uint32_t>(st.agreement, 1);
        if (st.history.size() > need)
            st.history.erase(st.history.begin());
        if (st.history.size() == need) {
            // Shrinks to the prefix shared by the stored hypotheses. With "the cat sat" followed
            // by "the cat sat on", it goes from 4 to 3; the rule for the last word also allows 3,
            // so "the cat sat" is committed.
            size_t agree = hyp.size();
            for (const auto &h : st.history) {
                size_t k = 0;
                while (k < agree && k < h.size() && h[k] == hyp[k])
                    ++k;
                agree = k;
            }
            // The last word may still grow; keep it tentative.
            agree = std::min(agree, hyp.size() - 1);
            // Starts after the words already committed. When the decoder changes its mind and
            // agree falls below that number, nothing is added and nothing is taken back.
            for (size_t i = st.uttCommitted; i < agree; ++i)
                st.committedWords.push_back(hyp[i]);
            st.uttCommitted = std::max(st.uttCommitted, agree);
        }
    }
    st.committed = joinWords(st.committedWords);
    // Held-back words of ended utterances come first, then the uncommitted words of the running
    // one, which keeps the spoken order.
    std::vector<std::string> tail = st.pendingWords;
    for (size_t i = st.uttCommitted; i < hyp.size(); ++i)
        tail.push_back(hyp[i]);
    st.tentative = joinWords(tail);
    // The space is part of tentative, so that full is a plain concatenation: "the cat" and " sat".
    if (!st.tentative.empty() && !st.committed.empty())
        st.tentative.insert(st.tentative.begin(), ' ');
    st.full = st.committed + st.tentative;
}

void fillUpdate(transcribe_session *s, transcribe_stream_update *u, const std::string &oldCommitted,
                const std::string &oldTentative, bool final)
{
    StreamData &st = s->stream;
    // Compared with the texts from before the call, so a feed that changes no text leaves the
    // revision alone.
    const bool committedChanged = st.committed != oldCommitted;
    const bool tentativeChanged = st.tentative != oldTentative;
    if (committedChanged || tentativeChanged)
        ++st.revision;
    // Comes after the counting, so a caller that passes no update still sees the change through
    // transcribe_stream_revision.
    if (!u)
        return;
    u->result_changed = committedChanged || tentativeChanged;
    u->is_final = final;
    u->revision = st.revision;
    u->input_received_ms = st.samplesIn / 16;
    u->audio_committed_ms = st.committedMs;
    // With 5000 ms received and 3200 ms committed, 1800 ms are still buffered.
    u->buffered_ms = u->input_received_ms - st.committedMs;
    u->committed_changed = committedChanged;
    u->tentative_changed = tentativeChanged;
}

} // namespace

// ======================= library =======================

extern "C" {

const char *transcribe_version(void)
{
    return TRANSCRIBE_VERSION_STRING;
}

const char *transcribe_version_commit(void)
{
    return "pelquin-ctranscribe";
}

const char *transcribe_status_string(transcribe_status status)
{
    // The strings are literals: a caller may keep the pointer and must not free it.
    switch (status) {
    case TRANSCRIBE_OK: return "success";
    case TRANSCRIBE_ERR_INVALID_ARGUMENT: return "invalid argument";
    case TRANSCRIBE_ERR_NOT_IMPLEMENTED: return "not implemented";
    case TRANSCRIBE_ERR_MODEL_FILE_NOT_FOUND: return "model file not found";
    case TRANSCRIBE_ERR_MODEL_FORMAT: return "unrecognised model file format";
    case TRANSCRIBE_ERR_MODEL_VERSION: return "unsupported model file version";
    case TRANSCRIBE_ERR_MODEL_CORRUPT: return "model file is corrupt";
    case TRANSCRIBE_ERR_OUT_OF_MEMORY: return "out of memory";
    case TRANSCRIBE_ERR_BACKEND: return "compute backend failure";
    case TRANSCRIBE_ERR_INTERNAL: return "internal error";
    case TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE: return "unsupported language";
    case TRANSCRIBE_ERR_UNSUPPORTED_TASK: return "unsupported task";
    case TRANSCRIBE_ERR_UNSUPPORTED_FEATURE: return "unsupported feature";
    case TRANSCRIBE_ERR_ABORTED: return "aborted";
    case TRANSCRIBE_ERR_BAD_STRUCT_SIZE: return "bad struct size";
    case TRANSCRIBE_ERR_UNSUPPORTED_EXTENSION: return "unsupported extension";
    case TRANSCRIBE_ERR_UNSUPPORTED_SAMPLE_RATE: return "unsupported sample rate";
    case TRANSCRIBE_ERR_INPUT_TOO_LONG: return "input too long";
    case TRANSCRIBE_ERR_OUTPUT_TRUNCATED: return "output truncated";
    default: return "unknown status";
    }
}

int32_t transcribe_abi_struct_size(int32_t which)
{
    // Lets a caller that declares these records itself compare its sizes with the library's; an
    // unknown code gives 0.
    switch (which) {
    case TRANSCRIBE_STRUCT_MODEL_LOAD_PARAMS: return sizeof(transcribe_model_load_params);
    case TRANSCRIBE_STRUCT_SESSION_PARAMS: return sizeof(transcribe_session_params);
    case TRANSCRIBE_STRUCT_RUN_PARAMS: return sizeof(transcribe_run_params);
    case TRANSCRIBE_STRUCT_STREAM_PARAMS: return sizeof(transcribe_stream_params);
    case TRANSCRIBE_STRUCT_CAPABILITIES: return sizeof(transcribe_capabilities);
    case TRANSCRIBE_STRUCT_TIMINGS: return sizeof(transcribe_timings);
    case TRANSCRIBE_STRUCT_SEGMENT: return sizeof(transcribe_segment);
    case TRANSCRIBE_STRUCT_WORD: return sizeof(transcribe_word);
    case TRANSCRIBE_STRUCT_TOKEN: return sizeof(transcribe_token);
    case TRANSCRIBE_STRUCT_STREAM_UPDATE: return sizeof(transcribe_stream_update);
    case TRANSCRIBE_STRUCT_STREAM_TEXT: return sizeof(transcribe_stream_text);
    case TRANSCRIBE_STRUCT_SESSION_LIMITS: return sizeof(transcribe_session_limits);
    case TRANSCRIBE_STRUCT_EXT: return sizeof(transcribe_ext);
    case TRANSCRIBE_STRUCT_DEVICE_INFO: return sizeof(transcribe_device_info);
    default: return 0;
    }
}

void transcribe_log_set(transcribe_log_callback callback, void *user_data)
{
    // The same lock as in logLine, which thus sees the old pair or the new one. A null callback
    // turns logging off.
    std::lock_guard lock(g_logMutex);
    g_logCallback = callback;
    g_logUser = user_data;
}

bool transcribe_backend_available(int32_t backend)
{
    // Automatic choice counts as available because it ends up at the CPU decoder.
    return backend == TRANSCRIBE_BACKEND_AUTO || backend == TRANSCRIBE_BACKEND_CPU;
}

transcribe_status transcribe_init_backends_default(void)
{
    return TRANSCRIBE_OK;
}

int32_t transcribe_device_count(void)
{
    return 1;
}

const transcribe_device *transcribe_device_get(int32_t index)
{
    return index == 0 ? &g_cpuDevice : nullptr;
}

void transcribe_device_info_init(transcribe_device_info *info)
{
    if (!info)
        return;
    *info = {};
    // transcribe_device_get_info refuses a record whose size is too small, so callers initialise
    // the record first.
    info->struct_size = sizeof(*info);
    info->name = info->description = info->kind = "";
}

transcribe_status transcribe_device_get_info(const transcribe_device *device, transcribe_device_info *info)
{
    if (!device || !info)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (info->struct_size < sizeof(*info))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    // These pointers lead into the static device and are not the caller's to free.
    info->name = device->info.name.c_str();
    info->description = device->info.description.c_str();
    info->kind = device->info.kind.c_str();
    info->device_type = TRANSCRIBE_DEVICE_CPU;
    info->device_id = device->info.id.c_str();
    // Asked of the system on each call, since free memory changes; 0 means unknown.
    info->memory_total = physicalMemory(false);
    info->memory_free = physicalMemory(true);
    return TRANSCRIBE_OK;
}

// ---- record defaults ----

#define CT_INIT(ptr)                  \
    do {                              \
        if (!(ptr))                   \
            return;                   \
        std::memset((ptr), 0, sizeof(*(ptr))); \
        (ptr)->struct_size = sizeof(*(ptr)); \
    } while (0)

// The size stored in base is that of the whole record, which is what checkExtChain compares with
// extRecordSize.
#define CT_EXT_INIT(ptr, code)                  \
    do {                                        \
        if (!(ptr))                             \
            return;                             \
        std::memset((ptr), 0, sizeof(*(ptr)));  \
        (ptr)->base.struct_size = sizeof(*(ptr)); \
        (ptr)->base.kind = (code);              \
    } while (0)

// CT_INIT contains a return: on a null pointer it leaves the calling function, so lines that
// follow it in the initialisers below run only with a non-null one.
void transcribe_model_load_params_init(transcribe_model_load_params *p) { CT_INIT(p); }

void transcribe_session_params_init(transcribe_session_params *p) { CT_INIT(p); }

void transcribe_run_params_init(transcribe_run_params *p)
{
    CT_INIT(p);
    // Leaves the choice to checkRunParams, which then takes the finest kind that the model and the
    // decoder allow.
    p->timestamps = TRANSCRIBE_TIMESTAMPS_AUTO;
    p->spec_k_drafts = -1;
}

void transcribe_stream_params_init(transcribe_stream_params *p) { CT_INIT(p); }

void transcribe_capabilities_init(transcribe_capabilities *c)
{
    CT_INIT(c);
    c->native_sample_rate = TRANSCRIBE_SAMPLE_RATE;
}

void transcribe_timings_init(transcribe_timings *t) { CT_INIT(t); }

void transcribe_segment_init(transcribe_segment *s)
{
    CT_INIT(s);
    s->text = "";
    s->speaker_id = -1;
}

void transcribe_word_init(transcribe_word *w)
{
    CT_INIT(w);
    w->text = "";
    w->first_token = -1;
}

void transcribe_token_init(transcribe_token *t)
{
    CT_INIT(t);
    t->text = "";
    // -1 stands for none, since 0 is a valid index.
    t->seg_index = t->word_index = -1;
}

void transcribe_speaker_segment_init(transcribe_speaker_segment *s)
{
    CT_INIT(s);
    s->speaker_id = -1;
}

void transcribe_stream_update_init(transcribe_stream_update *u) { CT_INIT(u); }

void transcribe_stream_text_init(transcribe_stream_text *t)
{
    CT_INIT(t);
    // Empty strings rather than null, so the fields can be printed before
    // transcribe_stream_get_text has filled them.
    t->full = t->committed = t->tentative = "";
}

void transcribe_session_limits_init(transcribe_session_limits *l) { CT_INIT(l); }

void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext *e)
{
    CT_EXT_INIT(e, TRANSCRIBE_EXT_WHISPER_RUN);
    e->condition_on_prev_tokens = true;
    e->max_prev_context_tokens = -1;
    e->temperature_inc = 0.2f;
    e->compression_ratio_thold = 2.4f;
    e->logprob_thold = -1.0f;
    e->no_speech_thold = 0.6f;
    e->max_initial_timestamp = 1.0f;
}

void transcribe_sortformer_stream_ext_init(transcribe_sortformer_stream_ext *e)
{
    CT_EXT_INIT(e, TRANSCRIBE_EXT_SORTFORMER_STREAM);
}

void transcribe_parakeet_stream_ext_init(transcribe_parakeet_stream_ext *e)
{
    CT_EXT_INIT(e, TRANSCRIBE_EXT_PARAKEET_STREAM);
    e->att_context_right = -1;
}

void transcribe_parakeet_buffered_stream_ext_init(transcribe_parakeet_buffered_stream_ext *e)
{
    CT_EXT_INIT(e, TRANSCRIBE_EXT_PARAKEET_BUFFERED_STREAM);
    e->left_ms = 10000;
    e->chunk_ms = 2000;
    e->right_ms = 2000;
}

void transcribe_moonshine_streaming_stream_ext_init(transcribe_moonshine_streaming_stream_ext *e)
{
    CT_EXT_INIT(e, TRANSCRIBE_EXT_MOONSHINE_STREAMING);
    e->min_decode_interval_ms = 200;
}

void transcribe_voxtral_realtime_stream_ext_init(transcribe_voxtral_realtime_stream_ext *e)
{
    CT_EXT_INIT(e, TRANSCRIBE_EXT_VOXTRAL_REALTIME);
    e->num_delay_tokens = 6;
    e->min_decode_interval_ms = 200;
}

// ---- models ----

transcribe_status transcribe_model_load_file(const char *path, const transcribe_model_load_params *params,
                                             transcribe_model **out_model)
{
    if (!out_model)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    *out_model = nullptr;
    // The handle is already null here, so a refused argument or an unreadable file does not leave
    // the caller with an old pointer.
    if (!path)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    transcribe_model_load_params defaults;
    if (!params) {
        transcribe_model_load_params_init(&defaults);
        params = &defaults;
    }
    if (params->struct_size < sizeof(transcribe_model_load_params))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    // A value outside the enum is an invalid argument, while a known backend that is not there
    // gets the backend status below. The test relies on AUTO being the lowest value and ROCM the
    // highest.
    if (params->backend < TRANSCRIBE_BACKEND_AUTO || params->backend > TRANSCRIBE_BACKEND_ROCM)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (!transcribe_backend_available(params->backend)) {
        logLine(TRANSCRIBE_LOG_ERROR, "requested backend is not available; only the CPU decoder is");
        return TRANSCRIBE_ERR_BACKEND;
    }
    // Null states no preference; otherwise it has to be the pointer from transcribe_device_get.
    if (params->device && params->device != &g_cpuDevice)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;

    const auto started = std::chrono::steady_clock::now();
    try {
        HeaderResult header = readModelFile(path);
        if (header.status != TRANSCRIBE_OK) {
            logLine(TRANSCRIBE_LOG_ERROR, std::string("cannot load ") + path + ": " + header.error);
            return header.status;
        }
        auto data = std::make_shared<ModelData>();
        data->facts = std::move(header.facts);
        // The decoder knows English only: that is all a model can offer here.
        const auto &declared = data->facts.languages;
        // A file that declares no language is taken as English. One that declares only "de" still
        // loads, but its list stays empty and checkRunParams later refuses its runs.
        const bool english = declared.empty()
                             || std::any_of(declared.begin(), declared.end(),
                                            [](const std::string &l) { return languageIsEnglish(l.c_str()); });
        if (english)
            data->languages = {"en"};
        // Done once the list is complete: growing it afterwards could move the strings and leave
        // these pointers dangling.
        for (const std::string &l : data->languages)
            data->languagePtrs.push_back(l.c_str());
        data->loadMs = static_cast<float>(elapsedMs(started));
        *out_model = new transcribe_model{std::move(data)};
        // Read through the handle, because data was moved into it and is now empty.
        const ModelFacts &f = (*out_model)->data->facts;
        logLine(TRANSCRIBE_LOG_INFO, "loaded " + f.format + " model: arch " + f.arch + ", variant " + f.variant
                                         + ", decoder " + kBackendName + " (en-us); model weights are not run");
        return TRANSCRIBE_OK;
    } catch (const std::bad_alloc &) {
        return TRANSCRIBE_ERR_OUT_OF_MEMORY;
    }
}

void transcribe_model_free(transcribe_model *model)
{
    // Null is allowed. Strings and the language array obtained from the model last only while the
    // handle or a session still holds the shared data.
    delete model;
}

transcribe_status transcribe_model_get_capabilities(const transcribe_model *model, transcribe_capabilities *out)
{
    if (!model || !out)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (out->struct_size < sizeof(*out))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    const ModelData &m = *model->data;
    out->native_sample_rate = TRANSCRIBE_SAMPLE_RATE;
    // The array belongs to the model; null goes with a count of 0.
    out->languages = m.languagePtrs.empty() ? nullptr : m.languagePtrs.data();
    out->n_languages = static_cast<int32_t>(m.languagePtrs.size());
    out->translate_target_languages = nullptr;
    out->n_translate_target_languages = 0;
    // The same limit as in checkRunParams. The two have to change together, or callers are
    // promised a kind that runs do not deliver.
    out->max_timestamp_kind = std::min<int32_t>(TRANSCRIBE_TIMESTAMPS_WORD, m.facts.maxTimestampKind);
    // Needs a language that can be recognised as well, so a model for other languages reports no
    // detection.
    out->supports_language_detect = m.facts.languageDetect && !m.languages.empty();
    out->supports_translate = false;
    out->supports_streaming = m.facts.streaming;
    out->supports_spec_decode = false;
    out->max_audio_ms = kMaxAudioMs;
    return TRANSCRIBE_OK;
}

bool transcribe_model_supports(const transcribe_model *model, int32_t feature)
{
    if (!model)
        return false;
    switch (feature) {
    case TRANSCRIBE_FEATURE_LONG_FORM:
    case TRANSCRIBE_FEATURE_CANCELLATION:
    case TRANSCRIBE_FEATURE_PNC: return true;
    default: return false;  // prompts, temperature fallback, ITN and diarisation do nothing here
    }
}

const char *transcribe_model_arch_string(const transcribe_model *model)
{
    return model ? model->data->facts.arch.c_str() : "";
}

const char *transcribe_model_variant_string(const transcribe_model *model)
{
    return model ? model->data->facts.variant.c_str() : "";
}

const char *transcribe_model_backend(const transcribe_model *model)
{
    return model ? kBackendName : "";
}

const transcribe_device *transcribe_model_device(const transcribe_model *model)
{
    return model ? &g_cpuDevice : nullptr;
}

int32_t transcribe_tokenize(const transcribe_model *, const char *, int32_t *, int32_t)
{
    // The decoder works on words and has no token vocabulary to offer.
    return INT32_MIN;
}

bool transcribe_model_accepts_ext_kind(const transcribe_model *model, int32_t target, uint32_t kind)
{
    return model && acceptsExt(*model->data, target, kind);
}

// ---- sessions ----

transcribe_status transcribe_session_init(transcribe_model *model, const transcribe_session_params *params,
                                          transcribe_session **out_session)
{
    if (!out_session)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    *out_session = nullptr;
    if (!model)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    transcribe_session_params defaults;
    transcribe_session_params_init(&defaults);
    if (!params)
        params = &defaults;
    if (params->struct_size < sizeof(transcribe_session_params))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    if (params->n_threads < 0 || params->n_ctx < 0 || params->kv_type < 0 || params->kv_type > TRANSCRIBE_KV_F16)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    try {
        std::string error;
        // Each session has its own decoder, since the open utterance and its words live in it. The
        // unique_ptr frees it if the session cannot be allocated.
        std::unique_ptr<PsDecoder> decoder(PsDecoder::create(error));
        if (!decoder) {
            logLine(TRANSCRIBE_LOG_ERROR, error);
            return TRANSCRIBE_ERR_BACKEND;
        }
        auto *s = new transcribe_session;
        s->model = model->data;
        s->decoder = std::move(decoder);
        s->params = *params;
        *out_session = s;
        return TRANSCRIBE_OK;
    } catch (const std::bad_alloc &) {
        return TRANSCRIBE_ERR_OUT_OF_MEMORY;
    }
}

void transcribe_session_free(transcribe_session *session)
{
    // Takes the decoder along, which ends an utterance that is still open. Text pointers obtained
    // from the session end here too.
    delete session;
}

transcribe_status transcribe_set_abort_callback(transcribe_session *session, transcribe_abort_callback callback,
                                                void *user_data)
{
    if (!session)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    session->abortCb.store(nullptr);  // never poll the new callback with the old user pointer
    session->abortUser.store(user_data);
    session->abortCb.store(callback);
    return TRANSCRIBE_OK;
}

transcribe_status transcribe_session_get_limits(const transcribe_session *session, transcribe_session_limits *out)
{
    if (!session || !out)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (out->struct_size < sizeof(*out))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    // Here the context size is a limit in words, as decodeUtterance applies it; 0 means no limit.
    out->effective_n_ctx = session->params.n_ctx;
    out->effective_max_audio_ms = kMaxAudioMs;
    out->max_kv_bytes = 0;  // no attention cache
    return TRANSCRIBE_OK;
}

transcribe_status transcribe_run(transcribe_session *session, const float *samples, int32_t n_samples,
                                 const transcribe_run_params *params)
{
    // Null samples are accepted with a count of 0: the decode loop then makes no pass and does not
    // read the pointer.
    if (!session || n_samples < 0 || (!samples && n_samples > 0))
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    // An active stream works in the same decoder, so a run would mix its audio into the stream's
    // utterance.
    if (session->stream.state == TRANSCRIBE_STREAM_ACTIVE)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    session->aborted = session->truncated = false;
    // Cleared before the parameters are checked, so a run refused by that check also drops the
    // previous result.
    session->result = Result();
    RunSettings rs;
    if (const transcribe_status st = checkRunParams(session, params, rs))
        return st;
    // At 16 samples per millisecond the limit of 1,800,000 ms is 28,800,000 samples; a fraction of
    // a millisecond is cut off by the division.
    if (static_cast<int64_t>(n_samples) / 16 > kMaxAudioMs)
        return TRANSCRIBE_ERR_INPUT_TOO_LONG;
    try {
        const transcribe_status st = decodeUtterance(session, samples, n_samples, rs, session->result);
        // Aborted and truncated runs return an error status but leave a readable result, and these
        // flags tell the two apart later.
        session->aborted = st == TRANSCRIBE_ERR_ABORTED;
        session->truncated = st == TRANSCRIBE_ERR_OUTPUT_TRUNCATED;
        return st;
    } catch (const std::bad_alloc &) {
        return TRANSCRIBE_ERR_OUT_OF_MEMORY;
    }
}

transcribe_status transcribe_run_batch(transcribe_session *session, const float *const *samples,
                                       const int32_t *n_samples, int32_t n_utterances,
                                       const transcribe_run_params *params)
{
    if (!session || n_utterances < 0 || (n_utterances > 0 && (!samples || !n_samples)))
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (session->stream.state == TRANSCRIBE_STREAM_ACTIVE)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    session->aborted = session->truncated = false;
    // A batch has its own storage; the result of an earlier single run stays readable.
    session->batch.clear();
    session->batchStatus.clear();
    RunSettings rs;
    if (const transcribe_status st = checkRunParams(session, params, rs))
        return st;
    try {
        session->batch.resize(static_cast<size_t>(n_utterances));
        // Preset, so items that the loop does not reach already carry the right status when an
        // abort ends it.
        session->batchStatus.assign(static_cast<size_t>(n_utterances), TRANSCRIBE_ERR_ABORTED);
        for (int32_t i = 0; i < n_utterances; ++i) {
            transcribe_status st;
            // A bad item gets its own status and the loop goes on, so it does not cost the others
            // their results.
            if (n_samples[i] < 0 || (!samples[i] && n_samples[i] > 0))
                st = TRANSCRIBE_ERR_INVALID_ARGUMENT;
            else if (static_cast<int64_t>(n_samples[i]) / 16 > kMaxAudioMs)
                st = TRANSCRIBE_ERR_INPUT_TOO_LONG;
            else
                st = decodeUtterance(session, samples[i], n_samples[i], rs, session->batch[static_cast<size_t>(i)]);
            session->batchStatus[static_cast<size_t>(i)] = st;
            // Stays true once one item was cut.
            session->truncated = session->truncated || st == TRANSCRIBE_ERR_OUTPUT_TRUNCATED;
            if (st == TRANSCRIBE_ERR_ABORTED) {
                // The rest of the batch stays unrun and reads as aborted.
                session->aborted = true;
                return TRANSCRIBE_ERR_ABORTED;
            }
        }
        // Says that the loop ran to its end, not that the items succeeded; transcribe_batch_status
        // tells that for each.
        return TRANSCRIBE_OK;
    } catch (const std::bad_alloc &) {
        return TRANSCRIBE_ERR_OUT_OF_MEMORY;
    }
}

bool transcribe_was_aborted(const transcribe_session *session)
{
    return session && session->aborted;
}

bool transcribe_was_truncated(const transcribe_session *session)
{
    return session && session->truncated;
}

void transcribe_print_timings(const transcribe_session *session)
{
    if (!session)
        return;
    // Taken from the single result; batch items have their own timings, read with
    // transcribe_batch_get_timings.
    const transcribe_timings &t = session->result.timings;
    char line[160];
    std::snprintf(line, sizeof line, "timings: load %.1f ms, mel %.1f ms, encode %.1f ms, decode %.1f ms",
                  static_cast<double>(t.load_ms), static_cast<double>(t.mel_ms), static_cast<double>(t.encode_ms),
                  static_cast<double>(t.decode_ms));
    logLine(TRANSCRIBE_LOG_INFO, line);
}

} // extern "C"

// ---- result readers ----

namespace {

const Result *batchResult(const transcribe_session *s, int32_t r)
{
    // Null covers both a null session and an index out of range. The batch readers turn it into an
    // error, a zero or an empty string.
    if (!s || r < 0 || static_cast<size_t>(r) >= s->batch.size())
        return nullptr;
    return &s->batch[static_cast<size_t>(r)];
}

int32_t count(size_t n)
{
    // A size beyond INT32_MAX is pinned there instead of turning negative in the cast.
    return n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

transcribe_status getSegment(const Result *r, int32_t i, transcribe_segment *out)
{
    // A null r stands for a null session or a bad batch index, so the public wrappers need no
    // check of their own. No field of out is written before its size has been checked.
    if (!r || !out || i < 0 || static_cast<size_t>(i) >= r->segments.size())
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (out->struct_size < sizeof(*out))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    const SegmentData &s = r->segments[static_cast<size_t>(i)];
    out->t0_ms = s.t0;
    out->t1_ms = s.t1;
    out->first_word = s.firstWord;
    out->n_words = s.nWords;
    out->first_token = 0;
    out->n_tokens = 0;
    // Borrowed from the result: valid until that result is rebuilt or the session is freed.
    out->text = s.text.c_str();
    out->speaker_id = -1;
    return TRANSCRIBE_OK;
}

transcribe_status getWord(const Result *r, int32_t i, transcribe_word *out)
{
    if (!r || !out || i < 0 || static_cast<size_t>(i) >= r->words.size())
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (out->struct_size < sizeof(*out))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    const WordData &w = r->words[static_cast<size_t>(i)];
    out->t0_ms = w.t0;
    out->t1_ms = w.t1;
    out->seg_index = w.segIndex;
    // The decoder has no tokens, so there is no first one to name.
    out->first_token = -1;
    out->n_tokens = 0;
    out->text = w.text.c_str();
    return TRANSCRIBE_OK;
}

transcribe_status getTimings(const Result *r, transcribe_timings *out)
{
    if (!r || !out)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (out->struct_size < sizeof(*out))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    out->load_ms = r->timings.load_ms;
    out->mel_ms = r->timings.mel_ms;
    out->encode_ms = r->timings.encode_ms;
    out->decode_ms = r->timings.decode_ms;
    return TRANSCRIBE_OK;
}

} // namespace

extern "C" {

// The readers without an index show the last single run or the current stream; the batch versions
// below pick one item and share the same helpers.
int32_t transcribe_n_segments(const transcribe_session *s) { return s ? count(s->result.segments.size()) : 0; }
transcribe_status transcribe_get_segment(const transcribe_session *s, int32_t i, transcribe_segment *out)
{
    return getSegment(s ? &s->result : nullptr, i, out);
}
int32_t transcribe_n_words(const transcribe_session *s) { return s ? count(s->result.words.size()) : 0; }
transcribe_status transcribe_get_word(const transcribe_session *s, int32_t i, transcribe_word *out)
{
    return getWord(s ? &s->result : nullptr, i, out);
}
// The decoder has no sub-word tokens and no speaker model.
int32_t transcribe_n_tokens(const transcribe_session *) { return 0; }
transcribe_status transcribe_get_token(const transcribe_session *, int32_t, transcribe_token *)
{
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
}
int32_t transcribe_n_speaker_segments(const transcribe_session *) { return 0; }
transcribe_status transcribe_get_speaker_segment(const transcribe_session *, int32_t, transcribe_speaker_segment *)
{
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
}
transcribe_status transcribe_get_timings(const transcribe_session *s, transcribe_timings *out)
{
    return getTimings(s ? &s->result : nullptr, out);
}
// Empty until a result has been built.
const char *transcribe_detected_language(const transcribe_session *s) { return s ? s->result.language.c_str() : ""; }
const char *transcribe_full_text(const transcribe_session *s) { return s ? s->result.fullText.c_str() : ""; }
// The segment texts without added capitals and full stops. In a stream it covers ended utterances,
// while transcribe_full_text follows the live text.
const char *transcribe_raw_text(const transcribe_session *s) { return s ? s->result.rawText.c_str() : ""; }
int32_t transcribe_returned_timestamp_kind(const transcribe_session *s)
{
    return s ? s->result.timestampKind : TRANSCRIBE_TIMESTAMPS_NONE;
}

int32_t transcribe_batch_n_results(const transcribe_session *s) { return s ? count(s->batch.size()) : 0; }
transcribe_status transcribe_batch_status(const transcribe_session *s, int32_t r)
{
    // Called for its range check alone; the status itself lives in the parallel list.
    if (!batchResult(s, r))
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    return s->batchStatus[static_cast<size_t>(r)];
}
int32_t transcribe_batch_n_segments(const transcribe_session *s, int32_t r)
{
    const Result *res = batchResult(s, r);
    return res ? count(res->segments.size()) : 0;
}
transcribe_status transcribe_batch_get_segment(const transcribe_session *s, int32_t r, int32_t i,
                                               transcribe_segment *out)
{
    return getSegment(batchResult(s, r), i, out);
}
int32_t transcribe_batch_n_words(const transcribe_session *s, int32_t r)
{
    const Result *res = batchResult(s, r);
    return res ? count(res->words.size()) : 0;
}
transcribe_status transcribe_batch_get_word(const transcribe_session *s, int32_t r, int32_t i, transcribe_word *out)
{
    return getWord(batchResult(s, r), i, out);
}
int32_t transcribe_batch_n_tokens(const transcribe_session *, int32_t) { return 0; }
transcribe_status transcribe_batch_get_token(const transcribe_session *, int32_t, int32_t, transcribe_token *)
{
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
}
int32_t transcribe_batch_n_speaker_segments(const transcribe_session *, int32_t) { return 0; }
transcribe_status transcribe_batch_get_speaker_segment(const transcribe_session *, int32_t, int32_t,
                                                       transcribe_speaker_segment *)
{
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
}
transcribe_status transcribe_batch_get_timings(const transcribe_session *s, int32_t r, transcribe_timings *out)
{
    return getTimings(batchResult(s, r), out);
}
const char *transcribe_batch_detected_language(const transcribe_session *s, int32_t r)
{
    const Result *res = batchResult(s, r);
    return res ? res->language.c_str() : "";
}
const char *transcribe_batch_full_text(const transcribe_session *s, int32_t r)
{
    const Result *res = batchResult(s, r);
    return res ? res->fullText.c_str() : "";
}
const char *transcribe_batch_raw_text(const transcribe_session *s, int32_t r)
{
    const Result *res = batchResult(s, r);
    return res ? res->rawText.c_str() : "";
}
int32_t transcribe_batch_returned_timestamp_kind(const transcribe_session *s, int32_t r)
{
    const Result *res = batchResult(s, r);
    return res ? res->timestampKind : TRANSCRIBE_TIMESTAMPS_NONE;
}

// ---- streaming ----

transcribe_status transcribe_stream_begin(transcribe_session *session, const transcribe_run_params *run_params,
                                          const transcribe_stream_params *stream_params)
{
    if (!session)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    transcribe_stream_params defaults;
    transcribe_stream_params_init(&defaults);
    if (!stream_params)
        stream_params = &defaults;
    if (stream_params->struct_size < sizeof(transcribe_stream_params))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    if (stream_params->commit_policy < TRANSCRIBE_COMMIT_AUTO
        || stream_params->commit_policy > TRANSCRIBE_COMMIT_STABLE_PREFIX)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    // The file's own facts decide this, although the decoder behind each model is the same.
    if (!session->model->facts.streaming) {
        logLine(TRANSCRIBE_LOG_WARN, "model " + session->model->facts.variant + " does not stream");
        return TRANSCRIBE_ERR_UNSUPPORTED_FEATURE;
    }
    RunSettings rs;
    // Also checks the extension chain of the run parameters, against the run target; the stream's
    // own chain is checked after it.
    if (const transcribe_status st = checkRunParams(session, run_params, rs))
        return st;
    if (const transcribe_status st = checkExtChain(*session->model, TRANSCRIBE_EXT_TARGET_STREAM, stream_params->ext))
        return st;
    // Comes after the checks, so a refused begin leaves an earlier stream as it was. A begin on an
    // active stream drops that stream and starts over.
    transcribe_stream_reset(session);
    StreamData &st = session->stream;
    st.policy = stream_params->commit_policy;
    // 0 counts as not set and becomes 2, so two hypotheses in a row have to agree.
    st.agreement = stream_params->stable_prefix_agreement_n ? stream_params->stable_prefix_agreement_n : 2;
    st.run = rs;
    if (!session->decoder->startStream() || !session->decoder->startUtterance()) {
        // Kept in the state, so feeds are refused until a new begin succeeds.
        st.state = TRANSCRIBE_STREAM_FAILED;
        st.lastStatus = TRANSCRIBE_ERR_BACKEND;
        return TRANSCRIBE_ERR_BACKEND;
    }
    st.state = TRANSCRIBE_STREAM_ACTIVE;
    // The old result goes once the stream is running; streamSnapshot refills it as feeds come in.
    session->result = Result();
    return TRANSCRIBE_OK;
}

transcribe_status transcribe_stream_feed(transcribe_session *session, const float *samples, int32_t n_samples,
                                         transcribe_stream_update *out_update)
{
    if (!session)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    StreamData &st = session->stream;
    // Records the status for transcribe_stream_last_status. It leaves the state alone; the places
    // where the stream cannot go on set that themselves.
    auto fail = [&](transcribe_status status) {
        st.lastStatus = status;
        return status;
    };
    if (out_update && out_update->struct_size < sizeof(*out_update))
        return fail(TRANSCRIBE_ERR_BAD_STRUCT_SIZE);
    // The refusal is recorded but does not end an active stream, so the caller can correct the
    // call and continue.
    if (n_samples < 0 || (!samples && n_samples > 0) || st.state != TRANSCRIBE_STREAM_ACTIVE)
        return fail(TRANSCRIBE_ERR_INVALID_ARGUMENT);
    // Copies, since the strings are rewritten during the call and fillUpdate needs both versions.
    const std::string oldCommitted = st.committed, oldTentative = st.tentative;
    try {
        PsDecoder &d = *session->decoder;
        int16_t pcm[kChunkSamples];
        for (int32_t pos = 0; pos < n_samples; pos += kChunkSamples) {
            if (shouldAbort(session)) {
                // An abort does not end the stream: chunks decoded so far are kept and reported,
                // the rest of this buffer is dropped without being counted in samplesIn, and later
                // feeds are accepted.
                session->aborted = true;
                computeStreamTexts(session, false);
                streamSnapshot(session);
                fillUpdate(session, out_update, oldCommitted, oldTentative, false);
                return fail(TRANSCRIBE_ERR_ABORTED);
            }
            const int32_t len = std::min(kChunkSamples, n_samples - pos);
            for (int32_t i = 0; i < len; ++i)
                pcm[i] = toPcm16(samples[pos + i]);
            // startUtterance does nothing while an utterance is open; after finishUtterance closed
            // one in an earlier chunk, it opens the next.
            if (!d.startUtterance() || !d.process(pcm, static_cast<size_t>(len))) {
                st.state = TRANSCRIBE_STREAM_FAILED;
                return fail(TRANSCRIBE_ERR_BACKEND);
            }
            st.samplesIn += len;
            // Speech followed by silence closes an utterance: its words are final.
            const bool speech = d.inSpeech();
            // Judged once per chunk. Speech, speech, silence closes the utterance at the third
            // chunk, while silence before the first speech closes nothing.
            if (speech)
                st.uttHasSpeech = true;
            else if (st.uttHasSpeech)
                finishUtterance(session);
        }
        // The order matters: texts first, then the snapshot that copies them, then the update that
        // compares them with the old ones.
        computeStreamTexts(session, false);
        streamSnapshot(session);
        fillUpdate(session, out_update, oldCommitted, oldTentative, false);
        st.lastStatus = TRANSCRIBE_OK;
        return TRANSCRIBE_OK;
    } catch (const std::bad_alloc &) {
        // Running out of memory may have left the word lists and texts out of step, so the stream
        // is not continued.
        st.state = TRANSCRIBE_STREAM_FAILED;
        return fail(TRANSCRIBE_ERR_OUT_OF_MEMORY);
    }
}

transcribe_status transcribe_stream_finalize(transcribe_session *session, transcribe_stream_update *out_update)
{
    if (!session)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    StreamData &st = session->stream;
    if (out_update && out_update->struct_size < sizeof(*out_update))
        return st.lastStatus = TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    // Covers a second finalize too, since the first leaves the state at finished.
    if (st.state != TRANSCRIBE_STREAM_ACTIVE)
        return st.lastStatus = TRANSCRIBE_ERR_INVALID_ARGUMENT;
    const std::string oldCommitted = st.committed, oldTentative = st.tentative;
    try {
        // Has to come before the pending words are moved: under commit on finalize it adds the
        // last utterance's words to them, and they would otherwise stay uncommitted.
        if (session->decoder->inUtterance())
            finishUtterance(session);
        st.committedWords.insert(st.committedWords.end(), st.pendingWords.begin(), st.pendingWords.end());
        st.pendingWords.clear();
        // Whatever the policy, the whole input now counts as committed, so buffered_ms comes out
        // as 0.
        st.committedMs = st.samplesIn / 16;
        // With no hypothesis and no pending words left, tentative becomes empty and full equals
        // committed.
        computeStreamTexts(session, true);
        streamSnapshot(session);
        fillUpdate(session, out_update, oldCommitted, oldTentative, true);
        st.state = TRANSCRIBE_STREAM_FINISHED;
        st.lastStatus = TRANSCRIBE_OK;
        return TRANSCRIBE_OK;
    } catch (const std::bad_alloc &) {
        st.state = TRANSCRIBE_STREAM_FAILED;
        return st.lastStatus = TRANSCRIBE_ERR_OUT_OF_MEMORY;
    }
}

void transcribe_stream_reset(transcribe_session *session)
{
    if (!session)
        return;
    // Otherwise the half-finished utterance would carry over into the next stream or run. With
    // none open the call does nothing.
    session->decoder->endUtterance();
    // Back to idle with revision 0. The session's result is not touched, so the last transcript
    // stays readable after a reset.
    session->stream = StreamData();
}

int32_t transcribe_stream_get_state(const transcribe_session *session)
{
    return session ? session->stream.state : TRANSCRIBE_STREAM_IDLE;
}

int32_t transcribe_stream_revision(const transcribe_session *session)
{
    return session ? session->stream.revision : 0;
}

transcribe_status transcribe_stream_last_status(const transcribe_session *session)
{
    return session ? session->stream.lastStatus : TRANSCRIBE_ERR_INVALID_ARGUMENT;
}

transcribe_status transcribe_stream_get_text(const transcribe_session *session, transcribe_stream_text *out)
{
    if (!session || !out)
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (out->struct_size < sizeof(*out))
        return TRANSCRIBE_ERR_BAD_STRUCT_SIZE;
    // Pointers into the session's strings, which a later feed, finalize, begin or reset may
    // rewrite; the caller copies what has to last.
    out->full = session->stream.full.c_str();
    out->committed = session->stream.committed.c_str();
    out->tentative = session->stream.tentative.c_str();
    return TRANSCRIBE_OK;
}

} // extern "C"
