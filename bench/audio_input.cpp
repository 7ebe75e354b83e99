// Per-buffer cost of the capture path on the capture thread: cutting into tap
// buffers, the mono mix, the 16 kHz resampler and the level. A tap buffer is
// 25 ms of audio at 48 kHz, so each must cost far less than that.
// BM_WavStandInLateness: how long after its audio is due each buffer of the
// WAV stand-in for the microphone reaches the tap (goal: within a tick of
// the pace timer, 16 ms, at the median; the last buffer within 100 ms).
#include "BenchSupport.h"
#include "platform/AudioInput.h"
#include "platform/AudioInputChunker.h"
#include "platform/Resampler.h"
#include "platform/WavReader.h"
#include "voice/AudioLevels.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <mutex>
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

// A LibriVox clip through the stand-in at real time; lateness per buffer
// from the start of the capture.
void BM_WavStandInLateness(benchmark::State &state)
{
    const QString path = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/"
                                        "sense_and_sensibility_01_austen_64kb-0870.wav");
    pelquin::WavReader reader;
    if (!reader.open(path).ok()) {
        state.SkipWithError("the LibriVox clip is missing");
        return;
    }
    const qint64 clipFrames = reader.frameCount();
    const int rate = reader.format().sampleRate;
    constexpr quint32 bufferFrames = 1024;
    std::vector<double> lateness;
    qint64 delivered = 0;
    for (auto _ : state) {
        pelquin::AudioInput input(path, 1.0);
        std::mutex mutex;
        std::vector<double> arrivals;
        std::vector<qint64> ends;
        qint64 frames = 0;
        QElapsedTimer clock;
        input.installTap(bufferFrames, {rate, 1}, [&](const pelquin::AudioInputBuffer &buffer) {
            std::lock_guard lock(mutex);
            frames += buffer.frameCount;
            arrivals.push_back(double(clock.nsecsElapsed()) / 1e6);
            ends.push_back(frames);
        });
        QEventLoop loop;
        QObject::connect(&input, &pelquin::AudioInput::inputEnded, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        clock.start();
        if (!input.start().ok()) {
            state.SkipWithError("the stand-in did not start");
            return;
        }
        loop.exec();
        input.stop();
        std::lock_guard lock(mutex);
        delivered = frames;
        lateness.clear();
        for (size_t i = 0; i < arrivals.size(); ++i)
            lateness.push_back(arrivals[i] - double(ends[i]) * 1000.0 / rate);
    }
    if (delivered != clipFrames || lateness.empty()) {
        state.SkipWithError("the stand-in did not deliver the whole clip");
        return;
    }
    const double last = lateness.back();
    std::sort(lateness.begin(), lateness.end());
    state.counters["buffers"] = double(lateness.size());
    state.counters["median_late_ms"] = lateness[lateness.size() / 2];
    state.counters["max_late_ms"] = lateness.back();
    state.counters["last_late_ms"] = last;
}
BENCHMARK(BM_WavStandInLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QCoreApplication>(argc, argv);
}
