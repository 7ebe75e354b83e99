// Key to repaint, as a person at the keyboard meets it: sends key presses
// to a window with XTest and times each one to the window's first damage
// (the first pixels that change on screen). Also reports the target
// process's CPU time per key when given its pid.
//
//   key_repaint <window id> [keys] [pid]
//
// Before each key it waits for the caret's blink (or 0.7 s of quiet), so a
// blink is never taken for the key's repaint.

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Connection
{
    xcb_connection_t *c = nullptr;
    uint8_t damageEvent = 0;
};

// The next damage notification within timeoutMs; false on time-out.
bool waitForDamage(Connection &x, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(x.c)) {
            const bool damage = (event->response_type & 0x7f) == x.damageEvent + XCB_DAMAGE_NOTIFY;
            free(event);
            if (damage)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd{xcb_get_file_descriptor(x.c), POLLIN, 0};
        poll(&fd, 1, int(std::min<long long>(left, 1000)));
    }
}

void drain(Connection &x, xcb_damage_damage_t damage, int quietMs)
{
    while (waitForDamage(x, quietMs))
        xcb_damage_subtract(x.c, damage, XCB_NONE, XCB_NONE);
    xcb_damage_subtract(x.c, damage, XCB_NONE, XCB_NONE);
    xcb_flush(x.c);
}

xcb_keycode_t keycodeFor(xcb_connection_t *c, xcb_keysym_t sym)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    xcb_keycode_t found = 0;
    if (map) {
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < count && !found; ++i)
            for (int j = 0; j < map->keysyms_per_keycode; ++j)
                if (syms[i * map->keysyms_per_keycode + j] == sym) {
                    found = xcb_keycode_t(setup->min_keycode + i);
                    break;
                }
        free(map);
    }
    return found;
}

double cpuSeconds(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += line[i];
        }
    }
    // utime and stime are fields 14 and 15 of the whole line.
    if (fields.size() < 13)
        return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <window id> [keys] [pid]\n", argv[0]);
        return 2;
    }
    const xcb_window_t window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    const int keys = argc > 2 ? std::atoi(argv[2]) : 20;
    const long pid = argc > 3 ? std::atol(argv[3]) : 0;

    Connection x;
    x.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x.c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_query_extension_reply_t *damageExt = xcb_get_extension_data(x.c, &xcb_damage_id);
    if (!damageExt || !damageExt->present) {
        std::fprintf(stderr, "no DAMAGE extension\n");
        return 1;
    }
    x.damageEvent = damageExt->first_event;
    free(xcb_damage_query_version_reply(x.c, xcb_damage_query_version(x.c, 1, 1), nullptr));
    const xcb_damage_damage_t damage = xcb_generate_id(x.c);
    xcb_damage_create(x.c, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    const xcb_keycode_t key = keycodeFor(x.c, 'a');
    if (!key) {
        std::fprintf(stderr, "no key for 'a'\n");
        return 1;
    }
    xcb_flush(x.c);
    drain(x, damage, 300);

    std::vector<double> ms;
    const double cpuBefore = pid ? cpuSeconds(pid) : 0;
    for (int i = 0; i < keys; ++i) {
        // Start right after a blink (or after 0.7 s without one).
        waitForDamage(x, 700);
        drain(x, damage, 30);
        const auto start = Clock::now();
        xcb_test_fake_input(x.c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(x.c, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(x.c);
        if (!waitForDamage(x, 10000)) {
            std::fprintf(stderr, "no repaint within 10 s\n");
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        drain(x, damage, 30);
    }
    const double cpu = pid ? cpuSeconds(pid) - cpuBefore : 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("keys %d  median %.2f ms  min %.2f  max %.2f", keys, sorted[sorted.size() / 2], sorted.front(),
                sorted.back());
    if (pid)
        std::printf("  cpu/key %.2f ms (blinks included)", 1000.0 * cpu / keys);
    std::printf("\n");
    xcb_damage_destroy(x.c, damage);
    xcb_disconnect(x.c);
    return 0;
}
