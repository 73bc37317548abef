// Operations that wait with the port's lock let go, against callbacks that stop or close the
// same port meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

// Callbacks of one port, each forwarded to a test's function.
struct Hooks {
    std::function<void(int32_t stamp)> display;
    std::function<void(const PlaysdkFrameInfo&)> decode;
    std::function<void()> file_end;

    void install(int32_t port) {
        ASSERT_EQ(1, playsdk_set_display_callback(
                         port,
                         [](int32_t, char*, int32_t, int32_t, int32_t, int32_t stamp, int32_t, void* u) {
                             auto* h = static_cast<Hooks*>(u);
                             if (h->display) h->display(stamp);
                         },
                         this));
        ASSERT_EQ(1, playsdk_set_decode_callback(
                         port,
                         [](int32_t, char*, int32_t, PlaysdkFrameInfo* info, void* u) {
                             auto* h = static_cast<Hooks*>(u);
                             if (h->decode && info->type == 3) h->decode(*info);
                         },
                         this));
        ASSERT_EQ(1, playsdk_set_file_end_callback(
                         port,
                         [](int32_t, void* u) {
                             auto* h = static_cast<Hooks*>(u);
                             if (h->file_end) h->file_end();
                         },
                         this));
        ASSERT_EQ(1, playsdk_set_file_index_callback(
                         port, [](int32_t, uint32_t, void* u) { static_cast<Hooks*>(u)->indexed.store(true); },
                         this));
    }
    void uninstall(int32_t port) {
        playsdk_set_display_callback(port, nullptr, nullptr);
        playsdk_set_decode_callback(port, nullptr, nullptr);
        playsdk_set_file_end_callback(port, nullptr, nullptr);
        playsdk_set_file_index_callback(port, nullptr, nullptr);
    }
    std::atomic<bool> indexed{false};
};

bool wait_for(const std::atomic<bool>& flag, int ms = 10000) {
    for (int i = 0; i < ms && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// 0 and the order error: what every call needing a source gives on a closed port.
void expect_closed(int32_t port) {
    const std::pair<const char*, std::function<int32_t()>> calls[] = {
        {"set_current_frame", [port] { return playsdk_set_current_frame(port, 3); }},
        {"step_forward", [port] { return playsdk_step_forward(port); }},
        {"play", [port] { return playsdk_play(port, nullptr); }},
        {"stop", [port] { return playsdk_stop(port); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(0, call()) << name;
        EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_ORDER), playsdk_get_last_error(port)) << name;
    }
}

// Stop waits for the presentation thread, which is inside a callback that closes the port:
// the stop finds the port closed when it wakes and must leave it closed.
TEST(StopAgainstClose, HostStopsWhileTheFileEndCallbackCloses) {
    PortHandle h;
    Hooks hooks;
    std::atomic<bool> in_callback{false}, stopping{false}, closed{false};
    hooks.file_end = [&] {
        in_callback.store(true);
        if (!wait_for(stopping)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the stop is waiting by now
        EXPECT_EQ(1, playsdk_close_file(h.port));
        closed.store(true);
    };
    hooks.install(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    ASSERT_TRUE(wait_for(hooks.indexed));  // the close then waits for nothing but the run
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(wait_for(in_callback));
    stopping.store(true);
    EXPECT_EQ(0, playsdk_stop(h.port));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_ORDER), playsdk_get_last_error(h.port));
    ASSERT_TRUE(wait_for(closed));
    expect_closed(h.port);
    hooks.uninstall(h.port);
}

// The same from the engine's own two threads: the decode callback stops while the display
// callback closes.
TEST(StopAgainstClose, DecodeCallbackStopsWhileTheDisplayCallbackCloses) {
    PortHandle h;
    Hooks hooks;
    std::atomic<bool> displaying{false}, stopping{false}, closed{false}, stopped{false};
    std::atomic<int> stop_result{-1};
    std::atomic<uint32_t> stop_error{0};
    std::atomic<bool> display_once{false}, decode_once{false};
    hooks.display = [&](int32_t) {
        if (display_once.exchange(true)) return;
        displaying.store(true);
        if (!wait_for(stopping)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(1, playsdk_close_file(h.port));
        closed.store(true);
    };
    hooks.decode = [&](const PlaysdkFrameInfo& info) {
        // Frames after the first are decoded while its display callback runs.
        if (info.frame < 3 || decode_once.exchange(true)) return;
        if (!wait_for(displaying)) return;
        stopping.store(true);
        stop_result.store(playsdk_stop(h.port));
        stop_error.store(playsdk_get_last_error(h.port));
        stopped.store(true);
    };
    hooks.install(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    ASSERT_TRUE(wait_for(hooks.indexed));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(wait_for(closed));
    ASSERT_TRUE(wait_for(stopped));
    EXPECT_EQ(0, stop_result.load());
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_ORDER), stop_error.load());
    expect_closed(h.port);
    hooks.uninstall(h.port);
}

}  // namespace

namespace {

struct InterruptedCase {
    const char* name;
    bool paused_first;                           // play and pause before the call
    uint32_t stop_at;                            // the decode callback stops at this frame
    std::function<int32_t(int32_t port)> call;  // waits for that frame to be presented
};

class InterruptedWait : public ::testing::TestWithParam<InterruptedCase> {};

// The decode callback stops the port before the frame a step or seek waits for reaches the
// display: the call must fail, not report the frame as shown.
TEST_P(InterruptedWait, FailsWithTheOrderErrorAndShowsNothing) {
    const InterruptedCase c = GetParam();
    PortHandle h;
    Hooks hooks;
    std::atomic<int> shown{0};
    std::atomic<bool> armed{!c.paused_first}, fired{false}, stopped{false};
    std::atomic<int> stop_result{-1};
    hooks.display = [&](int32_t) { shown.fetch_add(1); };
    hooks.decode = [&](const PlaysdkFrameInfo& info) {
        if (!armed.load() || info.frame != c.stop_at || fired.exchange(true)) return;
        stop_result.store(playsdk_stop(h.port));
        stopped.store(true);
    };
    hooks.install(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    ASSERT_TRUE(wait_for(hooks.indexed));
    if (c.paused_first) {
        ASSERT_EQ(1, playsdk_play(h.port, nullptr));
        ASSERT_EQ(1, playsdk_pause(h.port, 1));
        for (int i = 0; i < 10000 && shown.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(1, shown.load());  // the run's first frame, shown even when paused
    }
    const int before = shown.load();
    armed.store(true);
    EXPECT_EQ(0, c.call(h.port)) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_ORDER), playsdk_get_last_error(h.port)) << c.name;
    ASSERT_TRUE(wait_for(stopped));
    EXPECT_EQ(1, stop_result.load());
    EXPECT_EQ(before, shown.load());
    hooks.uninstall(h.port);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InterruptedWait,
    ::testing::Values(InterruptedCase{"step_from_opened", false, 0, [](int32_t p) { return playsdk_step_forward(p); }},
                      InterruptedCase{"seek_while_paused", true, 30,
                                      [](int32_t p) { return playsdk_set_current_frame(p, 30); }}),
    [](const ::testing::TestParamInfo<InterruptedCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// Calls on a port number while another thread releases it and allocates it again: each call
// either finds the port or fails with the port error, and no call touches a destroyed port
// (the address sanitizer build judges that). The port under the calls is one that plays.
TEST(ReleaseAgainstCalls, CallsInFlightKeepTheReleasedPortAlive) {
    std::atomic<bool> done{false};
    std::atomic<int> port{-1};
    std::atomic<long> found{0}, wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!done.load()) {
                const int32_t p = port.load();
                if (p < 0) continue;
                playsdk_get_current_frame(p);
                if (playsdk_pause(p, 0)) {
                    found.fetch_add(1);
                } else {
                    // The code is the port's, shared with the other callers; a new port
                    // starts with none.
                    const uint32_t code = playsdk_get_last_error(p);
                    if (code != PLAYSDK_ERR_PORT && code != PLAYSDK_ERR_ORDER && code != PLAYSDK_OK)
                        wrong.fetch_add(1);
                }
            }
        });
    }
    for (int round = 0; round < 60; ++round) {
        int32_t p = -1;
        ASSERT_NE(0, playsdk_get_free_port(&p));
        ASSERT_EQ(1, playsdk_open_file(p, clip("h264.mp4").c_str()));
        ASSERT_EQ(1, playsdk_play(p, nullptr));
        port.store(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(1, playsdk_release_port(p));
    }
    done.store(true);
    for (std::thread& t : callers) t.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(0, wrong.load());
}

}  // namespace

namespace {

// The getters that read a port's values without entering the port, from many threads while
// the port number is released and allocated again under them: each answers a value the
// port can have, or 0 with the port or order error; none reads a port's memory after the
// port is gone (the sanitizer builds judge that).
TEST(ReleaseAgainstGetters, EachAnswerIsAPortsOwnOrARefusal) {
    const std::string path = clip("h264.mp4");
    // What the clip's port answers when nothing races it; the total may grow from the
    // estimate to the index's count.
    uint32_t rate = 0, seconds = 0, total_lo = 0, total_hi = 0;
    {
        int32_t p = -1;
        ASSERT_NE(0, playsdk_get_free_port(&p));
        Hooks hooks;
        hooks.install(p);
        ASSERT_EQ(1, playsdk_open_file(p, path.c_str()));
        total_lo = playsdk_get_total_frames(p);
        ASSERT_TRUE(wait_for(hooks.indexed));
        total_hi = playsdk_get_total_frames(p);
        if (total_hi < total_lo) std::swap(total_lo, total_hi);
        rate = playsdk_get_frame_rate(p);
        seconds = playsdk_get_file_time(p);
        hooks.uninstall(p);
        ASSERT_EQ(1, playsdk_release_port(p));
    }
    ASSERT_GT(total_lo, 0u);
    ASSERT_GT(rate, 0u);

    struct Getter {
        const char* name;
        std::function<bool(int32_t port)> plausible;  // false: a value no port of the clip has
    };
    const Getter getters[] = {
        {"play_pos", [](int32_t p) { const float f = playsdk_get_play_pos(p); return f >= 0.0f && f <= 1.0f; }},
        {"total_frames", [&](int32_t p) { const uint32_t n = playsdk_get_total_frames(p); return n == 0 || (n >= total_lo && n <= total_hi); }},
        {"current_frame", [&](int32_t p) { return playsdk_get_current_frame(p) <= total_hi; }},
        {"played_time", [&](int32_t p) { return playsdk_get_played_time(p) <= seconds * 1000 + 1000; }},
        {"frame_rate", [&](int32_t p) { const uint32_t r = playsdk_get_frame_rate(p); return r == 0 || r == rate; }},
        {"file_time", [&](int32_t p) { const uint32_t s = playsdk_get_file_time(p); return s == 0 || s == seconds; }},
    };
    std::atomic<bool> done{false};
    std::atomic<int> port{-1};
    std::atomic<long> calls{0};
    std::vector<std::string> wrong;
    std::mutex wrong_mu;
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            const Getter& g = getters[static_cast<size_t>(t) % std::size(getters)];
            while (!done.load()) {
                const int32_t p = port.load();
                if (p < 0) continue;
                const bool ok = g.plausible(p);
                // The code is the port number's, shared with the other callers.
                const uint32_t code = playsdk_get_last_error(p);
                calls.fetch_add(1, std::memory_order_relaxed);
                if (!ok || (code != PLAYSDK_ERR_PORT && code != PLAYSDK_ERR_ORDER && code != PLAYSDK_OK)) {
                    std::lock_guard<std::mutex> lock(wrong_mu);
                    wrong.push_back(std::string(g.name) + " code " + std::to_string(code));
                }
            }
        });
    }
    for (int round = 0; round < 60; ++round) {
        int32_t p = -1;
        ASSERT_NE(0, playsdk_get_free_port(&p));
        port.store(p);
        ASSERT_EQ(1, playsdk_open_file(p, path.c_str()));
        ASSERT_EQ(1, playsdk_play(p, nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        if (round % 2) {
            ASSERT_EQ(1, playsdk_pause(p, 1));
        }
        ASSERT_EQ(1, playsdk_release_port(p));
    }
    done.store(true);
    for (std::thread& t : callers) t.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " implausible answers, the first: " << wrong.front();
}

}  // namespace
