#pragma once

#include "platform/AudioInputFormat.h"

#include <QFile>

#include <vector>

namespace pelquin {

// Streaming reader of RIFF/WAVE files: PCM 16-bit and IEEE float 32-bit
// (plain or extensible header), any rate and channel count. Samples come out
// as interleaved 32-bit float in [-1, 1].
class WavReader {
public:
    WavReader() = default;

    AudioStatus open(const QString &path);
    void close();

    AudioFormat format() const { return m_format; }
    // Frames in the data chunk (clipped to what the file really holds).
    qint64 frameCount() const { return m_frames; }
    qint64 framesRead() const { return m_position; }
    bool atEnd() const { return m_position >= m_frames; }

    // Reads up to `frames` frames into `out` (replacing its content; empty at
    // the end of the data).
    AudioStatus read(qint64 frames, std::vector<float> &out);
    // The next read() starts at `frame` (clipped to the data).
    void seek(qint64 frame) { m_position = qBound<qint64>(0, frame, m_frames); }

private:
    enum class Encoding { Int16, Float32 };

    QFile m_file;
    AudioFormat m_format;
    Encoding m_encoding = Encoding::Int16;
    int m_bytesPerFrame = 0;
    qint64 m_dataOffset = 0;
    qint64 m_frames = 0;
    qint64 m_position = 0;
    QByteArray m_raw;
};

} // namespace pelquin
