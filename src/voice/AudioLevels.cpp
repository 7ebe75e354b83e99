/*
 * Chooses capture formats and buffer sizes, and turns microphone buffers into levels from 0 to 1
 * at a limited rate. AudioLevelThrottle counts frames and computes a level only when an interval
 * is full.
 */
#include "voice/AudioLevels.h"

#include "platform/Numeric.h"

#include <algorithm>
#include <cmath>

std::optional<pelquin::AudioFormat> speechCaptureFormat(const pelquin::AudioFormat &input)
{
    if (input.channelCount < 2)
        return input;
    if (input.sampleRate <= 0)
        return std::nullopt;
    return pelquin::AudioFormat{input.sampleRate, 1};
}

quint32 speechCaptureBufferSize(const pelquin::AudioFormat &format)
{
    // A fiftieth of a second, but at least 160 frames: 48000 Hz gives 960, and 4000 Hz gives 160
    // instead of 80.
    return std::max<quint32>(quint32(std::max(format.sampleRate, 0)) / 50u, 160u);
}

quint32 audioLevelInterval(const pelquin::AudioFormat &format)
{
    return std::max<quint32>(quint32(std::max(format.sampleRate, 0)) / 20u, 1u);
}

qreal audioLevel(std::span<const float> samples, int channelCount)
{
    const size_t stride = size_t(std::max(channelCount, 1));
    const size_t frames = samples.size() / stride;
    float sum = 0.0f;
    for (size_t i = 0; i < frames; ++i) {
        // Reads only the first channel of each interleaved frame.
        const float s = samples[i * stride];
        sum += s * s;
    }
    // The lower bound of 1 avoids dividing by zero for an empty buffer. An rms of 0.1 gives level
    // 0.5, and 0.2 or more gives 1.
    const float rms = std::sqrt(sum / float(std::max<size_t>(frames, 1)));
    // A NaN from a corrupt buffer reads as silence; levels stay within 0...1.
    return pelquin::clampFinite(5.0 * double(rms), 0.0, 1.0, 0.0);
}

AudioLevelThrottle AudioLevelThrottle::forRecognizer(const pelquin::AudioFormat &tapFormat)
{
    return {audioLevelInterval(tapFormat), 0};
}

AudioLevelThrottle AudioLevelThrottle::forDictation(const pelquin::AudioFormat &tapFormat)
{
    const quint32 interval = audioLevelInterval(tapFormat);
    // Starts full, so the first buffer already yields a level; forRecognizer() starts at 0 and
    // waits for a whole interval.
    return {interval, interval};
}

bool AudioLevelThrottle::countBuffer(quint32 frames)
{
    accumulator += frames; // wraps like the 32-bit counter it stands for
    if (accumulator < interval)
        return false;
    // Keeps the remainder so the average rate holds: with interval 2400 and buffers of 1024, the
    // third reaches 3072, reports and leaves 672.
    accumulator %= std::max<quint32>(interval, 1);
    return true;
}

std::optional<qreal> AudioLevelThrottle::levelFor(const pelquin::AudioInputBuffer &buffer)
{
    const auto frames = quint32(std::clamp<qsizetype>(buffer.frameCount, 0, qsizetype(UINT32_MAX)));
    if (!countBuffer(frames))
        return std::nullopt;
    return audioLevel(buffer.samples, buffer.format.channelCount);
}

void appendAudioLevel(QList<qreal> &history, qreal level, qsizetype capacity)
{
    history.append(level);
    // Drops the oldest levels first; a capacity of 0 or less empties the history.
    const qsizetype excess = history.size() - std::max<qsizetype>(capacity, 0);
    if (excess > 0)
        history.remove(0, excess);
}
