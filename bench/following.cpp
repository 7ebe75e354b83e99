// How soon the highlight follows the voice. Recordings are played at real
// time through the WAV stand-in for the microphone into the real recogniser
// (pocketsphinx), with the spoken text as the page. The word end times come
// from forced alignment, made once and stored next to the recordings
// (tests/fixtures/following/make-recordings.sh).
//
// Every recording runs on a decoder of its own, loaded for it: pocketsphinx
// adapts its cepstral mean from one utterance to the next, and a decoder that
// had heard another recording first would start this one better tuned than a
// speaker's first session does.
//
// Per recording (BM_Follow/<name>):
//   first_ms    lag of the first word: from the end of the word in the audio
//               to the moment the read position covers it
//   median_ms, p90_ms, worst_ms   the same over every word
//   reached     page words the position covered by the end / page words
//               (a recording may skip page words: they count as reached
//               when the position passes them, and have no lag)
//   ahead       moments the position was more than three words ahead of
//               the speaker (false jumps)
//   early       moments the position covered a word the speaker had not
//               begun (one word or more ahead)
//   cpu_per_s   process CPU per second of audio
//   behind      times the decoder fell behind real time (its debug lines),
//               behind_max_ms how far at most
//   updates_per_s  transcripts handed to the main thread per second of audio
// BM_FollowAll pools the lags of every recording.
// BM_DecoderRealTimeFactor decodes every recording on one thread with its
// page model: decoder CPU / audio time, chunks of 10 ms decoded slower than
// real time, and the share of page words the transcript holds.
// BM_PageModelBuild: what preparing the model of a new page costs.
// BM_Matching/<name>: the recording decoded offline in 10 ms steps, its
// transcripts matched twice: by the program's matching (SpeechMatcher, with
// the pause rule as the recogniser applies it) and by the plain look-ahead
// matching alone (two matchers, agreement, the small-step and confirmation
// commit rules; none of the rules added to it). Lags in audio time; counters
// with the suffix _plain are the plain matching's.

#include "core/Graphemes.h"
#include "core/Presets.h"
#include "core/WordSplitting.h"
#include "platform/AudioInput.h"
#include "platform/PocketSphinxDecoder.h"
#include "platform/PocketSphinxRecognizer.h"
#include "voice/SpeechMatching.h"
#include "voice/SpeechRecognizer.h"

#include "BenchSupport.h"
#include "common/LibrivoxClips.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const QString kFixtures = QStringLiteral(PELQUIN_SOURCE_DIR "/tests/fixtures/following");
const QString kLibrivox = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");
const QString kJoinedName = QStringLiteral("librivox-all");
constexpr int kRate = 16000;
// After the last word the microphone goes on hearing the room: every
// recording is played with this much silence after it.
constexpr double kTrailingSilence = 1.0;

struct WordTime
{
    QString word;
    double start = 0;
    double end = 0;
    // False for a page word the speaker skipped; its times are those of the
    // next word said, when the speaker is past it.
    bool said = true;
};

struct Recording
{
    QString name;
    QString playedPath; // the recording and the silence after it
    QString text;
    std::vector<WordTime> words;
    std::vector<float> samples;
    // The samples as played: the recording and the silence after it.
    std::vector<float> played;
    double seconds() const { return double(samples.size()) / kRate; }
    double playedSeconds() const { return seconds() + kTrailingSilence; }
    // The LibriVox clips read one after the other as one page; the offline
    // decoder runs decode its clips one by one instead.
    bool isJoined() const { return name == kJoinedName; }
};

bool writeWav(const QString &path, const std::vector<float> &samples)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    auto u32 = [&f](quint32 v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&f](quint16 v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    const quint32 bytes = quint32(samples.size() * 2);
    f.write("RIFF");
    u32(36 + bytes);
    f.write("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    f.write("data");
    u32(bytes);
    for (float s : samples)
        u16(quint16(qint16(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
    return f.error() == QFile::NoError;
}

std::vector<WordTime> readWords(const QString &path)
{
    std::vector<WordTime> words;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return words;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() != 3)
            continue;
        if (fields[1] == QLatin1String("-"))
            words.push_back({fields[0], 0, 0, false});
        else
            words.push_back({fields[0], fields[1].toDouble(), fields[2].toDouble()});
    }
    // A skipped word is behind the speaker once the next word said begins.
    double next = 1e9;
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
        if (it->said)
            next = it->start;
        else
            it->start = it->end = next;
    }
    return words;
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

const std::vector<Recording> &recordings()
{
    static const std::vector<Recording> all = [] {
        std::vector<Recording> out;
        for (const QString &name :
             {QStringLiteral("espeak-harbour"), QStringLiteral("flite-table"), QStringLiteral("espeak-river-noisy"),
              QStringLiteral("espeak-adlib"), QStringLiteral("espeak-skip-noisy")}) {
            Recording r;
            r.name = name;
            r.text = readText(QDir(kFixtures).filePath(name + QStringLiteral(".txt")));
            r.words = readWords(QDir(kFixtures).filePath(name + QStringLiteral(".words")));
            r.samples = testaudio::loadWav(QDir(kFixtures).filePath(name + QStringLiteral(".wav")));
            if (!r.samples.empty() && !r.words.empty())
                out.push_back(std::move(r));
        }
        // The LibriVox clips one by one, and read one after the other with
        // half a second between them, as one page.
        const QStringList ids = QDir(QDir(kFixtures).filePath(QStringLiteral("librivox")))
                                    .entryList({QStringLiteral("*.words")}, QDir::Files, QDir::Name);
        Recording joined;
        joined.name = kJoinedName;
        QStringList joinedText;
        for (const QString &file : ids) {
            Recording r;
            r.name = QFileInfo(file).completeBaseName();
            r.words = readWords(QDir(kFixtures).filePath(QStringLiteral("librivox/") + file));
            r.samples = testaudio::loadWav(QDir(kLibrivox).filePath(r.name + QStringLiteral(".wav")));
            if (r.samples.empty() || r.words.empty())
                continue;
            QStringList text;
            for (const WordTime &w : r.words)
                text << w.word;
            r.text = text.join(u' ');
            const double offset = joined.seconds();
            for (WordTime w : r.words) {
                w.start += offset;
                w.end += offset;
                joined.words.push_back(w);
            }
            joined.samples.insert(joined.samples.end(), r.samples.begin(), r.samples.end());
            joined.samples.insert(joined.samples.end(), size_t(kRate / 2), 0.0f);
            joinedText << r.text + u'.';
            r.name = QStringLiteral("librivox-") + r.name.right(4);
            out.push_back(std::move(r));
        }
        joined.text = joinedText.join(u' ');
        if (!joined.words.empty())
            out.push_back(std::move(joined));
        for (Recording &r : out) {
            r.played = r.samples;
            r.played.insert(r.played.end(), size_t(kTrailingSilence * kRate), 0.0f);
            r.playedPath = scratch().filePath(r.name + QStringLiteral("-played.wav"));
            if (!writeWav(r.playedPath, r.played))
                r.playedPath.clear();
        }
        return out;
    }();
    return all;
}

// The decoder's "fell behind" debug lines, counted.
struct BehindCounter
{
    std::mutex mutex;
    int count = 0;
    double worstMs = 0;
};
BehindCounter g_behind;
QtMessageHandler g_previousHandler = nullptr;

void countingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const QRegularExpression fell(QStringLiteral("fell behind real time by (\\d+) ms"));
    static const QRegularExpression caughtUp(QStringLiteral("behind by up to (\\d+) ms"));
    if (type == QtDebugMsg) {
        const auto start = fell.match(message);
        const auto end = caughtUp.match(message);
        std::lock_guard lock(g_behind.mutex);
        if (start.hasMatch())
            g_behind.count += 1;
        for (const auto &m : {start, end}) {
            if (m.hasMatch())
                g_behind.worstMs = std::max(g_behind.worstMs, m.captured(1).toDouble());
        }
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

std::vector<double> g_allLags;

struct FollowResult
{
    std::vector<double> lags; // seconds, per word reached
    double firstLag = -1;
    int reached = 0;
    int ahead = 0;
    int early = 0;
    double cpuPerSecond = 0;
    int behind = 0;
    double behindWorstMs = 0;
    int transcriptUpdates = 0; // delivered to the main thread
    bool moved_back = false;
    QString error;
};

struct Move
{
    double at; // seconds from the start of the audio
    int position;
};

// Where each spoken word ends on the page, counted as the recogniser counts:
// display words joined by single blanks. Empty when the page and the
// alignment disagree.
std::vector<int> wordEndsOf(const Recording &rec, QString *error)
{
    std::vector<int> wordEnds;
    const QStringList display = splitTextIntoWords(rec.text);
    if (display.size() != qsizetype(rec.words.size())) {
        *error = QStringLiteral("the page has %1 words, the alignment %2").arg(display.size()).arg(rec.words.size());
        return wordEnds;
    }
    int offset = 0;
    for (const QString &word : display) {
        const pelquin::Graphemes clusters(word);
        int letters = clusters.count();
        while (letters > 0 && !clusters.mid(letters - 1, 1).front().isLetterOrNumber())
            --letters;
        wordEnds.push_back(offset + std::max(letters, 1));
        offset += clusters.count() + 1;
    }
    return wordEnds;
}

// Lags, words reached, false jumps and moves back of a run's positions.
void score(const Recording &rec, const std::vector<int> &wordEnds, const std::vector<Move> &moves,
           FollowResult &result)
{
    for (size_t i = 1; i < moves.size(); ++i)
        result.moved_back = result.moved_back || moves[i].position < moves[i - 1].position;
    for (size_t w = 0; w < wordEnds.size(); ++w) {
        const auto covered = std::find_if(moves.begin(), moves.end(),
                                          [&](const Move &m) { return m.position >= wordEnds[w]; });
        if (covered == moves.end())
            continue;
        result.reached += 1;
        if (!rec.words[w].said)
            continue;
        const double lag = covered->at - rec.words[w].end;
        result.lags.push_back(lag);
        if (w == 0)
            result.firstLag = lag;
        if (qEnvironmentVariableIsSet("FOLLOW_VERBOSE"))
            fprintf(stderr, "%s %-10s end %.2f covered %.2f lag %4.0f ms\n", qPrintable(rec.name),
                    qPrintable(rec.words[w].word), rec.words[w].end, covered->at, lag * 1000);
    }
    // The speaker is at the words begun by then; the position more than three
    // words past them is a false jump.
    for (const Move &m : moves) {
        const auto begun = std::count_if(rec.words.begin(), rec.words.end(),
                                         [&](const WordTime &w) { return w.start <= m.at; });
        const auto covered =
            std::count_if(wordEnds.begin(), wordEnds.end(), [&](int end) { return m.position >= end; });
        if (covered - begun > 3)
            result.ahead += 1;
        if (covered > begun)
            result.early += 1;
    }
}

void report(benchmark::State &state, const Recording &rec, const FollowResult &r)
{
    state.counters["audio_s"] = rec.seconds();
    state.counters["first_ms"] = r.firstLag * 1000;
    state.counters["median_ms"] = percentile(r.lags, 0.5) * 1000;
    state.counters["p90_ms"] = percentile(r.lags, 0.9) * 1000;
    state.counters["worst_ms"] = r.lags.empty() ? 0 : *std::max_element(r.lags.begin(), r.lags.end()) * 1000;
    state.counters["reached"] = double(r.reached) / double(rec.words.size());
    state.counters["words"] = double(rec.words.size());
    state.counters["ahead"] = r.ahead;
    state.counters["early"] = r.early;
    state.counters["moved_back"] = r.moved_back ? 1 : 0;
}

FollowResult follow(const Recording &rec)
{
    FollowResult result;
    const std::vector<int> wordEnds = wordEndsOf(rec, &result.error);
    if (wordEnds.empty())
        return result;

    // A decoder of its own: nothing it adapted to carries over from
    // another recording.
    auto recognizerProvider = std::make_shared<pelquin::PocketSphinxRecognizerProvider>();
    if (auto r = std::dynamic_pointer_cast<pelquin::PocketSphinxRecognizer>(recognizerProvider->recognizer("en-US"))) {
        if (r->waitUntilLoaded() != pelquin::PocketSphinxRecognizer::LoadState::ready) {
            result.error = QStringLiteral("the en-us model did not load");
            return result;
        }
    }

    QPointer<pelquin::AudioInput> input;
    SpeechRecognizer::Dependencies deps;
    deps.recognizerProvider = recognizerProvider;
    const QString wav = rec.playedPath;
    deps.audioInputFactory = [wav, &input] {
        auto made = std::make_unique<pelquin::AudioInput>(wav, 1.0);
        input = made.get();
        return made;
    };
    deps.settings = [] {
        return SpeechRecognizer::Settings{ListeningMode::wordTracking, SpeechEngine::apple, QStringLiteral("en-US"),
                                          QString(), QString()};
    };
    SpeechRecognizer recognizer(std::move(deps));

    QElapsedTimer clock;
    bool audioStarted = false;
    bool audioEnded = false;
    std::vector<Move> moves;
    QObject::connect(&recognizer, &SpeechRecognizer::isListeningChanged, [&] {
        if (recognizer.isListening() && !audioStarted) {
            audioStarted = true;
            clock.start();
            if (input)
                QObject::connect(input, &pelquin::AudioInput::inputEnded, [&] { audioEnded = true; });
        }
    });
    QObject::connect(&recognizer, &SpeechRecognizer::lastSpokenTextChanged, [&] {
        result.transcriptUpdates += 1;
        if (qEnvironmentVariableIsSet("FOLLOW_VERBOSE"))
            fprintf(stderr, "%.3f heard: %s\n", double(clock.nsecsElapsed()) / 1e9,
                    qPrintable(recognizer.lastSpokenText()));
    });
    QObject::connect(&recognizer, &SpeechRecognizer::recognizedCharCountChanged, [&] {
        if (audioStarted)
            moves.push_back({double(clock.nsecsElapsed()) / 1e9, recognizer.recognizedCharCount()});
    });

    {
        std::lock_guard lock(g_behind.mutex);
        g_behind.count = 0;
        g_behind.worstMs = 0;
    }
    const double cpuBefore = processCpuSeconds();
    recognizer.start(rec.text);
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer sinceEnd;
    const int lastEnd = wordEnds.back();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (audioEnded && !sinceEnd.isValid())
            sinceEnd.start();
        // Done once the last word is covered after the audio ended, or two
        // seconds after it ended (or a generous limit for a stuck start).
        const bool allCovered = recognizer.recognizedCharCount() >= lastEnd;
        if ((sinceEnd.isValid() && (allCovered || sinceEnd.elapsed() > 2000))
            || (audioStarted && clock.elapsed() > qint64(rec.playedSeconds() * 1000) + 15000)
            || !recognizer.error().isEmpty())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(qint64(rec.playedSeconds() * 1000) + 30000, &loop, &QEventLoop::quit);
    loop.exec();
    recognizer.stop();
    const double cpuAfter = processCpuSeconds();
    if (!recognizer.error().isEmpty())
        result.error = recognizer.error();

    result.cpuPerSecond = (cpuAfter - cpuBefore) / rec.playedSeconds();
    {
        std::lock_guard lock(g_behind.mutex);
        result.behind = g_behind.count;
        result.behindWorstMs = g_behind.worstMs;
    }
    score(rec, wordEnds, moves, result);
    return result;
}

void BM_Follow(benchmark::State &state, const Recording *rec)
{
    FollowResult r;
    for (auto _ : state)
        r = follow(*rec);
    if (!r.error.isEmpty()) {
        state.SkipWithError(r.error.toStdString().c_str());
        return;
    }
    g_allLags.insert(g_allLags.end(), r.lags.begin(), r.lags.end());
    report(state, *rec, r);
    state.counters["cpu_per_s"] = r.cpuPerSecond;
    state.counters["updates_per_s"] = r.transcriptUpdates / rec->seconds();
    state.counters["behind"] = r.behind;
    state.counters["behind_max_ms"] = r.behindWorstMs;
}

void BM_FollowAll(benchmark::State &state)
{
    for (auto _ : state) {
    }
    state.counters["words"] = double(g_allLags.size());
    state.counters["median_ms"] = percentile(g_allLags, 0.5) * 1000;
    state.counters["p90_ms"] = percentile(g_allLags, 0.9) * 1000;
    state.counters["worst_ms"] = g_allLags.empty() ? 0 : *std::max_element(g_allLags.begin(), g_allLags.end()) * 1000;
}

QString modelFolder()
{
    return QDir(pelquin::PocketSphinxRecognizerProvider::defaultModelRoot()).filePath(QStringLiteral("en-us"));
}

// A decoder loaded afresh (see the top: nothing carries over from one
// recording to the next).
std::unique_ptr<pelquin::PocketSphinxDecoder>
freshDecoder(const pelquin::PocketSphinxDecoderSettings &settings = pelquin::PocketSphinxDecoderSettings::forReading())
{
    auto decoder = std::make_unique<pelquin::PocketSphinxDecoder>();
    if (!decoder->load(modelFolder(), settings).isEmpty())
        return nullptr;
    return decoder;
}

QString normalised(const QString &word)
{
    QString out;
    for (QChar c : word.toLower())
        if (c.isLetterOrNumber() || c == u'\'')
            out.append(c);
    return out;
}

int wordsSaid(const Recording &rec)
{
    return int(std::count_if(rec.words.begin(), rec.words.end(), [](const WordTime &w) { return w.said; }));
}

// Spoken words the final transcript holds, each heard word counted once.
int wordsFound(const QString &transcript, const Recording &rec)
{
    QStringList heard = transcript.split(u' ', Qt::SkipEmptyParts);
    int found = 0;
    for (const WordTime &w : rec.words) {
        if (!w.said)
            continue;
        const qsizetype at = heard.indexOf(normalised(w.word));
        if (at >= 0) {
            found += 1;
            heard.removeAt(at);
        }
    }
    return found;
}

void BM_DecoderRealTimeFactor(benchmark::State &state)
{
    constexpr size_t chunk = 160; // 10 ms
    double audio = 0;
    double cpu = 0;
    int chunks = 0;
    int slowChunks = 0;
    int found = 0;
    int expected = 0;
    for (auto _ : state) {
        for (const Recording &rec : recordings()) {
            if (rec.isJoined())
                continue;
            const std::unique_ptr<pelquin::PocketSphinxDecoder> decoder = freshDecoder();
            if (!decoder) {
                state.SkipWithError("the en-us model is not installed");
                return;
            }
            pelquin::PocketSphinxDecoder &ps = *decoder;
            if (!ps.setPageText(rec.text).isEmpty()) {
                state.SkipWithError("the page model failed");
                return;
            }
            ps.beginStream();
            for (size_t at = 0; at < rec.samples.size(); at += chunk) {
                const size_t count = std::min(chunk, rec.samples.size() - at);
                const double before = threadCpuSeconds();
                ps.process(std::span<const float>(rec.samples.data() + at, count));
                (void)ps.transcript();
                const double spent = threadCpuSeconds() - before;
                cpu += spent;
                chunks += 1;
                slowChunks += spent > double(count) / kRate ? 1 : 0;
            }
            ps.endStream();
            audio += rec.seconds();
            found += wordsFound(ps.transcript(), rec);
            expected += wordsSaid(rec);
        }
    }
    state.counters["audio_s"] = audio;
    state.counters["rtf"] = audio > 0 ? cpu / audio : 0;
    state.counters["slow_chunks"] = slowChunks;
    state.counters["chunks"] = chunks;
    state.counters["words_found"] = expected ? double(found) / double(expected) : 0;
}

void BM_PageModelBuild(benchmark::State &state)
{
    const std::unique_ptr<pelquin::PocketSphinxDecoder> decoder = freshDecoder();
    const auto found = std::find_if(recordings().begin(), recordings().end(),
                                    [](const Recording &r) { return r.isJoined(); });
    if (!decoder || found == recordings().end()) {
        state.SkipWithError("the en-us model or the LibriVox clips are not installed");
        return;
    }
    pelquin::PocketSphinxDecoder &ps = *decoder;
    int round = 0;
    for (auto _ : state) {
        // A different page every round, so that every round really builds.
        const QString error = ps.setPageText(found->text + QStringLiteral(" Round %1.").arg(++round));
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
}

// The choice of decoder settings, offline: every recording decoded in 10 ms
// chunks on this thread, each transcript matched as the recogniser matches
// it, a word's lag counted in audio time (so decoding time is left out).
// Reports the pooled lags, words reached, false jumps, decoder CPU per
// second of audio and the share of page words heard.
struct Variant
{
    std::string label;
    pelquin::PocketSphinxDecoderSettings settings;
};

std::vector<Variant> variants()
{
    using Settings = pelquin::PocketSphinxDecoderSettings;
    std::vector<Variant> out;
    const Settings chosen = Settings::forReading();
    out.push_back({"chosen", chosen});
    auto with = [&](std::string label, std::vector<std::pair<QByteArray, QByteArray>> changes, int general = -1,
                    double share = -1, double pageWeight = -1) {
        Settings s = chosen;
        for (const auto &[name, value] : changes) {
            auto it = std::find_if(s.options.begin(), s.options.end(), [&](const auto &o) { return o.first == name; });
            if (it != s.options.end())
                it->second = value;
            else
                s.options.emplace_back(name, value);
        }
        if (general >= 0)
            s.generalWords = general;
        if (share >= 0)
            s.generalShare = share;
        if (pageWeight >= 0)
            s.pageLanguageWeight = pageWeight;
        out.push_back({std::move(label), s});
    };
    // pocketsphinx's own search settings, for comparison.
    with("library-beams",
         {{"-beam", "1e-48"}, {"-wbeam", "7e-29"}, {"-pbeam", "1e-48"}, {"-lpbeam", "1e-40"},
          {"-lponlybeam", "7e-29"}, {"-topn", "4"}, {"-maxhmmpf", "30000"}});
    with("topn-2", {{"-topn", "2"}});
    with("narrow-beams", {{"-beam", "1e-30"}, {"-pbeam", "1e-30"}, {"-wbeam", "1e-20"}, {"-lpbeam", "1e-20"},
                          {"-lponlybeam", "1e-20"}});
    with("ds-2", {{"-ds", "2"}});
    with("pl-window-0", {{"-pl_window", "0"}});
    with("pl-window-10", {{"-pl_window", "10"}});
    with("no-general-words", {}, 0, 0.0);
    with("general-1500", {}, 1500, 0.2);
    with("general-share-0.03", {}, -1, 0.03);
    with("general-share-0.3", {}, -1, 0.3);
    with("page-lw-6.5", {}, -1, -1, 6.5);
    with("page-lw-8", {}, -1, -1, 8);
    with("page-lw-9", {}, -1, -1, 9);
    with("page-lw-10", {}, -1, -1, 10);
    with("page-lw-12", {}, -1, -1, 12);
    with("vad-postspeech-20", {{"-vad_postspeech", "20"}});
    with("vad-postspeech-25", {{"-vad_postspeech", "25"}});
    with("vad-postspeech-50", {{"-vad_postspeech", "50"}});
    return out;
}

void BM_Settings(benchmark::State &state, const Variant *variant)
{
    constexpr size_t chunk = 160;
    FollowResult pooled;
    double audio = 0;
    double cpu = 0;
    int words = 0;
    int said = 0;
    int found = 0;
    double worstFirst = 0;
    for (auto _ : state) {
        for (const Recording &rec : recordings()) {
            if (rec.isJoined())
                continue;
            QString problem;
            const std::vector<int> wordEnds = wordEndsOf(rec, &problem);
            if (wordEnds.empty())
                continue;
            const std::unique_ptr<pelquin::PocketSphinxDecoder> decoder = freshDecoder(variant->settings);
            if (!decoder) {
                state.SkipWithError("the en-us model did not load with these settings");
                return;
            }
            pelquin::PocketSphinxDecoder &ps = *decoder;
            SpeechMatcher matcher;
            const QString page = splitTextIntoWords(rec.text).join(u' ');
            matcher.setSourceText(page);
            matcher.beginStream(0);
            const double before = threadCpuSeconds();
            ps.setPageText(page);
            ps.beginStream();
            std::vector<Move> moves;
            int position = 0;
            QString last;
            const auto start = std::chrono::steady_clock::now();
            const std::vector<float> &samples = rec.played;
            for (size_t at = 0; at < samples.size(); at += chunk) {
                const size_t count = std::min(chunk, samples.size() - at);
                ps.process(std::span<const float>(samples.data() + at, count));
                const QString text = ps.transcript();
                const bool pauseBegins = ps.pauseBegan();
                if (text == last && !pauseBegins)
                    continue;
                last = text;
                const double t = double(at + count) / kRate;
                const auto now = start + std::chrono::microseconds(qint64(t * 1e6));
                if (const std::optional<int> moved = matcher.matchCharacters(text, position, now)) {
                    position = std::max(position, *moved);
                    moves.push_back({t, position});
                }
                if (const std::optional<int> moved = pauseBegins ? matcher.pauseHeard(text, position) : std::nullopt) {
                    position = std::max(position, *moved);
                    moves.push_back({t, position});
                }
                if (qEnvironmentVariableIsSet("FOLLOW_VERBOSE"))
                    fprintf(stderr, "%s %.2f heard: %s -> %d\n", qPrintable(rec.name), t, qPrintable(text), position);
            }
            ps.endStream();
            cpu += threadCpuSeconds() - before;
            audio += rec.playedSeconds();
            FollowResult r;
            score(rec, wordEnds, moves, r);
            pooled.lags.insert(pooled.lags.end(), r.lags.begin(), r.lags.end());
            pooled.reached += r.reached;
            pooled.ahead += r.ahead;
            pooled.early += r.early;
            words += int(rec.words.size());
            said += wordsSaid(rec);
            worstFirst = std::max(worstFirst, r.firstLag);
            found += wordsFound(ps.transcript(), rec);
        }
    }
    state.counters["median_ms"] = percentile(pooled.lags, 0.5) * 1000;
    state.counters["p90_ms"] = percentile(pooled.lags, 0.9) * 1000;
    state.counters["worst_ms"] =
        pooled.lags.empty() ? 0 : *std::max_element(pooled.lags.begin(), pooled.lags.end()) * 1000;
    state.counters["first_worst_ms"] = worstFirst * 1000;
    state.counters["reached"] = words ? double(pooled.reached) / words : 0;
    state.counters["ahead"] = pooled.ahead;
    state.counters["early"] = pooled.early;
    state.counters["rtf"] = audio > 0 ? cpu / audio : 0;
    state.counters["words_found"] = said ? double(found) / said : 0;
}

// --- plain look-ahead matching, the yardstick of BM_Matching ---

// The word matcher with nothing added: source look-ahead lands on any one
// matching word.
int plainWordLevel(const QString &page, int start, const QString &spoken)
{
    const pelquin::Graphemes clusters(page);
    const QStringList source = clusters.mid(start, clusters.count()).toString().split(u' ', Qt::SkipEmptyParts);
    const QStringList said = splitTextIntoWords(spoken.toLower());
    const int n = int(source.size());
    if (n == 0)
        return 0;
    auto form = [](const QString &w) {
        QString out;
        for (char32_t c : w.toUcs4())
            if (QChar::isLetterOrNumber(c))
                out += QString::fromUcs4(&c, 1);
        return out;
    };
    auto matches = [&](int i, int p) {
        const QString a = form(source[i].toLower());
        const QString b = form(said[p]);
        return (!a.isEmpty() && a == b) || SpeechTextAlignment::isFuzzyMatch(a, b);
    };
    auto opensCue = [&](int i) {
        if (!source[i].startsWith(u'['))
            return false;
        for (int k = i; k < n; ++k)
            if (source[k].contains(u']'))
                return true;
        return false;
    };
    int result = 0;
    auto consume = [&](int k) { result += pelquin::graphemeCount(source[k]) + (k == n - 1 ? 0 : 1); };
    int i = 0;
    int p = 0;
    bool inCue = false;
    const int spokenCount = int(said.size());
    while (i < n) {
        if (p >= spokenCount) {
            while (i < n) {
                if (opensCue(i) || inCue) {
                    consume(i);
                    inCue = !source[i].contains(u']');
                } else if (!form(source[i]).isEmpty()) {
                    break;
                } else {
                    consume(i);
                }
                ++i;
            }
            return result;
        }
        if (opensCue(i) || inCue) {
            inCue = true;
            consume(i);
            if (source[i].contains(u']'))
                inCue = false;
            ++i;
            continue;
        }
        if (form(source[i]).isEmpty()) {
            consume(i);
            ++i;
            continue;
        }
        if (matches(i, p)) {
            consume(i);
            ++i;
            ++p;
            continue;
        }
        bool found = false;
        for (int j = 1; j <= std::min(5, spokenCount - p - 1); ++j) {
            if (matches(i, p + j)) {
                p += j;
                found = true;
                break;
            }
        }
        if (found)
            continue;
        for (int j = 1; j <= std::min(5, n - i - 1); ++j) {
            if (matches(i + j, p)) {
                for (int k = i; k < i + j; ++k)
                    consume(k);
                i += j;
                found = true;
                break;
            }
        }
        if (!found)
            ++p;
    }
    return result;
}

// matchCharacters with the two matchers, their agreement and the commit
// rule, and nothing else; one stream from the start of the page.
struct PlainMatcher
{
    explicit PlainMatcher(const QString &page)
        : page(page), prepared(page), ranges(SpeechTextAlignment::annotationRanges(page))
    {}

    std::optional<int> match(const QString &spoken, int current)
    {
        const int c = prepared.charLevelMatch(0, spoken);
        const int w = plainWordLevel(page, 0, spoken);
        const int best = SpeechTextAlignment::bestOffset(c, w);
        const int raw = std::min(best, prepared.length());
        const int candidate = SpeechTextAlignment::advancePastAnnotations(page, ranges, raw);
        if (current >= candidate)
            return std::nullopt;
        recent.push_back(candidate);
        if (recent.size() > 3)
            recent.erase(recent.begin());
        const auto near =
            std::count_if(recent.begin(), recent.end(), [&](int r) { return std::abs(r - candidate) <= 10; });
        const bool confirmed = recent.size() >= 2 && near >= 2;
        if (SpeechTextAlignment::shouldCommit(c, w, current, raw, candidate, confirmed))
            return candidate;
        return std::nullopt;
    }

    QString page;
    SpeechTextAlignment::PreparedText prepared;
    SpeechTextAlignment::AnnotationRanges ranges;
    std::vector<int> recent;
};

struct Heard
{
    double at;
    QString text;
    bool pauseBegan;
};

void BM_Matching(benchmark::State &state, const Recording *rec)
{
    QString problem;
    const std::vector<int> wordEnds = wordEndsOf(*rec, &problem);
    if (wordEnds.empty()) {
        state.SkipWithError(problem.toStdString().c_str());
        return;
    }
    const std::unique_ptr<pelquin::PocketSphinxDecoder> decoder = freshDecoder();
    if (!decoder) {
        state.SkipWithError("the en-us model is not installed");
        return;
    }
    const QString page = splitTextIntoWords(rec->text).join(u' ');
    std::vector<Heard> heard;
    decoder->setPageText(page);
    decoder->beginStream();
    constexpr size_t chunk = 160;
    QString last;
    for (size_t at = 0; at < rec->played.size(); at += chunk) {
        const size_t count = std::min(chunk, rec->played.size() - at);
        decoder->process(std::span<const float>(rec->played.data() + at, count));
        const QString text = decoder->transcript();
        if (text == last && !decoder->pauseBegan())
            continue;
        last = text;
        heard.push_back({double(at + count) / kRate, text, decoder->pauseBegan()});
    }
    decoder->endStream();

    FollowResult program;
    FollowResult plain;
    for (auto _ : state) {
        program = {};
        plain = {};
        std::vector<Move> programMoves;
        std::vector<Move> plainMoves;
        SpeechMatcher matcher;
        matcher.setSourceText(page);
        matcher.beginStream(0);
        PlainMatcher reference(page);
        int position = 0;
        int plainPosition = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Heard &h : heard) {
            const auto now = start + std::chrono::microseconds(qint64(h.at * 1e6));
            if (const std::optional<int> moved = matcher.matchCharacters(h.text, position, now)) {
                position = std::max(position, *moved);
                programMoves.push_back({h.at, position});
            }
            if (h.pauseBegan) {
                if (const std::optional<int> moved = matcher.pauseHeard(h.text, position)) {
                    position = std::max(position, *moved);
                    programMoves.push_back({h.at, position});
                }
            }
            if (const std::optional<int> moved = reference.match(h.text, plainPosition)) {
                plainPosition = std::max(plainPosition, *moved);
                plainMoves.push_back({h.at, plainPosition});
            }
            if (qEnvironmentVariableIsSet("FOLLOW_VERBOSE"))
                fprintf(stderr, "%s %.2f heard: %s -> %d (plain %d)\n", qPrintable(rec->name), h.at, qPrintable(h.text),
                        position, plainPosition);
        }
        score(*rec, wordEnds, programMoves, program);
        score(*rec, wordEnds, plainMoves, plain);
    }
    report(state, *rec, program);
    auto counters = [&](const FollowResult &r, const std::string &suffix) {
        state.counters["first_ms" + suffix] = r.firstLag * 1000;
        state.counters["median_ms" + suffix] = percentile(r.lags, 0.5) * 1000;
        state.counters["worst_ms" + suffix] =
            r.lags.empty() ? 0 : *std::max_element(r.lags.begin(), r.lags.end()) * 1000;
        state.counters["reached" + suffix] = double(r.reached) / double(rec->words.size());
        state.counters["ahead" + suffix] = r.ahead;
    };
    counters(plain, "_plain");
}

} // namespace

int main(int argc, char **argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("pelquin.voice.recognizer.debug=true"));
    g_previousHandler = qInstallMessageHandler(countingHandler);
    for (const Recording &rec : recordings())
        benchmark::RegisterBenchmark(("BM_Follow/" + rec.name).toStdString().c_str(),
                                     [&rec](benchmark::State &state) { BM_Follow(state, &rec); })
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_FollowAll", BM_FollowAll)->Iterations(1);
    benchmark::RegisterBenchmark("BM_DecoderRealTimeFactor", BM_DecoderRealTimeFactor)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PageModelBuild", BM_PageModelBuild)->Iterations(5)->Unit(benchmark::kMillisecond);
    for (const Recording &rec : recordings())
        benchmark::RegisterBenchmark(("BM_Matching/" + rec.name).toStdString().c_str(),
                                     [&rec](benchmark::State &state) { BM_Matching(state, &rec); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    // The settings comparison runs only when asked for:
    // bench_following --benchmark_filter=BM_Settings
    static const std::vector<Variant> all = variants();
    for (const Variant &variant : all)
        benchmark::RegisterBenchmark(("BM_Settings/" + variant.label).c_str(),
                                     [&variant](benchmark::State &state) { BM_Settings(state, &variant); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return benchsupport::run<QGuiApplication>(argc, argv);
}
