// Builds small model headers for tests: GGUF metadata (no tensors) and the
// legacy ggml header, plus helpers for LibriVox audio and word recall.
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

enum Type : uint32_t {
    UINT8 = 0, INT8 = 1, UINT16 = 2, INT16 = 3, UINT32 = 4, INT32 = 5, FLOAT32 = 6, BOOL = 7, STRING = 8,
    ARRAY = 9, UINT64 = 10, INT64 = 11, FLOAT64 = 12
};

class Builder {
public:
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
        return QByteArray(b.data(), static_cast<qsizetype>(b.size()));
    }

    template <typename T> static void put(std::string &out, T v)
    {
        char buf[sizeof(T)];
        std::memcpy(buf, &v, sizeof(T));
        out.append(buf, sizeof(T));
    }
    static void putString(std::string &out, const std::string &s)
    {
        put(out, uint64_t(s.size()));
        out += s;
    }

private:
    void keyType(const std::string &key, uint32_t type)
    {
        putString(m_body, key);
        put(m_body, type);
    }
    uint32_t m_version;
    uint64_t m_tensors;
    uint64_t m_count = 0;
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
    const int32_t h[11] = {nVocab, 1500, 512, 8, nAudioLayer, 448, 512, 8, nAudioLayer, nMels, 1};
    for (int32_t v : h)
        Builder::put(out, v);
    return out;
}

} // namespace gguf

namespace testaudio {

// 16-bit PCM mono WAV to float samples; empty on any problem.
inline std::vector<float> loadWav(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    if (all.size() < 12 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE")
        return {};
    qsizetype pos = 12;
    while (pos + 8 <= all.size()) {
        const QByteArray id = all.mid(pos, 4);
        uint32_t len = 0;
        std::memcpy(&len, all.constData() + pos + 4, 4);
        pos += 8;
        if (id == "data") {
            const qsizetype n = std::min<qsizetype>(len, all.size() - pos) / 2;
            std::vector<float> out(static_cast<size_t>(n));
            for (qsizetype i = 0; i < n; ++i) {
                int16_t s;
                std::memcpy(&s, all.constData() + pos + 2 * i, 2);
                out[static_cast<size_t>(i)] = static_cast<float>(s) / 32768.0f;
            }
            return out;
        }
        pos += len + (len & 1);
    }
    return {};
}

struct Clip {
    QString path;
    QStringList words;   // reference transcript
};

// The LibriVox clips with their transcripts, in file order.
inline std::vector<Clip> librivoxClips(const QString &dir)
{
    std::vector<Clip> clips;
    QFile f(dir + QStringLiteral("/transcription"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return clips;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QString l = QString::fromUtf8(line).trimmed();
        const qsizetype open = l.lastIndexOf(QLatin1Char('('));
        if (l.isEmpty() || open < 0)
            continue;
        const QString id = l.mid(open + 1).chopped(1);
        QString text = l.left(open);
        text.remove(QStringLiteral("<s>")).remove(QStringLiteral("</s>"));
        clips.push_back({dir + QLatin1Char('/') + id + QStringLiteral(".wav"),
                         text.split(QLatin1Char(' '), Qt::SkipEmptyParts)});
    }
    return clips;
}

// Share of reference words found in order in the hypothesis (longest
// common subsequence of words over the reference length).
inline double wordRecall(const QStringList &reference, const QString &hypothesis)
{
    QString h = hypothesis.toLower();
    h.replace(QLatin1Char('.'), QLatin1Char(' '));
    const QStringList hyp = h.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (reference.isEmpty())
        return hyp.isEmpty() ? 1.0 : 0.0;
    std::vector<std::vector<int>> lcs(reference.size() + 1, std::vector<int>(hyp.size() + 1, 0));
    for (qsizetype i = 1; i <= reference.size(); ++i)
        for (qsizetype j = 1; j <= hyp.size(); ++j)
            lcs[i][j] = reference[i - 1] == hyp[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return double(lcs[reference.size()][hyp.size()]) / double(reference.size());
}

} // namespace testaudio
