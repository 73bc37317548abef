// Out of memory on the engine's own threads: the host must survive it. This program
// replaces operator new so that allocations of one picture's size fail on demand on any
// thread but the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

constexpr size_t kPictureBytes = 160 * 120 * 3 / 2;  // one I420 picture of the clips
std::atomic<int> g_failures_left{0};
const std::thread::id g_test_thread = std::this_thread::get_id();

void* allocate(size_t size) {
    if (size == kPictureBytes && std::this_thread::get_id() != g_test_thread) {
        int left = g_failures_left.load();
        while (left > 0 && !g_failures_left.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) return nullptr;
    }
    return std::malloc(size ? size : 1);
}

}  // namespace

// These are the replacement pair of the new above: GCC cannot tell and takes free for a
// mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// A picture the decoder leaves as it is (video-range I420) is shared with the decoder, whose
// memory is FFmpeg's; the engine allocates pictures of its own for a converted one
// (MJPEG's full-range 4:2:2), for a colour adjustment, and for a callback that needs a
// shared picture as contiguous I420.
struct PlayCase {
    const char* name;
    const char* clip;
    bool colour;        // the play window's colours adjusted: the presentation thread copies
    bool lost_frames;   // a failed allocation loses the frame, else only one callback's picture
};

class OutOfMemoryInPlay : public ::testing::TestWithParam<PlayCase> {};

// Failed allocations cost frames or callbacks, never the process; the run reaches its end
// and the port plays every frame again once memory is back.
TEST_P(OutOfMemoryInPlay, LosesFramesAndGoesOn) {
    const PlayCase& c = GetParam();
    PortHandle h;
    Recorder rec(h.port);
    if (c.colour) {
        ASSERT_EQ(1, playsdk_set_colour(h.port, 0, 200, 128, 128, 128));
    }
    ASSERT_EQ(1, playsdk_open_file(h.port, clip(c.clip).c_str()));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    const size_t frames = 50, failures = 5;
    g_failures_left.store(failures);
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    EXPECT_EQ(0, g_failures_left.exchange(0));
    const size_t shown = rec.shown().size(), decoded = rec.decoded_numbers().size();
    if (c.lost_frames) {
        // Each failed picture is one frame lost, decoded or presented.
        EXPECT_EQ(frames - failures, shown);
    } else {
        // Every frame was decoded and presented; each failure cost one callback its picture.
        EXPECT_EQ(static_cast<int>(frames), rec.draws());
        EXPECT_EQ(failures, 2 * frames - shown - decoded);
    }
    ASSERT_EQ(1, playsdk_stop(h.port));
    ASSERT_TRUE(rec.wait([&] { return playsdk_play(h.port, nullptr) == 1; }, 5000));
    ASSERT_TRUE(rec.wait([&] { return rec.file_ends() == 2; }));
    EXPECT_EQ(shown + frames, rec.shown().size());
    EXPECT_EQ(decoded + frames, rec.decoded_numbers().size());
}

INSTANTIATE_TEST_SUITE_P(Threads, OutOfMemoryInPlay,
                         ::testing::Values(PlayCase{"decode", "mjpeg.avi", false, true},
                                           PlayCase{"decode_and_present", "mjpeg.avi", true, true},
                                           PlayCase{"callback_copies", "h264.mp4", false, false},
                                           PlayCase{"callback_copies_adjusted", "h264.mp4", true, false}),
                         [](const ::testing::TestParamInfo<PlayCase>& p) { return std::string(p.param.name); });

// A seek on the caller's thread (the port opened, not playing; the caller here is a host
// thread of its own, since the test's thread never runs out) that cannot have its picture
// fails with the memory error; the next one lands.
TEST(OutOfMemory, SeekOnTheCallersThreadFailsWithTheMemoryErrorAndThenSucceeds) {
    PortHandle h;
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("mjpeg.avi").c_str()));
    g_failures_left.store(1);
    int32_t rc = -1;
    uint32_t error = 0;
    std::thread([&] {
        rc = playsdk_set_current_frame(h.port, 30);
        error = playsdk_get_last_error(h.port);
    }).join();
    EXPECT_EQ(0, rc);
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_MEMORY), error);
    EXPECT_EQ(0, g_failures_left.exchange(0));
    ASSERT_EQ(1, playsdk_set_current_frame(h.port, 30));
    EXPECT_EQ(30u, playsdk_get_current_frame(h.port));
}

// A seek while paused needs no new picture memory: the frames the seek drops from the queue
// hand their buffers on, so it lands, and the queue fills up again behind it, with every
// picture allocation failing.
TEST(OutOfMemory, SeekWhilePausedReusesThePicturesItDrops) {
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("mjpeg.avi").c_str()));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    ASSERT_TRUE(rec.wait_shown(1));
    // The decoder is idle once the queue is full (it decodes the next frame when there is room).
    ASSERT_TRUE(rec.wait([&] {
        return playsdk_get_buffer_value(h.port, 1) == 6 && rec.decoded_numbers().size() == rec.shown().size() + 6;
    }));
    const size_t shown = rec.shown().size();
    const size_t decoded = rec.decoded_numbers().size();
    g_failures_left.store(1000);
    EXPECT_EQ(1, playsdk_set_current_frame(h.port, 30));
    EXPECT_EQ(30u, playsdk_get_current_frame(h.port));
    // Idle again: frame 30 on display, 31 to 36 queued. A frame lost to memory would leave a
    // gap or the decoder short of it.
    EXPECT_TRUE(rec.wait([&] {
        return playsdk_get_buffer_value(h.port, 1) == 6 && rec.shown().size() == shown + 1 &&
               rec.decoded_numbers().size() == decoded + 7;
    }));
    EXPECT_EQ(1000, g_failures_left.exchange(0));
    const std::vector<uint32_t> numbers = rec.decoded_numbers();
    EXPECT_EQ(std::vector<uint32_t>({30, 31, 32, 33, 34, 35, 36}),
              std::vector<uint32_t>(numbers.end() - std::min<size_t>(numbers.size(), 7), numbers.end()));
    EXPECT_EQ(1, playsdk_stop(h.port));
}

}  // namespace
