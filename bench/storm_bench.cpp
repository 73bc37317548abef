// storm_bench: one port plays a 6 s clip of 704x576 at 25 fps into a window of 704x576 while
// another connection resizes the window 1000 times, starting 1 s into the clip, one resize
// (and a round trip) every 2 ms, as a host's drag; the same run first plays it without the storm (the reference). Prints per
// run the frames shown, those shown more than one frame interval after their time on the
// run's timeline (late), the worst lateness, the longest gap between two frames, and the
// lateness of the last frame (what play keeps once the storm is over).
// Uses $DISPLAY when set, else starts its own Xvfb. Usage: storm_bench [resizes=1000] [interval_us=2000]
#include <playsdk.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/engine/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    std::mutex mu;
    std::vector<std::pair<Clock::time_point, int32_t>> shown;  // when, and the frame's stamp
    std::atomic<bool> ended{false};
};

void on_display(int32_t, char*, int32_t, int32_t, int32_t, int32_t stamp, int32_t, void* user) {
    auto* r = static_cast<Run*>(user);
    std::lock_guard<std::mutex> lock(r->mu);
    r->shown.emplace_back(Clock::now(), stamp);
}

void on_end(int32_t, void* user) { static_cast<Run*>(user)->ended.store(true); }

int64_t ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class Host {
public:
    Host() : c_(xcb_connect(nullptr, nullptr)) {
        if (!xcb_connection_has_error(c_)) screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Host() { xcb_disconnect(c_); }
    bool ok() const { return screen_ != nullptr; }
    uint32_t window(int width, int height) {
        const uint32_t id = xcb_generate_id(c_);
        const uint32_t values[1] = {0x808080};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen_->root, 0, 0, static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c_, id);
        sync();
        return id;
    }
    void resize(uint32_t window, int width, int height) {
        const uint32_t wh[2] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, wh);
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    const xcb_screen_t* screen_ = nullptr;
};

// Plays the clip into a new window; with resizes > 0, the storm starts 1 s in.
bool play(const std::string& clip, int resizes, int interval_us, const char* name) {
    Host host, storm_host;
    if (!host.ok() || !storm_host.ok()) return false;
    const uint32_t window = host.window(704, 576);
    int32_t port = -1;
    if (!playsdk_get_free_port(&port)) return false;
    Run run;
    playsdk_set_display_callback(port, on_display, &run);
    playsdk_set_file_end_callback(port, on_end, &run);
    if (!playsdk_open_file(port, clip.c_str()) ||
        !playsdk_play(port, reinterpret_cast<void*>(static_cast<uintptr_t>(window)))) {
        playsdk_release_port(port);
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto storm_start = Clock::now();
    for (int i = 0; i < resizes; ++i) {
        storm_host.resize(window, 704 - i % 2 * 64, 576 - i % 2 * 48);
        storm_host.sync();
        std::this_thread::sleep_for(std::chrono::microseconds(interval_us));
    }
    storm_host.sync();
    const auto storm_end = Clock::now();
    for (int i = 0; i < 200 && !run.ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    playsdk_stop(port);
    playsdk_close_file(port);
    playsdk_release_port(port);

    std::lock_guard<std::mutex> lock(run.mu);
    if (run.shown.empty()) return false;
    const auto start = run.shown.front().first - std::chrono::milliseconds(run.shown.front().second);
    int late = 0;
    int64_t worst = 0, gap = 0, last = 0;
    for (size_t i = 0; i < run.shown.size(); ++i) {
        const int64_t behind = ms(run.shown[i].first - start) - run.shown[i].second;
        late += behind > 40;
        worst = std::max(worst, behind);
        last = behind;
        if (i > 0) gap = std::max(gap, ms(run.shown[i].first - run.shown[i - 1].first));
    }
    std::printf("%-10s %4zu shown, %4d late, worst %5lld ms, longest gap %5lld ms, last frame %5lld ms late",
                name, run.shown.size(), late, static_cast<long long>(worst), static_cast<long long>(gap),
                static_cast<long long>(last));
    if (resizes > 0) std::printf(", %d resizes in %lld ms", resizes, static_cast<long long>(ms(storm_end - storm_start)));
    std::printf("\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int resizes = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int interval_us = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2000;
    const std::string clip = std::string(BENCH_CLIP_DIR) + "/storm_704x576_6s.mp4";
    const std::string make = "test -f '" + clip +
                             "' || ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=704x576:rate=25:duration=6 "
                             "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 '" + clip + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "storm_bench: cannot make %s with ffmpeg\n", clip.c_str());
        return 1;
    }
    std::unique_ptr<engine_test::Xvfb> server;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        server = std::make_unique<engine_test::Xvfb>();
        if (!server->ok()) {
            std::fprintf(stderr, "storm_bench: no $DISPLAY and Xvfb does not start\n");
            return 1;
        }
        setenv("DISPLAY", server->display().c_str(), 1);
    }
    if (!play(clip, 0, 0, "reference") || !play(clip, resizes, interval_us, "storm")) {
        std::fprintf(stderr, "storm_bench: cannot play %s in a window\n", clip.c_str());
        return 1;
    }
    return 0;
}
