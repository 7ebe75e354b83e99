/* ctranscribe: on-device speech-to-text behind a plain C interface.
 *
 * Model files (GGUF v2/v3 or legacy ggml .bin) are read for their metadata
 * only; recognition itself is done by pocketsphinx's US English model, so
 * every loaded model recognises English, whatever its file declares.
 *
 * Conventions:
 *  - every fallible call returns a transcribe_status (0 = success);
 *  - every record starts with struct_size and must be filled by its
 *    transcribe_*_init function before use;
 *  - returned texts are owned by the library and stay valid until the next
 *    call that changes the object they belong to;
 *  - audio is 16 kHz mono 32-bit float, passed as a pointer and a count.
 */
#ifndef CTRANSCRIBE_H
#define CTRANSCRIBE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRANSCRIBE_VERSION_STRING "0.2.3"
/* One millisecond of audio is 16 samples at this rate, so 24000 samples are 1500 ms. Use the
   constant when converting between the sample counts callers pass in and the _ms fields that come
   back. */
#define TRANSCRIBE_SAMPLE_RATE 16000

/* A fixed-width integer rather than the enum type, because C leaves the size of an enum to the
   compiler and this type crosses the library boundary. */
typedef int32_t transcribe_status;

/* Each value is written out because callers compiled earlier, and bindings in other languages,
   hold the bare numbers. Add new codes at the end; renumbering one would silently change what such
   callers see. */
enum {
    TRANSCRIBE_OK = 0,
    TRANSCRIBE_ERR_INVALID_ARGUMENT = 1,
    TRANSCRIBE_ERR_NOT_IMPLEMENTED = 2,
    TRANSCRIBE_ERR_MODEL_FILE_NOT_FOUND = 3,
    TRANSCRIBE_ERR_MODEL_FORMAT = 4,       /* not a model file we know */
    TRANSCRIBE_ERR_MODEL_VERSION = 5,      /* known format, unsupported version */
    TRANSCRIBE_ERR_MODEL_CORRUPT = 6,      /* header broken, truncated or out of bounds */
    TRANSCRIBE_ERR_OUT_OF_MEMORY = 7,
    TRANSCRIBE_ERR_BACKEND = 8,
    TRANSCRIBE_ERR_INTERNAL = 9,
    TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE = 10,
    TRANSCRIBE_ERR_UNSUPPORTED_TASK = 11,
    TRANSCRIBE_ERR_UNSUPPORTED_FEATURE = 12,
    TRANSCRIBE_ERR_ABORTED = 13,
    TRANSCRIBE_ERR_BAD_STRUCT_SIZE = 14,
    TRANSCRIBE_ERR_UNSUPPORTED_EXTENSION = 15,
    TRANSCRIBE_ERR_UNSUPPORTED_SAMPLE_RATE = 16,
    TRANSCRIBE_ERR_INPUT_TOO_LONG = 17,
    TRANSCRIBE_ERR_OUTPUT_TRUNCATED = 18
};

/* Opaque handles. */
typedef struct transcribe_model transcribe_model;
/* Incomplete to callers, who can hold a pointer but cannot copy a session, take its size or put
   one on the stack. Its layout can therefore change without recompiling them. */
typedef struct transcribe_session transcribe_session;
typedef struct transcribe_device transcribe_device;

/* ---- enumerations (record fields hold them as int32_t) ---- */

enum transcribe_backend {
    /* Zero is the automatic choice, so a zero-valued backend field names no particular backend. */
    TRANSCRIBE_BACKEND_AUTO = 0,
    TRANSCRIBE_BACKEND_CPU = 1,
    TRANSCRIBE_BACKEND_METAL = 2,
    TRANSCRIBE_BACKEND_VULKAN = 3,
    TRANSCRIBE_BACKEND_CPU_ACCEL = 4,
    TRANSCRIBE_BACKEND_CUDA = 5,
    TRANSCRIBE_BACKEND_ROCM = 6
};

enum transcribe_device_type {
    TRANSCRIBE_DEVICE_CPU = 0,
    TRANSCRIBE_DEVICE_GPU = 1,
    TRANSCRIBE_DEVICE_IGPU = 2,
    TRANSCRIBE_DEVICE_ACCEL = 3
};

/* Selectors for transcribe_abi_struct_size. A binding that redeclares the records by hand can
   compare its own size for a record with the library's before passing one across. */
enum transcribe_abi_struct {
    TRANSCRIBE_STRUCT_MODEL_LOAD_PARAMS = 0,
    TRANSCRIBE_STRUCT_SESSION_PARAMS = 1,
    TRANSCRIBE_STRUCT_RUN_PARAMS = 2,
    TRANSCRIBE_STRUCT_STREAM_PARAMS = 3,
    TRANSCRIBE_STRUCT_CAPABILITIES = 4,
    TRANSCRIBE_STRUCT_TIMINGS = 5,
    TRANSCRIBE_STRUCT_SEGMENT = 6,
    TRANSCRIBE_STRUCT_WORD = 7,
    TRANSCRIBE_STRUCT_TOKEN = 8,
    TRANSCRIBE_STRUCT_STREAM_UPDATE = 9,
    TRANSCRIBE_STRUCT_STREAM_TEXT = 10,
    TRANSCRIBE_STRUCT_SESSION_LIMITS = 11,
    TRANSCRIBE_STRUCT_EXT = 12,
    TRANSCRIBE_STRUCT_DEVICE_INFO = 13
};

/* The numbers are not a severity scale: DEBUG is 4 and ERROR is 3, so a filter such as level >=
   TRANSCRIBE_LOG_WARN also lets debug and CONT messages through. Compare against individual levels
   instead. */
enum transcribe_log_level {
    TRANSCRIBE_LOG_NONE = 0,
    TRANSCRIBE_LOG_INFO = 1,
    TRANSCRIBE_LOG_WARN = 2,
    TRANSCRIBE_LOG_ERROR = 3,
    TRANSCRIBE_LOG_DEBUG = 4,
    TRANSCRIBE_LOG_CONT = 5
};

enum transcribe_kv_type { TRANSCRIBE_KV_AUTO = 0, TRANSCRIBE_KV_F32 = 1, TRANSCRIBE_KV_F16 = 2 };
enum transcribe_task { TRANSCRIBE_TASK_TRANSCRIBE = 0, TRANSCRIBE_TASK_TRANSLATE = 1 };
/* From SEGMENT to TOKEN a larger value means finer detail, but AUTO lies below them at 1 and is a
   request rather than a degree of detail. Handle NONE and AUTO separately before comparing kinds
   by order. Zero is NONE here, unlike the enumerations whose zero is an automatic or default
   choice. */
enum transcribe_timestamp_kind {
    TRANSCRIBE_TIMESTAMPS_NONE = 0,
    TRANSCRIBE_TIMESTAMPS_AUTO = 1,
    TRANSCRIBE_TIMESTAMPS_SEGMENT = 2,
    TRANSCRIBE_TIMESTAMPS_WORD = 3,
    TRANSCRIBE_TIMESTAMPS_TOKEN = 4
};
/* pnc, itn and diarize share one tri-state. */
enum transcribe_toggle { TRANSCRIBE_DEFAULT = 0, TRANSCRIBE_OFF = 1, TRANSCRIBE_ON = 2 };

/* Values for the feature argument of transcribe_model_supports. They are consecutive numbers, not
   bit flags, so they cannot be combined with | and each feature takes a call of its own. */
enum transcribe_feature {
    TRANSCRIBE_FEATURE_INITIAL_PROMPT = 0,
    TRANSCRIBE_FEATURE_TEMPERATURE_FALLBACK = 1,
    TRANSCRIBE_FEATURE_LONG_FORM = 2,
    TRANSCRIBE_FEATURE_CANCELLATION = 3,
    TRANSCRIBE_FEATURE_PNC = 4,
    TRANSCRIBE_FEATURE_ITN = 5,
    TRANSCRIBE_FEATURE_DIARIZATION = 6
};

/* Chooses when streamed text moves from the tentative part to the committed part of
   transcribe_stream_text. STABLE_PREFIX is the policy that stable_prefix_agreement_n in the stream
   parameters belongs to. */
enum transcribe_commit_policy {
    TRANSCRIBE_COMMIT_AUTO = 0,
    TRANSCRIBE_COMMIT_ON_FINALIZE = 1,
    TRANSCRIBE_COMMIT_STABLE_PREFIX = 2
};

/* Values returned by transcribe_stream_get_state. FINISHED and FAILED are separate, so a stream
   that has ended is not by itself proof of success; transcribe_stream_last_status gives the status
   code. */
enum transcribe_stream_state {
    TRANSCRIBE_STREAM_IDLE = 0,
    TRANSCRIBE_STREAM_ACTIVE = 1,
    TRANSCRIBE_STREAM_FINISHED = 2,
    TRANSCRIBE_STREAM_FAILED = 3
};

/* Where an extension record may be linked (transcribe_model_accepts_ext_kind). */
enum transcribe_ext_target { TRANSCRIBE_EXT_TARGET_RUN = 0, TRANSCRIBE_EXT_TARGET_STREAM = 1 };

/* Four-character kinds, bytes in memory order spelling the code. */
#define TRANSCRIBE_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))
/* Worked through the macro: W is 0x57, H 0x48, R 0x52 and N 0x4E, and the first character takes
   the lowest byte, giving 0x4E524857. Stored on a little-endian machine the bytes read W, H, R, N.
   The uint8_t casts keep a negative char from spreading sign bits over the other three characters. */
#define TRANSCRIBE_EXT_WHISPER_RUN TRANSCRIBE_FOURCC('W', 'H', 'R', 'N')
#define TRANSCRIBE_EXT_SORTFORMER_STREAM TRANSCRIBE_FOURCC('S', 'F', 'S', 'T')
#define TRANSCRIBE_EXT_PARAKEET_STREAM TRANSCRIBE_FOURCC('P', 'K', 'S', 'T')
/* Has its own code apart from PKST because its record has different fields. Code that reads an
   extension can only tell the layout from the kind, so two layouts must never share one. */
#define TRANSCRIBE_EXT_PARAKEET_BUFFERED_STREAM TRANSCRIBE_FOURCC('P', 'K', 'B', 'S')
#define TRANSCRIBE_EXT_MOONSHINE_STREAMING TRANSCRIBE_FOURCC('M', 'S', 'S', 'T')
#define TRANSCRIBE_EXT_VOXTRAL_REALTIME TRANSCRIBE_FOURCC('V', 'R', 'S', 'T')

/* ---- records ---- */

typedef struct transcribe_model_load_params {
    /* Kept as the first member, at offset 0, so the size can be read before anything is assumed
       about the rest of the layout. TRANSCRIBE_ERR_BAD_STRUCT_SIZE is the status for a size that
       does not fit. */
    uint32_t struct_size;
    int32_t backend;                   /* enum transcribe_backend */
    const transcribe_device *device;   /* null: let the library choose */
} transcribe_model_load_params;

typedef struct transcribe_session_params {
    uint32_t struct_size;
    int32_t n_threads;                 /* 0: library default */
    int32_t kv_type;                   /* enum transcribe_kv_type */
    /* Counts tokens, not samples or milliseconds. The value in force for a session is reported as
       effective_n_ctx by transcribe_session_get_limits. */
    int32_t n_ctx;                     /* 0: no limit on output tokens */
} transcribe_session_params;

/* Header of every model-family extension record. */
typedef struct transcribe_ext {
    uint32_t struct_size;
    /* One of the TRANSCRIBE_EXT_ codes. It tells which full record this header begins, and so
       which type the pointer may be cast to. */
    uint32_t kind;
    const struct transcribe_ext *next; /* further extensions, or null */
} transcribe_ext;

/* The header is the first member, and C guarantees that a pointer to a struct and to its first
   member convert into each other. That is what lets &ext.base be linked into
   transcribe_run_params.ext and be cast back once the kind is known. Keep base first in this and
   every other extension record. */
typedef struct transcribe_whisper_run_ext {
    transcribe_ext base;
    const char *initial_prompt;
    bool condition_on_prev_tokens;
    int32_t max_prev_context_tokens;
    float temperature;
    float temperature_inc;
    float compression_ratio_thold;
    float logprob_thold;
    float no_speech_thold;
    uint32_t seed;
    float max_initial_timestamp;
} transcribe_whisper_run_ext;

typedef struct transcribe_sortformer_stream_ext {
    transcribe_ext base;
    int32_t preset;
} transcribe_sortformer_stream_ext;

typedef struct transcribe_parakeet_stream_ext {
    transcribe_ext base;
    int32_t att_context_right;
} transcribe_parakeet_stream_ext;

typedef struct transcribe_parakeet_buffered_stream_ext {
    transcribe_ext base;
    /* The three spans are in milliseconds, so a chunk_ms of 1000 stands for 16000 input samples. */
    int32_t left_ms;
    int32_t chunk_ms;
    int32_t right_ms;
} transcribe_parakeet_buffered_stream_ext;

typedef struct transcribe_moonshine_streaming_stream_ext {
    transcribe_ext base;
    int32_t min_decode_interval_ms;
} transcribe_moonshine_streaming_stream_ext;

typedef struct transcribe_voxtral_realtime_stream_ext {
    transcribe_ext base;
    /* A number of tokens, whereas the next field is a time in milliseconds; the two cannot be
       compared or added directly. */
    int32_t num_delay_tokens;
    int32_t min_decode_interval_ms;
} transcribe_voxtral_realtime_stream_ext;

typedef struct transcribe_run_params {
    uint32_t struct_size;
    int32_t task;                      /* enum transcribe_task */
    int32_t timestamps;                /* enum transcribe_timestamp_kind */
    int32_t pnc;                       /* enum transcribe_toggle */
    /* Takes enum transcribe_toggle, as do pnc and diarize. Zero means default and OFF is 1, so
       storing a C bool here goes wrong: false would select the default and true would switch the
       feature off. */
    int32_t itn;
    int32_t diarize;
    const char *language;              /* null or "auto": library's choice */
    const char *target_language;
    bool keep_special_tags;
    /* Here -1 is the value that asks for the default, unlike n_threads and
       stable_prefix_agreement_n, which use 0. Clearing the record to zero is therefore not the
       same as calling its init function. */
    int32_t spec_k_drafts;             /* -1: library default */
    /* Head of a list linked through next, or null for none. Records for this list are those
       accepted for TRANSCRIBE_EXT_TARGET_RUN; stream records go into transcribe_stream_params.ext. */
    const transcribe_ext *ext;
} transcribe_run_params;

typedef struct transcribe_stream_params {
    uint32_t struct_size;
    int32_t commit_policy;             /* enum transcribe_commit_policy */
    uint32_t stable_prefix_agreement_n;/* 0: library default */
    const transcribe_ext *ext;
} transcribe_stream_params;

typedef struct transcribe_capabilities {
    uint32_t struct_size;
    int32_t native_sample_rate;
    /* An array of string pointers whose length is in n_languages. Loop by that count, since
       nothing here promises a closing null entry. The translation targets below are paired with
       their count in the same way. */
    const char *const *languages;
    int32_t n_languages;
    const char *const *translate_target_languages;
    int32_t n_translate_target_languages;
    /* Holds an enum transcribe_timestamp_kind, the finest detail on offer. Check it before asking
       for word or token times in the run parameters. */
    int32_t max_timestamp_kind;
    bool supports_language_detect;
    bool supports_translate;
    bool supports_streaming;
    bool supports_spec_decode;
    int64_t max_audio_ms;
} transcribe_capabilities;

typedef struct transcribe_timings {
    uint32_t struct_size;
    float load_ms;
    float mel_ms;
    float encode_ms;
    float decode_ms;
} transcribe_timings;

typedef struct transcribe_segment {
    uint32_t struct_size;
    /* Times are 64-bit milliseconds. Where int64_t is 8-byte aligned, 4 padding bytes follow
       struct_size and this field starts at offset 8, which a hand-written binding has to
       reproduce. */
    int64_t t0_ms;
    int64_t t1_ms;
    /* Segments refer to their words and tokens by index range rather than by pointer. With
       first_word 3 and n_words 2 the segment covers words 3 and 4, and the next segment's words
       would begin at 5. An n_words of 0 is an empty range, so first_word must not be read then. */
    int32_t first_word;
    int32_t n_words;
    int32_t first_token;
    int32_t n_tokens;
    const char *text;
    int32_t speaker_id;
} transcribe_segment;

typedef struct transcribe_word {
    uint32_t struct_size;
    int64_t t0_ms;
    int64_t t1_ms;
    /* The link back from a word to its segment, for use with transcribe_get_segment. In a batch,
       indexes are meaningful only within the same result r. */
    int32_t seg_index;
    int32_t first_token;
    int32_t n_tokens;
    const char *text;
} transcribe_word;

typedef struct transcribe_token {
    uint32_t struct_size;
    int32_t id;
    float p;
    int64_t t0_ms;
    int64_t t1_ms;
    int32_t seg_index;
    int32_t word_index;
    const char *text;
} transcribe_token;

typedef struct transcribe_speaker_segment {
    uint32_t struct_size;
    int64_t t0_ms;
    int64_t t1_ms;
    int32_t speaker_id;
    float p;
} transcribe_speaker_segment;

/* A summary of what one feed or finalize call changed. It carries flags and positions but no text,
   so a caller can skip transcribe_stream_get_text while nothing has changed. */
typedef struct transcribe_stream_update {
    uint32_t struct_size;
    bool result_changed;
    bool is_final;
    int32_t revision;
    int64_t input_received_ms;
    int64_t audio_committed_ms;
    int64_t buffered_ms;
    bool committed_changed;
    bool tentative_changed;
} transcribe_stream_update;

typedef struct transcribe_stream_text {
    uint32_t struct_size;
    const char *full;
    const char *committed;
    /* Because the blank is already included, committed and tentative are joined without adding a
       separator: "hello" and " world" give "hello world". Adding another blank would double it. */
    const char *tentative;             /* starts with a blank when it follows committed text */
} transcribe_stream_text;

/* The limits in force for a session, as opposed to those asked for in transcribe_session_params,
   where 0 can stand for a default or for no limit. */
typedef struct transcribe_session_limits {
    uint32_t struct_size;
    int32_t effective_n_ctx;
    int64_t effective_max_audio_ms;
    int64_t max_kv_bytes;
} transcribe_session_limits;

typedef struct transcribe_device_info {
    uint32_t struct_size;
    const char *name;
    const char *description;
    const char *kind;
    int32_t device_type;               /* enum transcribe_device_type */
    const char *device_id;
    uint64_t memory_total;
    uint64_t memory_free;
} transcribe_device_info;

/* ---- callbacks ---- */

/* Polled between pieces of audio during a run or stream call; true stops it. */
typedef bool (*transcribe_abort_callback)(void *user_data);
/* Process-wide; may be called from any thread; text may be null. */
typedef void (*transcribe_log_callback)(int32_t level, const char *text, void *user_data);

/* ---- library ---- */

const char *transcribe_version(void);
const char *transcribe_version_commit(void);
const char *transcribe_status_string(transcribe_status status);
/* Takes a value of enum transcribe_abi_struct, not a struct_size. The result is signed, so cast it
   before comparing with sizeof. */
int32_t transcribe_abi_struct_size(int32_t which);
/* Only one callback and one user_data are passed for the whole process, not one per session. As
   messages can arrive on any thread, the callback must do its own locking, and user_data must stay
   valid for as long as the callback is set. */
void transcribe_log_set(transcribe_log_callback callback, void *user_data);

bool transcribe_backend_available(int32_t backend);
transcribe_status transcribe_init_backends_default(void);
int32_t transcribe_device_count(void);
/* Takes an index from 0 up to, but not including, transcribe_device_count. The handle can go into
   transcribe_model_load_params.device, and its details are read with transcribe_device_get_info. */
const transcribe_device *transcribe_device_get(int32_t index);
void transcribe_device_info_init(transcribe_device_info *info);
transcribe_status transcribe_device_get_info(const transcribe_device *device, transcribe_device_info *info);

/* ---- record defaults ---- */

void transcribe_model_load_params_init(transcribe_model_load_params *p);
/* Call an init function first and set fields afterwards; values stored before the call would be
   replaced by the defaults. These functions return nothing, so they have no way to report a bad
   pointer. */
void transcribe_session_params_init(transcribe_session_params *p);
void transcribe_run_params_init(transcribe_run_params *p);
void transcribe_stream_params_init(transcribe_stream_params *p);
void transcribe_capabilities_init(transcribe_capabilities *c);
void transcribe_timings_init(transcribe_timings *t);
void transcribe_segment_init(transcribe_segment *s);
void transcribe_word_init(transcribe_word *w);
void transcribe_token_init(transcribe_token *t);
void transcribe_speaker_segment_init(transcribe_speaker_segment *s);
void transcribe_stream_update_init(transcribe_stream_update *u);
void transcribe_stream_text_init(transcribe_stream_text *t);
void transcribe_session_limits_init(transcribe_session_limits *l);
/* Fills a whole extension record, including its base header. Set base.next after this call when
   chaining several extensions, or the link would be lost. */
void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext *e);
void transcribe_sortformer_stream_ext_init(transcribe_sortformer_stream_ext *e);
void transcribe_parakeet_stream_ext_init(transcribe_parakeet_stream_ext *e);
void transcribe_parakeet_buffered_stream_ext_init(transcribe_parakeet_buffered_stream_ext *e);
void transcribe_moonshine_streaming_stream_ext_init(transcribe_moonshine_streaming_stream_ext *e);
void transcribe_voxtral_realtime_stream_ext_init(transcribe_voxtral_realtime_stream_ext *e);

/* ---- models ---- */

transcribe_status transcribe_model_load_file(const char *path, const transcribe_model_load_params *params,
                                             transcribe_model **out_model);
void transcribe_model_free(transcribe_model *model);
/* The out record is also an input, since its struct_size must be set before the call; run
   transcribe_capabilities_init on it first. The same holds for the other functions that fill a
   record. */
transcribe_status transcribe_model_get_capabilities(const transcribe_model *model, transcribe_capabilities *out);
bool transcribe_model_supports(const transcribe_model *model, int32_t feature);
const char *transcribe_model_arch_string(const transcribe_model *model);
const char *transcribe_model_variant_string(const transcribe_model *model);
const char *transcribe_model_backend(const transcribe_model *model);
const transcribe_device *transcribe_model_device(const transcribe_model *model);
/* Token ids of text: the count written, -n when n slots are needed, INT32_MIN when unsupported. */
int32_t transcribe_tokenize(const transcribe_model *model, const char *text, int32_t *out_ids, int32_t capacity);
/* Both target and kind are needed because a model may take an extension for streams but not for
   plain runs. Ask with the target that matches the parameter record the extension will be linked
   into. */
bool transcribe_model_accepts_ext_kind(const transcribe_model *model, int32_t target, uint32_t kind);

/* ---- sessions and runs ---- */

transcribe_status transcribe_session_init(transcribe_model *model, const transcribe_session_params *params,
                                          transcribe_session **out_session);
void transcribe_session_free(transcribe_session *session);
/* The callback belongs to one session, unlike the log callback. It is polled between pieces of
   audio, so returning true does not stop work at once but at the next poll. The user_data pointer
   must stay valid while runs or stream calls can still poll it. */
transcribe_status transcribe_set_abort_callback(transcribe_session *session, transcribe_abort_callback callback,
                                                void *user_data);
transcribe_status transcribe_session_get_limits(const transcribe_session *session, transcribe_session_limits *out);
/* The count is a signed 32-bit number of samples, at most 2147483647, which is about 37 hours at
   16 kHz. Longer recordings have to be split by the caller. The result stays in the session and is
   read with the getters below, so copy any text still needed before running again. */
transcribe_status transcribe_run(transcribe_session *session, const float *samples, int32_t n_samples,
                                 const transcribe_run_params *params);
/* The two arrays run in parallel: samples[i] points to n_samples[i] floats, and both need
   n_utterances entries. One parameter record serves the whole batch, so utterances needing
   different languages or tasks belong in separate calls. */
transcribe_status transcribe_run_batch(transcribe_session *session, const float *const *samples,
                                       const int32_t *n_samples, int32_t n_utterances,
                                       const transcribe_run_params *params);
bool transcribe_was_aborted(const transcribe_session *session);
bool transcribe_was_truncated(const transcribe_session *session);
void transcribe_print_timings(const transcribe_session *session);

/* ---- result of the last run (or the stream's current result) ---- */

int32_t transcribe_n_segments(const transcribe_session *session);
/* Valid indexes run from 0 to transcribe_n_segments minus 1. Initialise out before the first call.
   The text pointer placed in it is borrowed from the session and must not be freed. */
transcribe_status transcribe_get_segment(const transcribe_session *session, int32_t i, transcribe_segment *out);
int32_t transcribe_n_words(const transcribe_session *session);
transcribe_status transcribe_get_word(const transcribe_session *session, int32_t i, transcribe_word *out);
int32_t transcribe_n_tokens(const transcribe_session *session);
transcribe_status transcribe_get_token(const transcribe_session *session, int32_t i, transcribe_token *out);
int32_t transcribe_n_speaker_segments(const transcribe_session *session);
transcribe_status transcribe_get_speaker_segment(const transcribe_session *session, int32_t i,
                                                 transcribe_speaker_segment *out);
transcribe_status transcribe_get_timings(const transcribe_session *session, transcribe_timings *out);
const char *transcribe_detected_language(const transcribe_session *session);
const char *transcribe_full_text(const transcribe_session *session);
const char *transcribe_raw_text(const transcribe_session *session);
/* Tells which detail the result really has, which matters above all after asking for
   TRANSCRIBE_TIMESTAMPS_AUTO. Check it before relying on word or token times. */
int32_t transcribe_returned_timestamp_kind(const transcribe_session *session);

/* ---- results of the last batch run ---- */

int32_t transcribe_batch_n_results(const transcribe_session *session);
/* Each utterance has a status of its own, separate from the one returned by transcribe_run_batch.
   Check it for r before using the other getters for that r, so that a failed utterance is not
   mistaken for silence. */
transcribe_status transcribe_batch_status(const transcribe_session *session, int32_t r);
int32_t transcribe_batch_n_segments(const transcribe_session *session, int32_t r);
/* Takes the result index r first and the item index i second. Both are int32_t, so the compiler
   will not notice if they are swapped. */
transcribe_status transcribe_batch_get_segment(const transcribe_session *session, int32_t r, int32_t i,
                                               transcribe_segment *out);
int32_t transcribe_batch_n_words(const transcribe_session *session, int32_t r);
transcribe_status transcribe_batch_get_word(const transcribe_session *session, int32_t r, int32_t i,
                                            transcribe_word *out);
int32_t transcribe_batch_n_tokens(const transcribe_session *session, int32_t r);
transcribe_status transcribe_batch_get_token(const transcribe_session *session, int32_t r, int32_t i,
                                             transcribe_token *out);
int32_t transcribe_batch_n_speaker_segments(const transcribe_session *session, int32_t r);
transcribe_status transcribe_batch_get_speaker_segment(const transcribe_session *session, int32_t r, int32_t i,
                                                       transcribe_speaker_segment *out);
transcribe_status transcribe_batch_get_timings(const transcribe_session *session, int32_t r,
                                               transcribe_timings *out);
const char *transcribe_batch_detected_language(const transcribe_session *session, int32_t r);
const char *transcribe_batch_full_text(const transcribe_session *session, int32_t r);
const char *transcribe_batch_raw_text(const transcribe_session *session, int32_t r);
int32_t transcribe_batch_returned_timestamp_kind(const transcribe_session *session, int32_t r);

/* ---- streaming ---- */

transcribe_status transcribe_stream_begin(transcribe_session *session, const transcribe_run_params *run_params,
                                          const transcribe_stream_params *stream_params);
/* Call it repeatedly between begin and finalize, with pieces of any convenient length; 1600
   samples add 100 ms of input. Initialise out_update beforehand. */
transcribe_status transcribe_stream_feed(transcribe_session *session, const float *samples, int32_t n_samples,
                                         transcribe_stream_update *out_update);
/* Ends the input, after which the remaining tentative text can be settled. Under
   TRANSCRIBE_COMMIT_ON_FINALIZE this is the step that commits text, so leaving it out would leave
   the transcript tentative. */
transcribe_status transcribe_stream_finalize(transcribe_session *session, transcribe_stream_update *out_update);
void transcribe_stream_reset(transcribe_session *session);
int32_t transcribe_stream_get_state(const transcribe_session *session);
/* Compare with a revision remembered earlier to see whether the result has moved on, without
   fetching and comparing the text. */
int32_t transcribe_stream_revision(const transcribe_session *session);
transcribe_status transcribe_stream_last_status(const transcribe_session *session);
/* Fills three views of one result: the full text and its committed and tentative parts. The
   pointers are borrowed and a later feed, finalize or reset can invalidate them, so fetch them
   again after each such call. */
transcribe_status transcribe_stream_get_text(const transcribe_session *session, transcribe_stream_text *out);

#ifdef __cplusplus
}
#endif

#endif /* CTRANSCRIBE_H */
