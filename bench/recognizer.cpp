// The pocketsphinx decoder on the LibriVox clips: real-time factor
// (processing time / audio time, "rtf") with the page model built from the
// clips' transcript, against the general model alone, and the cost of
// building a page model.

#include "platform/PocketSphinxDecoder.h"
#include "platform/PocketSphinxRecognizer.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <vector>

namespace {

const QString kLibrivox = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");

struct Clip
{
    std::vector<float> samples;
    QStringList words;
};

const std::vector<Clip> &clips()
{
    static const std::vector<Clip> loaded = [] {
        std::vector<Clip> out;
        QFile list(QDir(kLibrivox).filePath(QStringLiteral("transcription")));
        if (!list.open(QIODevice::ReadOnly))
            return out;
        static const QRegularExpression line(QStringLiteral("^<s>\\s*(.*?)\\s*</s>\\s*\\((\\S+)\\)"));
        for (const QString &row : QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            const auto m = line.match(row.trimmed());
            QFile wav(QDir(kLibrivox).filePath(m.captured(2) + QStringLiteral(".wav")));
            if (!m.hasMatch() || !wav.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = wav.readAll().mid(44);
            Clip clip;
            clip.samples.resize(size_t(bytes.size() / 2));
            const auto *pcm = reinterpret_cast<const qint16 *>(bytes.constData());
            for (size_t i = 0; i < clip.samples.size(); ++i)
                clip.samples[i] = float(pcm[i]) / 32768.0f;
            clip.words = m.captured(1).split(u' ', Qt::SkipEmptyParts);
            out.push_back(std::move(clip));
        }
        return out;
    }();
    return loaded;
}

QString pageOf(const std::vector<Clip> &all)
{
    QStringList sentences;
    for (const Clip &clip : all)
        sentences << clip.words.join(u' ') + u'.';
    return sentences.join(u' ');
}

pelquin::PocketSphinxDecoder &decoder()
{
    static pelquin::PocketSphinxDecoder instance;
    static const bool loaded = [] {
        const QString error = instance.load(
            QDir(pelquin::PocketSphinxRecognizerProvider::defaultModelRoot()).filePath(QStringLiteral("en-us")));
        return error.isEmpty();
    }();
    (void)loaded;
    return instance;
}

void decodeClips(benchmark::State &state, bool withPage)
{
    const std::vector<Clip> &all = clips();
    pelquin::PocketSphinxDecoder &ps = decoder();
    if (all.empty() || !ps.isLoaded()) {
        state.SkipWithError("LibriVox clips or the en-us model are not installed");
        return;
    }
    if (!ps.setPageText(withPage ? pageOf(all) : QString()).isEmpty()) {
        state.SkipWithError("page model failed");
        return;
    }
    double audioSeconds = 0;
    for (const Clip &clip : all)
        audioSeconds += double(clip.samples.size()) / 16000.0;

    int found = 0;
    int expected = 0;
    for (auto _ : state) {
        found = 0;
        expected = 0;
        for (const Clip &clip : all) {
            ps.beginStream();
            for (size_t at = 0; at < clip.samples.size(); at += 1600)
                ps.process(std::span<const float>(clip.samples.data() + at,
                                                  std::min<size_t>(1600, clip.samples.size() - at)));
            ps.endStream();
            const QStringList heard = ps.transcript().split(u' ', Qt::SkipEmptyParts);
            for (const QString &word : clip.words)
                found += heard.contains(word) ? 1 : 0;
            expected += int(clip.words.size());
        }
    }
    state.counters["audio_s"] = audioSeconds;
    // Audio seconds per second of processing, inverted: processing / audio.
    state.counters["rtf"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["words_found"] = expected ? double(found) / double(expected) : 0.0;
}

void BM_DecodeWithPageModel(benchmark::State &state)
{
    decodeClips(state, true);
}

void BM_DecodeGeneralModel(benchmark::State &state)
{
    decodeClips(state, false);
}

// What a new page costs on the decoder thread.
void BM_BuildPageModel(benchmark::State &state)
{
    pelquin::PocketSphinxDecoder &ps = decoder();
    const std::vector<Clip> &all = clips();
    if (all.empty() || !ps.isLoaded()) {
        state.SkipWithError("LibriVox clips or the en-us model are not installed");
        return;
    }
    const QString page = pageOf(all);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        // Alternate two pages so that every round really rebuilds.
        const QString error = ps.setPageText(flip ? page : page + QStringLiteral(" Amen."));
        if (!error.isEmpty()) {
            state.SkipWithError("page model failed");
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_DecodeWithPageModel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeGeneralModel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildPageModel)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
