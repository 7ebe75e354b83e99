// A scripted stand-in for the transcription library behind the on-device
// engine. Audio encodes its words: every full second of samples is one word
// named after the value of its first sample (w<value*1000>), ending 900 ms
// into its second; seconds of one value in a row make one word. Everything is guarded by one lock: the engine calls in on
// its worker thread while the test reads and scripts on the main thread.
#pragma once

#include "transcription/LocalSpeechRuntime.h"
#include "transcription/TranscribeError.h"

#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>

// Must be owned by a shared_ptr, since load() calls shared_from_this(). Models and streams each
// hold a share, so the script and the counters outlive them.
class ScriptedSpeechRuntime final : public LocalSpeechRuntime, public std::enable_shared_from_this<ScriptedSpeechRuntime> {
public:
    struct Run {
        qsizetype samples = 0;
        Transcribe::RunOptions options;
    };

    // ---- script (set under lock(), or before the engine runs) ----
    Transcribe::Capabilities capabilities = [] {
        Transcribe::Capabilities c;
        c.languages = {QStringLiteral("en")};
        c.maxTimestampKind = Transcribe::TimestampKind::word;
        return c;
    }();
    QString arch = QStringLiteral("whisper");
    QString variant = QStringLiteral("base");
    Transcribe::TimestampKind returnedKind = Transcribe::TimestampKind::word;
    // Called with the lock held, so it must not call lock(), read() or runSizes(): the mutex is
    // not recursive. The index counts from 0 over the runs of all models.
    std::function<bool(int runIndex)> failRun;    // true: the run throws
    bool holdRuns = false;                        // runs wait until released
    bool holdLoads = false;
    // Compared as exact strings with the path given to load(); the disk is not looked at.
    QStringList missingPaths;
    // streaming
    bool streamChangesText = true;
    // A finalize that fails is still counted, and its stream stays unfinished.
    bool failFinalize = false;

    // ---- what happened ----
    int loads = 0;
    int modelsFreed = 0;
    int streamsOpened = 0;
    int streamFeeds = 0;
    int finalizes = 0;
    int resets = 0;
    // True while a run is blocked by holdRuns, so a test can wait for it before it acts and calls
    // release().
    bool runWaiting = false;
    std::vector<Run> runs;
    Transcribe::StreamOptions lastStreamOptions;

    // Let go of this before calling read(), runSizes() or release(), or before destroying a model:
    // each takes the same lock and would deadlock.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_lock); }
    // Clearing the flags by hand would not wake a waiting call; the notification here does. Later
    // runs and loads pass freely until a flag is set again.
    void release()
    {
        {
            std::lock_guard g(m_lock);
            holdRuns = false;
            holdLoads = false;
        }
        m_cv.notify_all();
    }
    // Copies one field under the lock, e.g. read(&ScriptedSpeechRuntime::loads).
    template <typename T> T read(T ScriptedSpeechRuntime::*field)
    {
        std::lock_guard g(m_lock);
        return this->*field;
    }
    std::vector<qsizetype> runSizes()
    {
        std::lock_guard g(m_lock);
        std::vector<qsizetype> out;
        for (const Run &r : runs)
            out.push_back(r.samples);
        return out;
    }

    // 0.25 gives "w250" and silence gives "w0". Rounding keeps a product just below a whole number
    // from losing one.
    static QString wordFor(float value) { return QStringLiteral("w%1").arg(qRound(value * 1000.0f)); }

    // Takes no lock and depends on its arguments alone. The kind is only copied into the result;
    // words and segments are filled in whatever it is. Seconds starting with 0.25, 0.25 and 0.5
    // give "w250 w500", the first word lasting 0 to 1900 ms and the second 2000 to 2900 ms.
    static Transcribe::Transcript transcribe(std::span<const float> samples, Transcribe::TimestampKind kind)
    {
        Transcribe::Transcript t;
        t.timestampKind = kind;
        QStringList texts;
        // A first second of silence equals this start value, so the merge below also asks for an
        // earlier word; without that, back() would be called on an empty vector.
        float previous = 0;
        // 16000 samples make a second, and an incomplete last one is dropped: 40000 samples are
        // read as two seconds, 15999 as none.
        for (size_t s = 0; s + 16000 <= samples.size(); s += 16000) {
            const auto j = int64_t(s / 16000);
            // Seconds of one value in a row are one long word.
            if (!texts.isEmpty() && samples[s] == previous) {
                t.words.back().t1Ms = j * 1000 + 900;
                t.segments.back().t1Ms = j * 1000 + 900;
                continue;
            }
            previous = samples[s];
            const QString word = wordFor(samples[s]);
            Transcribe::Word w;
            w.t0Ms = j * 1000;
            w.t1Ms = j * 1000 + 900;
            // Words after the first carry their leading space, so joining them as they are gives
            // the full text; segment texts have none.
            w.text = texts.isEmpty() ? word : QLatin1Char(' ') + word;
            // Taken before the push, so it is the index of the segment added just below: one
            // segment for each word.
            w.segIndex = int32_t(t.segments.size());
            Transcribe::Segment seg;
            seg.t0Ms = w.t0Ms;
            seg.t1Ms = w.t1Ms;
            seg.text = word;
            seg.nWords = 1;
            t.segments.push_back(seg);
            t.words.push_back(w);
            texts.append(word);
        }
        t.text = texts.join(QLatin1Char(' '));
        return t;
    }

    std::unique_ptr<LoadedSpeechModel> load(const QString &path) override;

private:
    class Model;
    class Stream;
    friend class Model;
    friend class Stream;

    std::mutex m_lock;
    std::condition_variable m_cv;
};

// Keeps its own audio and text, but guards them with the runtime's lock.
class ScriptedSpeechRuntime::Stream final : public LocalSpeechStream {
public:
    explicit Stream(std::shared_ptr<ScriptedSpeechRuntime> r) : m_r(std::move(r)) {}
    Transcribe::StreamUpdate feed(std::span<const float> samples) override
    {
        std::lock_guard g(m_r->m_lock);
        ++m_r->streamFeeds;
        m_audio.insert(m_audio.end(), samples.begin(), samples.end());
        Transcribe::StreamUpdate u;
        // All audio so far is transcribed again, so seconds split between feeds still count: two
        // feeds of 8000 samples give a word on the second one. A further second of the same value
        // leaves the text, and so committedChanged, as it was.
        const QString full = transcribe(m_audio, Transcribe::TimestampKind::word).text;
        u.committedChanged = m_r->streamChangesText && full != m_committed;
        if (u.committedChanged)
            m_committed = full;
        return u;
    }
    Transcribe::StreamUpdate finalize() override
    {
        std::lock_guard g(m_r->m_lock);
        ++m_r->finalizes;
        if (m_r->failFinalize)
            throw Transcribe::TranscribeError(Transcribe::TranscribeError::Kind::backend, QStringLiteral("finalize"));
        m_final = true;
        return {};
    }
    // Only counted; the audio and text gathered so far stay.
    void reset() override
    {
        std::lock_guard g(m_r->m_lock);
        ++m_r->resets;
    }
    Transcribe::StreamText text() const override
    {
        std::lock_guard g(m_r->m_lock);
        Transcribe::StreamText t;
        t.committed = m_committed;
        // The ellipsis stands for unsettled text until finalize() succeeds. After that the full
        // text is made afresh from all audio and ends in " end", which the committed text does not
        // get.
        t.tentative = m_final ? QString() : QStringLiteral(" …");
        t.full = m_final ? transcribe(m_audio, Transcribe::TimestampKind::word).text + QStringLiteral(" end")
                         : m_committed;
        return t;
    }

private:
    std::shared_ptr<ScriptedSpeechRuntime> m_r;
    std::vector<float> m_audio;
    QString m_committed;
    bool m_final = false;
};

class ScriptedSpeechRuntime::Model final : public LoadedSpeechModel {
public:
    explicit Model(std::shared_ptr<ScriptedSpeechRuntime> r) : m_r(std::move(r)) {}
    // Lets a test see through modelsFreed when the engine drops a model.
    ~Model() override
    {
        std::lock_guard g(m_r->m_lock);
        ++m_r->modelsFreed;
    }
    Transcribe::Capabilities capabilities() const override
    {
        std::lock_guard g(m_r->m_lock);
        return m_r->capabilities;
    }
    QString arch() const override
    {
        std::lock_guard g(m_r->m_lock);
        return m_r->arch;
    }
    QString variant() const override
    {
        std::lock_guard g(m_r->m_lock);
        return m_r->variant;
    }
    QString backend() const override { return QStringLiteral("scripted"); }
    Transcribe::Transcript run(std::span<const float> samples, const Transcribe::RunOptions &options) override
    {
        std::unique_lock g(m_r->m_lock);
        const int index = int(m_r->runs.size());
        // Recorded before the wait and the scripted failure, so held and failed runs appear in
        // runs too.
        m_r->runs.push_back({qsizetype(samples.size()), options});
        m_r->runWaiting = m_r->holdRuns;
        // Waiting gives up the lock, which lets the test read the counters and call release()
        // meanwhile.
        m_r->m_cv.wait(g, [&] { return !m_r->holdRuns; });
        m_r->runWaiting = false;
        // Asked after the hold, so a test can still decide on the failure while the run waits.
        if (m_r->failRun && m_r->failRun(index))
            throw Transcribe::TranscribeError(Transcribe::TranscribeError::Kind::aborted, QStringLiteral("run"));
        return transcribe(samples, m_r->returnedKind);
    }
    std::unique_ptr<LocalSpeechStream> stream(const Transcribe::RunOptions &,
                                              const Transcribe::StreamOptions &streamOptions) override
    {
        std::lock_guard g(m_r->m_lock);
        ++m_r->streamsOpened;
        m_r->lastStreamOptions = streamOptions;
        // The stream shares the runtime, not this model; the run options are ignored.
        return std::make_unique<ScriptedSpeechRuntime::Stream>(m_r);
    }

private:
    std::shared_ptr<ScriptedSpeechRuntime> m_r;
};

inline std::unique_ptr<LoadedSpeechModel> ScriptedSpeechRuntime::load(const QString &path)
{
    std::unique_lock g(m_lock);
    // Counts attempts, including those still held and those that fail below.
    ++loads;
    m_cv.wait(g, [&] { return !holdLoads; });
    // Checked after the hold, so a path can be made missing while its load waits.
    if (missingPaths.contains(path))
        throw Transcribe::TranscribeError(Transcribe::TranscribeError::Kind::modelFileNotFound,
                                          QStringLiteral("loading ") + path);
    return std::make_unique<Model>(shared_from_this());
}
