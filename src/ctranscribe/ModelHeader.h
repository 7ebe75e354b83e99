// Facts read from a model file's header (GGUF v2/v3 metadata, or the legacy
// ggml .bin header). Only metadata is parsed; tensor data is never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ctranscribe {

struct ModelFacts {
    std::string format;                  // "gguf" or "ggml"
    std::string arch;                    // never empty after a successful parse
    std::string variant;                 // never empty after a successful parse
    bool streaming = false;
    std::vector<std::string> languages;  // declared by the file; empty when it declares none
    bool languageDetect = false;
    int32_t maxTimestampKind = 4;        // enum transcribe_timestamp_kind, as declared
};

struct HeaderResult {
    int32_t status = 0;                  // transcribe_status
    std::string error;                   // why, for the log
    ModelFacts facts;
};

// Parses a complete header held in memory. Every read is checked against
// size, so a truncated or hostile header fails with a status, never reads
// out of bounds and never allocates in proportion to a count it declares.
HeaderResult parseModelHeader(const uint8_t *data, size_t size);

// Opens path (read-only, mapped) and parses its header.
HeaderResult readModelFile(const char *path);

// Limits that keep a hostile header from costing more than its bytes.
inline constexpr int kMaxArrayNesting = 4;
inline constexpr size_t kMaxKeptLanguages = 256;
inline constexpr size_t kMaxKeptStringBytes = 256;
inline constexpr size_t kMaxKeptKeys = 64;

} // namespace ctranscribe
