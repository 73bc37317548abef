// Ports and states: allocation, errors of every kind of misuse, stored settings, callbacks
// that call back into the engine, and the port lifetime under the leak checker.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

TEST(Ports, HandsOutEveryPortOnceAndThenRefuses) {
    std::vector<int32_t> ports;
    // A port number comes back through the pointer, and a result other than 0 means success; the
    // number itself is not checked here, only that no two are equal.
    for (int i = 0; i < PLAYSDK_MAX_PORTS; ++i) {
        int32_t p = -1;
        ASSERT_NE(0, playsdk_get_free_port(&p)) << i;
        ports.push_back(p);
    }
    // A copy is sorted, so that ports keeps the order in which they were handed out. After
    // sorting, equal numbers would be neighbours, and adjacent_find returns end() when there are
    // none.
    std::vector<int32_t> sorted = ports;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
    int32_t extra = -1;
    EXPECT_EQ(0, playsdk_get_free_port(&extra));
    // With no port allocated there is no port to ask for the error, so the global one is read.
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_NO_FREE_PORT), playsdk_get_global_last_error());
    // Every other port is still taken, so the next request can be met only with this one.
    ASSERT_EQ(1, playsdk_release_port(ports[100]));
    ASSERT_NE(0, playsdk_get_free_port(&extra));
    EXPECT_EQ(ports[100], extra);
    // Gives the full set back, including ports[100], which was allocated again above. Without
    // this, later tests in the same process would find no free port.
    for (int32_t p : ports) EXPECT_EQ(1, playsdk_release_port(p));
    EXPECT_EQ(0, playsdk_release_port(ports[0]));
    EXPECT_EQ(0, playsdk_get_free_port(nullptr));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_PARAM), playsdk_get_global_last_error());
}

// Every port operation, called on a port that is not usable.
const std::vector<std::pair<const char*, std::function<int64_t(int32_t)>>>& port_operations() {
    // Each call is widened to int64_t, so results of different types share one signature and 0
    // means failure throughout. get_play_pos is scaled by 1000 because a fraction such as 0.5
    // would turn into 0 in the cast and look like a failure. The names are keys: the closed-port
    // test looks operations up by them.
    static const std::vector<std::pair<const char*, std::function<int64_t(int32_t)>>> ops = {
        {"open_file", [](int32_t p) { return playsdk_open_file(p, ENGINE_CLIP_DIR "/h264.mp4"); }},
        {"close_file", [](int32_t p) { return playsdk_close_file(p); }},
        {"play", [](int32_t p) { return playsdk_play(p, nullptr); }},
        {"stop", [](int32_t p) { return playsdk_stop(p); }},
        {"pause", [](int32_t p) { return playsdk_pause(p, 1); }},
        {"fast", [](int32_t p) { return playsdk_fast(p); }},
        {"slow", [](int32_t p) { return playsdk_slow(p); }},
        {"step_forward", [](int32_t p) { return playsdk_step_forward(p); }},
        {"step_backward", [](int32_t p) { return playsdk_step_backward(p); }},
        {"set_play_pos", [](int32_t p) { return playsdk_set_play_pos(p, 0.5f); }},
        {"get_play_pos", [](int32_t p) { return static_cast<int64_t>(playsdk_get_play_pos(p) * 1000); }},
        {"set_volume", [](int32_t p) { return playsdk_set_volume(p, 10); }},
        {"play_sound", [](int32_t p) { return playsdk_play_sound(p); }},
        {"open_stream", [](int32_t p) { return playsdk_open_stream(p, nullptr, 0, 65536); }},
        {"input_data", [](int32_t p) { uint8_t b[4] = {}; return playsdk_input_data(p, b, 4); }},
        {"close_stream", [](int32_t p) { return playsdk_close_stream(p); }},
        {"get_file_time", [](int32_t p) { return playsdk_get_file_time(p); }},
        {"get_played_time", [](int32_t p) { return playsdk_get_played_time(p); }},
        {"set_display_callback", [](int32_t p) { return playsdk_set_display_callback(p, nullptr, nullptr); }},
        {"get_total_frames", [](int32_t p) { return playsdk_get_total_frames(p); }},
        {"get_frame_rate", [](int32_t p) { return playsdk_get_frame_rate(p); }},
        {"set_played_time", [](int32_t p) { return playsdk_set_played_time(p, 100); }},
        {"get_current_frame", [](int32_t p) { return playsdk_get_current_frame(p); }},
        {"set_stream_open_mode", [](int32_t p) { return playsdk_set_stream_open_mode(p, 1); }},
        {"refresh", [](int32_t p) { return playsdk_refresh(p); }},
        {"get_picture_size", [](int32_t p) { int32_t w, h; return playsdk_get_picture_size(p, &w, &h); }},
        {"play_shared_sound", [](int32_t p) { return playsdk_play_shared_sound(p); }},
        {"stop_shared_sound", [](int32_t p) { return playsdk_stop_shared_sound(p); }},
        {"get_volume", [](int32_t p) { return playsdk_get_volume(p); }},
        {"get_source_buffer_remain", [](int32_t p) { return playsdk_get_source_buffer_remain(p); }},
        {"reset_source_buffer", [](int32_t p) { return playsdk_reset_source_buffer(p); }},
        {"set_current_frame", [](int32_t p) { return playsdk_set_current_frame(p, 3); }},
        {"set_display_region", [](int32_t p) { return playsdk_set_display_region(p, 0, nullptr, nullptr, 1); }},
        {"set_draw_callback", [](int32_t p) { return playsdk_set_draw_callback(p, nullptr, nullptr); }},
        {"get_buffer_value", [](int32_t p) { return playsdk_get_buffer_value(p, 0); }},
        {"set_encode_change_callback",
         [](int32_t p) { return playsdk_set_encode_change_callback(p, nullptr, nullptr); }},
        {"set_colour", [](int32_t p) { return playsdk_set_colour(p, 0, 1, 2, 3, 4); }},
        {"get_colour", [](int32_t p) { int32_t a, b, c, d; return playsdk_get_colour(p, 0, &a, &b, &c, &d); }},
        {"set_file_end_callback", [](int32_t p) { return playsdk_set_file_end_callback(p, nullptr, nullptr); }},
        {"query_info", [](int32_t p) { char b[24]; int32_t r; return PLAY_QueryInfo(p, 1, b, 24, &r); }},
        {"set_decode_callback", [](int32_t p) { return playsdk_set_decode_callback(p, nullptr, nullptr); }},
        {"release_port", [](int32_t p) { return playsdk_release_port(p); }},
        {"capture_picture", [](int32_t p) { return playsdk_capture_picture(p, "/tmp/never.jpg", 1); }},
        {"set_region_draw_callback",
         [](int32_t p) { return playsdk_set_region_draw_callback(p, 0, nullptr, nullptr); }},
        {"set_file_index_callback", [](int32_t p) { return playsdk_set_file_index_callback(p, nullptr, nullptr); }},
    };
    return ops;
}

TEST(Ports, EveryOperationOnAPortNotAllocatedFailsWithThePortError) {
    int32_t p = -1;
    ASSERT_NE(0, playsdk_get_free_port(&p));
    // Released at once, so p is a number within range that is not allocated, unlike the numbers
    // out of range further down.
    ASSERT_EQ(1, playsdk_release_port(p));
    for (const auto& [name, op] : port_operations()) {
        EXPECT_EQ(0, op(p)) << name;
        // Read straight after the operation, before another call can replace the error. A number
        // within range still answers for itself here, although the port is not allocated.
        EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_PORT), playsdk_get_last_error(p)) << name;
    }
    // Just below the range, just past its end, and far outside. Such numbers have no port of their
    // own, so the error is looked up globally.
    for (int32_t bad : {int32_t{-1}, int32_t{PLAYSDK_MAX_PORTS}, int32_t{1 << 30}}) {
        for (const auto& [name, op] : port_operations()) {
            EXPECT_EQ(0, op(bad)) << name << " on " << bad;
            EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_PORT), playsdk_get_global_last_error()) << name;
        }
    }
}

TEST(Ports, ClosedPortRefusesWhatNeedsASourceAndAcceptsSettings) {
    PortHandle h;
    // These must fail with the order error, not the port error: the port is allocated but has no
    // source. Each name has to match one in port_operations().
    const char* need_source[] = {"close_file", "play", "stop", "pause", "fast", "slow", "step_forward",
                                 "step_backward", "set_play_pos", "get_file_time", "get_total_frames",
                                 "set_current_frame", "refresh", "capture_picture", "input_data",
                                 "reset_source_buffer", "query_info"};
    const char* settings[] = {"set_volume", "set_display_callback", "set_stream_open_mode", "set_colour",
                              "get_colour", "set_display_region", "play_shared_sound", "set_file_end_callback"};
    // The return type is deduced, so the last return must name the very type that op has. For an
    // unknown name it reports a failure and hands back an empty function; calling that throws
    // std::bad_function_call, so a misspelt name cannot pass unnoticed.
    auto find = [](const char* name) {
        for (const auto& [n, op] : port_operations())
            if (std::string(n) == name) return op;
        ADD_FAILURE() << name;
        return std::function<int64_t(int32_t)>();
    };
    for (const char* name : need_source) {
        EXPECT_EQ(0, find(name)(h.port)) << name;
        EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_ORDER), playsdk_get_last_error(h.port)) << name;
    }
    // Success is any result other than 0 here. Callbacks and rectangles are null in these calls,
    // which must be accepted on a closed port too.
    for (const char* name : settings) EXPECT_NE(0, find(name)(h.port)) << name;
}

struct OpenCase {
    std::string path;
    uint32_t error;
};

TEST(Ports, OpeningWhatCannotPlayFailsWithItsReason) {
    const std::string dir = out_dir();
    // Made by the test itself: plain text, sound alone, and sound with an attached cover. The
    // first must fail to open; the other two can be read but have no video to play.
    const std::string text = dir + "/not-media.txt", wav = dir + "/tone.wav", cover = dir + "/cover.m4a";
    ASSERT_EQ(0, std::system(("echo hello > '" + text + "'").c_str()));
    ASSERT_EQ(0, std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=0.2 '" + wav + "'").c_str()));
    // Sound with a cover picture: a video stream of one still, which is no video.
    ASSERT_EQ(0, std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=0.2 -f lavfi -i "
                              "color=red:size=64x64:duration=0.04 -map 0 -map 1 -c:a aac -c:v mjpeg -frames:v 1 "
                              "-disposition:v:0 attached_pic '" + cover + "'").c_str()));
    const OpenCase cases[] = {
        {dir + "/missing.mp4", PLAYSDK_ERR_OPEN},
        {text, PLAYSDK_ERR_OPEN},
        {wav, PLAYSDK_ERR_NO_VIDEO},
        {cover, PLAYSDK_ERR_NO_VIDEO},
    };
    for (const OpenCase& c : cases) {
        // A new port for each case, so the error read cannot be left over from the case before.
        PortHandle h;
        EXPECT_EQ(0, playsdk_open_file(h.port, c.path.c_str())) << c.path;
        EXPECT_EQ(c.error, playsdk_get_last_error(h.port)) << c.path;
        EXPECT_EQ(0, playsdk_play(h.port, nullptr)) << "stays closed";
    }
    PortHandle h;
    EXPECT_EQ(0, playsdk_open_file(h.port, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_PARAM), playsdk_get_last_error(h.port));
    // The same port opens a good clip after the refused null path, so a failed open must not spoil
    // it. With a source in place, a second file and a stream are both refused.
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    EXPECT_EQ(0, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    EXPECT_EQ(0, playsdk_open_stream(h.port, nullptr, 0, 65536));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_ORDER), playsdk_get_last_error(h.port));
}

TEST(Ports, SpeedStepsThroughSixteenthToSixteenTimes) {
    PortHandle h;
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    // Four steps lead from normal speed to the top, 2 to the power of 4 = 16 times, and the fifth
    // is refused.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(1, playsdk_fast(h.port)) << i;
    EXPECT_EQ(0, playsdk_fast(h.port));
    // Eight halvings lead from 16 times down to a sixteenth: 16, 8, 4, 2, 1, 1/2, 1/4, 1/8, 1/16.
    // The refused fast call before must not have changed the speed, or the count would not fit.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(1, playsdk_slow(h.port)) << i;
    EXPECT_EQ(0, playsdk_slow(h.port));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_ORDER), playsdk_get_last_error(h.port));
}

TEST(Ports, SettingsAreKeptPerPort) {
    PortHandle a, b;
    ASSERT_EQ(1, playsdk_set_volume(a.port, 1234));
    EXPECT_EQ(1234, playsdk_get_volume(a.port));
    // The other port still has its initial volume, so the value set on the first has not leaked
    // into shared state.
    EXPECT_EQ(0xFFFF, playsdk_get_volume(b.port));
    ASSERT_EQ(1, playsdk_set_colour(a.port, 1, 10, 20, 30, 40));
    int32_t v[4] = {};
    ASSERT_EQ(1, playsdk_get_colour(a.port, 1, &v[0], &v[1], &v[2], &v[3]));
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30, 40}), std::vector<int32_t>(v, v + 4));
    // Region 0 still holds the neutral 128s although region 1 was changed: colours are kept per
    // region as well as per port.
    ASSERT_EQ(1, playsdk_get_colour(a.port, 0, &v[0], &v[1], &v[2], &v[3]));
    EXPECT_EQ((std::vector<int32_t>{128, 128, 128, 128}), std::vector<int32_t>(v, v + 4));
    // 256 is one past the largest value of a byte. Below, region 2 is refused for colours and for
    // display alike, as only 0 and 1 exist.
    EXPECT_EQ(0, playsdk_set_colour(a.port, 0, 256, 0, 0, 0));
    EXPECT_EQ(0, playsdk_set_colour(a.port, 2, 1, 1, 1, 1));
    // The third value, 5, is smaller than the first, 10, so the rectangle has no area to show.
    PlaysdkRect inverted{10, 10, 5, 20};
    EXPECT_EQ(0, playsdk_set_display_region(a.port, 0, &inverted, nullptr, 1));
    EXPECT_EQ(0, playsdk_set_display_region(a.port, 2, nullptr, nullptr, 1));
    EXPECT_EQ(0, playsdk_get_buffer_value(a.port, 7));
}

struct ColourProbe {
    std::mutex mu;
    // Negative until a frame has arrived, which a real mean cannot be; the test uses this to see
    // that the callback ran.
    double mean_luma = -1;
    // Mean distance of the U samples from 128, not their mean value.
    double mean_u = -1;
};

void luma_cb(int32_t, char* data, int32_t, int32_t w, int32_t h, int32_t, int32_t, void* user) {
    auto* probe = static_cast<ColourProbe*>(user);
    double y = 0, u = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    for (int i = 0; i < w * h; ++i) y += p[i];
    // The U plane follows w * h luma bytes and is halved in both directions, rounding up: 160 x
    // 120 gives 19200 luma and 80 x 60 = 4800 U samples.
    const int chroma = ((w + 1) / 2) * ((h + 1) / 2);
    // The distance is taken per sample, so that opposite tints do not cancel: 100 and 156 have the
    // mean 128, yet each counts as 28.
    for (int i = 0; i < chroma; ++i) u += std::abs(p[w * h + i] - 128);
    // The sums are done before the lock is taken, so the test is blocked only for the two
    // assignments. With several frames the last one stays.
    std::lock_guard<std::mutex> lock(probe->mu);
    probe->mean_luma = y / (w * h);
    probe->mean_u = u / chroma;
}

TEST(Ports, ColourIsAppliedToThePresentedPicture) {
    struct Row {
        int v[4];
        int luma_sign;    // against neutral
        int chroma_sign;
    };
    // The neutral row has to come first: it fills the two reference values with which the later
    // rows are compared.
    const Row rows[] = {
        {{128, 128, 128, 128}, 0, 0},
        {{200, 128, 128, 128}, +1, 0},
        {{40, 128, 128, 128}, -1, 0},
        {{128, 128, 0, 128}, 0, -1},
    };
    double neutral_luma = 0, neutral_chroma = 0;
    for (const Row& r : rows) {
        PortHandle h;
        ColourProbe probe;
        ASSERT_EQ(1, playsdk_set_display_callback(h.port, luma_cb, &probe));
        ASSERT_EQ(1, playsdk_set_colour(h.port, 0, r.v[0], r.v[1], r.v[2], r.v[3]));
        ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
        // One step shows a single frame without starting playback, so each row measures the same
        // first picture.
        ASSERT_EQ(1, playsdk_step_forward(h.port));
        // probe is declared after h and so is destroyed before it. Closing the file here ends the
        // display while the callback's target still exists.
        ASSERT_EQ(1, playsdk_close_file(h.port));
        std::lock_guard<std::mutex> lock(probe.mu);
        ASSERT_GE(probe.mean_luma, 0);
        if (r.luma_sign == 0 && r.chroma_sign == 0) {
            neutral_luma = probe.mean_luma;
            neutral_chroma = probe.mean_u;
            continue;
        }
        if (r.luma_sign > 0) {
            // A margin of 20 levels, so that rounding alone cannot pass for a change in
            // brightness.
            EXPECT_GT(probe.mean_luma, neutral_luma + 20);
        }
        if (r.luma_sign < 0) {
            EXPECT_LT(probe.mean_luma, neutral_luma - 20);
        }
        if (r.chroma_sign < 0) {
            // With the third value at 0 the colour should be nearly gone. A neutral distance of 20
            // would have to fall below 5.
            EXPECT_LT(probe.mean_u, neutral_chroma / 4);
        }
    }
}

void count_region(int32_t, uint32_t region, void* context, void* user) {
    EXPECT_EQ(nullptr, context);
    // user points to an array of two counters indexed by region, so the callback may be registered
    // for regions 0 and 1 and no other.
    static_cast<std::atomic<int>*>(user)[region].fetch_add(1);
}

TEST(Ports, RegionDrawIsCalledPerFrameForEnabledRegionsOnly) {
    PortHandle h;
    Recorder rec(h.port);
    std::atomic<int> counts[2] = {{0}, {0}};
    ASSERT_EQ(1, playsdk_set_region_draw_callback(h.port, 0, count_region, counts));
    ASSERT_EQ(1, playsdk_set_region_draw_callback(h.port, 1, count_region, counts));
    PlaysdkRect rect{0, 0, 80, 60};
    // Both regions have a callback, but the last argument switches region 1 on and region 0 off,
    // so the counts depend on that switch and not on the registration.
    ASSERT_EQ(1, playsdk_set_display_region(h.port, 1, &rect, nullptr, 1));
    ASSERT_EQ(1, playsdk_set_display_region(h.port, 0, nullptr, nullptr, 0));
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    // Stopped before the counters are read, so that no further draw can change them.
    ASSERT_EQ(1, playsdk_stop(h.port));
    EXPECT_EQ(0, counts[0].load());
    // One call for each of the 50 frames.
    EXPECT_EQ(50, counts[1].load());
}

TEST(Callbacks, MayCallBackIntoTheEngineIncludingStopAndRelease) {
    PortHandle a;
    Recorder rec(a.port);
    std::atomic<int> queries{0};
    // If the engine held a lock that these getters need while it calls back, the first frame would
    // deadlock here.
    rec.on_display = [&] {
        playsdk_get_current_frame(a.port);
        playsdk_get_played_time(a.port);
        queries.fetch_add(1);
    };
    std::atomic<int> stops{0};
    rec.on_file_end = [&] {
        // Stop is called from within the engine's own callback, so it must not wait for that same
        // callback to return.
        EXPECT_EQ(1, playsdk_stop(a.port));
        stops.fetch_add(1);
    };
    ASSERT_EQ(1, playsdk_open_file(a.port, clip("h264.mp4").c_str()));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(a.port));
    ASSERT_EQ(1, playsdk_play(a.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    // The hook ran once for each of the 50 frames, and each run came back from both getters.
    EXPECT_EQ(50, queries.load());
    // Play again from the start after the callback stopped the port (the stopped run's
    // thread may still be on its way out: play then reports busy).
    ASSERT_TRUE(rec.wait([&] { return stops.load() == 1; }));
    // Ends at the first play that is accepted, so the clip is replayed exactly once.
    ASSERT_TRUE(rec.wait([&] { return playsdk_play(a.port, nullptr) == 1; }, 5000));
    ASSERT_TRUE(rec.wait([&] { return stops.load() == 2; }));
    // Two full runs of 50 frames: the second started at the beginning and not where the stop had
    // left off.
    EXPECT_EQ(100u, rec.shown().size());

    // A port released from its own callback frees itself once the callback returns.
    int32_t b = -1;
    // Held as a bare number and not as a PortHandle, because the callback releases it.
    ASSERT_NE(0, playsdk_get_free_port(&b));
    std::atomic<bool> released{false};
    // A lambda converts to a plain function pointer only when it captures nothing, so what the
    // callback needs travels through user.
    struct Ctx {
        int32_t port;
        std::atomic<bool>* released;
    } ctx{b, &released};
    ASSERT_EQ(1, playsdk_set_file_end_callback(
                     b,
                     [](int32_t port, void* user) {
                         auto* c = static_cast<Ctx*>(user);
                         EXPECT_EQ(1, playsdk_release_port(port));
                         // Set after the release has returned, so the test goes on only once the
                         // number is no longer in use. Nothing of the port is touched after that,
                         // only ctx.
                         c->released->store(true);
                     },
                     &ctx));
    ASSERT_EQ(1, playsdk_open_file(b, clip("h264.ts").c_str()));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(b));
    ASSERT_EQ(1, playsdk_play(b, nullptr));
    // rec belongs to port a and serves here just for its wait.
    ASSERT_TRUE(rec.wait([&] { return released.load(); }));
    // The number now behaves like one that was never allocated: result 0 and the port error.
    EXPECT_EQ(0, playsdk_get_current_frame(b));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_PORT), playsdk_get_last_error(b));
}

TEST(Lifetime, PortsOpenPlayAndReleaseInLoopsWithoutLeaks) {
    // Run under the leak checker (address sanitizer builds): every round must free all.
    for (int round = 0; round < 12; ++round) {
        int32_t ports[3];
        for (int32_t& p : ports) ASSERT_NE(0, playsdk_get_free_port(&p));
        // Odd rounds take the mp4, even ones the raw stream, so both kinds of source are released
        // several times.
        ASSERT_EQ(1, playsdk_open_file(ports[0], clip(round % 2 ? "h264.mp4" : "raw.h264").c_str()));
        ASSERT_EQ(1, playsdk_play(ports[0], nullptr));
        ASSERT_NE(0, playsdk_open_stream(ports[1], nullptr, 0, 32768));
        ASSERT_EQ(1, playsdk_play(ports[1], nullptr));
        std::vector<uint8_t> ts = read_file(clip("h264.ts"));
        // 20000 bytes fit into the 32768-byte buffer and end inside a 188-byte packet (106 x 188 =
        // 19928). No end mark follows, so the port is released while it still waits for data.
        playsdk_input_data(ports[1], ts.data(), 20000);
        // Opened but not played, so that a port which never showed a picture is released as well.
        ASSERT_EQ(1, playsdk_open_file(ports[2], clip("hevc.mkv").c_str()));
        // Rounds 0, 3, 6 and 9 give the threads 30 ms to get going; the others release at once. As
        // 0 and 6 use the raw stream and 3 and 9 the mp4, both sources meet both timings.
        if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Released while playing, while the index is being built, mid-stream.
        for (int32_t p : ports) EXPECT_EQ(1, playsdk_release_port(p));
    }
}

}  // namespace
