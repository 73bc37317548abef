// The play channel: its defaults as the exports show them, the two setters that only store,
// the port it releases when freed, independence of channels, and a creation/free loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::call;
using harness::ops;

class Channel : public harness::PluginTest {};

struct DisplayCount {
    int frames = 0;
};

void count_display(int64_t, DisplayFrameInfo*, void* user) {
    static_cast<DisplayCount*>(user)->frames += 1;
}

TEST_F(Channel, ANewChannelShowsItsDefaults) {
    // No port: an operation that needs one records 8034 and makes no library call.
    EXPECT_EQ(Play_Fast(h), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(Play_GetSoundStatus(h), 0);
    EXPECT_EQ(dbl_call_count(nullptr), 0u) << ops();

    // Stream open mode 0 unless set; not playing until played (nothing recorded).
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    EXPECT_EQ(call("set_stream_open_mode").args[1], 0);
    EXPECT_EQ(call("open_stream").args[3], 409600);
    unsigned char data[8] = {};
    EXPECT_EQ(Play_Fast(h), -1);
    EXPECT_EQ(Play_InputStreamData(h, data, sizeof data), -1);
    EXPECT_EQ(last_error(), 0);

    // Not stepping backward: play is not preceded by a step forward.
    dbl_clear_log();
    ASSERT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(ops(), "play");

    // Frame capture not armed: displayed frames reach the host.
    DisplayCount seen;
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, count_display, &seen), 1);
    const int32_t p = static_cast<int32_t>(call("play").args[0]);
    ASSERT_EQ(dbl_fire_display(p, 2, 16, 16, 0), 2);
    EXPECT_EQ(seen.frames, 2);
    Play_SetDisPlayInfoCallback(h, nullptr, nullptr);
}

TEST_F(Channel, TheHostsBufferSizeReachesOpenStreamEachTime) {
    // Every open stores the host's size: the first one's value does not stick.
    const uint64_t sizes[] = {409600, 1 << 20, 1};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        dbl_clear_log();
        ASSERT_EQ(Play_OpenStream(h, nullptr, 0, size), 0);
        EXPECT_EQ(static_cast<uint64_t>(call("open_stream").args[3]), size);
    }
}

struct ModeRow {
    bool set;
    int32_t host_mode;
    int64_t library_mode;
};

TEST_F(Channel, StreamOpenModeOneSelectsLibraryModeOneAndAnyOtherValueZero) {
    const ModeRow rows[] = {{false, 0, 0}, {true, 1, 1},  {true, 2, 0},        {true, -1, 0},
                            {true, 0, 0},  {true, 1, 1},  {true, INT32_MIN, 0}, {true, 257, 0}};
    for (const ModeRow& row : rows) {
        SCOPED_TRACE(row.host_mode);
        PLAY_HANDLE c = Play_GetPlayHandle();
        ASSERT_NE(c, nullptr);
        if (row.set) {
            EXPECT_EQ(Play_SetStreamOpenMode(c, row.host_mode), 0);
        }
        dbl_clear_log();
        ASSERT_EQ(Play_OpenStream(c, nullptr, 0, 409600), 0);
        EXPECT_EQ(call("set_stream_open_mode").args[1], row.library_mode);
        EXPECT_EQ(Play_FreePlayHandle(c), 0);
    }
}

TEST_F(Channel, StreamOpenModeIsReadAtEveryOpenAndNotByFiles) {
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    EXPECT_EQ(Play_SetStreamOpenMode(h, 1), 0);  // after an open: taken by the next one
    dbl_clear_log();
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    EXPECT_EQ(call("set_stream_open_mode").args[1], 1);
    dbl_clear_log();
    ASSERT_EQ(Play_OpenFile(h, "clip.mp4"), 0);
    EXPECT_EQ(dbl_call_count("set_stream_open_mode"), 0u) << ops();
    EXPECT_EQ(Play_SetStreamOpenMode(h, 2), 0);
    dbl_clear_log();
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    EXPECT_EQ(call("set_stream_open_mode").args[1], 0);
}

TEST_F(Channel, SetDisplayBufAcceptsAnyCountAndDoesNothing) {
    const int32_t counts[] = {0, 1, 15, -1, INT32_MAX, INT32_MIN};
    for (int32_t count : counts) EXPECT_EQ(Play_SetDisplayBuf(h, count), 0) << count;
    play_stream();
    for (int32_t count : counts) EXPECT_EQ(Play_SetDisplayBuf(h, count), 0) << count;
    EXPECT_EQ(dbl_call_count(nullptr), 0u) << ops();
    EXPECT_EQ(last_error(), 0);
    EXPECT_EQ(Play_Fast(h), 0);
}

// ---- freeing ---------------------------------------------------------------------------

TEST_F(Channel, FreeingANeverOpenedChannelReleasesNoPort) {
    EXPECT_EQ(Play_SetStreamOpenMode(h, 1), 0);
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    h = nullptr;
    EXPECT_EQ(dbl_call_count(nullptr), 0u) << ops();
}

TEST_F(Channel, FreeingReleasesThePortOnceAndDoesNothingElse) {
    // Opened three times on one port, playing when freed: the free releases that port once
    // and neither stops, closes nor unregisters anything.
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    ASSERT_EQ(Play_OpenFile(h, "clip.mp4"), 0);
    play_stream();
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    h = nullptr;
    EXPECT_EQ(ops(), "release_port");
    EXPECT_EQ(call("release_port").args[0], port);
}

TEST_F(Channel, AChannelWhoseOpenGaveThePortBackReleasesNothingMore) {
    dbl_set_result_once("set_stream_open_mode", 0);
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), -1);
    ASSERT_EQ(dbl_call_count("release_port"), 1u);
    dbl_clear_log();
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    h = nullptr;
    EXPECT_EQ(dbl_call_count(nullptr), 0u) << ops();
}

TEST_F(Channel, AChannelThatGotNoPortReleasesNothing) {
    dbl_set_result("get_free_port", 0);
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), -1);
    ASSERT_EQ(Play_OpenFile(h, "clip.mp4"), -1);
    dbl_clear_log();
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    h = nullptr;
    EXPECT_EQ(dbl_call_count(nullptr), 0u) << ops();
}

// ---- independence --------------------------------------------------------------------------

TEST_F(Channel, ChannelsAreDistinctAndKeepTheirOwnFields) {
    PLAY_HANDLE b = Play_GetPlayHandle();
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, h);

    EXPECT_EQ(Play_SetStreamOpenMode(h, 1), 0);  // on h only
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    ASSERT_EQ(Play_OpenStream(b, nullptr, 0, 819200), 0);
    const DblCall mode_h = call("set_stream_open_mode", 0), mode_b = call("set_stream_open_mode", 1);
    const DblCall open_h = call("open_stream", 0), open_b = call("open_stream", 1);
    EXPECT_EQ(mode_h.args[1], 1);
    EXPECT_EQ(mode_b.args[1], 0);
    EXPECT_EQ(open_h.args[3], 409600);
    EXPECT_EQ(open_b.args[3], 819200);
    const int64_t port_h = open_h.args[0], port_b = open_b.args[0];
    EXPECT_NE(port_h, port_b);
    // Each channel registers itself with the library, not the other.
    EXPECT_EQ(call("set_display_callback", 0).args[2], reinterpret_cast<intptr_t>(h));
    EXPECT_EQ(call("set_display_callback", 1).args[2], reinterpret_cast<intptr_t>(b));

    // Playing one leaves the other not playing.
    ASSERT_EQ(Play_Play(h, nullptr), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_Fast(b), -1);
    EXPECT_EQ(Play_Fast(h), 0);
    EXPECT_EQ(ops(), "fast");
    EXPECT_EQ(call("fast").args[0], port_h);
    EXPECT_EQ(last_error(), 0);

    // Freeing one releases only its own port; the other plays on.
    dbl_clear_log();
    EXPECT_EQ(Play_FreePlayHandle(b), 0);
    EXPECT_EQ(ops(), "release_port");
    EXPECT_EQ(call("release_port").args[0], port_b);
    dbl_clear_log();
    EXPECT_EQ(Play_Fast(h), 0);
    EXPECT_EQ(call("fast").args[0], port_h);
}

TEST_F(Channel, ManyChannelsComeAndGo) {
    // Channels freed in another order than created, half of them opened: each opened one
    // gives back its own port exactly once, and live channels never share a handle.
    constexpr int kRounds = 50;
    constexpr size_t kLive = 16;
    size_t opened = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<PLAY_HANDLE> live;
        std::multiset<int64_t> held;
        for (size_t i = 0; i < kLive; ++i) {
            PLAY_HANDLE c = Play_GetPlayHandle();
            ASSERT_NE(c, nullptr);
            live.push_back(c);
            if ((i + round) % 2 != 0) continue;
            dbl_clear_log();
            if (i % 4 == 0) {
                ASSERT_EQ(Play_OpenFile(c, "clip.mp4"), 0);
                held.insert(call("open_file").args[0]);
            } else {
                ASSERT_EQ(Play_OpenStream(c, nullptr, 0, 409600), 0);
                held.insert(call("open_stream").args[0]);
            }
            ++opened;
        }
        EXPECT_EQ(std::set<PLAY_HANDLE>(live.begin(), live.end()).size(), kLive);
        dbl_clear_log();
        for (size_t i = 0; i < kLive; ++i)
            ASSERT_EQ(Play_FreePlayHandle(live[(i * 7) % kLive]), 0);  // 7 is coprime with 16
        std::multiset<int64_t> released;
        for (size_t n = 0; n < dbl_call_count("release_port"); ++n)
            released.insert(call("release_port", static_cast<int>(n)).args[0]);
        EXPECT_EQ(released, held) << "round " << round;
        EXPECT_EQ(held.size(), kLive / 2);
    }
    EXPECT_EQ(opened, kRounds * kLive / 2);
    // Every port went back: the double hands out the lowest free port, 0, once more.
    dbl_clear_log();
    PLAY_HANDLE c = Play_GetPlayHandle();
    ASSERT_EQ(Play_OpenStream(c, nullptr, 0, 409600), 0);
    EXPECT_EQ(call("open_stream").args[0], 0);
    Play_FreePlayHandle(c);
}

// Host threads drive their own channels at once while a pump thread of the library delivers
// frames to each; ThreadSanitizer watches the fields they share.
struct Delivered {
    std::atomic<int> frames{0};
};

void count_delivered(int64_t reserved, DisplayFrameInfo* info, void* user) {
    if (reserved == 0 && info && info->buffer)
        static_cast<Delivered*>(user)->frames.fetch_add(1, std::memory_order_relaxed);
}

// Waits until the channel's callback has seen more than `seen` frames.
bool frames_beyond(const Delivered& d, int seen) {
    for (int i = 0; i < 5000; ++i) {
        if (d.frames.load(std::memory_order_relaxed) > seen) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(Channel, ChannelsOnSeparateThreadsWithFramesArriving) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    std::atomic<int> failures{0};
    Delivered delivered[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto check = [&](bool ok) {
                if (!ok) failures.fetch_add(1);
            };
            unsigned char data[64] = {};
            const int32_t kind = 1000 + t;  // marks this thread's calls in the shared log
            for (int round = 0; round < kRounds; ++round) {
                PLAY_HANDLE c = Play_GetPlayHandle();
                if (!c) {
                    check(false);
                    return;
                }
                check(Play_SetDisPlayInfoCallback(c, count_delivered, &delivered[t]) == 1);
                check(Play_OpenStream(c, nullptr, 0, 409600) == 0);
                check(Play_Play(c, nullptr) == 0);
                Play_GetBufferValue(c, kind);
                int32_t p = -1;
                DblCall found{};
                for (int n = 0; dbl_find_call("get_buffer_value", n, &found); ++n)
                    if (found.args[1] == kind) p = static_cast<int32_t>(found.args[0]);
                check(p >= 0);
                dbl_start_display_pump(p, 1, 16, 16);
                check(frames_beyond(delivered[t], delivered[t].frames.load()));
                // Reopens (each disarming capture under the dispatch's lock), pause and
                // resume, and data, all while frames arrive.
                check(Play_OpenFile(c, "clip.mp4") == 0);
                check(frames_beyond(delivered[t], delivered[t].frames.load()));
                check(Play_Pause(c, 1) == 0);
                check(Play_Pause(c, 0) == 0);
                check(Play_OpenStream(c, nullptr, 0, 409600) == 0);
                check(Play_Play(c, nullptr) == 0);
                check(Play_InputStreamData(c, data, sizeof data) == 0);
                check(frames_beyond(delivered[t], delivered[t].frames.load()));
                check(Play_Stop(c) == 0);
                // No frame may be under way once the channel is freed.
                dbl_stop_display_pump(p);
                check(Play_GetLastError(c) == 0);
                check(Play_FreePlayHandle(c) == 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (const Delivered& d : delivered) EXPECT_GE(d.frames.load(), 3 * kRounds);
}

}  // namespace

HARNESS_MAIN(120)
