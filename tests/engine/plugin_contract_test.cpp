// What the host header promises about waiting, callbacks and channels, checked through the
// plug-in in front of the engine: which calls wait for a running callback of their channel,
// that registrations survive a stop and a new open with no callback in between, what the
// buffer kinds read, the most channels with a source, moving play to another window.
#include <gtest/gtest.h>
#include <playplugin.h>
#include <playsdk.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "x11_host.h"
#include "xvfb.h"

using namespace enginetest;

namespace {

using std::chrono::milliseconds;

bool poll(const std::function<bool()>& pred, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (pred()) return true;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return pred();
}

// Orders the ends of a held callback and of a call made meanwhile.
std::atomic<int> g_order{0};

// A display-info callback that, once armed, holds its call until released (at most 10 s).
struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    bool armed = false;
    bool holding = false;
    bool released = false;
    int done = 0;  // g_order when the held call returned

    static void callback(int64_t, DisplayFrameInfo*, void* user) {
        auto* self = static_cast<Hold*>(user);
        std::unique_lock<std::mutex> lock(self->mu);
        if (!self->armed) return;
        self->armed = false;
        self->holding = true;
        self->cv.notify_all();
        self->cv.wait_for(lock, std::chrono::seconds(10), [self] { return self->released; });
        self->done = ++g_order;
        self->cv.notify_all();
    }
    bool arm_and_wait() {
        std::unique_lock<std::mutex> lock(mu);
        armed = true;
        return cv.wait_for(lock, std::chrono::seconds(20), [this] { return holding; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mu);
        released = true;
        cv.notify_all();
    }
    // g_order at the callback's end, once it has ended.
    int done_at() {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, std::chrono::seconds(20), [this] { return done != 0; });
        return done;
    }
};

PLAY_HANDLE playing(const std::string& path, Hold* hold) {
    PLAY_HANDLE h = Play_GetPlayHandle();
    if (!h) return nullptr;
    if (hold) Play_SetDisPlayInfoCallback(h, &Hold::callback, hold);
    if (Play_OpenFile(h, path.c_str()) != 0 || Play_Play(h, nullptr) != 0) {
        Play_FreePlayHandle(h);
        return nullptr;
    }
    return h;
}

struct WaitCase {
    const char* name;
    std::function<void(PLAY_HANDLE h, PLAY_HANDLE other)> call;
    bool waits;   // for the running callback of h
    bool frees;   // the call frees h
};

TEST(PluginContract, CallsThatWaitForARunningCallbackOfTheirChannelAndCallsThatDoNot) {
    static SnapParam single{};
    single.mode = PLAY_SNAP_MODE_SINGLE;
    std::snprintf(single.folder, sizeof single.folder, "%s", testing::TempDir().c_str());
    std::snprintf(single.prefix, sizeof single.prefix, "contract");
    const std::string path = clip("long.ts");
    const WaitCase rows[] = {
        {"Play_Stop", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_Stop(h); }, true, false},
        {"Play_FreePlayHandle", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_FreePlayHandle(h); }, true, true},
        {"Play_OpenFile", [&](PLAY_HANDLE h, PLAY_HANDLE) { Play_OpenFile(h, path.c_str()); }, true, false},
        {"Play_OpenStream", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_OpenStream(h, nullptr, 0, 1 << 20); }, true, false},
        {"Play_SetFilePlayPos", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_SetFilePlayPos(h, 0.5f); }, true, false},
        {"Play_SetFileCurrentFrame", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_SetFileCurrentFrame(h, 100); }, true, false},
        {"Play_SetPlayedTimeEx", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_SetPlayedTimeEx(h, 4000); }, true, false},
        {"Play_OneByOne", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_OneByOne(h); }, true, false},
        {"Play_StartSnapShot", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_StartSnapShot(h, &single, nullptr, nullptr); }, true, false},
        {"Play_StopSnapShot", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_StopSnapShot(h); }, true, false},
        {"Play_SetDisPlayInfoCallback", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_SetDisPlayInfoCallback(h, nullptr, nullptr); }, true, false},
        {"Play_Pause", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_Pause(h, 1); }, false, false},
        {"Play_Fast", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_Fast(h); }, false, false},
        {"Play_SetVolume", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_SetVolume(h, 50); }, false, false},
        {"Play_GetFilePlayedTime", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_GetFilePlayedTime(h); }, false, false},
        {"Play_GetBufferValue", [](PLAY_HANDLE h, PLAY_HANDLE) { Play_GetBufferValue(h, PLAY_BUFFER_DECODED_FRAMES); }, false, false},
        {"Play_Stop of another channel", [](PLAY_HANDLE, PLAY_HANDLE other) { Play_Stop(other); }, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Hold hold;
        PLAY_HANDLE h = playing(path, &hold);
        PLAY_HANDLE other = playing(path, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(hold.arm_and_wait());
        std::atomic<int> call_done{0};
        std::thread caller([&] {
            row.call(h, other);
            call_done = ++g_order;
        });
        // A call that waits is let go after a while (how long only decides how surely a call
        // that should wait and does not is caught); one that does not wait returns first.
        if (row.waits) {
            std::this_thread::sleep_for(milliseconds(200));
        } else {
            poll([&] { return call_done.load() != 0; }, 10000);
        }
        hold.release();
        caller.join();
        const int callback_end = hold.done_at();
        EXPECT_EQ(callback_end < call_done.load(), row.waits)
            << "callback ended " << callback_end << ", call " << call_done.load();
        if (!row.frees) {
            Play_Stop(h);
            Play_FreePlayHandle(h);
        }
        Play_Stop(other);
        Play_FreePlayHandle(other);
    }
}

struct Counts {
    std::atomic<int> shown{0}, drawn{0}, decoded{0}, ends{0};
    int total() const { return shown + drawn + decoded + ends; }
};
void count_shown(int64_t, DisplayFrameInfo*, void* user) { ++static_cast<Counts*>(user)->shown; }
void count_drawn(int64_t, void*, void* user) { ++static_cast<Counts*>(user)->drawn; }
void count_decoded(int64_t, char*, int32_t, DecodedFrameInfo*, void* user) { ++static_cast<Counts*>(user)->decoded; }
void count_end(int64_t, void* user) { ++static_cast<Counts*>(user)->ends; }

// Registered once, the callbacks serve every later source; after Play_Stop none comes until
// the next Play_Play, so their user values may be freed then.
TEST(PluginContract, RegistrationsSurviveAStopAndANewOpenAndNothingCallsInBetween) {
    const std::string path = clip("h264.mp4");
    Counts counts;
    PLAY_HANDLE h = Play_GetPlayHandle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(1, Play_SetDisPlayInfoCallback(h, count_shown, &counts));
    ASSERT_EQ(0, Play_SetDrawCallback(h, count_drawn, &counts));
    ASSERT_EQ(0, Play_OpenFile(h, path.c_str()));
    ASSERT_EQ(0, Play_SetFileEndCallback(h, count_end, &counts));
    ASSERT_EQ(0, Play_SetDecodeDataCallBack(h, count_decoded, &counts));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(0, Play_Play(h, nullptr));
        for (int i = 0; i < 4; ++i) ASSERT_EQ(0, Play_Fast(h));
        ASSERT_TRUE(poll([&] { return counts.ends.load() == 1; }));
        EXPECT_GT(counts.shown.load(), 0);
        EXPECT_GT(counts.drawn.load(), 0);
        EXPECT_GT(counts.decoded.load(), 0);
        ASSERT_EQ(0, Play_Stop(h));
        const int after_stop = counts.total();
        ASSERT_EQ(0, Play_OpenFile(h, path.c_str()));
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(counts.total(), after_stop) << "a callback came after Play_Stop, before Play_Play";
        counts.shown = counts.drawn = counts.decoded = counts.ends = 0;
    }
    Play_Stop(h);
    Play_FreePlayHandle(h);
}

TEST(PluginContract, BufferKindsReadWhatTheyAreNamedFor) {
    PLAY_HANDLE stream = Play_GetPlayHandle();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(0, Play_OpenStream(stream, nullptr, 0, 3 << 20));
    ASSERT_EQ(0, Play_Play(stream, nullptr));
    EXPECT_EQ(uint64_t{3} << 20, Play_GetBufferValue(stream, PLAY_BUFFER_STREAM_CAPACITY));
    EXPECT_EQ(0u, Play_GetBufferValue(stream, PLAY_BUFFER_STREAM_BYTES));
    Play_Stop(stream);
    Play_FreePlayHandle(stream);
    // A paused file's decoder fills the queue of frames waiting to be shown.
    PLAY_HANDLE file = playing(clip("long.ts"), nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(0, Play_Pause(file, 1));
    EXPECT_TRUE(poll([&] { return Play_GetBufferValue(file, PLAY_BUFFER_DECODED_FRAMES) > 0; }));
    Play_Stop(file);
    Play_FreePlayHandle(file);
}

// Every channel with a source holds a port of the engine's PLAYSDK_MAX_PORTS; one more open
// fails with PLUGIN_ERR_NOT_OPEN until a channel is freed.
TEST(PluginContract, AsManyChannelsWithASourceAsTheEngineHasPorts) {
    const std::string path = clip("h264.mp4");
    std::vector<PLAY_HANDLE> channels;
    for (int i = 0; i < PLAYSDK_MAX_PORTS; ++i) {
        channels.push_back(Play_GetPlayHandle());
        ASSERT_NE(channels.back(), nullptr);
        ASSERT_EQ(0, Play_OpenFile(channels.back(), path.c_str())) << "channel " << i;
    }
    PLAY_HANDLE extra = Play_GetPlayHandle();
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(-1, Play_OpenFile(extra, path.c_str()));
    EXPECT_EQ(PLUGIN_ERR_NOT_OPEN, Play_GetLastError(extra));
    Play_FreePlayHandle(channels.back());
    channels.pop_back();
    EXPECT_EQ(0, Play_OpenFile(extra, path.c_str()));
    channels.push_back(extra);
    for (PLAY_HANDLE h : channels) Play_FreePlayHandle(h);
}

// Play_Play with another window while playing moves the engine's child window there, and
// with 0 takes it away; the frames go on throughout.
TEST(PluginContract, PlayWithAnotherWindowWhilePlayingMovesThePicture) {
    engine_test::Xvfb server;
    ASSERT_TRUE(server.ok());
    setenv("DISPLAY", server.display().c_str(), 1);
    engine_test::X11Host x;
    ASSERT_TRUE(x.ok());
    const uint32_t first = x.window(0, 0, 160, 120);
    const uint32_t second = x.window(200, 0, 160, 120);
    auto as_handle = [](uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); };
    Counts counts;
    PLAY_HANDLE h = Play_GetPlayHandle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(1, Play_SetDisPlayInfoCallback(h, count_shown, &counts));
    ASSERT_EQ(0, Play_OpenFile(h, clip("long.ts").c_str()));
    ASSERT_EQ(0, Play_Play(h, as_handle(first)));
    EXPECT_TRUE(poll([&] { return x.children(first).size() == 1; }));
    const struct {
        uint32_t window;
        size_t first_children, second_children;
    } moves[] = {{second, 0, 1}, {0, 0, 0}, {first, 1, 0}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.window);
        ASSERT_EQ(0, Play_Play(h, as_handle(move.window)));
        EXPECT_TRUE(poll([&] {
            return x.children(first).size() == move.first_children && x.children(second).size() == move.second_children;
        }));
        const int shown = counts.shown.load();
        EXPECT_TRUE(poll([&] { return counts.shown.load() > shown + 3; })) << "play stopped";
    }
    Play_Stop(h);
    Play_FreePlayHandle(h);
}

}  // namespace
