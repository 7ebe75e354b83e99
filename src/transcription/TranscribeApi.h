// The one table through which the binding reaches the transcription
// library. A default-constructed table points at the linked library; tests
// install a copy with some entries replaced to play the library's failures.
#pragma once

#include "ctranscribe/ctranscribe.h"

// X(name) for every library function the binding may call.
#define TRANSCRIBE_API_FUNCTIONS(X) \
    X(version) \
    X(version_commit) \
    X(status_string) \
    X(abi_struct_size) \
    X(log_set) \
    X(backend_available) \
    X(init_backends_default) \
    X(device_count) \
    X(device_get) \
    X(device_info_init) \
    X(device_get_info) \
    X(model_load_params_init) \
    X(session_params_init) \
    X(run_params_init) \
    X(stream_params_init) \
    X(capabilities_init) \
    X(timings_init) \
    X(segment_init) \
    X(word_init) \
    X(token_init) \
    X(speaker_segment_init) \
    X(stream_update_init) \
    X(stream_text_init) \
    X(session_limits_init) \
    X(whisper_run_ext_init) \
    X(sortformer_stream_ext_init) \
    X(parakeet_stream_ext_init) \
    X(parakeet_buffered_stream_ext_init) \
    X(moonshine_streaming_stream_ext_init) \
    X(voxtral_realtime_stream_ext_init) \
    X(model_load_file) \
    X(model_free) \
    X(model_get_capabilities) \
    X(model_supports) \
    X(model_arch_string) \
    X(model_variant_string) \
    X(model_backend) \
    X(model_device) \
    X(tokenize) \
    X(model_accepts_ext_kind) \
    X(session_init) \
    X(session_free) \
    X(set_abort_callback) \
    X(session_get_limits) \
    X(run) \
    X(run_batch) \
    X(was_aborted) \
    X(was_truncated) \
    X(print_timings) \
    X(n_segments) \
    X(get_segment) \
    X(n_words) \
    X(get_word) \
    X(n_tokens) \
    X(get_token) \
    X(n_speaker_segments) \
    X(get_speaker_segment) \
    X(get_timings) \
    X(detected_language) \
    X(full_text) \
    X(raw_text) \
    X(returned_timestamp_kind) \
    X(batch_n_results) \
    X(batch_status) \
    X(batch_n_segments) \
    X(batch_get_segment) \
    X(batch_n_words) \
    X(batch_get_word) \
    X(batch_n_tokens) \
    X(batch_get_token) \
    X(batch_n_speaker_segments) \
    X(batch_get_speaker_segment) \
    X(batch_get_timings) \
    X(batch_detected_language) \
    X(batch_full_text) \
    X(batch_raw_text) \
    X(batch_returned_timestamp_kind) \
    X(stream_begin) \
    X(stream_feed) \
    X(stream_finalize) \
    X(stream_reset) \
    X(stream_get_state) \
    X(stream_revision) \
    X(stream_last_status) \
    X(stream_get_text)

struct TranscribeApi {
#define TRANSCRIBE_API_MEMBER(name) decltype(&::transcribe_##name) name = &::transcribe_##name;
    TRANSCRIBE_API_FUNCTIONS(TRANSCRIBE_API_MEMBER)
#undef TRANSCRIBE_API_MEMBER
};

namespace Transcribe {

// The table in use; the linked library unless setApi replaced it.
const TranscribeApi &api();
// Replaces the table; call while no model, session or stream is in use.
void setApi(const TranscribeApi &table);
// Back to the linked library.
void resetApi();

} // namespace Transcribe
