// Builds small model headers for tests: GGUF metadata (no tensors) and the
// legacy ggml header.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace gguf {

// These numbers are written into the header as 32-bit type tags by keyType and for array elements,
// so they must keep the values the GGUF format gives them.
enum Type : uint32_t {
    UINT8 = 0, INT8 = 1, UINT16 = 2, INT16 = 3, UINT32 = 4, INT32 = 5, FLOAT32 = 6, BOOL = 7, STRING = 8,
    ARRAY = 9, UINT64 = 10, INT64 = 11, FLOAT64 = 12
};

// Each call that adds a key appends its encoded pair to m_body, raises m_count and returns the
// builder for chaining. The fixed header is put in front only in bytes(), when the count is known,
// so pairs appear in the order of the calls.
class Builder {
public:
    // tensorCount is only declared in the header; no tensor descriptions are written for it.
    explicit Builder(uint32_t version = 3, uint64_t tensorCount = 0) : m_version(version), m_tensors(tensorCount) {}

    Builder &str(const std::string &key, const std::string &value)
    {
        keyType(key, STRING);
        putString(m_body, value);
        ++m_count;
        return *this;
    }
    Builder &boolean(const std::string &key, bool value)
    {
        keyType(key, BOOL);
        m_body.push_back(value ? '\1' : '\0');
        ++m_count;
        return *this;
    }
    Builder &u32(const std::string &key, uint32_t value)
    {
        keyType(key, UINT32);
        put(m_body, value);
        ++m_count;
        return *this;
    }
    // An array is the element type, a 64-bit element count and then the elements without type tags
    // of their own. However many strings it holds, it counts as one pair.
    Builder &strings(const std::string &key, const std::vector<std::string> &values)
    {
        keyType(key, ARRAY);
        put(m_body, uint32_t(STRING));
        put(m_body, uint64_t(values.size()));
        for (const auto &v : values)
            putString(m_body, v);
        ++m_count;
        return *this;
    }
    // Fills the array with 0, 1, 2 and so on up to n - 1, four bytes each.
    Builder &floats(const std::string &key, size_t n)
    {
        keyType(key, ARRAY);
        put(m_body, uint32_t(FLOAT32));
        put(m_body, uint64_t(n));
        for (size_t i = 0; i < n; ++i)
            put(m_body, float(i));
        ++m_count;
        return *this;
    }
    // Raw bytes for a key whose value the caller encodes (hostile cases).
    Builder &raw(const std::string &key, uint32_t type, const std::string &valueBytes)
    {
        keyType(key, type);
        // Appended as given, so the caller must include any length or element type the declared
        // type calls for.
        m_body += valueBytes;
        ++m_count;
        return *this;
    }
    // Overrides the declared key/value count.
    Builder &declaredCount(uint64_t n)
    {
        m_forcedCount = n;
        return *this;
    }

    // The header takes 24 bytes: 4 of magic, 4 of version, 8 of tensor count and 8 of pair count.
    // The pairs follow directly.
    std::string bytes() const
    {
        std::string out = "GGUF";
        put(out, m_version);
        put(out, m_tensors);
        put(out, m_forcedCount ? m_forcedCount : m_count);
        return out + m_body;
    }
    QByteArray qbytes() const
    {
        const std::string b = bytes();
        // The size is passed because the data contains zero bytes, at which a plain C string would
        // end.
        return QByteArray(b.data(), static_cast<qsizetype>(b.size()));
    }
    // Writes the header as the model file at path; true when all of it was written.
    bool save(const QString &path) const
    {
        QFile f(path);
        const QByteArray data = qbytes();
        // WriteOnly empties an existing file first. A failed write returns -1, which cannot equal
        // the size.
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

    // The type of v sets the width on disk, hence the explicit uint32_t and uint64_t casts at the
    // calls. Bytes come out in the machine's own order.
    template <typename T> static void put(std::string &out, T v)
    {
        char buf[sizeof(T)];
        std::memcpy(buf, &v, sizeof(T));
        out.append(buf, sizeof(T));
    }
    // A 64-bit byte length, then the bytes with no terminator: "en" takes 10 bytes.
    static void putString(std::string &out, const std::string &s)
    {
        put(out, uint64_t(s.size()));
        out += s;
    }

private:
    // Must run before the value is appended, since a pair is laid out as key, type, value.
    void keyType(const std::string &key, uint32_t type)
    {
        putString(m_body, key);
        put(m_body, type);
    }
    uint32_t m_version;
    uint64_t m_tensors;
    uint64_t m_count = 0;
    // Zero means no override, so bytes() then writes m_count.
    uint64_t m_forcedCount = 0;
    std::string m_body;
};

// A whisper-style model that streams (so both batch runs and streams work).
inline Builder streamingModel()
{
    Builder b;
    b.str("general.architecture", "parakeet")
        .str("general.name", "Test Parakeet")
        .str("parakeet.variant", "nemotron-3.5-asr-streaming-0.6b")
        .boolean("parakeet.streaming", true)
        .strings("parakeet.languages", {"en"})
        .str("parakeet.timestamps", "word")
        .floats("parakeet.some_table", 8);
    return b;
}

inline Builder whisperModel()
{
    Builder b;
    b.str("general.architecture", "whisper")
        .str("general.size_label", "base")
        .strings("whisper.languages", {"en", "de", "ru"});
    return b;
}

// Legacy ggml whisper header: magic then 11 int32 hyper-parameters.
inline std::string ggmlHeader(int32_t nVocab, int32_t nAudioLayer, int32_t nMels = 80)
{
    std::string out;
    Builder::put(out, uint32_t(0x67676d6c));
    // The order is the file layout. nAudioLayer fills both the fifth and the ninth place, and
    // nMels the tenth. With the magic the header is 4 + 11 * 4 = 48 bytes.
    const int32_t h[11] = {nVocab, 1500, 512, 8, nAudioLayer, 448, 512, 8, nAudioLayer, nMels, 1};
    for (int32_t v : h)
        Builder::put(out, v);
    return out;
}

} // namespace gguf

// LibriVox audio and word recall live beside the other shared test helpers.
#include "common/LibrivoxClips.h"
