// Streams whose content changes under the port: the video codec changes mid-stream, the
// host resets the buffer and pushes something else.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

// Pushes every byte in blocks of `block`, waiting while the buffer is full; false when the
// engine stops draining.
bool push_all(int32_t port, const std::vector<uint8_t>& bytes, size_t block) {
    // The last block may be shorter than the rest: 3000 bytes in blocks of 1316 go out as 1316,
    // 1316 and 368.
    for (size_t offset = 0; offset < bytes.size();) {
        const size_t n = std::min(block, bytes.size() - offset);
        int tries = 0;
        while (playsdk_input_data(port, const_cast<uint8_t*>(bytes.data() + offset), static_cast<uint32_t>(n)) == 0) {
            // Only a full buffer is worth another try; any other error ends the push at once. The
            // count starts again for each block, so one block may wait at least 20 s (20000 sleeps
            // of 1 ms) before the push gives up.
            if (playsdk_get_last_error(port) != PLAYSDK_ERR_BUFFER_FULL || ++tries > 20000) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Reached only once the block was accepted, so a refused block is offered again whole and
        // in order.
        offset += n;
    }
    return true;
}

void count_call(int32_t, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }

// Only clip is pushed to the port; first and second are just probed, to learn how many frames the
// joined clip should give.
struct CodecChangeCase {
    const char* clip;
    const char* first;   // the part before the change
    const char* second;  // the part after it
    uint32_t mode;
};

std::ostream& operator<<(std::ostream& os, const CodecChangeCase& c) { return os << c.clip << " mode " << c.mode; }

class CodecChange : public ::testing::TestWithParam<CodecChangeCase> {};

// Counts decoded frames against the sum of both parts, so a frame lost or repeated at the change
// shows up as a wrong total or as a number that does not rise.
TEST_P(CodecChange, EveryFrameOfBothCodecsIsDecodedAndTheChangeReportedOnce) {
    const CodecChangeCase c = GetParam();
    const uint32_t expected = ffprobe(clip(c.first)).frames + ffprobe(clip(c.second)).frames;
    ASSERT_EQ(100u, expected);
    const std::vector<uint8_t> bytes = read_file(clip(c.clip));
    PortHandle h;
    std::atomic<int> changes{0};
    {
        Recorder rec(h.port);
        ASSERT_EQ(1, playsdk_set_encode_change_callback(h.port, count_call, &changes));
        ASSERT_NE(0, playsdk_set_stream_open_mode(h.port, c.mode));
        ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, 64 * 1024));
        // Set before play, so that the clip runs faster than real time from its start.
        for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
        ASSERT_EQ(1, playsdk_play(h.port, nullptr));
        // 1316 bytes are seven transport stream packets of 188 bytes, so the blocks break between
        // packets.
        ASSERT_TRUE(push_all(h.port, bytes, 1316));
        // A null push of no bytes marks the end of the stream; the wait for the file end depends
        // on it.
        ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
        ASSERT_TRUE(rec.wait_file_end());

        const std::vector<uint32_t> decoded = rec.decoded_numbers();
        EXPECT_EQ(expected, decoded.size());
        for (size_t i = 1; i < decoded.size(); ++i) EXPECT_LT(decoded[i - 1], decoded[i]) << "frame " << i;
        const std::vector<Shown> shown = rec.shown();
        // Real time (mode 0) may drop at presentation; mode 1 shows every frame.
        if (c.mode == 1) {
            EXPECT_EQ(expected, shown.size());
        }
        // Stops here when nothing was shown, since back() on an empty vector is undefined. The
        // bound below leaves some slack: 100 frames over 4 s are 40 ms apart, so the last is due
        // near 3960 and a few may be missing in real time.
        ASSERT_FALSE(shown.empty());
        // The second part's stamps follow on from the first's (2 s each).
        EXPECT_GE(shown.back().stamp, 3800);
        for (const Shown& s : shown) {
            EXPECT_EQ(160, s.width);
            EXPECT_EQ(120, s.height);
        }
    }
    // The counter is declared after the port handle and so is destroyed before it; the callback
    // must be cleared while the counter still exists.
    playsdk_set_encode_change_callback(h.port, nullptr, nullptr);
    EXPECT_EQ(1, changes.load());
}

INSTANTIATE_TEST_SUITE_P(Ts, CodecChange,
                         ::testing::Values(CodecChangeCase{"h264_to_hevc.ts", "part264.ts", "part265_late.ts", 1},
                                           CodecChangeCase{"hevc_to_h264.ts", "part265.ts", "part264_late.ts", 1},
                                           CodecChangeCase{"h264_to_hevc.ts", "part264.ts", "part265_late.ts", 0}),
                         [](const ::testing::TestParamInfo<CodecChangeCase>& p) {
                             std::string name = p.param.clip;
                             // Test names may hold only letters, digits and underscores, hence
                             // h264_to_hevc_ts_mode1. The mode is added because the same clip is
                             // used twice and names must differ.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name + "_mode" + std::to_string(p.param.mode);
                         });

// Whether each shown picture is flat (flat.ts) or detailed (the test pattern).
struct FlatRecorder {
    // Guards flat and ends, which the callbacks write and the test reads.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<bool> flat;
    int ends = 0;

    // Takes the first w * h bytes as brightness and calls the picture flat when they spread over
    // less than 16: values from 100 to 110 are flat, 20 to 200 are not. The scan is done before
    // locking, to keep the lock short.
    static void display(int32_t, char* data, int32_t, int32_t w, int32_t h, int32_t, int32_t, void* user) {
        auto* self = static_cast<FlatRecorder*>(user);
        const auto* y = reinterpret_cast<const uint8_t*>(data);
        const auto range = std::minmax_element(y, y + static_cast<size_t>(w) * static_cast<size_t>(h));
        std::lock_guard<std::mutex> lock(self->mu);
        self->flat.push_back(*range.second - *range.first < 16);
        self->cv.notify_all();
    }
    static void file_end(int32_t, void* user) {
        auto* self = static_cast<FlatRecorder*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        ++self->ends;
        self->cv.notify_all();
    }
    // The predicate runs with mu held, so it may read the fields but must not lock mu itself.
    // Returns false if it still does not hold after 20 s.
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(20), pred);
    }
};

class ResetBuffer : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ResetBuffer, NothingPushedBeforeTheResetIsShownAfterIt) {
    const uint32_t mode = GetParam();
    std::vector<uint8_t> before = read_file(clip("long.ts"));
    before.resize(before.size() / 2);
    const std::vector<uint8_t> after = read_file(clip("flat.ts"));
    const uint32_t after_frames = ffprobe(clip("flat.ts")).frames;
    PortHandle h;
    FlatRecorder rec;
    ASSERT_EQ(1, playsdk_set_display_callback(h.port, FlatRecorder::display, &rec));
    ASSERT_EQ(1, playsdk_set_file_end_callback(h.port, FlatRecorder::file_end, &rec));
    ASSERT_NE(0, playsdk_set_stream_open_mode(h.port, mode));
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, 256 * 1024));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    // Paused, only the first picture shows; the rest of the first stream waits in the engine
    // (probe window, demuxer, decoder, frame queue) when the buffer is reset.
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    // This must succeed while paused, so the engine has to take in the whole half although its
    // pictures are not being shown.
    ASSERT_TRUE(push_all(h.port, before, 4096));
    ASSERT_TRUE(rec.wait([&] { return !rec.flat.empty(); }));
    // Splits the recorded pictures in two: entries below this index came before the reset. It
    // relies on the pause, as a picture shown between this count and the reset would be counted as
    // a late one.
    size_t shown_before;
    {
        std::lock_guard<std::mutex> lock(rec.mu);
        shown_before = rec.flat.size();
        EXPECT_FALSE(rec.flat[0]);
    }
    ASSERT_EQ(1, playsdk_reset_source_buffer(h.port));
    ASSERT_TRUE(push_all(h.port, after, 4096));
    ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
    ASSERT_EQ(1, playsdk_pause(h.port, 0));
    ASSERT_TRUE(rec.wait([&] { return rec.ends > 0; }));
    // The stream is closed and both callbacks cleared while rec is still alive, because rec is
    // destroyed before the port handle.
    EXPECT_EQ(1, playsdk_close_stream(h.port));
    playsdk_set_display_callback(h.port, nullptr, nullptr);
    playsdk_set_file_end_callback(h.port, nullptr, nullptr);

    std::lock_guard<std::mutex> lock(rec.mu);
    // A false entry is a detailed picture, which only the first stream has. With 1 picture before
    // the reset and 50 flat ones after it, this gives 0 and new_shown is 51 - 1 - 0 = 50.
    const size_t old_after = static_cast<size_t>(
        std::count(rec.flat.begin() + static_cast<long>(shown_before), rec.flat.end(), false));
    EXPECT_EQ(0u, old_after) << "pictures of the stream before the reset shown after it";
    const size_t new_shown = rec.flat.size() - shown_before - old_after;
    // Real time (mode 0) may drop at presentation; mode 1 shows every frame.
    if (mode == 1) {
        EXPECT_EQ(after_frames, new_shown);
    } else {
        EXPECT_GT(new_shown, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ResetBuffer, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) { return "mode" + std::to_string(p.param); });

}  // namespace
