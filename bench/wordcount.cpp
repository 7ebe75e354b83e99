// Throughput of the script word counter over a 1 MB script, in the mixes a
// prompter script is written in.
#include "core/ScriptWordCount.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

namespace {

// A lower bound, not the exact size: script() adds whole pages until this many bytes, 1,048,576,
// are reached.
constexpr qsizetype kScriptBytes = 1 << 20;

// Pages of roughly 2 KB of UTF-8 until the script holds 1 MB.
QStringList script(const QString &paragraph)
{
    QStringList pages;
    QString page;
    qsizetype bytes = 0;
    // bytes grows only when a page is closed, so the script ends with the page that reaches the
    // limit and holds no half-filled page. The paragraph must not be empty, or no page would ever
    // close and the loop would not end.
    while (bytes < kScriptBytes) {
        page += paragraph;
        // Measured in UTF-8 because QString::size() counts UTF-16 units: a kana is one unit but
        // three bytes, so pages of equal size() would differ in bytes between the languages.
        if (page.toUtf8().size() >= 2048) {
            bytes += page.toUtf8().size();
            pages.append(page);
            page.clear();
        }
    }
    return pages;
}

qsizetype utf8Size(const QStringList &pages)
{
    qsizetype n = 0;
    for (const QString &p : pages)
        n += p.toUtf8().size();
    return n;
}

void run(benchmark::State &state, const QString &paragraph)
{
    const QStringList pages = script(paragraph);
    // Taken before the timed loop, so the conversion to UTF-8 is not part of the measured time.
    const qsizetype bytes = utf8Size(pages);
    int words = 0;
    for (auto _ : state) {
        words = scriptWordCount(pages);
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    // The count from the last pass, not a rate; it shows whether a change in speed also changed
    // the result.
    state.counters["words"] = words;
}

void BM_WordCountEnglish(benchmark::State &state)
{
    run(state, QStringLiteral("Good evening, everyone. [pause] Tonight we look at three ideas that changed how "
                              "we work \u2014 and why they still matter in 2024.\n"));
}

void BM_WordCountRussian(benchmark::State &state)
{
    run(state, QString::fromUtf8("\xD0\x94\xD0\xBE\xD0\xB1\xD1\x80\xD1\x8B\xD0\xB9 \xD0\xB2\xD0\xB5\xD1\x87\xD0"
                                 "\xB5\xD1\x80, \xD0\xB4\xD1\x80\xD1\x83\xD0\xB7\xD1\x8C\xD1\x8F! [\xD0\xBF\xD0\xB0"
                                 "\xD1\x83\xD0\xB7\xD0\xB0] \xD0\xA1\xD0\xB5\xD0\xB3\xD0\xBE\xD0\xB4\xD0\xBD\xD1\x8F "
                                 "\xD0\xBC\xD1\x8B \xD0\xB3\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x80\xD0\xB8\xD0\xBC.\n"));
}

// The paragraph is 21 three-byte characters and a newline, 64 bytes, so a page closes after 32
// copies at exactly 2048 bytes and the script after 512 pages at exactly 1,048,576.
void BM_WordCountJapanese(benchmark::State &state)
{
    // 東京タワーへ行きます。今日は良い天気です。
    run(state, QString::fromUtf8("\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC\xE3\x81\xB8\xE8\xA1"
                                 "\x8C\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82\xE4\xBB\x8A\xE6\x97\xA5\xE3"
                                 "\x81\xAF\xE8\x89\xAF\xE3\x81\x84\xE5\xA4\xA9\xE6\xB0\x97\xE3\x81\xA7\xE3\x81\x99"
                                 "\xE3\x80\x82\n"));
}

} // namespace

BENCHMARK(BM_WordCountEnglish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordCountRussian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordCountJapanese)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
