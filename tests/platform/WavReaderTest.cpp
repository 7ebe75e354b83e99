/*
 * Checks the WAV reader on files written to a temporary folder, plus one recorded clip whose rate
 * and length are known. Generated cases run from a sine through wavBytes and writeFile to open,
 * and then through repeated read calls until atEnd. Failure cases cut or patch a good file so that
 * a particular header check has to reject it, and the error text tells which one did. The last
 * test covers a header that promises more data than the file holds.
 */
#include "platform/WavReader.h"

#include "AudioInputTestSupport.h"
#include "common/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pelquin;

namespace {

TEST(WavReader, ReadsPcmAndFloatOfAnyLayout)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        int rate;
        int channels;
        audiotest::WavEncoding encoding;
        bool extraChunk;
        float tolerance;
    };
    // Float32 samples must come back exactly, hence a tolerance of zero. Int16 rounds on the way
    // in, so those rows allow two steps of 1/32767, about 0.00006.
    const Case cases[] = {
        {44100, 2, audiotest::WavEncoding::Float32, false, 0.0f},
        {48000, 1, audiotest::WavEncoding::Int16, true, 2.0f / 32767},
        {8000, 6, audiotest::WavEncoding::Int16, false, 2.0f / 32767},
        {22050, 3, audiotest::WavEncoding::Float32, true, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 Hz, %2 ch").arg(c.rate).arg(c.channels).toStdString());
        const std::vector<float> samples = audiotest::sine(440.0, 0.7, c.rate, c.channels, 1000);
        const QString path = dir.filePath(QStringLiteral("in.wav"));
        ASSERT_TRUE(audiotest::writeFile(path, audiotest::wavBytes(samples, c.rate, c.channels, c.encoding,
                                                                     c.extraChunk)));
        WavReader reader;
        ASSERT_TRUE(reader.open(path).ok());
        EXPECT_EQ(reader.format(), (AudioFormat{c.rate, c.channels}));
        EXPECT_EQ(reader.frameCount(), 1000);

        std::vector<float> all, part;
        // Reads in uneven blocks. None of the clip lengths here divides evenly by 333, so the last
        // read has to come back shorter than asked.
        while (!reader.atEnd()) {
            ASSERT_TRUE(reader.read(333, part).ok());
            // A reader that returned nothing before the end would keep this loop running forever;
            // the fatal assertion leaves the test instead.
            ASSERT_FALSE(part.empty());
            all.insert(all.end(), part.begin(), part.end());
        }
        ASSERT_EQ(all.size(), samples.size());
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_NEAR(all[i], samples[i], c.tolerance) << i;
        // Reading at the end is a success with no samples, not an error, and it must also clear
        // what the last block left in the vector.
        ASSERT_TRUE(reader.read(10, part).ok());
        EXPECT_TRUE(part.empty());
    }
}

TEST(WavReader, ReadsLibriVoxClip)
{
    WavReader reader;
    const QString path = pelquin::test::librivoxDir() + QStringLiteral("/sense_and_sensibility_01_austen_64kb-0880.wav");
    ASSERT_TRUE(reader.open(path).ok());
    EXPECT_EQ(reader.format(), (AudioFormat{16000, 1}));
    EXPECT_EQ(reader.frameCount(), 47840); // 2.99 s at 16 kHz
}

// Takes the array by value, so patching detaches a copy and the shared good file stays intact for
// the other rows. Calls can be nested to change several bytes.
QByteArray withByte(QByteArray bytes, qsizetype at, char value)
{
    bytes[at] = value;
    return bytes;
}

TEST(WavReader, BrokenFilesGiveErrorsNotAudio)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray good = audiotest::wavBytes(audiotest::sine(440, 0.5, 16000, 1, 100), 16000, 1,
                                                audiotest::WavEncoding::Int16);
    // Offsets in the plain 44-byte header: 20 format tag, 22 channels,
    // 24 rate, 32 block align, 34 bits, 36 "data".
    const struct {
        const char *name;
        QByteArray bytes;
        // Part of the error text that must appear. Rows patch related fields together to reach the
        // intended check: 24 bits also sets the block align to 3, and zero channels sets it to 0.
        // For the zero rate, 16000 is 0x3E80, so clearing the low bytes is enough.
        const char *expected;
    } cases[] = {
        {"empty", QByteArray(), "no RIFF/WAVE header"},
        {"not riff", QByteArray("RIFX") + good.mid(4), "no RIFF/WAVE header"},
        {"header only", good.left(12), "no fmt chunk"},
        {"cut inside fmt", good.left(30), "fmt chunk truncated"},
        {"no data chunk", good.left(36), "no data chunk"},
        {"24-bit", withByte(withByte(good, 34, 24), 32, 3), "unsupported sample format"},
        {"mu-law", withByte(good, 20, 7), "unsupported sample format"},
        {"zero channels", withByte(withByte(good, 22, 0), 32, 0), "bad channel count"},
        {"zero rate", withByte(withByte(withByte(good, 24, 0), 25, 0), 26, 0), "bad sample rate"},
        {"bad block align", withByte(good, 32, 4), "bad block alignment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("broken.wav"));
        ASSERT_TRUE(audiotest::writeFile(path, c.bytes));
        WavReader reader;
        const AudioStatus status = reader.open(path);
        EXPECT_FALSE(status.ok());
        EXPECT_TRUE(status.error.contains(QLatin1String(c.expected))) << status.error.toStdString();
        // After a failed open the reader holds no usable format, and read reports an error, which
        // keeps this state distinct from a normal end of file.
        EXPECT_FALSE(reader.format().isValid());
        std::vector<float> out;
        EXPECT_FALSE(reader.read(10, out).ok());
    }

    WavReader reader;
    const AudioStatus missing = reader.open(dir.filePath(QStringLiteral("missing.wav")));
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error.startsWith(QLatin1String("Cannot open WAV file"))) << missing.error.toStdString();
}

// A data size larger than the file (as streamed recordings write it) reads
// what is really there.
TEST(WavReader, DataSizeBeyondFileIsClipped)
{
    QTemporaryDir dir;
    QByteArray bytes = audiotest::wavBytes(audiotest::sine(440, 0.5, 16000, 2, 100), 16000, 2,
                                           audiotest::WavEncoding::Int16);
    qToLittleEndian(quint32(0xFFFFFFFF), bytes.data() + 40);
    bytes.chop(1); // and a half frame at the end
    const QString path = dir.filePath(QStringLiteral("stream.wav"));
    ASSERT_TRUE(audiotest::writeFile(path, bytes));
    WavReader reader;
    ASSERT_TRUE(reader.open(path).ok());
    // A 16-bit stereo frame takes 4 bytes. The 100 frames were 400 bytes, one was chopped, and the
    // remaining 399 hold 99 whole frames; the 3 bytes left over are dropped.
    EXPECT_EQ(reader.frameCount(), 99);
}

} // namespace
