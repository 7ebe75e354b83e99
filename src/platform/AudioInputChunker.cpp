/*
 * Collects interleaved input in m_pending, and push() hands deliver() one whole tap buffer at a
 * time from its front. deliver() makes the mono mix first, since both a one-channel tap and the
 * resampler read it, then calls the callback with spans over member buffers that the next delivery
 * overwrites. The resampler keeps its state between deliveries, so input must arrive in stream
 * order, and its tail is flushed once the stream ends. The input needs at least one channel,
 * because push() divides by the channel count; checkFormats() tests for that beforehand.
 */
#include "platform/AudioInputChunker.h"

#include <algorithm>

namespace pelquin {

AudioInputChunker::AudioInputChunker(AudioFormat input, AudioFormat tap, quint32 bufferFrames,
                                     AudioTapCallback callback)
    : m_input(input),
      m_tap(tap),
      m_bufferFrames(qsizetype(std::max<quint32>(bufferFrames, 1))),
      m_callback(std::move(callback)),
      m_resampler(input.sampleRate, kSpeechSampleRate)
{
    m_pending.reserve(size_t(m_bufferFrames * std::max(input.channelCount, 1)) * 2);
}

QString AudioInputChunker::checkFormats(AudioFormat input, AudioFormat tap, quint32 bufferFrames)
{
    if (!input.isValid())
        return QStringLiteral("Input format has no sample rate or no channels");
    // The tap samples are not resampled here, so the tap must run at the input's rate; only the
    // speech copy changes rate.
    if (tap.sampleRate != input.sampleRate)
        return QStringLiteral("Tap sample rate %1 Hz differs from the input's %2 Hz")
            .arg(tap.sampleRate)
            .arg(input.sampleRate);
    if (tap.channelCount != 1 && tap.channelCount != input.channelCount)
        return QStringLiteral("Tap channel count %1 cannot be made from %2 input channels")
            .arg(tap.channelCount)
            .arg(input.channelCount);
    if (bufferFrames == 0)
        return QStringLiteral("Tap buffer size is zero");
    return {};
}

void AudioInputChunker::push(std::span<const float> samples, bool endOfStream)
{
    const auto channels = qsizetype(m_input.channelCount);
    // A partial frame stays pending until its other channels arrive.
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    while (qsizetype(m_pending.size()) / channels >= m_bufferFrames) {
        // When the stream ends on a buffer boundary, the final full buffer must carry the
        // resampler's tail itself. With 1024-frame buffers, 2048 frames at the end go out as a
        // plain buffer and a last one; 2500 go out as two plain buffers and a last one of 452.
        const bool last = endOfStream && qsizetype(m_pending.size()) / channels == m_bufferFrames;
        deliver(m_bufferFrames, last);
        if (last)
            return;
    }
    if (endOfStream) {
        const qsizetype rest = qsizetype(m_pending.size()) / channels;
        // Called even when no whole frame is left, because the resampler may still hold a tail to
        // flush.
        deliver(rest, true);
        m_pending.clear();
    }
}

void AudioInputChunker::deliver(qsizetype frames, bool last)
{
    const auto inChannels = qsizetype(m_input.channelCount);
    const float *in = m_pending.data();

    // Mono mix of all channels: what the tap gets when it asks for one channel,
    // and what recognition always gets.
    m_mono.resize(size_t(frames));
    if (inChannels == 1) {
        std::copy(in, in + frames, m_mono.begin());
    } else {
        const float scale = 1.0f / float(inChannels);
        for (qsizetype f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (qsizetype c = 0; c < inChannels; ++c)
                sum += in[f * inChannels + c];
            m_mono[size_t(f)] = sum * scale;
        }
    }

    std::span<const float> tapSamples;
    if (m_tap.channelCount == 1) {
        tapSamples = m_mono;
    } else {
        // Copied, not viewed in place: the erase below shifts m_pending while the callback still
        // has to read these samples.
        m_tapSamples.assign(in, in + frames * inChannels);
        tapSamples = m_tapSamples;
    }

    m_speech.clear();
    m_resampler.process(m_mono, m_speech);
    if (last)
        m_resampler.flush(m_speech);

    // Comes after the last use of the input pointer and before the callback, so pendingFrames() no
    // longer counts these frames when the callback runs.
    m_pending.erase(m_pending.begin(), m_pending.begin() + frames * inChannels);

    if (frames == 0 && m_speech.empty())
        return;
    AudioInputBuffer buffer;
    buffer.format = m_tap;
    buffer.frameCount = frames;
    buffer.samples = tapSamples;
    buffer.speechSamples = m_speech;
    if (m_callback)
        m_callback(buffer);
}

} // namespace pelquin
