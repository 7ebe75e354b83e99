/*
 * Feeds interleaved float samples through an AudioInputChunker and compares what its callback
 * receives with what went in. Each push may call back with tap samples and a parallel speech
 * signal, which the tests append to vectors, so chunk boundaries drop out of the comparison. The
 * second argument of push, true on the last call, also brings out a final chunk shorter than the
 * requested size.
 */
#include "platform/AudioInputChunker.h"

#include "AudioInputTestSupport.h"

#include <gtest/gtest.h>

using namespace pelquin;

namespace {

// A tap that keeps the input's channels gets them untouched, interleaved;
// recognition still gets the mix of all channels.
TEST(AudioInputChunker, MultiChannelTapKeepsChannelsAndSpeechIsTheirMix)
{
    const int rate = 16000;
    const qsizetype frames = 4000;
    std::vector<float> input(size_t(frames * 2));
    const std::vector<float> left = audiotest::sine(500.0, 0.5, rate, 1, frames);
    for (qsizetype f = 0; f < frames; ++f) {
        input[size_t(2 * f)] = left[size_t(f)];
        // A silent right channel makes the mix differ from the left: (left + 0) / 2 is half of it.
        input[size_t(2 * f + 1)] = 0.0f;
    }
    std::vector<float> tapped, speech;
    AudioInputChunker chunker({rate, 2}, {rate, 2}, 1024, [&](const AudioInputBuffer &b) {
        EXPECT_EQ(qsizetype(b.samples.size()), b.frameCount * 2);
        tapped.insert(tapped.end(), b.samples.begin(), b.samples.end());
        speech.insert(speech.end(), b.speechSamples.begin(), b.speechSamples.end());
    });
    // 4000 frames are three chunks of 1024 and a rest of 928, which needs the true to arrive.
    chunker.push(input, true);
    EXPECT_EQ(tapped, input);
    ASSERT_EQ(speech.size(), size_t(frames));
    for (qsizetype f = 0; f < frames; ++f)
        ASSERT_FLOAT_EQ(speech[size_t(f)], left[size_t(f)] * 0.5f) << f;
}

// A frame split across two pushes (a device read that ends mid-frame) is
// joined, not shifted into the wrong channel.
TEST(AudioInputChunker, FrameSplitAcrossPushes)
{
    std::vector<float> tapped;
    AudioInputChunker chunker({8000, 2}, {8000, 2}, 2, [&](const AudioInputBuffer &b) {
        tapped.insert(tapped.end(), b.samples.begin(), b.samples.end());
    });
    const std::vector<float> input = {1, -1, 2, -2, 3, -3, 4, -4};
    // Three samples are one and a half frames: the 2 has to wait for its -2 from the next push.
    chunker.push(std::span(input).first(3));
    chunker.push(std::span(input).subspan(3), true);
    EXPECT_EQ(tapped, input);
}

TEST(AudioInputChunker, FormatChecks)
{
    EXPECT_TRUE(AudioInputChunker::checkFormats({48000, 2}, {48000, 1}, 1200).isEmpty());
    EXPECT_TRUE(AudioInputChunker::checkFormats({48000, 2}, {48000, 2}, 1200).isEmpty());
    EXPECT_FALSE(AudioInputChunker::checkFormats({48000, 2}, {44100, 1}, 1200).isEmpty());
    EXPECT_FALSE(AudioInputChunker::checkFormats({48000, 2}, {48000, 3}, 1200).isEmpty());
    EXPECT_FALSE(AudioInputChunker::checkFormats({48000, 2}, {48000, 1}, 0).isEmpty());
    // The rates match here, so it is the zero itself that is refused.
    EXPECT_FALSE(AudioInputChunker::checkFormats({0, 2}, {0, 1}, 1200).isEmpty());
}

} // namespace
