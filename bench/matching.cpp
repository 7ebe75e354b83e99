// One matching update at any page length: the page is prepared once, so an
// update should cost the same on a 2 k and a 2 M character page. Every
// length is the same text cut short, and the speaker is at the same place
// in it, so the lengths compare the same alignment.
#include "voice/SpeechMatching.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <map>
#include <tuple>
#include <memory>

namespace {

const QStringList kRussian = {
    QString::fromUtf8("\xd1\x80\xd0\xb5\xd0\xba\xd0\xb0"),
    QString::fromUtf8("\xd1\x82\xd0\xb5\xd1\x87\xd1\x91\xd1\x82"),
    QString::fromUtf8("\xd1\x87\xd0\xb5\xd1\x80\xd0\xb5\xd0\xb7"),
    QString::fromUtf8("\xd0\xb4\xd0\xbe\xd0\xbb\xd0\xb8\xd0\xbd\xd1\x83"),
    QString::fromUtf8("\xd0\xb8"),
    QString::fromUtf8("\xd0\xb3\xd0\xbe\xd1\x80\xd0\xbe\xd0\xb4\xd0\xb0"),
    QString::fromUtf8("\xd1\x80\xd0\xb0\xd1\x81\xd1\x82\xd1\x83\xd1\x82"),
    QString::fromUtf8("\xd1\x82\xd0\xb0\xd0\xbc"),
    QString::fromUtf8("\xd0\xb3\xd0\xb4\xd0\xb5"),
    QString::fromUtf8("\xd0\xbe\xd0\xbd\xd0\xb0"),
    QString::fromUtf8(
        "\xd0\xbf\xd0\xbe\xd0\xb2\xd0\xbe\xd1\x80\xd0\xb0\xd1\x87\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xb5\xd1\x82"),
    QString::fromUtf8("\xd0\xba\xd0\xb0\xd0\xb6\xd0\xb4\xd0\xbe\xd0\xb5"),
    QString::fromUtf8("\xd1\x83\xd1\x82\xd1\x80\xd0\xbe"),
    QString::fromUtf8("\xd1\x80\xd1\x8b\xd0\xb1\xd0\xb0\xd0\xba\xd0\xb8"),
    QString::fromUtf8("\xd0\xbd\xd0\xb5\xd1\x81\xd1\x83\xd1\x82"),
    QString::fromUtf8("\xd1\x81\xd0\xb5\xd1\x82\xd0\xb8"),
    QString::fromUtf8("\xd0\xba"),
    QString::fromUtf8("\xd0\xb2\xd0\xbe\xd0\xb4\xd0\xb5")};

const QStringList kWords = {
    QStringLiteral("the"),     QStringLiteral("river"),     QStringLiteral("runs"),   QStringLiteral("through"),
    QStringLiteral("valley"),  QStringLiteral("and"),       QStringLiteral("towns"),  QStringLiteral("grow"),
    QStringLiteral("where"),   QStringLiteral("it"),        QStringLiteral("bends"),  QStringLiteral("every"),
    QStringLiteral("morning"), QStringLiteral("fishermen"), QStringLiteral("carry"),  QStringLiteral("nets"),
    QStringLiteral("down"),    QStringLiteral("to"),        QStringLiteral("water"),  QStringLiteral("we"),
    QStringLiteral("follow"),  QStringLiteral("stories"),   QStringLiteral("of"),     QStringLiteral("people"),
    QStringLiteral("who"),     QStringLiteral("lived"),     QStringLiteral("beside"), QStringLiteral("them")};

// A page of display words joined by blanks, with punctuation and a cue now
// and then, of about `length` characters.
QString makePage(int length, const QStringList &vocabulary)
{
    QRandomGenerator rng(1);
    QString page;
    page.reserve(length + 32);
    int sinceCue = 0;
    while (page.size() < length) {
        if (!page.isEmpty())
            page += u' ';
        if (++sinceCue > 60 && rng.bounded(20) == 0) {
            page += QStringLiteral("[pause]");
            sinceCue = 0;
            continue;
        }
        QString word = vocabulary[int(rng.bounded(int(vocabulary.size())))];
        const quint32 p = rng.bounded(12);
        if (p == 0)
            word += u',';
        else if (p == 1)
            word += u'.';
        page += word;
    }
    return page;
}

constexpr int kLongest = 2'000'000;
constexpr int kSpeakerAt = 1'000;

struct Fixture
{
    std::shared_ptr<const SpeechTextAlignment::PreparedText> text;
    int start = 0;
    QString transcript;
};

// The speaker is in the middle of the page and has said `words` words of
// it, as a recogniser writes them (lowercase, no punctuation), one in ten
// misheard.
const Fixture &fixture(int length, int words, bool russian = false)
{
    static std::map<std::tuple<int, int, bool>, Fixture> cache;
    auto it = cache.find({length, words, russian});
    if (it != cache.end())
        return it->second;
    Fixture f;
    // The longest page cut back to the last blank within `length`.
    static const QString longest[2] = {makePage(kLongest, kWords), makePage(kLongest, kRussian)};
    const QString &whole = longest[russian ? 1 : 0];
    const QString page = whole.left(whole.lastIndexOf(u' ', length));
    f.text = std::make_shared<SpeechTextAlignment::PreparedText>(page);
    // One UTF-16 unit per character in both vocabularies: the index is the
    // offset. The speaker is a thousand characters in on every page.
    f.start = int(page.indexOf(u' ', std::min<qsizetype>(kSpeakerAt, page.size() / 2))) + 1;
    const QStringList ahead = page.mid(f.start).split(u' ', Qt::SkipEmptyParts);
    QStringList said;
    for (const QString &w : ahead) {
        if (said.size() == words)
            break;
        if (w.startsWith(u'['))
            continue;
        QString clean = w;
        clean.remove(u',').remove(u'.');
        said << (said.size() % 10 == 7 ? QStringLiteral("uh") : clean);
    }
    f.transcript = said.join(u' ');
    return cache.emplace(std::make_tuple(length, words, russian), std::move(f)).first->second;
}

void matchUpdate(benchmark::State &state, bool russian)
{
    const Fixture &f = fixture(int(state.range(0)), int(state.range(1)), russian);
    SpeechMatcher matcher;
    matcher.setPreparedText(f.text);
    matcher.beginStream(f.start);
    const pelquin::MonotonicTime now = pelquin::Clock::system().now();
    int moved = 0;
    // Set-up check: the transcript really moves the reading position.
    SpeechMatcher probe;
    probe.setPreparedText(f.text);
    probe.beginStream(f.start);
    if (probe.matchCharacters(f.transcript, f.start, now).value_or(f.start) <= f.start) {
        state.SkipWithError("the transcript does not advance the position");
        return;
    }
    for (auto _ : state) {
        const auto position = matcher.matchCharacters(f.transcript, f.start, now);
        benchmark::DoNotOptimize(position);
        moved = position.value_or(moved);
    }
    state.counters["advance"] = double(moved - f.start);
}

void BM_MatchUpdate(benchmark::State &state)
{
    matchUpdate(state, false);
}

// Text outside ASCII takes the general path (break iterator, word splitter).
void BM_MatchUpdateCyrillic(benchmark::State &state)
{
    matchUpdate(state, true);
}

// Updates as a recogniser sends them: the transcript so far, its last word
// now half heard, now whole. Only that last word is new to the matcher.
void growingUpdate(benchmark::State &state, bool russian)
{
    const Fixture &f = fixture(int(state.range(0)), int(state.range(1)), russian);
    QStringList words = f.transcript.split(u' ');
    const QString last = words.takeLast();
    const QString base = words.join(u' ') + u' ';
    const QString updates[] = {base + last.left(std::max<qsizetype>(1, last.size() / 2)), base + last};
    SpeechMatcher matcher;
    matcher.setPreparedText(f.text);
    matcher.beginStream(f.start);
    const pelquin::MonotonicTime now = pelquin::Clock::system().now();
    int moved = 0;
    int round = 0;
    for (auto _ : state) {
        const auto position = matcher.matchCharacters(updates[round++ & 1], f.start, now);
        benchmark::DoNotOptimize(position);
        moved = position.value_or(moved);
    }
    state.counters["advance"] = double(moved - f.start);
}

void BM_MatchGrowingTranscript(benchmark::State &state)
{
    growingUpdate(state, false);
}

void BM_MatchGrowingTranscriptCyrillic(benchmark::State &state)
{
    growingUpdate(state, true);
}

void BM_PreparePage(benchmark::State &state)
{
    const QString page = makePage(int(state.range(0)), kWords);
    for (auto _ : state) {
        SpeechTextAlignment::PreparedText text(page);
        benchmark::DoNotOptimize(text.length());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.size());
}

} // namespace

BENCHMARK(BM_MatchUpdate)
    ->ArgsProduct({{2'000, 20'000, 200'000, 2'000'000}, {20, 140}})
    ->ArgNames({"chars", "words"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchUpdateCyrillic)
    ->ArgsProduct({{2'000, 2'000'000}, {20, 140}})
    ->ArgNames({"chars", "words"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchGrowingTranscript)
    ->ArgsProduct({{2'000, 2'000'000}, {20, 140}})
    ->ArgNames({"chars", "words"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchGrowingTranscriptCyrillic)
    ->ArgsProduct({{2'000, 2'000'000}, {20, 140}})
    ->ArgNames({"chars", "words"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreparePage)->Arg(2'000)->Arg(20'000)->Arg(200'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
