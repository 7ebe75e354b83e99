#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pelquin {

// Streaming mono sample-rate converter (windowed-sinc, band-limited to the
// lower of the two Nyquist rates). State carries across calls, so a stream cut
// into buffers of any size gives the same samples as the whole stream at once:
// no clicks at buffer edges and no drift, because output positions are kept as
// exact integer ratios rather than accumulated floating-point steps.
//
// Output sample n sits at input time n * inputRate / outputRate (no delay in
// the signal); it is produced once the input reaches past it by the filter's
// half width, and flush() produces the rest at the end of a stream.
class Resampler {
public:
    Resampler(int inputRate, int outputRate);

    int inputRate() const { return m_inRate; }
    int outputRate() const { return m_outRate; }

    // Appends the resampled output of `input` to `output`.
    void process(std::span<const float> input, std::vector<float> &output);
    // End of stream: appends the remaining output, as if silence followed, so
    // that the total is ceil(inputFrames * outputRate / inputRate) samples.
    void flush(std::vector<float> &output);
    void reset();

    std::int64_t inputFrames() const { return m_inputCount; }
    std::int64_t outputFrames() const { return m_outputCount; }

private:
    float sampleAt(std::int64_t base, std::int64_t fracNum) const; // output at base + fracNum/outRate
    float historyAt(std::int64_t index) const;
    void produce(std::int64_t availableEnd, std::vector<float> &output);

    int m_inRate;
    int m_outRate;
    bool m_passThrough;
    int m_halfWidth = 0;         // filter half width in input samples
    int m_phases = 0;            // table entries per input sample
    std::vector<float> m_table;  // one side of the symmetric kernel
    std::vector<float> m_history;   // input samples from m_historyStart on
    std::int64_t m_historyStart = 0;
    std::int64_t m_inputCount = 0;
    std::int64_t m_outputCount = 0;
};

} // namespace pelquin
