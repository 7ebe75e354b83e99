// How soon the first word is followed when a vexlome: link starts the
// program: the real program (PELQUIN_PROGRAM, else the one built beside this
// benchmark) is started with a link to read a LibriVox clip's transcript,
// listening by voice, with the clip standing in for the microphone
// (PELQUIN_AUDIO_INPUT). The session begins at once, while the recogniser's
// model is still loading, as it does for a user who clicks such a link.
//
// Times come from the program's own log (each line stamped with the time
// since the process started): when the recording began to be heard, when
// the read position first covered each word.
//
// Per clip and load (BM_FirstWordFromALink/<clip>/quiet|busy):
//   first_ms     from the end of the first word in the audio to the moment
//                the read position covers it (what the prompter highlights)
//   second_ms    the same for the second word
//   heard_at_ms  when the recording began to be heard (after the start)
//   model_ms     how long the model took to load, as the program says
//   behind       times the decoder said it fell behind real time, and
//   behind_max_ms  how far at most
// "busy" runs 2 x nproc spinning threads beside the program for the run.

#include "BenchSupport.h"
#include "common/ProgramUnderTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#ifndef PELQUIN_EXECUTABLE
#define PELQUIN_EXECUTABLE ""
#endif

namespace {

const QString kFixtures = QStringLiteral(PELQUIN_SOURCE_DIR "/tests/fixtures/following/librivox");
const QString kLibrivox = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");
constexpr int kDeadlineMs = 60000;

struct Word
{
    QString text;
    double end = 0; // seconds into the clip
};

std::vector<Word> clipWords(const QString &clip)
{
    std::vector<Word> words;
    QFile file(QDir(kFixtures).filePath(clip + QStringLiteral(".words")));
    if (!file.open(QIODevice::ReadOnly))
        return words;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() == 3 && fields[1] != QLatin1String("-"))
            words.push_back({fields[0], fields[2].toDouble()});
    }
    return words;
}

// Spinning threads, one busy core each, for as long as it lives.
class BusyCores
{
public:
    explicit BusyCores(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed))
                    m_spins.fetch_add(1, std::memory_order_relaxed);
            });
    }
    ~BusyCores()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_spins{0};
    std::vector<std::thread> m_threads;
};

struct Run
{
    QString error;
    QString log;
    std::optional<double> heardAt; // seconds since the program started
    std::vector<std::optional<double>> covered; // per word, when the position first covered it
    std::optional<double> modelMs;
    int behind = 0;
    double behindMaxMs = 0;
};

QString program()
{
    return pelquin::test::programUnderTest(PELQUIN_EXECUTABLE);
}

Run startFromALink(const QString &clip, const std::vector<Word> &words)
{
    Run run;
    QTemporaryDir home;
    if (!home.isValid()) {
        run.error = QStringLiteral("no temporary folder");
        return run;
    }
    const QString config = home.filePath(QStringLiteral("config/Pelquin/Pelquin"));
    QDir().mkpath(config);
    {
        QFile preferences(config + QStringLiteral("/preferences.json"));
        preferences.open(QIODevice::WriteOnly);
        preferences.write(QJsonDocument(QJsonObject{{QStringLiteral("listeningMode"), QStringLiteral("wordTracking")},
                                                    {QStringLiteral("pelquin.enteredWorkspace"), true}})
                              .toJson());
    }

    // A session bus of the run's own, as on a desktop.
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1"),
                                              QStringLiteral("--address=unix:dir=") + home.path()});
    if (!bus.waitForStarted(kDeadlineMs) || !bus.waitForReadyRead(kDeadlineMs)) {
        run.error = QStringLiteral("dbus-daemon did not start");
        return run;
    }
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();

    QStringList page;
    for (const Word &word : words)
        page << word.text;
    const QString link = QStringLiteral("vexlome://read?text=")
                         + QString::fromLatin1(QUrl::toPercentEncoding(page.join(u' ')));

    QProcessEnvironment env = pelquin::test::programEnvironment(home.path(), address);
    env.insert(QStringLiteral("PELQUIN_AUDIO_INPUT"), QDir(kLibrivox).filePath(clip + QStringLiteral(".wav")));
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("pelquin.*.debug=true\npelquin.voice.pocketsphinx.debug=false"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time process} %{category}: %{message}"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(program(), {link});
    if (!app.waitForStarted(kDeadlineMs)) {
        run.error = QStringLiteral("the program did not start: ") + program();
        return run;
    }

    static const QRegularExpression line(QStringLiteral("^\\s*(\\d+\\.\\d+) (\\S+): (.*)$"));
    static const QRegularExpression heard(QStringLiteral("^recording .* heard from (\\d+\\.\\d+) s$"));
    static const QRegularExpression position(QStringLiteral("^read up to character (\\d+)$"));
    static const QRegularExpression loaded(QStringLiteral(" loaded in (\\d+) ms$"));
    static const QRegularExpression fell(QStringLiteral("fell behind real time by (\\d+) ms"));
    static const QRegularExpression caughtUp(QStringLiteral("behind by up to (\\d+) ms"));

    // Where each word ends on the page: words joined by single blanks.
    std::vector<int> ends;
    int offset = 0;
    for (const Word &word : words) {
        ends.push_back(offset + int(word.text.size()));
        offset += int(word.text.size()) + 1;
    }
    run.covered.assign(words.size(), std::nullopt);
    const size_t wanted = std::min<size_t>(2, words.size());

    QByteArray pending;
    auto read = [&] {
        pending += app.readAllStandardError();
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QString text = QString::fromUtf8(pending.left(newline));
            pending.remove(0, newline + 1);
            run.log += text + u'\n';
            const QRegularExpressionMatch m = line.match(text);
            if (!m.hasMatch())
                continue;
            const double at = m.captured(1).toDouble();
            const QString message = m.captured(3);
            if (const QRegularExpressionMatch h = heard.match(message); h.hasMatch() && !run.heardAt) {
                if (h.captured(1).toDouble() != 0.0)
                    run.error = QStringLiteral("the recording was not heard from its start");
                run.heardAt = at;
            } else if (const QRegularExpressionMatch p = position.match(message); p.hasMatch()) {
                const int reached = p.captured(1).toInt();
                for (size_t i = 0; i < ends.size(); ++i)
                    if (reached >= ends[i] && !run.covered[i])
                        run.covered[i] = at;
            } else if (const QRegularExpressionMatch l = loaded.match(message); l.hasMatch()) {
                run.modelMs = l.captured(1).toDouble();
            } else if (const QRegularExpressionMatch f = fell.match(message); f.hasMatch()) {
                run.behind += 1;
                run.behindMaxMs = std::max(run.behindMaxMs, f.captured(1).toDouble());
            } else if (const QRegularExpressionMatch c = caughtUp.match(message); c.hasMatch()) {
                run.behindMaxMs = std::max(run.behindMaxMs, c.captured(1).toDouble());
            }
        }
    };
    auto done = [&] {
        for (size_t i = 0; i < wanted; ++i)
            if (!run.covered[i])
                return false;
        return true;
    };

    // The event loop sleeps between the program's lines.
    QEventLoop loop;
    QObject::connect(&app, &QProcess::readyReadStandardError, &loop, [&] {
        read();
        if (done())
            loop.quit();
    });
    QObject::connect(&app, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    read();
    app.kill();
    app.waitForFinished(kDeadlineMs);
    bus.kill();
    bus.waitForFinished(kDeadlineMs);

    // The work named: a session started from the link, the recording heard
    // from its start, the first words followed.
    if (run.error.isEmpty() && !run.log.contains(QStringLiteral("Prompter session started: ") + words.front().text))
        run.error = QStringLiteral("no session was started from the link");
    else if (run.error.isEmpty() && !run.heardAt)
        run.error = QStringLiteral("the recording was never heard");
    else if (run.error.isEmpty() && !done())
        run.error = QStringLiteral("the first words were not followed");
    return run;
}

void BM_FirstWordFromALink(benchmark::State &state, const QString &clip, bool busy)
{
    const std::vector<Word> words = clipWords(clip);
    if (words.size() < 2 || !QFileInfo::exists(QDir(kLibrivox).filePath(clip + QStringLiteral(".wav")))) {
        state.SkipWithError("the LibriVox clip or its word times are missing");
        return;
    }
    if (!QFileInfo(program()).isExecutable()) {
        state.SkipWithError("the program is not built");
        return;
    }
    Run run;
    for (auto _ : state) {
        std::optional<BusyCores> load;
        if (busy)
            load.emplace(2 * int(std::thread::hardware_concurrency()));
        run = startFromALink(clip, words);
    }
    if (!run.error.isEmpty()) {
        const QString tail = run.log.right(3000);
        state.SkipWithError((run.error + QStringLiteral("\n") + tail).toStdString().c_str());
        return;
    }
    const double heardAt = *run.heardAt;
    state.counters["first_ms"] = (*run.covered[0] - heardAt - words[0].end) * 1000;
    state.counters["second_ms"] = (*run.covered[1] - heardAt - words[1].end) * 1000;
    state.counters["heard_at_ms"] = heardAt * 1000;
    state.counters["model_ms"] = run.modelMs.value_or(-1);
    state.counters["behind"] = run.behind;
    state.counters["behind_max_ms"] = run.behindMaxMs;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList clips = QDir(kFixtures).entryList({QStringLiteral("*.words")}, QDir::Files, QDir::Name);
    for (const QString &file : clips) {
        const QString clip = QFileInfo(file).completeBaseName();
        for (const bool busy : {false, true})
            benchmark::RegisterBenchmark(
                QStringLiteral("BM_FirstWordFromALink/%1/%2")
                    .arg(clip.right(4), busy ? QStringLiteral("busy") : QStringLiteral("quiet"))
                    .toStdString()
                    .c_str(),
                [clip, busy](benchmark::State &state) { BM_FirstWordFromALink(state, clip, busy); })
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kSecond);
    }
    return benchsupport::run<QCoreApplication>(argc, argv);
}
