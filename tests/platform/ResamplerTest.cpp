#include "platform/AudioInputChunker.h"
#include "platform/Resampler.h"

#include "AudioInputTestSupport.h"

#include <gtest/gtest.h>

using namespace pelquin;

namespace {

struct StereoCase {
    int rate;
    quint32 bufferFrames; // what a speech tap asks for at that rate
};

class StereoSineToSpeech : public ::testing::TestWithParam<StereoCase> {};

// A 1 kHz tone captured in stereo comes out as 16 kHz mono with the same
// frequency and amplitude, and cutting it into tap buffers changes nothing.
TEST_P(StereoSineToSpeech, KeepsFrequencyAmplitudeAndCount)
{
    const auto [rate, bufferFrames] = GetParam();
    const qsizetype frames = qsizetype(rate) * 2 + 777; // not a whole number of buffers
    const std::vector<float> input = audiotest::sine(1000.0, 0.5, rate, 2, frames);

    std::vector<float> speech;
    std::vector<qsizetype> tapFrames;
    AudioInputChunker chunker({rate, 2}, {rate, 1}, bufferFrames, [&](const AudioInputBuffer &b) {
        EXPECT_EQ(b.format, (AudioFormat{rate, 1}));
        EXPECT_EQ(qsizetype(b.samples.size()), b.frameCount);
        tapFrames.push_back(b.frameCount);
        speech.insert(speech.end(), b.speechSamples.begin(), b.speechSamples.end());
    });
    // Feed in uneven pieces, as a device does.
    const size_t piece = 2 * 937;
    for (size_t at = 0; at < input.size(); at += piece) {
        const size_t n = std::min(piece, input.size() - at);
        chunker.push(std::span(input).subspan(at, n), at + n == input.size());
    }

    // Every buffer but the last has the tap's size; together they hold every frame.
    ASSERT_FALSE(tapFrames.empty());
    for (size_t i = 0; i + 1 < tapFrames.size(); ++i)
        EXPECT_EQ(tapFrames[i], qsizetype(bufferFrames));
    qsizetype total = 0;
    for (qsizetype f : tapFrames)
        total += f;
    EXPECT_EQ(total, frames);

    // ceil(frames * 16000 / rate) samples at 16 kHz.
    const auto expected = size_t((qint64(frames) * 16000 + rate - 1) / rate);
    EXPECT_EQ(speech.size(), expected);

    // Away from the two ends (where the signal starts and stops abruptly) the
    // output is the same 1 kHz sine of amplitude 0.5, with little else in it.
    const audiotest::SineFit fit = audiotest::fitSine(speech, 1000.0, 16000, 400, speech.size() - 400);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.005);
    EXPECT_LT(fit.residualRms, 0.002);

    // No step anywhere: consecutive samples differ at most by the sine's slope.
    const double maxStep = 2.0 * std::numbers::pi * 1000.0 / 16000.0 * 0.5 * 1.02;
    for (size_t i = 400; i + 400 < speech.size(); ++i)
        ASSERT_LE(std::abs(speech[i] - speech[i - 1]), maxStep) << "at sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, StereoSineToSpeech,
                         ::testing::Values(StereoCase{44100, 1102}, StereoCase{48000, 1200},
                                           StereoCase{22050, 1024}, StereoCase{8000, 1024}),
                         [](const auto &info) { return std::to_string(info.param.rate) + "Hz"; });

// Buffer boundaries are invisible: any cut of the stream gives the very
// samples of the whole stream at once.
TEST(Resampler, StreamCutAnywhereMatchesOneShot)
{
    for (const int rate : {44100, 48000, 8000}) {
        const std::vector<float> input = audiotest::sine(440.0, 0.8, rate, 1, rate);
        Resampler whole(rate, 16000);
        std::vector<float> expected;
        whole.process(input, expected);
        whole.flush(expected);

        Resampler cut(rate, 16000);
        std::vector<float> got;
        size_t at = 0;
        for (size_t step = 1; at < input.size(); step = step * 7 % 2003 + 1) {
            const size_t n = std::min(step, input.size() - at);
            cut.process(std::span(input).subspan(at, n), got);
            at += n;
        }
        cut.flush(got);
        ASSERT_EQ(got.size(), expected.size()) << rate;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_FLOAT_EQ(got[i], expected[i]) << rate << " at " << i;
    }
}

// Content above 8 kHz must not fold back into the speech band.
TEST(Resampler, RemovesWhatSixteenKilohertzCannotHold)
{
    const std::vector<float> input = audiotest::sine(12000.0, 0.5, 48000, 1, 48000);
    Resampler r(48000, 16000);
    std::vector<float> out;
    r.process(input, out);
    r.flush(out);
    // 12 kHz would alias to 4 kHz; at least 60 dB down.
    EXPECT_LT(audiotest::rms(out, 400, out.size() - 400), 0.5 / std::sqrt(2.0) * 1e-3);
}

TEST(Resampler, SameRatePassesSamplesThrough)
{
    const std::vector<float> input = audiotest::sine(300.0, 0.3, 16000, 1, 5000);
    Resampler r(16000, 16000);
    std::vector<float> out;
    r.process(std::span(input).first(1234), out);
    r.process(std::span(input).subspan(1234), out);
    r.flush(out);
    EXPECT_EQ(out, input);
}

TEST(Resampler, LongStreamDoesNotDrift)
{
    // Two minutes at 44.1 kHz in 1102-frame buffers: the count stays exact.
    Resampler r(44100, 16000);
    std::vector<float> block(1102, 0.0f);
    std::vector<float> out;
    qint64 produced = 0;
    const qint64 buffers = 44100LL * 120 / 1102;
    for (qint64 i = 0; i < buffers; ++i) {
        out.clear();
        r.process(block, out);
        produced += qint64(out.size());
    }
    out.clear();
    r.flush(out);
    produced += qint64(out.size());
    EXPECT_EQ(produced, (buffers * 1102 * 16000 + 44099) / 44100);
}

} // namespace
