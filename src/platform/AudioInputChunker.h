#pragma once

#include "platform/AudioInputFormat.h"
#include "platform/Resampler.h"

#include <algorithm>
#include <vector>

namespace pelquin {

// Cuts a stream of interleaved input samples into tap buffers of a fixed frame
// count, mixes down to the tap's channel count and adds the 16 kHz mono copy.
// Used on the capture thread; the same code serves devices and files.
class AudioInputChunker {
public:
    AudioInputChunker(AudioFormat input, AudioFormat tap, quint32 bufferFrames,
                      AudioTapCallback callback);

    // Whether the tap format can be made from the input format.
    static QString checkFormats(AudioFormat input, AudioFormat tap, quint32 bufferFrames);

    // Delivers every whole buffer that `samples` completes. With endOfStream the
    // rest goes out as a last, shorter buffer, with the resampler's tail.
    void push(std::span<const float> samples, bool endOfStream = false);
    // Input frames taken but not yet delivered in a buffer.
    qsizetype pendingFrames() const { return qsizetype(m_pending.size()) / std::max(m_input.channelCount, 1); }

private:
    void deliver(qsizetype frames, bool last);

    AudioFormat m_input;
    AudioFormat m_tap;
    qsizetype m_bufferFrames;
    AudioTapCallback m_callback;
    Resampler m_resampler;
    std::vector<float> m_pending; // interleaved input not yet delivered
    std::vector<float> m_tapSamples;
    std::vector<float> m_mono;
    std::vector<float> m_speech;
};

} // namespace pelquin
