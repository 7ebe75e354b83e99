#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

// Small WAV writer and signal helpers for the audio input tests.
namespace audiotest {

enum class WavEncoding { Int16, Float32 };

inline void putLe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

inline void putLe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// RIFF/WAVE bytes holding interleaved `samples`; an optional extra chunk
// before "data" checks that readers skip unknown chunks.
inline QByteArray wavBytes(const std::vector<float> &samples, int rate, int channels,
                           WavEncoding encoding, bool extraChunk = false)
{
    const int bytesPerSample = encoding == WavEncoding::Int16 ? 2 : 4;
    QByteArray data;
    for (float s : samples) {
        if (encoding == WavEncoding::Int16) {
            const long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
            putLe16(data, quint16(qint16(v)));
        } else {
            quint32 bits;
            std::memcpy(&bits, &s, 4);
            putLe32(data, bits);
        }
    }
    QByteArray out("RIFF");
    putLe32(out, 0); // patched below
    out.append("WAVE");
    out.append("fmt ");
    putLe32(out, 16);
    putLe16(out, encoding == WavEncoding::Int16 ? 1 : 3);
    putLe16(out, quint16(channels));
    putLe32(out, quint32(rate));
    putLe32(out, quint32(rate * channels * bytesPerSample));
    putLe16(out, quint16(channels * bytesPerSample));
    putLe16(out, quint16(8 * bytesPerSample));
    if (extraChunk) {
        out.append("LIST");
        putLe32(out, 3);
        out.append("abc");
        out.append('\0'); // pad byte of the odd-sized chunk
    }
    out.append("data");
    putLe32(out, quint32(data.size()));
    out.append(data);
    qToLittleEndian(quint32(out.size() - 8), out.data() + 4);
    return out;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Interleaved sine of `frames` frames on every channel.
inline std::vector<float> sine(double freq, double amplitude, int rate, int channels, qsizetype frames)
{
    std::vector<float> out(size_t(frames * channels));
    for (qsizetype f = 0; f < frames; ++f) {
        const float v = float(amplitude * std::sin(2.0 * std::numbers::pi * freq * double(f) / rate));
        for (int c = 0; c < channels; ++c)
            out[size_t(f * channels + c)] = v;
    }
    return out;
}

struct SineFit {
    double amplitude = 0;
    double residualRms = 0;
};

// Least-squares fit of a sine of `freq` to x[from, to): its amplitude and
// what is left once it is taken away. A wrong frequency leaves a large residual.
inline SineFit fitSine(const std::vector<float> &x, double freq, int rate, size_t from, size_t to)
{
    double sc = 0, cc = 0, ss = 0, xs = 0, xc = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * freq * double(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double residual = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * freq * double(i) / rate;
        const double e = x[i] - (a * std::sin(w) + b * std::cos(w));
        residual += e * e;
    }
    return {std::hypot(a, b), std::sqrt(residual / double(to - from))};
}

inline double rms(const std::vector<float> &x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

} // namespace audiotest
