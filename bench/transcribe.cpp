// Real-time factor (processing time / audio time) of the transcription
// library on ~30 s of LibriVox speech: one batch run, and a stream fed in
// 100 ms pieces as a microphone would.
#include "ctranscribe/GgufBuilder.h"

#include "ctranscribe/ctranscribe.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

// Audio, model and session shared by both benchmarks. The session pointer stays null if no model
// was loaded, which is what the benchmarks test before they run.
struct Fixture {
    QTemporaryDir dir;
    std::vector<float> audio;
    transcribe_model *model = nullptr;
    transcribe_session *session = nullptr;

    Fixture()
    {
        const auto clips = testaudio::librivoxClips(QStringLiteral("/usr/share/pocketsphinx/test/data/librivox"));
        // Clips repeat until there are 480,000 samples, 30 s at 16 kHz. The last one is added
        // whole, so the length can run over: clips of 12 s give 36 s. Without any clip the loop
        // does not start.
        while (audio.size() < 30u * 16000u && !clips.empty())
            for (const auto &c : clips) {
                const auto clip = testaudio::loadWav(c.path);
                audio.insert(audio.end(), clip.begin(), clip.end());
                if (audio.size() >= 30u * 16000u)
                    break;
            }
        const QString path = dir.filePath(QStringLiteral("bench.gguf"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(gguf::streamingModel().qbytes());
        // The loader opens the file by its path, so the written data must have left QFile's buffer
        // first.
        f.close();
        transcribe_model_load_file(path.toUtf8().constData(), nullptr, &model);
        if (model)
            transcribe_session_init(model, nullptr, &session);
    }
    ~Fixture()
    {
        // The session was made from the model, so it is freed first.
        transcribe_session_free(session);
        transcribe_model_free(model);
    }
    double seconds() const { return double(audio.size()) / 16000.0; }
};

Fixture &fixture()
{
    // Built on first use, which both benchmarks do ahead of their loops, so loading is never
    // timed.
    static Fixture f;
    return f;
}

void report(benchmark::State &state, double processing)
{
    const Fixture &f = fixture();
    state.counters["audio_s"] = f.seconds();
    // Three iterations over 36 s of audio that take 27 s in all give 27 / 108 = 0.25; below 1 is
    // faster than real time.
    state.counters["rtf"] = processing / (double(state.iterations()) * f.seconds());
}

void BM_BatchRun(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.session) {
        state.SkipWithError("no model or session");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const transcribe_status st = transcribe_run(f.session, f.audio.data(), int32_t(f.audio.size()), nullptr);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (st != 0)
            state.SkipWithError(transcribe_status_string(st));
        benchmark::DoNotOptimize(transcribe_full_text(f.session));
    }
    report(state, total);
}

void BM_Stream(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.session) {
        state.SkipWithError("no model or session");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        transcribe_stream_begin(f.session, nullptr, nullptr);
        transcribe_stream_update u;
        transcribe_stream_update_init(&u);
        // 1,600 samples are 100 ms. The pieces follow each other without pauses, so this measures
        // computing time and not the microphone's pace. The last piece may be shorter: 480,700
        // samples make 300 full pieces and one of 700.
        for (size_t pos = 0; pos < f.audio.size(); pos += 1600) {
            const int32_t n = int32_t(std::min<size_t>(1600, f.audio.size() - pos));
            transcribe_stream_feed(f.session, f.audio.data() + pos, n, &u);
        }
        // Finalizing is inside the timed span, so work the library leaves for the end of the
        // stream counts too.
        transcribe_stream_finalize(f.session, &u);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(u.revision);
    }
    report(state, total);
}

} // namespace

BENCHMARK(BM_BatchRun)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Stream)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
