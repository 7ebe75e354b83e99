/*
 * Walks the chunks of a RIFF/WAVE file to its sample data, then hands the samples out as floats,
 * block by block. open() checks the header and sets the format, encoding, frame size, data offset
 * and frame count; read() relies on these and turns m_position into a byte offset. An empty
 * AudioStatus means success, one with a message means failure. A file refused by open() leaves the
 * reader closed, with no frames.
 */
#include "platform/WavReader.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace pelquin {

namespace {

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatFloat = 3;
constexpr quint16 kFormatExtensible = 0xFFFE;
// Sanity limits: beyond these a header is broken, not exotic.
constexpr int kMaxChannels = 64;
constexpr quint32 kMaxSampleRate = 1'000'000;

quint16 le16(const char *p) { return qFromLittleEndian<quint16>(p); }
quint32 le32(const char *p) { return qFromLittleEndian<quint32>(p); }

} // namespace

// Clears the counts along with the file, so atEnd() holds and a later read() reports that nothing
// is open. m_encoding keeps its old value; open() sets it again before it succeeds.
void WavReader::close()
{
    m_file.close();
    m_format = {};
    m_bytesPerFrame = 0;
    m_dataOffset = 0;
    m_frames = 0;
    m_position = 0;
}

AudioStatus WavReader::open(const QString &path)
{
    close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return {QStringLiteral("Cannot open WAV file %1: %2").arg(path, m_file.errorString())};

    const auto fail = [&](const QString &why) {
        const QString message = QStringLiteral("Not a usable WAV file %1: %2").arg(path, why);
        close();
        return AudioStatus{message};
    };

    const QByteArray riff = m_file.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.sliced(8, 4) != "WAVE")
        return fail(QStringLiteral("no RIFF/WAVE header"));

    bool haveFormat = false;
    quint16 formatTag = 0;
    int channels = 0;
    quint32 rate = 0;
    int bits = 0;
    int blockAlign = 0;
    const qint64 fileSize = m_file.size();

    for (;;) {
        const QByteArray header = m_file.read(8);
        if (header.size() < 8)
            return fail(haveFormat ? QStringLiteral("no data chunk") : QStringLiteral("no fmt chunk"));
        // Widened to 64 bits, so a size near 4 GiB plus bodyStart and the pad byte cannot
        // overflow.
        const qint64 size = le32(header.constData() + 4);
        const qint64 bodyStart = m_file.pos();
        if (header.startsWith("fmt ")) {
            if (size < 16)
                return fail(QStringLiteral("fmt chunk too short"));
            // Caps what a huge claimed size can make it read. Bytes left over are passed by,
            // because the next chunk is found from bodyStart and not from the current position.
            const QByteArray fmt = m_file.read(qMin<qint64>(size, 40));
            if (fmt.size() < 16)
                return fail(QStringLiteral("fmt chunk truncated"));
            formatTag = le16(fmt.constData());
            channels = le16(fmt.constData() + 2);
            rate = le32(fmt.constData() + 4);
            blockAlign = le16(fmt.constData() + 12);
            bits = le16(fmt.constData() + 14);
            if (formatTag == kFormatExtensible) {
                if (fmt.size() < 26)
                    return fail(QStringLiteral("extensible fmt chunk truncated"));
                // The sub-format GUID starts with the plain format tag.
                formatTag = le16(fmt.constData() + 24);
            }
            haveFormat = true;
        } else if (header.startsWith("data")) {
            // The scan ends at the first data chunk, so the format must be known by then.
            if (!haveFormat)
                return fail(QStringLiteral("data chunk before fmt chunk"));
            if (formatTag == kFormatPcm && bits == 16)
                m_encoding = Encoding::Int16;
            else if (formatTag == kFormatFloat && bits == 32)
                m_encoding = Encoding::Float32;
            else
                return fail(QStringLiteral("unsupported sample format (tag %1, %2 bits); "
                                           "16-bit PCM or 32-bit float expected")
                                .arg(formatTag)
                                .arg(bits));
            if (channels <= 0 || channels > kMaxChannels)
                return fail(QStringLiteral("bad channel count %1").arg(channels));
            if (rate == 0 || rate > kMaxSampleRate)
                return fail(QStringLiteral("bad sample rate %1").arg(rate));
            // Stereo 16-bit gives 2 * 16 / 8 = 4 bytes. Another alignment is refused, since read()
            // takes the samples as packed without gaps.
            const int bytesPerFrame = channels * bits / 8;
            if (blockAlign != bytesPerFrame)
                return fail(QStringLiteral("bad block alignment %1").arg(blockAlign));
            // Streamed files may carry a placeholder size; trust the file.
            const qint64 available = qMax<qint64>(0, fileSize - bodyStart);
            const qint64 bytes = qMin(size, available);
            m_format = {int(rate), channels};
            m_bytesPerFrame = bytesPerFrame;
            m_dataOffset = bodyStart;
            // Rounds down, so a cut last frame is left out: 10 bytes of 4-byte frames give 2
            // frames.
            m_frames = bytes / bytesPerFrame;
            m_position = 0;
            return {};
        }
        // Chunks are padded to an even size.
        const qint64 next = bodyStart + size + (size & 1);
        // The bound is checked apart from seek(), because a file may be positioned past its end.
        if (next > fileSize || !m_file.seek(next))
            return fail(haveFormat ? QStringLiteral("no data chunk") : QStringLiteral("no fmt chunk"));
    }
}

// m_position moves on only after the whole block was read, so a failed call can be repeated from
// the same frame. On failure out stays empty.
AudioStatus WavReader::read(qint64 frames, std::vector<float> &out)
{
    out.clear();
    if (!m_file.isOpen())
        return {QStringLiteral("WAV file is not open")};
    // With 90 of 100 frames read, a request for 20 gives 10. A negative request, or one at the
    // end, gives 0 and counts as success.
    const qint64 count = qBound<qint64>(0, frames, m_frames - m_position);
    if (count == 0)
        return {};
    // Needed on each call: seek() changes m_position alone and leaves the file where it was.
    if (!m_file.seek(m_dataOffset + m_position * m_bytesPerFrame))
        return {QStringLiteral("Cannot seek in WAV file: %1").arg(m_file.errorString())};
    const qint64 bytes = count * m_bytesPerFrame;
    m_raw.resize(bytes);
    const qint64 got = m_file.read(m_raw.data(), bytes);
    if (got != bytes)
        return {QStringLiteral("Cannot read WAV file: %1")
                    .arg(got < 0 ? m_file.errorString() : QStringLiteral("file is shorter than its header says"))};
    const qint64 samples = count * m_format.channelCount;
    out.resize(size_t(samples));
    const char *p = m_raw.constData();
    if (m_encoding == Encoding::Int16) {
        // -32768 becomes exactly -1 and 32767 about 0.99997.
        for (qint64 i = 0; i < samples; ++i)
            out[size_t(i)] = float(qFromLittleEndian<qint16>(p + 2 * i)) / 32768.0f;
    } else {
        for (qint64 i = 0; i < samples; ++i) {
            // The bytes are brought to host order as an integer, then copied into the float, which
            // avoids reading through a pointer of the wrong type.
            const quint32 bitsValue = qFromLittleEndian<quint32>(p + 4 * i);
            float v;
            std::memcpy(&v, &bitsValue, sizeof v);
            // A NaN or infinity in a file must not poison levels and recognition.
            out[size_t(i)] = std::isfinite(v) ? v : 0.0f;
        }
    }
    m_position += count;
    return {};
}

} // namespace pelquin
