// Per-buffer cost of the capture path on the capture thread: cutting into tap
// buffers, the mono mix, the 16 kHz resampler and the level. A tap buffer is
// 25 ms of audio at 48 kHz, so each must cost far less than that.
#include "platform/AudioInputChunker.h"
#include "platform/Resampler.h"
#include "voice/AudioLevels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

std::vector<float> tone(int rate, int channels, qsizetype frames)
{
    std::vector<float> out(size_t(frames * channels));
    for (qsizetype f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[size_t(f * channels + c)] = float(0.3 * std::sin(2 * std::numbers::pi * 440.0 * double(f) / rate));
    return out;
}

// One tap buffer through the whole capture path (stereo device at `rate`).
void BM_CaptureBuffer(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const pelquin::AudioFormat input{rate, 2};
    const pelquin::AudioFormat tap = *speechCaptureFormat(input);
    const quint32 frames = speechCaptureBufferSize(tap);
    const std::vector<float> buffer = tone(rate, 2, frames);
    size_t speech = 0;
    pelquin::AudioInputChunker chunker(input, tap, frames, [&](const pelquin::AudioInputBuffer &b) {
        speech += b.speechSamples.size();
    });
    for (auto _ : state) {
        chunker.push(buffer);
        benchmark::DoNotOptimize(speech);
    }
    state.SetItemsProcessed(state.iterations() * qint64(frames));
    state.counters["buffer_ms"] = 1000.0 * frames / rate;
}
BENCHMARK(BM_CaptureBuffer)->Arg(44100)->Arg(48000)->Arg(96000);

void BM_Resample48kTo16k(benchmark::State &state)
{
    const std::vector<float> buffer = tone(48000, 1, 1200);
    pelquin::Resampler resampler(48000, 16000);
    std::vector<float> out;
    out.reserve(1000);
    for (auto _ : state) {
        out.clear();
        resampler.process(buffer, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1200);
}
BENCHMARK(BM_Resample48kTo16k);

void BM_AudioLevel(benchmark::State &state)
{
    const std::vector<float> buffer = tone(48000, 1, 1200);
    for (auto _ : state)
        benchmark::DoNotOptimize(audioLevel(buffer, 1));
    state.SetItemsProcessed(state.iterations() * 1200);
}
BENCHMARK(BM_AudioLevel);

} // namespace

BENCHMARK_MAIN();
