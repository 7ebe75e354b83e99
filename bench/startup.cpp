// From exec to the first window, as a user starts the program: the release
// `pelquin` started with a settings folder of its own whose workspace draft
// is empty (argument 0) or a page of 100 k words (argument 1), beside a bare
// Qt window (`bare_window`) started the same way, one after the other in
// the same run, on a private X server with a session bus of its own. Each
// start is timed from the fork to the first pixels of its main window (the
// window's first damage after it was mapped); the program is then quit
// (SIGTERM, the outside quit) and the next one started.
//
// Set-up checks: the window that showed is the program's main window (its
// title), with the draft restored in it ("*Без названия — Pelquin": the
// draft is an unsaved script) or empty, and the bare window is the bare one.
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString kProgram = QStringLiteral(PELQUIN_EXECUTABLE);
const QString kBareWindow = QStringLiteral(BARE_WINDOW_EXECUTABLE);

// The private X server and session bus of the run, started once.
struct Desktop
{
    QProcess xvfb;
    QProcess bus;
    QString display;
    QString busAddress;
    xcb_connection_t *x = nullptr;
    uint8_t damageEvent = 0;
    xcb_window_t root = 0;

    bool start()
    {
        display = benchsupport::startXvfb(xvfb);
        if (display.isEmpty())
            return false;
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address")});
        if (!bus.waitForStarted(5000))
            return false;
        QByteArray out;
        while (!out.contains('\n') && bus.waitForReadyRead(10000))
            out += bus.readAllStandardOutput();
        busAddress = QString::fromUtf8(out.trimmed());
        x = xcb_connect(display.toUtf8().constData(), nullptr);
        if (busAddress.isEmpty() || xcb_connection_has_error(x))
            return false;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(x, &xcb_damage_id);
        if (!damage || !damage->present)
            return false;
        damageEvent = damage->first_event;
        free(xcb_damage_query_version_reply(x, xcb_damage_query_version(x, 1, 1), nullptr));
        root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        // Windows made and mapped on the screen are told of.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x);
        return true;
    }

    ~Desktop()
    {
        if (x)
            xcb_disconnect(x);
        bus.terminate();
        bus.waitForFinished(5000);
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }

    QString title(xcb_window_t window) const
    {
        const auto atom = [&](const char *name) {
            xcb_intern_atom_reply_t *reply =
                xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(strlen(name)), name), nullptr);
            const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
            free(reply);
            return a;
        };
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            x, xcb_get_property(x, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024), nullptr);
        QString name;
        if (reply) {
            name = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                     xcb_get_property_value_length(reply));
            free(reply);
        }
        return name;
    }
};

struct Start
{
    double ms = 0;
    QString title;
};

// Starts program with env and times it to its first window whose title
// `wanted` accepts: from the fork to the first damage of that window after
// it was mapped. The program is quit afterwards.
std::optional<Start> timeStart(Desktop &d, const QString &program, const QProcessEnvironment &env,
                               const std::function<bool(const QString &)> &wanted)
{
    // What came before belongs to the last start.
    while (xcb_generic_event_t *event = xcb_poll_for_event(d.x))
        free(event);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const auto started = Clock::now();
    process.start(program, {});
    std::map<xcb_window_t, xcb_damage_damage_t> watched; // mapped top-level windows
    std::optional<Start> shown;
    const auto deadline = started + std::chrono::seconds(60);
    while (!shown && Clock::now() < deadline) {
        pollfd fd{xcb_get_file_descriptor(d.x), POLLIN, 0};
        poll(&fd, 1, 50);
        while (xcb_generic_event_t *event = xcb_poll_for_event(d.x)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (!map->override_redirect && !watched.count(map->window)) {
                    const xcb_damage_damage_t damage = xcb_generate_id(d.x);
                    xcb_damage_create(d.x, damage, map->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    xcb_flush(d.x);
                    watched[map->window] = damage;
                }
            } else if (type == d.damageEvent + XCB_DAMAGE_NOTIFY && !shown) {
                const auto *damage = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                const QString title = d.title(damage->drawable);
                if (watched.count(damage->drawable) && wanted(title))
                    shown = Start{ms, title};
            }
            free(event);
        }
    }
    for (const auto &[window, damage] : watched)
        xcb_damage_destroy(d.x, damage);
    xcb_flush(d.x);
    process.terminate();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return shown;
}

// A settings folder of a user who has passed the first-run screen, with a
// workspace draft of `words` words (none: empty).
QProcessEnvironment userEnvironment(const Desktop &d, const QTemporaryDir &home, int words)
{
    const QString config = home.filePath(QStringLiteral(".config/Pelquin/Pelquin"));
    QDir().mkpath(config);
    QJsonObject settings{{QStringLiteral("pelquin.enteredWorkspace"), true}};
    if (words > 0)
        settings.insert(QStringLiteral("pelquin.workspace.draft"), QJsonArray{bench::pageText(words, 40)});
    QFile file(config + QStringLiteral("/preferences.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(settings).toJson());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "QT_QPA_PLATFORM",
                             "QT_LOGGING_RULES", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    QDir().mkpath(home.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("DISPLAY"), d.display);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), d.busAddress);
    return env;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_FirstWindow(benchmark::State &state)
{
    static Desktop *d = [] {
        auto *made = new Desktop;
        return made->start() ? made : nullptr;
    }();
    if (!d) {
        state.SkipWithError("no private X server or session bus");
        return;
    }
    const int words = state.range(0) ? 100'000 : 0;
    std::vector<double> program, bare;
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run) {
            // A fresh home each time: nothing cached by the last start.
            QTemporaryDir programHome, bareHome;
            const std::optional<Start> p = timeStart(*d, kProgram, userEnvironment(*d, programHome, words),
                                                     [](const QString &t) { return t.endsWith(u"Pelquin"); });
            if (!p || p->title.startsWith(u'*') != (words > 0)) {
                state.SkipWithError(p ? "the main window does not hold the draft as it should"
                                      : "the program showed no main window");
                return;
            }
            const std::optional<Start> b = timeStart(*d, kBareWindow, userEnvironment(*d, bareHome, 0),
                                                     [](const QString &t) { return t == u"bare window"; });
            if (!b) {
                state.SkipWithError("the bare window did not show");
                return;
            }
            program.push_back(p->ms);
            bare.push_back(b->ms);
        }
    }
    state.counters["program_ms"] = median(program);
    state.counters["program_min_ms"] = *std::min_element(program.begin(), program.end());
    state.counters["program_max_ms"] = *std::max_element(program.begin(), program.end());
    state.counters["bare_ms"] = median(bare);
    state.counters["ratio"] = median(program) / median(bare);
    state.counters["words"] = words;
}
BENCHMARK(BM_FirstWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::run<QCoreApplication>(argc, argv);
}
