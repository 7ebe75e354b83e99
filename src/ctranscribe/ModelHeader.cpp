/*
 * Reduces a model file to a few facts: architecture, variant, languages, streaming and timestamp
 * support. readModelFile maps the file and hands the bytes to parseModelHeader, which picks
 * parseGguf or parseGgml by the four-byte magic. Both read through one Cursor that moves forward
 * and throws a Failure when a read would pass the end; parseModelHeader turns that into a status.
 * The GGUF path first walks the metadata pairs, keeping a bounded few in a map, and looks values
 * up by key afterwards, because the keys may come in any order.
 */
#include "ctranscribe/ModelHeader.h"

#include "ctranscribe/ctranscribe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ctranscribe {
namespace {

constexpr uint32_t kGgufMagic = 0x46554747;   // "GGUF" read little-endian
constexpr uint32_t kGgmlMagic = 0x67676d6c;   // legacy ggml files

// Type codes as they stand in the file: the numbers belong to the GGUF format and cannot be
// rearranged.
enum GgufType : uint32_t {
    T_UINT8 = 0, T_INT8 = 1, T_UINT16 = 2, T_INT16 = 3, T_UINT32 = 4, T_INT32 = 5, T_FLOAT32 = 6,
    T_BOOL = 7, T_STRING = 8, T_ARRAY = 9, T_UINT64 = 10, T_INT64 = 11, T_FLOAT64 = 12,
};

// Bytes taken by a fixed-size value; 0 marks a string, an array or an unknown code. Callers test
// for that 0, so a new scalar type has to be added here as well as in readValue.
size_t scalarSize(uint32_t type)
{
    switch (type) {
    case T_UINT8: case T_INT8: case T_BOOL: return 1;
    case T_UINT16: case T_INT16: return 2;
    case T_UINT32: case T_INT32: case T_FLOAT32: return 4;
    case T_UINT64: case T_INT64: case T_FLOAT64: return 8;
    default: return 0;
    }
}

// Thrown anywhere in the parser; parseModelHeader copies both fields into the result.
struct Failure {
    int32_t status;
    std::string why;
};

// Little-endian reader over a fixed buffer; each read checks what is left.
class Cursor {
public:
    // Borrows the buffer, which must outlive the cursor and the views that readString hands out.
    Cursor(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    // Cannot wrap: need runs before each advance, so m_pos stays at or below m_size.
    size_t remaining() const { return m_size - m_pos; }

    template <typename T> T read()
    {
        need(sizeof(T));
        T value;
        // Copied rather than cast, since values in the file sit at unaligned offsets.
        std::memcpy(&value, m_data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return value;
    }

    void skip(uint64_t n)
    {
        // Checked at 64 bits before the cast below, so a huge length throws instead of being
        // narrowed to a small one.
        need(n);
        m_pos += static_cast<size_t>(n);
    }

    // A GGUF string: 64-bit length then bytes, returned as a view into the buffer.
    std::string_view readString()
    {
        const uint64_t len = read<uint64_t>();
        need(len);
        std::string_view s(reinterpret_cast<const char *>(m_data + m_pos), static_cast<size_t>(len));
        m_pos += static_cast<size_t>(len);
        return s;
    }

    void need(uint64_t n) const
    {
        // Compares n with what is left instead of adding it to m_pos: with n near 2^64 the sum
        // would wrap and pass.
        if (n > remaining())
            throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "header truncated or a length runs past the end of the file"};
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The handful of values the library cares about, collected while walking.
struct Value {
    // Tells which of the other fields is filled. A float is read past and leaves only its type.
    uint32_t type = 0;
    std::string text;
    int64_t integer = 0;
    bool boolean = false;
    std::vector<std::string> strings;   // for arrays of strings
};

// Picks the keys that parseGguf looks up later. It matches by substring because the prefix is the
// architecture's name, which may not have been read yet. A new lookup there needs its key to match
// here, or it finds nothing.
bool interestingKey(std::string_view key)
{
    return key.starts_with("general.") || key.find(".variant") != std::string_view::npos
           || key.find(".streaming") != std::string_view::npos || key.find(".languages") != std::string_view::npos
           || key.find(".language_detect") != std::string_view::npos
           || key.find(".timestamps") != std::string_view::npos;
}

// Copies at most 256 bytes out of the buffer, so a 10 MB string still costs only 256 bytes of kept
// text.
std::string keepString(std::string_view s)
{
    return std::string(s.substr(0, kMaxKeptStringBytes));
}

// Declared ahead because skipArray and skipValue call each other. depth is the level an array met
// here would have, starting at 1.
void skipValue(Cursor &c, uint32_t type, int depth);

void skipArray(Cursor &c, int depth)
{
    // With a limit of 4 and the outermost array at depth 1, four levels pass and a fifth throws,
    // which bounds the recursion.
    if (depth > kMaxArrayNesting)
        throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "arrays nested too deeply"};
    const uint32_t elemType = c.read<uint32_t>();
    const uint64_t count = c.read<uint64_t>();
    if (const size_t sz = scalarSize(elemType)) {
        // Divides instead of multiplying, so count * sz below cannot overflow. With 100 bytes left
        // and 8-byte elements, at most 12 are accepted.
        if (count > c.remaining() / sz)
            throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "array count runs past the end of the file"};
        c.skip(count * sz);
        return;
    }
    if (elemType != T_STRING && elemType != T_ARRAY)
        throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "unknown metadata value type"};
    // Strings and arrays take at least 8 and 12 bytes each: a count that
    // cannot fit is rejected before any loop runs.
    const size_t minSize = elemType == T_STRING ? 8 : 12;
    if (count > c.remaining() / minSize)
        throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "array count runs past the end of the file"};
    // Each pass consumes at least minSize bytes or throws, so the loop is bounded by the size of
    // the file.
    for (uint64_t i = 0; i < count; ++i)
        skipValue(c, elemType, depth + 1);
}

void skipValue(Cursor &c, uint32_t type, int depth)
{
    if (const size_t sz = scalarSize(type)) {
        c.skip(sz);
    } else if (type == T_STRING) {
        c.readString();
    } else if (type == T_ARRAY) {
        skipArray(c, depth);
    } else {
        throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "unknown metadata value type"};
    }
}

// Must consume the same bytes as skipValue does for the type, because the next key starts right
// after the value.
Value readValue(Cursor &c, uint32_t type)
{
    Value v;
    v.type = type;
    switch (type) {
    case T_UINT8: v.integer = c.read<uint8_t>(); break;
    case T_INT8: v.integer = c.read<int8_t>(); break;
    case T_UINT16: v.integer = c.read<uint16_t>(); break;
    case T_INT16: v.integer = c.read<int16_t>(); break;
    case T_UINT32: v.integer = c.read<uint32_t>(); break;
    case T_INT32: v.integer = c.read<int32_t>(); break;
    case T_UINT64: {
        const uint64_t u = c.read<uint64_t>();
        // Pinned at INT64_MAX rather than turned negative, so a flag still reads as true and a
        // timestamp kind fails its range check.
        v.integer = u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
        break;
    }
    case T_INT64: v.integer = c.read<int64_t>(); break;
    case T_FLOAT32: c.skip(4); break;
    case T_FLOAT64: c.skip(8); break;
    case T_BOOL: v.boolean = c.read<uint8_t>() != 0; break;
    case T_STRING: v.text = keepString(c.readString()); break;
    case T_ARRAY: {
        // Only arrays of strings are kept (language lists); the rest is skipped.
        Cursor probe = c;
        // Peeks on a copy, so c still stands at the element type when skipArray reads it.
        const uint32_t elemType = probe.read<uint32_t>();
        if (elemType != T_STRING) {
            skipArray(c, 1);
            break;
        }
        c.read<uint32_t>();
        const uint64_t count = c.read<uint64_t>();
        if (count > c.remaining() / 8)
            throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "array count runs past the end of the file"};
        for (uint64_t i = 0; i < count; ++i) {
            const std::string_view s = c.readString();
            // Strings past the limit are still read, to move the cursor, but not stored.
            if (v.strings.size() < kMaxKeptLanguages)
                v.strings.push_back(keepString(s));
        }
        break;
    }
    default:
        throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "unknown metadata value type"};
    }
    return v;
}

// -1 means an unknown word, on which parseGguf keeps its default kind.
int32_t timestampKindFromText(std::string_view s)
{
    if (s == "none") return TRANSCRIBE_TIMESTAMPS_NONE;
    if (s == "segment") return TRANSCRIBE_TIMESTAMPS_SEGMENT;
    if (s == "word") return TRANSCRIBE_TIMESTAMPS_WORD;
    if (s == "token") return TRANSCRIBE_TIMESTAMPS_TOKEN;
    return -1;
}

// Used when the file carries no usable streaming flag.
bool isStreamingFamily(std::string_view arch, std::string_view variant)
{
    return arch == "moonshine_streaming" || arch == "voxtral_realtime" || arch == "sortformer"
           || variant.find("streaming") != std::string_view::npos
           || variant.find("realtime") != std::string_view::npos;
}

ModelFacts parseGguf(Cursor &c)
{
    const uint32_t version = c.read<uint32_t>();
    if (version != 2 && version != 3)
        throw Failure{TRANSCRIBE_ERR_MODEL_VERSION, "GGUF version " + std::to_string(version) + " is not supported"};
    const uint64_t tensorCount = c.read<uint64_t>();
    const uint64_t kvCount = c.read<uint64_t>();
    (void)tensorCount;  // tensors are not read
    // A key/value pair takes at least 8 (key length) + 4 (type) + 1 bytes.
    if (kvCount > c.remaining() / 13)
        throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "metadata count runs past the end of the file"};

    // std::less<> lets count(key) take a string_view without building a string for each key in the
    // file.
    std::map<std::string, Value, std::less<>> kept;
    for (uint64_t i = 0; i < kvCount; ++i) {
        const std::string_view key = c.readString();
        const uint32_t type = c.read<uint32_t>();
        // Only a bounded number of keys is kept, so a header of a million
        // "x.languages" keys costs no more memory than a normal one.
        const bool keep = interestingKey(key) && key.size() <= kMaxKeptStringBytes
                          && (kept.size() < kMaxKeptKeys || kept.count(key) || key == "general.architecture");
        // Both branches consume the value. A repeat of a kept key overwrites the earlier value.
        // The architecture is exempt from the cap of 64, so the map holds at most 65 entries.
        if (keep)
            kept.insert_or_assign(std::string(key), readValue(c, type));
        else
            skipValue(c, type, 1);
    }

    auto find = [&](const std::string &key) -> const Value * {
        auto it = kept.find(key);
        return it == kept.end() ? nullptr : &it->second;
    };
    // Another type or an empty string counts as absent, so the fallbacks below apply.
    auto text = [&](const std::string &key) -> std::optional<std::string> {
        const Value *v = find(key);
        if (v && v->type == T_STRING && !v->text.empty())
            return v->text;
        return std::nullopt;
    };
    // Takes a bool, or an integer where nonzero is true. An absent key, a float, a string or an
    // array gives nullopt and leaves the choice to the caller's fallback.
    auto flag = [&](const std::string &key) -> std::optional<bool> {
        const Value *v = find(key);
        if (!v)
            return std::nullopt;
        if (v->type == T_BOOL)
            return v->boolean;
        if (scalarSize(v->type) && v->type != T_FLOAT32 && v->type != T_FLOAT64)
            return v->integer != 0;
        return std::nullopt;
    };

    ModelFacts f;
    f.format = "gguf";
    const auto arch = text("general.architecture");
    // Required, since the model's own keys are built from this name.
    if (!arch)
        throw Failure{TRANSCRIBE_ERR_MODEL_FORMAT, "GGUF file names no general.architecture"};
    f.arch = *arch;
    const std::string p = f.arch + ".";
    // The first non-empty of the model's own variant, size label, name and architecture wins; the
    // architecture cannot be empty here, so neither can the variant.
    f.variant = text(p + "variant").value_or(
        text("general.size_label").value_or(text("general.name").value_or(f.arch)));

    f.streaming = flag(p + "streaming").value_or(flag("general.streaming").value_or(isStreamingFamily(f.arch, f.variant)));

    // The first key that holds an array decides, even if that array yields no usable strings.
    for (const std::string &key : {p + "languages", std::string("general.languages")}) {
        if (const Value *v = find(key); v && v->type == T_ARRAY) {
            for (const std::string &s : v->strings)
                if (!s.empty())
                    f.languages.push_back(s);
            break;
        }
    }
    // Without a flag, two or more declared languages imply detection; one or none does not.
    f.languageDetect = flag(p + "language_detect").value_or(f.languages.size() > 1);

    // A declared value replaces this default only when it is a known word or an integer in range:
    // "segment" does, "sentence" gives -1 and changes nothing.
    f.maxTimestampKind = f.arch == "whisper" ? TRANSCRIBE_TIMESTAMPS_TOKEN : TRANSCRIBE_TIMESTAMPS_WORD;
    if (const Value *v = find(p + "timestamps")) {
        int32_t kind = -1;
        if (v->type == T_STRING)
            kind = timestampKindFromText(v->text);
        else if (scalarSize(v->type) && v->type != T_FLOAT32 && v->type != T_FLOAT64 && v->integer >= 0
                 && v->integer <= TRANSCRIBE_TIMESTAMPS_TOKEN)
            kind = static_cast<int32_t>(v->integer);
        if (kind >= 0)
            f.maxTimestampKind = kind;
    }
    return f;
}

ModelFacts parseGgml(Cursor &c)
{
    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
    // n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype
    int32_t h[11];
    for (int32_t &v : h)
        v = c.read<int32_t>();
    const int32_t nVocab = h[0], nAudioLayer = h[4], nMels = h[9];
    // The first ten values must lie in 1 to 1048576; the weight type, checked next, may also be 0.
    for (int i = 0; i < 10; ++i)
        if (h[i] <= 0 || h[i] > (1 << 20))
            throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "implausible ggml hyper-parameter"};
    if (h[10] < 0 || h[10] > 1 << 16)
        throw Failure{TRANSCRIBE_ERR_MODEL_CORRUPT, "implausible ggml weight type"};

    ModelFacts f;
    f.format = "ggml";
    f.arch = "whisper";
    // With this vocabulary size and 12 audio layers the variant becomes "small.en".
    const bool englishOnly = nVocab == 51864;
    std::string size;
    switch (nAudioLayer) {
    case 4: size = "tiny"; break;
    case 6: size = "base"; break;
    case 12: size = "small"; break;
    case 24: size = "medium"; break;
    case 32: size = nMels == 128 ? "large-v3" : "large"; break;
    default: size = std::to_string(nAudioLayer) + "-layer"; break;
    }
    f.variant = englishOnly ? size + ".en" : size;
    f.streaming = false;
    // Multilingual files declare English among their languages.
    f.languages = {"en"};
    f.languageDetect = !englishOnly;
    f.maxTimestampKind = TRANSCRIBE_TIMESTAMPS_TOKEN;
    return f;
}

} // namespace

HeaderResult parseModelHeader(const uint8_t *data, size_t size)
{
    HeaderResult result;
    try {
        Cursor c(data, size);
        // Tested before the read, so a tiny file is reported as a wrong format; read itself would
        // call it corrupt.
        if (size < 4)
            throw Failure{TRANSCRIBE_ERR_MODEL_FORMAT, "file too short for a model header"};
        const uint32_t magic = c.read<uint32_t>();
        if (magic == kGgufMagic)
            result.facts = parseGguf(c);
        else if (magic == kGgmlMagic)
            result.facts = parseGgml(c);
        else
            throw Failure{TRANSCRIBE_ERR_MODEL_FORMAT, "not a GGUF or ggml model file"};
    } catch (const Failure &f) {
        result.status = f.status;
        result.error = f.why;
        result.facts = {};
    } catch (const std::bad_alloc &) {
        result.status = TRANSCRIBE_ERR_OUT_OF_MEMORY;
        result.error = "out of memory reading the header";
        result.facts = {};
    }
    return result;
}

// The mapping can be dropped before returning because the facts own copies of their strings.
HeaderResult readModelFile(const char *path)
{
    HeaderResult result;
    // Non-blocking, so a FIFO cannot hang the load; only regular files pass.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        // A missing file or folder has its own status; other errors, such as denied permission,
        // come out as a format error.
        result.status = err == ENOENT || err == ENOTDIR ? TRANSCRIBE_ERR_MODEL_FILE_NOT_FOUND
                                                        : TRANSCRIBE_ERR_MODEL_FORMAT;
        result.error = std::string("cannot open model file: ") + std::strerror(err);
        return result;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the one that gets mapped.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.status = TRANSCRIBE_ERR_MODEL_FORMAT;
        result.error = "model path is not a regular file";
        return result;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file goes straight to the parser, which reports it
    // as too short.
    if (size == 0) {
        ::close(fd);
        return parseModelHeader(nullptr, 0);
    }
    // Mapped, so a multi-gigabyte model costs only the pages the header touches.
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // Saved before close, which may overwrite errno. The mapping stays valid once the descriptor
    // is closed.
    const int mapErr = errno;
    ::close(fd);
    if (map == MAP_FAILED) {
        result.status = TRANSCRIBE_ERR_OUT_OF_MEMORY;
        result.error = std::string("cannot map model file: ") + std::strerror(mapErr);
        return result;
    }
    result = parseModelHeader(static_cast<const uint8_t *>(map), size);
    ::munmap(map, size);
    return result;
}

} // namespace ctranscribe
