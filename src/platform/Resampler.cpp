#include "platform/Resampler.h"

#include "platform/Numeric.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelquin {

namespace {

// Filter length in zero crossings each side and the Kaiser shape: about 80 dB
// stop-band, a transition of ~2 kHz at 48 kHz, ~100 taps per output sample.
constexpr int kZeroCrossings = 16;
constexpr double kKaiserBeta = 8.0;
constexpr int kPhasesPerSample = 512;
// Cut-off as a share of the lower Nyquist rate; leaves room for the transition.
constexpr double kCutoffShare = 0.9;

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 50; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

} // namespace

Resampler::Resampler(int inputRate, int outputRate)
    : m_inRate(std::max(inputRate, 1)),
      m_outRate(std::max(outputRate, 1)),
      m_passThrough(m_inRate == m_outRate)
{
    if (m_passThrough)
        return;
    // Cut-off in cycles per input sample.
    const double fc = 0.5 * kCutoffShare * std::min(1.0, double(m_outRate) / double(m_inRate));
    m_halfWidth = std::max(1, checkedInt(std::ceil(kZeroCrossings / (2.0 * fc)), 1, 100000));
    m_phases = kPhasesPerSample;
    const int entries = m_halfWidth * m_phases + 2;
    m_table.resize(size_t(entries));
    const double norm = besselI0(kKaiserBeta);
    for (int i = 0; i < entries; ++i) {
        const double x = double(i) / m_phases; // distance in input samples
        if (x >= m_halfWidth) {
            m_table[size_t(i)] = 0.0f;
            continue;
        }
        const double u = 2.0 * fc * x;
        const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
        const double r = x / m_halfWidth;
        const double window = besselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / norm;
        m_table[size_t(i)] = float(2.0 * fc * sinc * window);
    }
}

void Resampler::reset()
{
    m_history.clear();
    m_historyStart = 0;
    m_inputCount = 0;
    m_outputCount = 0;
}

float Resampler::historyAt(std::int64_t index) const
{
    const std::int64_t offset = index - m_historyStart;
    if (offset < 0 || offset >= std::int64_t(m_history.size()))
        return 0.0f; // before the stream began, or past its end while flushing
    return m_history[size_t(offset)];
}

float Resampler::sampleAt(std::int64_t base, std::int64_t fracNum) const
{
    // Output time t = base + fracNum / outRate, in input samples. The taps at
    // base, base - 1, ... lie at distances j + fracNum / outRate, those at
    // base + 1, base + 2, ... at j + (outRate - fracNum) / outRate; on each side
    // the table position moves by whole steps, so the interpolation weight is
    // the same for every tap of that side.
    const std::int64_t out = m_outRate;
    const std::int64_t leftScaled = fracNum * m_phases;
    const std::int64_t rightScaled = (out - fracNum) * m_phases;
    const auto leftIndex = size_t(leftScaled / out);
    const auto rightIndex = size_t(rightScaled / out);
    const float leftW = float(double(leftScaled % out) / double(out));
    const float rightW = float(double(rightScaled % out) / double(out));
    const float *table = m_table.data();
    const auto phases = size_t(m_phases);

    const std::int64_t first = base - m_halfWidth + 1;
    const std::int64_t last = base + m_halfWidth;
    const bool inside = first >= m_historyStart && last < m_historyStart + std::int64_t(m_history.size());

    float acc = 0.0f;
    for (int j = 0; j < m_halfWidth; ++j) {
        const size_t i = size_t(j) * phases + leftIndex;
        const float h = table[i] + (table[i + 1] - table[i]) * leftW;
        const std::int64_t k = base - j;
        acc += h * (inside ? m_history[size_t(k - m_historyStart)] : historyAt(k));
    }
    for (int j = 0; j < m_halfWidth; ++j) {
        const size_t i = size_t(j) * phases + rightIndex;
        const float h = table[i] + (table[i + 1] - table[i]) * rightW;
        const std::int64_t k = base + 1 + j;
        acc += h * (inside ? m_history[size_t(k - m_historyStart)] : historyAt(k));
    }
    return acc;
}

void Resampler::produce(std::int64_t availableEnd, std::vector<float> &output)
{
    for (;;) {
        const std::int64_t num = m_outputCount * m_inRate;
        const std::int64_t base = num / m_outRate;
        if (base + m_halfWidth >= availableEnd)
            break;
        output.push_back(sampleAt(base, num % m_outRate));
        ++m_outputCount;
    }
    // Drop input that no later output can reach.
    const std::int64_t nextBase = m_outputCount * m_inRate / m_outRate;
    const std::int64_t keepFrom = nextBase - m_halfWidth + 1;
    const std::int64_t drop = std::clamp<std::int64_t>(keepFrom - m_historyStart, 0,
                                                       std::int64_t(m_history.size()));
    if (drop > 0) {
        m_history.erase(m_history.begin(), m_history.begin() + drop);
        m_historyStart += drop;
    }
}

void Resampler::process(std::span<const float> input, std::vector<float> &output)
{
    if (input.empty())
        return;
    m_inputCount += std::int64_t(input.size());
    if (m_passThrough) {
        output.insert(output.end(), input.begin(), input.end());
        m_outputCount += std::int64_t(input.size());
        return;
    }
    m_history.insert(m_history.end(), input.begin(), input.end());
    produce(m_inputCount, output);
}

void Resampler::flush(std::vector<float> &output)
{
    if (m_passThrough)
        return;
    // ceil(inputCount * out / in): every output whose time lies inside the input.
    const std::int64_t total = (m_inputCount * m_outRate + m_inRate - 1) / m_inRate;
    while (m_outputCount < total) {
        const std::int64_t num = m_outputCount * m_inRate;
        output.push_back(sampleAt(num / m_outRate, num % m_outRate));
        ++m_outputCount;
    }
}

} // namespace pelquin
