// The X11 output on its own, built into the test: pictures decoded by ffmpeg go in, the
// window's pixels are read back and judged against ffmpeg's scaling of the same picture,
// on a server with MIT-SHM and on one without.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <memory>
#include <new>
#include <cstdlib>
#include <string>

#include "engine_test_util.h"
#include "psnr.h"
#include "src/picture/picture_io.h"
#include "src/video_out/x11_connection.h"
#include "src/video_out/x11_output.h"
#include "x11_host.h"
#include "xvfb.h"

namespace {

using engine_test::psnr;
using engine_test::X11Host;
using engine_test::Xvfb;
using enginetest::clip;

constexpr uint32_t kMarker = 0xFFFF00FF;  // what the draw hook paints: B=FF G=00 R=FF X=FF
constexpr int kMarkerSize = 6;

struct HookSeen {
    int calls = 0;
    bool had_context = false;
    PlaysdkDrawContext context{};
};

void paint_marker(void* user, PlaysdkDrawContext* ctx) {
    auto* seen = static_cast<HookSeen*>(user);
    ++seen->calls;
    seen->had_context = ctx != nullptr;
    if (!ctx) return;
    seen->context = *ctx;
    for (int y = 0; y < kMarkerSize; ++y)
        for (int x = 0; x < kMarkerSize; ++x)
            std::memcpy(ctx->pixels + y * ctx->stride + x * 4, &kMarker, 4);
}

void mark(std::vector<uint8_t>& bgrx, int width) {
    for (int y = 0; y < kMarkerSize; ++y)
        for (int x = 0; x < kMarkerSize; ++x) std::memcpy(&bgrx[(y * width + x) * 4], &kMarker, 4);
}

struct Case {
    const char* name;
    bool shm;
    int width, height;  // the host's window
    bool has_rect;
    PlaysdkRect rect;
    int colour[4];
    bool argb_parent;  // the host's window has depth 32: the child gets a visual of its own
};

const Case kCases[] = {
    {"same_size", true, 160, 120, false, {}, {128, 128, 128, 128}, false},
    {"stretched", true, 400, 180, false, {}, {128, 128, 128, 128}, false},
    {"source_rect", true, 320, 240, true, {40, 30, 120, 90}, {128, 128, 128, 128}, false},
    {"colour", true, 320, 240, false, {}, {160, 100, 200, 150}, false},
    {"rect_and_colour_no_shm", false, 333, 251, true, {20, 10, 140, 100}, {96, 160, 60, 110}, false},
    {"large_no_shm", false, 1500, 1000, false, {}, {128, 128, 128, 128}, false},
    {"argb_parent", true, 300, 200, false, {}, {128, 128, 128, 128}, true},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class X11OutputTest : public ::testing::TestWithParam<Case> {};

TEST_P(X11OutputTest, ShowsTheScaledPictureAndWhatTheHookDrew) {
    const Case& c = GetParam();
    Xvfb server(c.shm ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"});
    ASSERT_TRUE(server.ok());
    setenv("DISPLAY", server.display().c_str(), 1);
    X11Host host;
    ASSERT_TRUE(host.ok());
    const uint32_t window = c.argb_parent ? host.argb_window(0, 0, c.width, c.height) : host.window(0, 0, c.width, c.height);
    ASSERT_NE(window, 0u);

    std::atomic<int> wakes{0};
    std::unique_ptr<playsdk::VideoOutput> out;
    ASSERT_EQ(playsdk::open_x11_output(window, [&] { ++wakes; }, &out), 0);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->has_window());
    const std::vector<uint32_t> kids = host.children(window);
    ASSERT_EQ(kids.size(), 1u);
    const uint32_t child = kids[0];
    ASSERT_TRUE(host.wait_child_size(child, c.width, c.height));

    const int w = 160, h = 120;
    playsdk::OutputSettings settings;
    settings.has_rect = c.has_rect;
    settings.rect = c.rect;
    std::copy(c.colour, c.colour + 4, settings.colour);
    const PlaysdkRect shown = c.has_rect ? c.rect : PlaysdkRect{0, 0, w, h};

    std::vector<uint8_t> refs[2];
    std::vector<uint8_t> screens[2];
    const uint32_t frames[2] = {3, 30};
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> pic = enginetest::ffmpeg_frame(clip("h264.mp4"), frames[i]);
        ASSERT_EQ(pic.size(), playsdk::i420_size(w, h));
        playsdk::Picture p;
        p.planes = playsdk::i420_planes(pic.data(), w, h);
        p.width = w;
        p.height = h;
        HookSeen seen;
        out->present(p, settings, playsdk::DrawHook{paint_marker, &seen});
        EXPECT_EQ(seen.calls, 1);
        ASSERT_TRUE(seen.had_context);
        EXPECT_EQ(seen.context.width, c.width);
        EXPECT_EQ(seen.context.height, c.height);
        EXPECT_GE(seen.context.stride, 4 * c.width);
        EXPECT_EQ(seen.context.format, PLAYSDK_PIXEL_BGRX32);
        EXPECT_EQ(seen.context.window, child);
        EXPECT_EQ(std::memcmp(&seen.context.source, &shown, sizeof shown), 0);

        // The reference: the display callback's picture (adjusted like it) scaled by ffmpeg.
        if (!playsdk::colour_is_neutral(c.colour)) playsdk::apply_colour(pic.data(), w, h, c.colour);
        refs[i] = enginetest::ffmpeg_scaled(pic, w, h, shown, c.width, c.height);
        ASSERT_EQ(refs[i].size(), size_t(4) * c.width * c.height);
        mark(refs[i], c.width);
        // present() returns once the server has the picture: read it back at once.
        screens[i] = host.read(child, c.width, c.height);
        ASSERT_EQ(screens[i].size(), refs[i].size());
    }
    const size_t row = size_t(4) * c.width;
    for (int i = 0; i < 2; ++i) {
        const double own = psnr(screens[i].data(), row, refs[i].data(), row, row, c.height, 4, 3);
        const double other = psnr(screens[i].data(), row, refs[1 - i].data(), row, row, c.height, 4, 3);
        std::printf("frame %u: %.1f dB against its reference, %.1f against the other frame's\n", frames[i], own,
                    other);
        EXPECT_GE(own, 35.0) << "frame " << frames[i];
        EXPECT_LT(other, own - 10) << "frame " << frames[i] << " looks like the other one";
    }

    // A resize: the child follows, asks for a redraw, and the next picture fills it.
    wakes = 0;
    host.resize(window, c.width / 2 + 7, c.height / 2 + 5);
    ASSERT_TRUE(host.wait_child_size(child, c.width / 2 + 7, c.height / 2 + 5));
    for (int i = 0; i < 500 && wakes == 0; ++i) usleep(2000);
    EXPECT_GT(wakes.load(), 0);
    EXPECT_TRUE(out->take_redraw());
    EXPECT_FALSE(out->take_redraw());

    // The host destroys its window: the output notices and goes quiet.
    host.destroy(window);
    for (int i = 0; i < 500 && out->has_window(); ++i) usleep(2000);
    EXPECT_FALSE(out->has_window());
    HookSeen after;
    std::vector<uint8_t> pic = enginetest::ffmpeg_frame(clip("h264.mp4"), 0);
    playsdk::Picture p;
    p.planes = playsdk::i420_planes(pic.data(), w, h);
    p.width = w;
    p.height = h;
    out->present(p, settings, playsdk::DrawHook{paint_marker, &after});
    EXPECT_EQ(after.calls, 1);
    EXPECT_FALSE(after.had_context);
    out.reset();
    unsetenv("DISPLAY");
}

INSTANTIATE_TEST_SUITE_P(Cases, X11OutputTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace

// Counts the process's C++ allocations, for the steady state below.
std::atomic<long> g_news{0};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Once the window's size and the picture's are known, showing a frame allocates nothing,
// with and without a colour adjustment and a source rectangle, with and without MIT-SHM.
TEST(X11OutputSteadyState, PresentAllocatesNothing) {
    for (const bool shm : {true, false}) {
        Xvfb server(shm ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"});
        ASSERT_TRUE(server.ok());
        setenv("DISPLAY", server.display().c_str(), 1);
        X11Host host;
        ASSERT_TRUE(host.ok());
        const uint32_t window = host.window(0, 0, 352, 288);
        std::unique_ptr<playsdk::VideoOutput> out;
        ASSERT_EQ(playsdk::open_x11_output(window, [] {}, &out), 0);
        ASSERT_TRUE(out);
        const std::vector<uint8_t> frames[2] = {enginetest::ffmpeg_frame(clip("h264.mp4"), 1),
                                                enginetest::ffmpeg_frame(clip("h264.mp4"), 2)};
        playsdk::OutputSettings plain, adjusted;
        adjusted.has_rect = true;
        adjusted.rect = {16, 8, 144, 104};
        const int colour[4] = {140, 120, 150, 100};
        std::copy(colour, colour + 4, adjusted.colour);
        HookSeen seen;
        for (const playsdk::OutputSettings* settings : {&plain, &adjusted}) {
            playsdk::Picture p;
            p.width = 160;
            p.height = 120;
            p.planes = playsdk::i420_planes(frames[0].data(), 160, 120);
            out->present(p, *settings, playsdk::DrawHook{paint_marker, &seen});  // sizes everything
            const long before = g_news.load();
            for (int i = 0; i < 20; ++i) {
                p.planes = playsdk::i420_planes(frames[i % 2].data(), 160, 120);
                out->present(p, *settings, playsdk::DrawHook{paint_marker, &seen});
            }
            EXPECT_EQ(g_news.load() - before, 0) << (shm ? "shm" : "no shm") << (settings == &adjusted ? ", adjusted" : "");
        }
        EXPECT_TRUE(seen.had_context);
        out.reset();
    }
    unsetenv("DISPLAY");
}

// A write to a server that went away raises SIGPIPE on the writing thread; the guard the
// output puts around its xcb calls must take it back and leave the thread as it was.
TEST(SigpipeGuard, AWriteToAClosedPeerLeavesTheProcessAndTheThreadAsTheyWere) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    {
        playsdk::x11::SigpipeGuard guard;
        const char byte = 0;
        EXPECT_EQ(-1, write(fds[1], &byte, 1));
        EXPECT_EQ(EPIPE, errno);
    }
    close(fds[1]);
    sigset_t pending, mask;
    ASSERT_EQ(0, sigpending(&pending));
    EXPECT_EQ(0, sigismember(&pending, SIGPIPE));
    ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, nullptr, &mask));
    EXPECT_EQ(0, sigismember(&mask, SIGPIPE));
}

}  // namespace
