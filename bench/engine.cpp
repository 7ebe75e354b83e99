// The on-device engine fed LibriVox speech in real time (100 ms pieces) on
// two cores: the lag from the end of a spoken word to the moment the merged
// transcript holds it, median and worst, for rolling windows and streaming.
#include "BenchSupport.h"
#include "ctranscribe/GgufBuilder.h"

#include "transcription/GuidanceTranscript.h"
#include "transcription/LocalSpeechEngine.h"
#include "transcription/LocalSpeechRuntime.h"
#include "transcription/LocalTranscriptAccumulator.h"
#include "transcription/TranscriptText.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <sched.h>

namespace {

constexpr int64_t kRate = 16000;

struct Speech
{
    std::vector<float> audio;
    std::vector<int64_t> wordEndSample; // every recognised word's end, in order
};

QString writeModel(QTemporaryDir &dir, const gguf::Builder &b, const QString &name)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(b.qbytes());
    return path;
}

// About a minute of speech with short pauses; word ends from an offline
// run of each clip with word timestamps.
const Speech &speech()
{
    static const Speech s = [] {
        Speech out;
        QTemporaryDir dir;
        auto model =
            libraryLocalSpeechRuntime()->load(writeModel(dir, gguf::whisperModel(), QStringLiteral("ref.gguf")));
        Transcribe::RunOptions o;
        o.timestamps = Transcribe::TimestampKind::word;
        const auto clips = testaudio::librivoxClips(QStringLiteral("/usr/share/pocketsphinx/test/data/librivox"));
        while (out.audio.size() < size_t(60 * kRate) && !clips.empty()) {
            for (const auto &c : clips) {
                const auto clip = testaudio::loadWav(c.path);
                const auto offset = int64_t(out.audio.size());
                for (const Transcribe::Word &w : model->run(clip, o).words)
                    out.wordEndSample.push_back(offset + w.t1Ms * kRate / 1000);
                out.audio.insert(out.audio.end(), clip.begin(), clip.end());
                out.audio.insert(out.audio.end(), size_t(kRate * 3 / 10), 0.0f);
            }
        }
        return out;
    }();
    return s;
}

void realTime(benchmark::State &state, const gguf::Builder &modelFile)
{
    const Speech &s = speech();
    QTemporaryDir dir;
    const QString path = writeModel(dir, modelFile, QStringLiteral("model.gguf"));
    for (auto _ : state) {
        LocalSpeechEngine engine(libraryLocalSpeechRuntime());
        // Waits sleep in the event loop: the time-limited processEvents()
        // drops the wait flag and would spin, adding its own CPU to the run.
        QEventLoop waiting;
        bool loaded = false, loadDone = false;
        engine.loadModel(path, [&](const LocalSpeechLoadResult &r) {
            loaded = r.succeeded();
            loadDone = true;
            waiting.quit();
        });
        if (!loadDone)
            waiting.exec();
        if (!loaded) {
            state.SkipWithError("the model did not load");
            return;
        }
        QElapsedTimer wall;
        wall.start();
        std::clock_t cpuStart = std::clock();

        QElapsedTimer clock;
        std::vector<int64_t> fedAtMs;   // when each word's end was fed
        std::vector<int64_t> shownAtMs; // when the transcript first held n + 1 words
        GuidanceTranscript transcript;
        bool finished = false;
        int updates = 0;
        const int id = engine.start(
            QStringLiteral("en"), std::nullopt, false,
            [&](const QString &text, const QString &stable, const std::optional<QString> &overlap, bool newWindow,
                int) {
                ++updates;
                if (newWindow)
                    transcript.commitLocalSegment(true);
                transcript.updateLocalTranscript(text, stable, overlap);
                const size_t words = TranscriptText::wordRangesUtf16(transcript.shownTranscript()).size();
                while (shownAtMs.size() < words)
                    shownAtMs.push_back(clock.elapsed());
            },
            [&](const QString &message, int) { state.SkipWithError(message.toUtf8().constData()); },
            [&](int) {
                finished = true;
                waiting.quit();
            });

        clock.start();
        size_t fed = 0;
        size_t nextWord = 0;
        QTimer tick;
        tick.setInterval(100);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const size_t due = std::min(s.audio.size(), size_t(clock.elapsed() * kRate / 1000));
            if (due > fed) {
                engine.feed(std::span<const float>(s.audio.data() + fed, due - fed), id);
                fed = due;
                while (nextWord < s.wordEndSample.size() && s.wordEndSample[nextWord] <= int64_t(fed)) {
                    fedAtMs.push_back(clock.elapsed());
                    ++nextWord;
                }
            }
            if (fed == s.audio.size()) {
                tick.stop();
                engine.stop(id);
            }
        });
        tick.start();
        if (!finished)
            waiting.exec();
        const int64_t end = clock.elapsed();
        const double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;

        std::vector<int64_t> lags;
        for (size_t i = 0; i < fedAtMs.size(); ++i)
            lags.push_back(std::max<int64_t>(0, (i < shownAtMs.size() ? shownAtMs[i] : end) - fedAtMs[i]));
        std::sort(lags.begin(), lags.end());
        state.counters["audio_s"] = double(s.audio.size()) / kRate;
        state.counters["words"] = double(lags.size());
        state.counters["updates"] = updates;
        state.counters["lag_median_ms"] = lags.empty() ? 0.0 : double(lags[lags.size() / 2]);
        state.counters["lag_worst_ms"] = lags.empty() ? 0.0 : double(lags.back());
        state.counters["finish_after_end_ms"] = double(end - fedAtMs.back());
        // Every thread of the process, over the wall time of the run.
        state.counters["cpu_per_wall"] = cpuSeconds / (double(wall.nsecsElapsed()) / 1e9);
        engine.unloadModelSynchronously();
    }
}

void BM_RollingWindowRealTime(benchmark::State &state)
{
    realTime(state, gguf::whisperModel());
}
void BM_StreamingRealTime(benchmark::State &state)
{
    realTime(state, gguf::streamingModel());
}

// One merge step of the accumulator with a transcript of the given length
// that rewords its last words: the cost should follow the transcript's
// length, not its square.
void BM_AccumulatorMerge(benchmark::State &state)
{
    static const QStringList words{"the",  "river", "runs", "through", "valley", "and",    "towns",
                                   "grow", "where", "it",   "bends",   "every",  "morning"};
    QString text;
    for (int i = 0; text.size() < state.range(0); ++i)
        text += words[(i * 7 + i / 13) % words.size()] + u' ';
    // The committed text's last words come back reworded, so the merge has
    // to look for where its end went.
    LocalTranscriptAccumulator base;
    base.merge(text, text);
    const QString reworded = QStringLiteral("so ") + text.left(text.size() - 12) + QStringLiteral(" ending anew");
    for (auto _ : state) {
        LocalTranscriptAccumulator a = base;
        a.merge(reworded, QString());
        benchmark::DoNotOptimize(a.display);
    }
    state.counters["chars"] = double(text.size());
}

BENCHMARK(BM_AccumulatorMerge)->Arg(200)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RollingWindowRealTime)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_StreamingRealTime)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Two cores, as on the smallest machines the program supports.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 2) {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        sched_setaffinity(0, sizeof(two), &two);
    }
    return benchsupport::run<QCoreApplication>(argc, argv);
}
