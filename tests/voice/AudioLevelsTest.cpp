/*
 * Checks the arithmetic between captured audio and the level meter: the capture format, the buffer
 * size, the level of one buffer, how often a level is measured and the history that is drawn. The
 * throttle counts frames and decides which buffers are due, a due buffer is reduced to a level
 * from 0 to 1, and the level is appended to a history of fixed length. The throttle carries its
 * frame count from one buffer to the next, so its cases depend on the order of the calls.
 */
#include "voice/AudioLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using pelquin::AudioFormat;

namespace {

TEST(AudioLevels, CaptureFormatIsMonoAtTheInputRate)
{
    const struct {
        AudioFormat input;
        std::optional<AudioFormat> expected;
    } cases[] = {
        {{48000, 1}, AudioFormat{48000, 1}}, // mono: unchanged
        {{44100, 2}, AudioFormat{44100, 1}}, // stereo 44.1 kHz: one channel, same rate
        {{96000, 6}, AudioFormat{96000, 1}},
        {{16000, 0}, AudioFormat{16000, 0}}, // fewer than 2 channels: unchanged
        {{0, 2}, std::nullopt},              // no format can be built without a rate
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.input.sampleRate << " Hz, " << c.input.channelCount << " ch");
        EXPECT_EQ(speechCaptureFormat(c.input), c.expected);
    }
}

TEST(AudioLevels, BufferSizeAndLevelInterval)
{
    // Buffers last 20 ms and levels come every 50 ms: 48000 / 50 = 960 and 48000 / 20 = 2400.
    // Fractions are cut off, so 22050 / 20 = 1102.5 gives 1102. A rate of 0 still yields 160
    // frames and an interval of 1, never 0.
    const struct {
        int rate;
        quint32 bufferFrames;
        quint32 levelInterval;
    } cases[] = {
        {8000, 160, 400}, {16000, 320, 800}, {22050, 441, 1102},
        {44100, 882, 2205}, {48000, 960, 2400}, {0, 160, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(speechCaptureBufferSize({c.rate, 1}), c.bufferFrames);
        EXPECT_EQ(audioLevelInterval({c.rate, 1}), c.levelInterval);
    }
}

TEST(AudioLevels, LevelIsFiveTimesRmsOfTheFirstChannelCapped)
{
    std::vector<float> silence(1024, 0.0f);
    // Samples of plus or minus 1 have an RMS of 1, and five times that is 5, so this case shows
    // the cap at 1.
    std::vector<float> square(1024);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 20) % 2 ? 1.0f : -1.0f;
    // 1600 samples at 16 kHz hold exactly 100 periods of 1 kHz. The RMS is therefore 0.1 / √2 with
    // no error from a cut period, and the level about 0.3536.
    std::vector<float> sine(1600);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = float(0.1 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 16000.0));
    // Stereo: a quiet left channel and a loud right one; only the first counts.
    std::vector<float> stereo(2048);
    // The left channel alone gives 5 × 0.002 = 0.01. If any of the right channel were mixed in,
    // the level would be far higher.
    for (size_t i = 0; i < 1024; ++i) {
        stereo[2 * i] = 0.002f;
        stereo[2 * i + 1] = 0.9f;
    }
    std::vector<float> corrupt(100, 0.1f);
    corrupt[50] = std::numeric_limits<float>::quiet_NaN();

    EXPECT_EQ(audioLevel(silence, 1), 0.0);
    EXPECT_EQ(audioLevel(square, 1), 1.0);
    EXPECT_NEAR(audioLevel(sine, 1), 5 * 0.1 / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(audioLevel(stereo, 2), 0.01, 1e-6);
    EXPECT_EQ(audioLevel({}, 1), 0.0);
    EXPECT_EQ(audioLevel(corrupt, 1), 0.0); // a corrupt buffer must not leave 0...1
}

// About 20 levels a second whatever the buffer size; the remainder carries over.
TEST(AudioLevels, ThrottleMeasuresOneBufferPerFiftyMilliseconds)
{
    // At 16 kHz the interval is 800 frames: 1024 leaves 224, and later 672 + 1024 = 1696 leaves
    // 96, so a buffer spanning two intervals still yields one level. Dictation behaves as if a
    // full interval had already passed: 2400 + 1200 = 3600 makes the first buffer due and leaves
    // 1200.
    const struct {
        const char *name;
        AudioLevelThrottle throttle;
        quint32 bufferFrames;
        std::vector<bool> measured;
        std::vector<quint32> accumulators;
    } cases[] = {
        {"48 kHz, 1200 frames", AudioLevelThrottle::forRecognizer({48000, 1}), 1200,
         {false, true, false, true, false, true}, {1200, 0, 1200, 0, 1200, 0}},
        {"16 kHz, 1024 frames", AudioLevelThrottle::forRecognizer({16000, 1}), 1024,
         {true, true, true, true, true}, {224, 448, 672, 96, 320}},
        {"dictation, 48 kHz", AudioLevelThrottle::forDictation({48000, 1}), 1200,
         {true, true, false, true}, {1200, 0, 1200, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Counting changes the accumulator and the cases are const, so each case runs on a copy.
        AudioLevelThrottle throttle = c.throttle;
        for (size_t i = 0; i < c.measured.size(); ++i) {
            EXPECT_EQ(throttle.countBuffer(c.bufferFrames), c.measured[i]) << "buffer " << i;
            EXPECT_EQ(throttle.accumulator, c.accumulators[i]) << "buffer " << i;
        }
    }
}

TEST(AudioLevels, LevelForMeasuresOnlyDueBuffers)
{
    // A constant 0.5 has an RMS of 0.5; five times that is 2.5, which the cap brings to 1. The
    // first 1200 frames are only half of the 2400 needed at 48 kHz, so the second buffer is the
    // first one measured.
    std::vector<float> loud(1200, 0.5f);
    pelquin::AudioInputBuffer buffer;
    buffer.format = {48000, 1};
    buffer.frameCount = 1200;
    buffer.samples = loud;
    AudioLevelThrottle throttle = AudioLevelThrottle::forRecognizer(buffer.format);
    EXPECT_FALSE(throttle.levelFor(buffer).has_value());
    const std::optional<qreal> level = throttle.levelFor(buffer);
    ASSERT_TRUE(level.has_value());
    EXPECT_EQ(*level, 1.0);
}

TEST(AudioLevels, HistoryKeepsTheLastThirty)
{
    QList<qreal> history(kSpeechLevelHistoryLength, 0.0);
    // Each append drops the oldest value, so the size stays at 30 from the first call on. After
    // 100 values the last thirty are 0.71 to 1.00.
    for (int i = 1; i <= 100; ++i) {
        appendAudioLevel(history, i / 100.0);
        ASSERT_EQ(history.size(), 30);
    }
    EXPECT_DOUBLE_EQ(history.first(), 0.71); // oldest first
    EXPECT_DOUBLE_EQ(history.last(), 1.00);

    QList<qreal> dictation(40, 0.0);
    // Dictation passes its own length of 40 in place of the default.
    appendAudioLevel(dictation, 0.5, 40);
    EXPECT_EQ(dictation.size(), 40);
    EXPECT_EQ(dictation.last(), 0.5);
}

} // namespace
