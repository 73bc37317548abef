// The engine draws into the host's windows: played through the exports with X11 window ids on
// a private X server, the windows are read back and judged against ffmpeg's scaling of the
// frame the display callback got; and the faults a host's window or server can have.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <playsdk.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "psnr.h"
#include "src/picture/picture_io.h"
#include "x11_host.h"
#include "xvfb.h"

namespace {

using engine_test::psnr;
using engine_test::X11Host;
using engine_test::Xvfb;
using enginetest::clip;
using enginetest::PortHandle;

constexpr int kMarkerSize = 6;
const uint32_t kMarker[2] = {0xFFFF00FF, 0xFF00FFFF};  // play window: magenta; region 1: cyan

// The process's X error handler, when Xlib is in the process at all (FFmpeg's hardware
// decoders bring it): set to the default and back, as a host may.
using XErrorHandler = int (*)(void*, void*);
XErrorHandler x_error_handler() {
    using Set = XErrorHandler (*)(XErrorHandler);
    const auto set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "XSetErrorHandler"));
    if (!set) return nullptr;
    const XErrorHandler h = set(nullptr);
    set(h);
    return h;
}

void* as_handle(uint32_t window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

// One port's callbacks: the display callback's pictures, and the drawing contexts, on which
// the draw callbacks paint their markers.
struct Watch {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint8_t> picture;
    int width = 0, height = 0;
    int shown = 0;
    int draws[2] = {};
    int null_draws = 0;  // play window draws without a context
    PlaysdkDrawContext context[2] = {};

    const int32_t port;
    explicit Watch(int32_t p) : port(p) {
        EXPECT_EQ(1, playsdk_set_display_callback(port, display_cb, this));
        EXPECT_EQ(1, playsdk_set_draw_callback(port, draw_cb, this));
        EXPECT_EQ(1, playsdk_set_region_draw_callback(port, 1, region_cb, this));
    }
    // A test that failed half way leaves the port running: its callbacks end here.
    ~Watch() { playsdk_stop(port); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    bool wait(const std::function<bool()>& pred, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }
    static void paint(int r, void* ctx, void* user) {
        auto* self = static_cast<Watch*>(user);
        auto* c = static_cast<PlaysdkDrawContext*>(ctx);
        if (c)
            for (int y = 0; y < kMarkerSize; ++y)
                for (int x = 0; x < kMarkerSize; ++x) std::memcpy(c->pixels + y * c->stride + x * 4, &kMarker[r], 4);
        std::lock_guard<std::mutex> lock(self->mu);
        ++self->draws[r];
        if (c) self->context[r] = *c;
        else if (r == 0) ++self->null_draws;
        self->cv.notify_all();
    }
    static void draw_cb(int32_t, void* ctx, void* user) { paint(0, ctx, user); }
    static void region_cb(int32_t, uint32_t region, void* ctx, void* user) {
        if (region == 1) paint(1, ctx, user);
    }
    static void display_cb(int32_t, char* data, int32_t size, int32_t w, int32_t h, int32_t, int32_t, void* user) {
        auto* self = static_cast<Watch*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->picture.assign(data, data + size);
        self->width = w;
        self->height = h;
        ++self->shown;
        self->cv.notify_all();
    }
};

void mark(std::vector<uint8_t>& bgrx, int width, int r) {
    for (int y = 0; y < kMarkerSize; ++y)
        for (int x = 0; x < kMarkerSize; ++x) std::memcpy(&bgrx[(y * width + x) * 4], &kMarker[r], 4);
}

double window_psnr(const std::vector<uint8_t>& screen, const std::vector<uint8_t>& ref, int width, int height) {
    if (screen.size() != ref.size() || ref.size() != size_t(4) * width * height) return 0;
    const size_t row = size_t(4) * width;
    return psnr(screen.data(), row, ref.data(), row, row, height, 4, 3);
}

// A private X server named by $DISPLAY for the engine, and the host's own connection to it.
class WindowTest {
protected:
    void start_server() {
        server_ = std::make_unique<Xvfb>();
        ASSERT_TRUE(server_->ok());
        setenv("DISPLAY", server_->display().c_str(), 1);
        host_ = std::make_unique<X11Host>();
        ASSERT_TRUE(host_->ok());
    }
    std::unique_ptr<Xvfb> server_;
    std::unique_ptr<X11Host> host_;
};

// ---- read-back -----------------------------------------------------------------------------

struct Row {
    const char* name;
    const char* clip;
    int width, height;  // the play window
    bool has_rect;      // region 0's source rectangle
    PlaysdkRect rect;
    int colour[4];       // region 0's
    int width1, height1; // region 1's own window, the whole picture; 0: none
    int colour1[4];
    int resize_width, resize_height;  // the play window mid-play; 0: not resized
    bool covered;                     // another window over the play window, then gone
};

const Row kRows[] = {
    {"same_size", "h264.mp4", 160, 120, false, {}, {128, 128, 128, 128}, 0, 0, {}, 0, 0, false},
    {"stretched_colour", "h264.mp4", 400, 300, false, {}, {150, 110, 180, 140}, 0, 0, {}, 0, 0, false},
    {"rect_and_region1", "h264.mp4", 320, 240, true, {40, 20, 120, 100}, {128, 128, 128, 128}, 200, 150,
     {100, 150, 90, 160}, 0, 0, true},
    {"resized", "h264.mp4", 320, 240, true, {80, 40, 160, 120}, {128, 128, 128, 128}, 0, 0, {}, 500, 180, false},
    {"hd_halved", "hd720.mp4", 960, 540, false, {}, {128, 128, 128, 128}, 0, 0, {}, 0, 0, false},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class WindowReadBack : public WindowTest, public ::testing::TestWithParam<Row> {};

TEST_P(WindowReadBack, ShowsEachPresentedFrameScaledWithWhatTheDrawCallbacksDrew) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_server());
    const uint32_t windows[2] = {host_->window(0, 0, row.width, row.height),
                                 row.width1 ? host_->window(1000, 0, row.width1, row.height1) : 0};
    PortHandle h;
    ASSERT_EQ(1, playsdk_open_file(h.port, clip(row.clip).c_str()));
    Watch watch(h.port);
    ASSERT_EQ(1, playsdk_set_colour(h.port, 0, row.colour[0], row.colour[1], row.colour[2], row.colour[3]));
    if (row.has_rect) {
        PlaysdkRect r = row.rect;
        ASSERT_EQ(1, playsdk_set_display_region(h.port, 0, &r, nullptr, 1));
    }
    if (windows[1]) {
        ASSERT_EQ(1, playsdk_set_colour(h.port, 1, row.colour1[0], row.colour1[1], row.colour1[2], row.colour1[3]));
        ASSERT_EQ(1, playsdk_set_display_region(h.port, 1, nullptr, as_handle(windows[1]), 1));
    }
    ASSERT_EQ(1, playsdk_play(h.port, as_handle(windows[0])));
    uint32_t child[2] = {};
    for (int r = 0; r < 2; ++r) {
        if (!windows[r]) continue;
        const std::vector<uint32_t> kids = host_->children(windows[r]);
        ASSERT_EQ(kids.size(), 1u) << "one child window in window " << r;
        child[r] = kids[0];
    }
    int size[2][2] = {{row.width, row.height}, {row.width1, row.height1}};

    // References of the frame on display for both windows, from the display callback's picture.
    auto references = [&](std::vector<uint8_t> out[2]) {
        std::lock_guard<std::mutex> lock(watch.mu);
        const std::string matrix = watch.height >= 720 ? "bt709" : "bt601";
        const PlaysdkRect whole{0, 0, watch.width, watch.height};
        out[0] = enginetest::ffmpeg_scaled(watch.picture, watch.width, watch.height, row.has_rect ? row.rect : whole,
                                           size[0][0], size[0][1], matrix);
        mark(out[0], size[0][0], 0);
        if (windows[1]) {
            // The display callback's picture is region 0's colour (neutral in these rows).
            std::vector<uint8_t> pic = watch.picture;
            playsdk::apply_colour(pic.data(), watch.width, watch.height, row.colour1);
            out[1] = enginetest::ffmpeg_scaled(pic, watch.width, watch.height, whole, size[1][0], size[1][1], matrix);
            mark(out[1], size[1][0], 1);
        }
    };
    auto screen = [&](int r) { return host_->read(child[r], size[r][0], size[r][1]); };

    std::vector<uint8_t> before[2], now[2];
    // A step returns once its frame is in the windows: read back at once.
    ASSERT_EQ(1, playsdk_step_forward(h.port));
    references(before);
    for (int r = 0; r < 2; ++r) {
        if (!windows[r]) continue;
        const double own = window_psnr(screen(r), before[r], size[r][0], size[r][1]);
        std::printf("window %d, first step: %.1f dB\n", r, own);
        EXPECT_GE(own, 35.0) << "window " << r;
    }
    {
        std::lock_guard<std::mutex> lock(watch.mu);
        const PlaysdkDrawContext& c = watch.context[0];
        EXPECT_EQ(c.width, row.width);
        EXPECT_EQ(c.height, row.height);
        EXPECT_EQ(c.window, child[0]);
        EXPECT_EQ(c.format, PLAYSDK_PIXEL_BGRX32);
        EXPECT_GE(c.stride, 4 * row.width);
        const PlaysdkRect want = row.has_rect ? row.rect : PlaysdkRect{0, 0, watch.width, watch.height};
        EXPECT_EQ(std::memcmp(&c.source, &want, sizeof want), 0);
        if (windows[1]) {
            EXPECT_EQ(watch.context[1].window, child[1]);
        }
    }

    for (int i = 0; i < 5; ++i) ASSERT_EQ(1, playsdk_step_forward(h.port));
    references(now);
    for (int r = 0; r < 2; ++r) {
        if (!windows[r]) continue;
        const std::vector<uint8_t> s = screen(r);
        const double own = window_psnr(s, now[r], size[r][0], size[r][1]);
        const double stale = window_psnr(s, before[r], size[r][0], size[r][1]);
        std::printf("window %d, five steps on: %.1f dB, %.1f against the frame before\n", r, own, stale);
        EXPECT_GE(own, 35.0) << "window " << r;
        EXPECT_LT(stale, 30.0) << "window " << r << " still shows the frame before";
    }

    if (row.covered) {
        int shown_before;
        {
            std::lock_guard<std::mutex> lock(watch.mu);
            shown_before = watch.shown;
        }
        // The uncovered part keeps the cover's pixels until the engine draws again.
        host_->destroy(host_->window(0, 0, row.width, row.height));
        double own[2] = {0, 0};
        for (int i = 0; i < 200 && (own[0] < 35.0 || (windows[1] && own[1] < 35.0)); ++i) {
            for (int r = 0; r < 2; ++r)
                if (windows[r]) own[r] = window_psnr(screen(r), now[r], size[r][0], size[r][1]);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("exposed: %.1f dB\n", own[0]);
        EXPECT_GE(own[0], 35.0);
        std::lock_guard<std::mutex> lock(watch.mu);
        EXPECT_EQ(watch.shown, shown_before);
    }

    if (row.resize_width) {
        int shown_before;
        {
            std::lock_guard<std::mutex> lock(watch.mu);
            shown_before = watch.shown;
        }
        host_->resize(windows[0], row.resize_width, row.resize_height);
        ASSERT_TRUE(host_->wait_child_size(child[0], row.resize_width, row.resize_height));
        size[0][0] = row.resize_width;
        size[0][1] = row.resize_height;
        // The frame on display comes again at the new size, without the display callback.
        std::vector<uint8_t> resized[2];
        references(resized);
        double own = 0;
        for (int i = 0; i < 200 && own < 35.0; ++i) {
            own = window_psnr(screen(0), resized[0], size[0][0], size[0][1]);
            if (own < 35.0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("resized: %.1f dB\n", own);
        EXPECT_GE(own, 35.0);
        {
            std::lock_guard<std::mutex> lock(watch.mu);
            EXPECT_EQ(watch.shown, shown_before);
            EXPECT_EQ(watch.context[0].width, row.resize_width);
        }
        ASSERT_EQ(1, playsdk_step_forward(h.port));
        references(now);
        own = window_psnr(screen(0), now[0], size[0][0], size[0][1]);
        std::printf("resized, one step on: %.1f dB\n", own);
        EXPECT_GE(own, 35.0);
    }
    EXPECT_EQ(1, playsdk_stop(h.port));
    EXPECT_EQ(1, playsdk_close_file(h.port));
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowReadBack, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

// ---- faults --------------------------------------------------------------------------------

enum class Fault { kNotWindow, kDestroyed, kServerGone };
struct FaultCase {
    const char* name;
    Fault fault;
};
const FaultCase kFaults[] = {
    {"id_is_no_window", Fault::kNotWindow},
    {"window_destroyed_mid_play", Fault::kDestroyed},
    {"server_gone_mid_play", Fault::kServerGone},
};
void PrintTo(const FaultCase& f, std::ostream* os) { *os << f.name; }

class WindowFaults : public WindowTest, public ::testing::TestWithParam<FaultCase> {};

TEST_P(WindowFaults, TheProcessLivesAndTheCodesAreTheDocumentedOnes) {
    const FaultCase& fc = GetParam();
    const XErrorHandler handler = x_error_handler();
    ASSERT_NO_FATAL_FAILURE(start_server());
    const uint32_t window = host_->window(0, 0, 320, 240);
    PortHandle h;
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    Watch watch(h.port);
    auto shown = [&] {
        std::lock_guard<std::mutex> lock(watch.mu);
        return watch.shown;
    };

    if (fc.fault == Fault::kNotWindow) {
        const uintptr_t wide = uintptr_t{1} << 40 | window;
        const uintptr_t ids[] = {host_->pixmap(), 0x1FFFFFF0, sizeof(void*) > 4 ? wide : 0x1FFFFFF1};
        for (uintptr_t id : ids) {
            EXPECT_EQ(0, playsdk_play(h.port, reinterpret_cast<void*>(id))) << std::hex << id;
            EXPECT_EQ(uint32_t{PLAYSDK_ERR_WINDOW}, playsdk_get_last_error(h.port)) << std::hex << id;
            // Refused when given, as play refuses it, not at the next play into a real window.
            EXPECT_EQ(0, playsdk_set_display_region(h.port, 1, nullptr, reinterpret_cast<void*>(id), 1))
                << std::hex << id;
            EXPECT_EQ(uint32_t{PLAYSDK_ERR_WINDOW}, playsdk_get_last_error(h.port)) << std::hex << id;
        }
        EXPECT_TRUE(host_->children(window).empty());
        // Nothing started: the port plays headless or in a window as asked next.
        ASSERT_EQ(1, playsdk_play(h.port, as_handle(window)));
        EXPECT_TRUE(watch.wait([&] { return watch.shown >= 3 && watch.draws[0] >= 3 && watch.null_draws == 0; }));
    } else {
        // At a quarter of the speed the clip lasts 8 s: frames are left to play after the
        // fault even when this thread or the server is slow to get there (a loaded machine).
        ASSERT_EQ(1, playsdk_slow(h.port));
        ASSERT_EQ(1, playsdk_slow(h.port));
        ASSERT_EQ(1, playsdk_play(h.port, as_handle(window)));
        ASSERT_TRUE(watch.wait([&] { return watch.shown >= 3; }));
        EXPECT_EQ(host_->children(window).size(), 1u);
        if (fc.fault == Fault::kDestroyed) host_->destroy(window);
        else server_->kill();
        // Plays on without a window: the draw callback gets no context.
        const int at = shown();
        EXPECT_TRUE(watch.wait([&] { return watch.shown >= at + 5 && watch.null_draws > 0; }))
            << "shown " << shown();
    }
    EXPECT_EQ(1, playsdk_stop(h.port));
    EXPECT_EQ(1, playsdk_close_file(h.port));
    if (fc.fault == Fault::kServerGone) {
        // No server behind $DISPLAY: play goes on headless. (Not the killed server's number:
        // another test's server may have it by now.)
        setenv("DISPLAY", ":65000", 1);
        ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
        ASSERT_EQ(1, playsdk_play(h.port, as_handle(window)));
        const int at = shown();
        EXPECT_TRUE(watch.wait([&] { return watch.shown >= at + 3; }));
        EXPECT_EQ(1, playsdk_close_file(h.port));
    }

    // Nothing process-wide changed: the X error handler and SIGPIPE are as they were.
    EXPECT_EQ(x_error_handler(), handler);
    struct sigaction sa;
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &sa));
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
    sigset_t mask;
    ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, nullptr, &mask));
    EXPECT_EQ(0, sigismember(&mask, SIGPIPE));
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// Another host connection resizes a window without pause, between two widths.
class ResizeStorm {
public:
    explicit ResizeStorm(uint32_t window) : thread_([this, window] {
        for (int i = 0; !done_.load(); ++i) {
            const uint32_t wh[2] = {static_cast<uint32_t>(320 + i % 2 * 16), 240};
            xcb_configure_window(host_.xcb(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, wh);
            if (i % 50 == 0) host_.sync();
        }
    }) {}
    ~ResizeStorm() {
        done_.store(true);
        thread_.join();
    }
    ResizeStorm(const ResizeStorm&) = delete;
    ResizeStorm& operator=(const ResizeStorm&) = delete;

private:
    X11Host host_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A play that fails after its play window's output was opened (region 1's window is gone)
// closes that output again, while the X event thread wakes the same port for a storm
// of resizes of the play window: neither may wait for the other (the thread sanitizer build
// sees the lock order), and plays into windows go on afterwards.
TEST(WindowLocks, AFailedPlayClosesItsOutputWhileTheEventThreadWakesThePort) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    setenv("DISPLAY", server.display().c_str(), 1);
    X11Host host;
    ASSERT_TRUE(host.ok());
    const uint32_t window = host.window(0, 0, 320, 240);
    const uint32_t other_window = host.window(400, 0, 160, 120);
    const uint32_t region_window = host.window(0, 300, 160, 120);
    PortHandle h, other;
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    ASSERT_EQ(1, playsdk_open_file(other.port, clip("h264.mp4").c_str()));
    ResizeStorm storm(window);
    {
        Watch watch(h.port);
        ASSERT_EQ(1, playsdk_play(h.port, as_handle(window)));
        EXPECT_TRUE(watch.wait([&] { return watch.shown >= 3; }));
        ASSERT_EQ(1, playsdk_stop(h.port));
    }
    // Region 1 is taken while its window exists and fails every play once it is gone.
    ASSERT_EQ(1, playsdk_set_display_region(h.port, 1, nullptr, as_handle(region_window), 1));
    host.destroy(region_window);
    host.sync();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0, playsdk_play(h.port, as_handle(window)));
        ASSERT_EQ(uint32_t{PLAYSDK_ERR_WINDOW}, playsdk_get_last_error(h.port));
    }
    Watch watch(other.port);
    ASSERT_EQ(1, playsdk_play(other.port, as_handle(other_window)));
    EXPECT_TRUE(watch.wait([&] { return watch.shown >= 3 && watch.null_draws == 0; }));
}

// A storm of resizes asks for redraws of the frame on display faster than they can be drawn:
// the frames to be shown still come first, so steps return with their frame and play goes on.
TEST(WindowStorm, StepsAndPlayGoOnWhileTheWindowIsResizedWithoutPause) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    setenv("DISPLAY", server.display().c_str(), 1);
    X11Host host;
    ASSERT_TRUE(host.ok());
    const uint32_t window = host.window(0, 0, 320, 240);
    PortHandle h;
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    Watch watch(h.port);
    auto shown = [&] {
        std::lock_guard<std::mutex> lock(watch.mu);
        return watch.shown;
    };
    ASSERT_EQ(1, playsdk_play(h.port, as_handle(window)));
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    ASSERT_EQ(1, playsdk_step_forward(h.port));  // returns once the run's first frame is shown
    ResizeStorm storm(window);
    for (int i = 0; i < 5; ++i) {
        const int before = shown();
        ASSERT_EQ(1, playsdk_step_forward(h.port)) << "step " << i << ", error " << playsdk_get_last_error(h.port);
        EXPECT_EQ(before + 1, shown());
    }
    ASSERT_EQ(1, playsdk_pause(h.port, 0));
    const int at = shown();
    EXPECT_TRUE(watch.wait([&] { return watch.shown >= at + 10; })) << "shown " << shown() - at;
}

}  // namespace
