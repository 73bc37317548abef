// Port lifecycles a host drives from the engine's own callbacks, and the port's threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

// Set up by a callback on the engine thread it runs on; its destructor runs when that thread
// exits, slowly, so that a thread still exiting after the call that ended it is seen.
std::atomic<int> g_witnessed{0};
std::atomic<int> g_witnesses_gone{0};
struct ExitWitness {
    bool armed = false;
    void arm() {
        if (!armed) {
            armed = true;
            g_witnessed.fetch_add(1);
        }
    }
    ~ExitWitness() {
        if (!armed) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_witnesses_gone.fetch_add(1);
    }
};
thread_local ExitWitness t_witness;

struct LoopCase {
    const char* name;
    // The calls the file-end callback makes to play the clip again, each expected to succeed.
    std::vector<std::function<int32_t(int32_t port, const std::string& path)>> calls;
};

const auto kStop = [](int32_t p, const std::string&) { return playsdk_stop(p); };
const auto kClose = [](int32_t p, const std::string&) { return playsdk_close_file(p); };
const auto kOpen = [](int32_t p, const std::string& path) { return playsdk_open_file(p, path.c_str()); };
const auto kPlay = [](int32_t p, const std::string&) { return playsdk_play(p, nullptr); };
const auto kFaster = [](int32_t p, const std::string&) {
    for (int i = 0; i < 4; ++i)
        if (playsdk_fast(p) != 1) return 0;
    return 1;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class LoopFromFileEnd : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopFromFileEnd, PlaysTheClipAgainEveryTime) {
    const std::string path = clip("h264.mp4");
    constexpr int kPasses = 3;
    PortHandle h;
    Recorder rec(h.port);
    std::atomic<int> ends{0};
    std::atomic<int> failed_calls{0};
    rec.on_file_end = [&] {
        if (ends.fetch_add(1) + 1 >= kPasses) return;
        for (const auto& call : GetParam().calls)
            if (call(h.port, path) != 1) failed_calls.fetch_add(1);
    };
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_EQ(1, kFaster(h.port, path));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait([&] { return ends.load() == kPasses || failed_calls.load() > 0; }));
    EXPECT_EQ(0, failed_calls.load()) << "last error " << playsdk_get_last_error(h.port);
    EXPECT_EQ(static_cast<size_t>(50 * kPasses), rec.shown().size());
    EXPECT_EQ(1, playsdk_stop(h.port));
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, LoopFromFileEnd,
    ::testing::Values(LoopCase{"stop_play", {kStop, kPlay}},
                      LoopCase{"stop_close_open_play", {kStop, kClose, kOpen, kFaster, kPlay}},
                      LoopCase{"close_open_play", {kClose, kOpen, kFaster, kPlay}}),
    [](const ::testing::TestParamInfo<LoopCase>& p) { return std::string(p.param.name); });

TEST(Lifecycle, ReleaseReturnsWithEveryThreadOfThePortJoined) {
    int32_t port = -1;
    ASSERT_NE(0, playsdk_get_free_port(&port));
    g_witnessed.store(0);
    g_witnesses_gone.store(0);
    // The presentation, decode and index threads each arm a witness.
    ASSERT_EQ(1, playsdk_set_display_callback(
                     port, [](int32_t, char*, int32_t, int32_t, int32_t, int32_t, int32_t, void*) { t_witness.arm(); },
                     nullptr));
    ASSERT_EQ(1, playsdk_set_decode_callback(
                     port, [](int32_t, char*, int32_t, PlaysdkFrameInfo*, void*) { t_witness.arm(); }, nullptr));
    ASSERT_EQ(1, playsdk_set_file_index_callback(port, [](int32_t, uint32_t, void*) { t_witness.arm(); }, nullptr));
    ASSERT_EQ(1, playsdk_open_file(port, clip("h264.mp4").c_str()));
    ASSERT_EQ(1, playsdk_play(port, nullptr));
    for (int i = 0; i < 2000 && g_witnessed.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(3, g_witnessed.load());
    ASSERT_EQ(1, playsdk_release_port(port));
    EXPECT_EQ(3, g_witnesses_gone.load());
}

}  // namespace
