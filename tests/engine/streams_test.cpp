// Streams: odd-sized blocks with backpressure, starting mid-stream, garbage.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

struct Pusher {
    int32_t port;
    size_t capacity;
    size_t rejected = 0;
    size_t max_seen = 0;
    // Called once, at the first refusal (e.g. to resume a play paused to fill the buffer).
    std::function<void()> on_first_refusal;

    // Pushes every byte, retrying a block the engine refuses; false if the engine stops
    // draining its buffer for a long time (which would hang a real host).
    bool push(const uint8_t* data, size_t size, const std::vector<size_t>& blocks) {
        size_t offset = 0, turn = 0;
        while (offset < size) {
            const size_t n = std::min({blocks[turn++ % blocks.size()], size - offset, capacity});
            int tries = 0;
            while (playsdk_input_data(port, const_cast<uint8_t*>(data + offset), static_cast<uint32_t>(n)) == 0) {
                if (playsdk_get_last_error(port) != PLAYSDK_ERR_BUFFER_FULL) return false;
                if (++rejected == 1 && on_first_refusal) on_first_refusal();
                if (++tries > 20000) return false;  // 20 s without room
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            max_seen = std::max<size_t>(max_seen, playsdk_get_source_buffer_remain(port));
            offset += n;
        }
        return true;
    }
};

struct StreamCase {
    const char* clip;
    size_t skip;  // bytes cut from the front: the stream starts anywhere
    uint32_t min_frames;
};

std::ostream& operator<<(std::ostream& os, const StreamCase& c) { return os << c.clip << "+" << c.skip; }

class Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Streams, OddBlocksPlayToTheEndWithBackpressureAndNothingLost) {
    const StreamCase c = GetParam();
    const std::vector<uint8_t> bytes = read_file(clip(c.clip));
    ASSERT_GT(bytes.size(), c.skip + 10000);
    PortHandle h;
    Recorder rec(h.port);
    const uint32_t capacity = 8 * 1024;
    ASSERT_NE(0, playsdk_set_stream_open_mode(h.port, 1));
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, capacity));
    EXPECT_EQ(capacity, playsdk_get_buffer_value(h.port, 2));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    // Paused, the engine stops draining once its frame queue is full, so the buffer fills
    // and refuses a block however fast this machine decodes; the refusal resumes play.
    // Before its first frame the engine may also hold the probe window and up to 2 s of
    // stream being analysed, beyond the buffer: a 2 s clip can vanish into that without a
    // single refusal, which is why these cases push 8 s clips.
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    Pusher pusher{h.port, capacity, 0, 0, {}};
    pusher.on_first_refusal = [&h] { playsdk_pause(h.port, 0); };
    ASSERT_TRUE(pusher.push(bytes.data() + c.skip, bytes.size() - c.skip, {1, 7, 188, 997, 4093, 13, 6000}));
    // Still paused without a refusal, the port would hold its frames for ever.
    ASSERT_GT(pusher.rejected, 0u) << "the buffer never filled: no backpressure was tested";
    ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));  // end of stream
    ASSERT_TRUE(rec.wait_file_end());
    EXPECT_LE(pusher.max_seen, capacity);

    const std::vector<Shown> shown = rec.shown();
    if (c.skip == 0) {
        EXPECT_EQ(ffprobe(clip(c.clip)).frames, shown.size());
    } else {
        EXPECT_GE(shown.size(), c.min_frames);
    }
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1].stamp, shown[i].stamp) << "frame " << i;
    EXPECT_EQ(rec.decoded_numbers().size(), shown.size());  // mode 1 drops nothing
    int32_t w = 0, hh = 0;
    ASSERT_EQ(1, playsdk_get_picture_size(h.port, &w, &hh));
    EXPECT_EQ(160, w);
    EXPECT_EQ(120, hh);
    EXPECT_EQ(1, playsdk_close_stream(h.port));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Streams,
                         ::testing::Values(StreamCase{"long.ts", 0, 200}, StreamCase{"long.ps", 0, 200},
                                           StreamCase{"long.h264", 0, 200}, StreamCase{"long.hevc", 0, 200},
                                           StreamCase{"long.ts", 5001, 150}, StreamCase{"long.h264", 3333, 150},
                                           StreamCase{"long.ps", 4444, 150}, StreamCase{"long_mpeg2.ts", 0, 200}),
                         [](const ::testing::TestParamInfo<StreamCase>& p) {
                             std::string name = p.param.clip;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name + "_from" + std::to_string(p.param.skip);
                         });

TEST(StreamBuffer, ReportsAndResetsWhatIsBuffered) {
    PortHandle h;
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, 8192));
    std::vector<uint8_t> block(3000, 0x47);
    ASSERT_NE(0, playsdk_input_data(h.port, block.data(), 3000));
    ASSERT_NE(0, playsdk_input_data(h.port, block.data(), 3000));
    EXPECT_EQ(6000u, playsdk_get_source_buffer_remain(h.port));
    EXPECT_EQ(6000u, playsdk_get_buffer_value(h.port, 0));
    EXPECT_EQ(0, playsdk_input_data(h.port, block.data(), 3000));  // 9000 > 8192: refused whole
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_BUFFER_FULL), playsdk_get_last_error(h.port));
    EXPECT_EQ(6000u, playsdk_get_source_buffer_remain(h.port));
    ASSERT_EQ(1, playsdk_reset_source_buffer(h.port));
    EXPECT_EQ(0u, playsdk_get_source_buffer_remain(h.port));
    EXPECT_NE(0, playsdk_input_data(h.port, block.data(), 3000));
    EXPECT_EQ(0, playsdk_input_data(h.port, nullptr, 5));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_PARAM), playsdk_get_last_error(h.port));
    std::vector<uint8_t> huge(8193);
    EXPECT_EQ(0, playsdk_input_data(h.port, huge.data(), 8193));  // can never fit
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_PARAM), playsdk_get_last_error(h.port));
    // A file port has no stream buffer.
    PortHandle f;
    ASSERT_EQ(1, playsdk_open_file(f.port, clip("h264.mp4").c_str()));
    EXPECT_EQ(0, playsdk_input_data(f.port, block.data(), 10));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_ORDER), playsdk_get_last_error(f.port));
}

// After the end mark nothing more is read: a block pushed then would never play.
TEST(StreamBuffer, DataAfterTheEndMarkIsRefusedUntilResetOrReopen) {
    PortHandle h;
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, 8192));
    std::vector<uint8_t> block(1000, 0x47);
    ASSERT_NE(0, playsdk_input_data(h.port, block.data(), 1000));
    ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
    EXPECT_NE(0, playsdk_input_data(h.port, nullptr, 0)) << "marking the end again is harmless";
    EXPECT_EQ(0, playsdk_input_data(h.port, block.data(), 1000));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_STREAM_ENDED), playsdk_get_last_error(h.port));
    EXPECT_EQ(1000u, playsdk_get_source_buffer_remain(h.port));
    ASSERT_EQ(1, playsdk_reset_source_buffer(h.port));
    EXPECT_NE(0, playsdk_input_data(h.port, block.data(), 1000));
    ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
    ASSERT_EQ(1, playsdk_close_stream(h.port));
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, 8192));
    EXPECT_NE(0, playsdk_input_data(h.port, block.data(), 1000));
}

// The ring keeps only what the demuxer has not read yet: a stream cannot go back, and the
// times of what lies ahead are unknown until it is read. A move asked of a playing stream
// is refused and changes nothing: every frame still plays, in order.
TEST(StreamBuffer, FileMovesAreRefusedAndTheStreamPlaysOnWhole) {
    const std::vector<uint8_t> bytes = read_file(clip("long.ts"));
    PortHandle h;
    Recorder rec(h.port);
    const uint32_t capacity = 64 * 1024;
    ASSERT_NE(0, playsdk_set_stream_open_mode(h.port, 1));
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, capacity));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    Pusher pusher{h.port, capacity, 0, 0, {}};
    const size_t half = bytes.size() / 2;
    ASSERT_TRUE(pusher.push(bytes.data(), half, {4096}));
    ASSERT_TRUE(rec.wait_shown(5));
    const struct {
        const char* name;
        std::function<int32_t()> move;
    } moves[] = {
        {"set_played_time", [&] { return playsdk_set_played_time(h.port, 500); }},
        {"set_play_pos", [&] { return playsdk_set_play_pos(h.port, 0.1f); }},
        {"set_current_frame", [&] { return playsdk_set_current_frame(h.port, 2); }},
        {"step_backward", [&] { return playsdk_step_backward(h.port); }},
    };
    for (const auto& m : moves) {
        EXPECT_EQ(0, m.move()) << m.name;
        EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_NOT_FILE), playsdk_get_last_error(h.port)) << m.name;
    }
    ASSERT_TRUE(pusher.push(bytes.data() + half, bytes.size() - half, {4096}));
    ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
    ASSERT_TRUE(rec.wait_file_end());
    const std::vector<Shown> shown = rec.shown();
    EXPECT_EQ(ffprobe(clip("long.ts")).frames, shown.size());
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1].stamp, shown[i].stamp) << "frame " << i;
}

struct GarbageCase {
    uint32_t mode;
    uint32_t capacity;
    size_t bytes;
    const char* then_clip;  // good data after the garbage, or null
};

class Garbage : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(Garbage, NeitherCrashesNorHangsAndResynchronises) {
    const GarbageCase c = GetParam();
    std::mt19937 rng(1234 + c.mode);
    std::vector<uint8_t> junk(c.bytes);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    // Sprinkle start codes and sync bytes so that the demuxers and decoders get real work.
    for (size_t i = 0; i + 4 < junk.size(); i += 1 + rng() % 4000) {
        const uint8_t pattern[4][4] = {{0, 0, 1, 0x65}, {0, 0, 1, 0x67}, {0x47, 0x40, 0, 0x10}, {0, 0, 1, 0xBA}};
        const uint8_t* p = pattern[rng() % 4];
        std::copy(p, p + 4, junk.begin() + static_cast<long>(i));
    }
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_NE(0, playsdk_set_stream_open_mode(h.port, c.mode));
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, c.capacity));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    Pusher pusher{h.port, c.capacity, 0, 0, {}};
    ASSERT_TRUE(pusher.push(junk.data(), junk.size(), {1, 100, 3000, 17, 65536}));
    if (c.then_clip) {
        const std::vector<uint8_t> good = read_file(clip(c.then_clip));
        ASSERT_TRUE(pusher.push(good.data(), good.size(), {1000, 333}));
    }
    ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
    ASSERT_TRUE(rec.wait_file_end());
    if (c.then_clip) {
        // Real time (mode 0) may drop frames at presentation, never at decoding.
        EXPECT_GE(rec.decoded_numbers().size(), 40u);
        if (c.mode == 1) {
            EXPECT_EQ(rec.decoded_numbers().size(), rec.shown().size());
        }
    }
    EXPECT_EQ(1, playsdk_close_stream(h.port));
}

INSTANTIATE_TEST_SUITE_P(Junk, Garbage,
                         ::testing::Values(GarbageCase{0, 64 * 1024, 1 << 20, nullptr},
                                           GarbageCase{1, 4096, 512 << 10, nullptr},
                                           GarbageCase{1, 64 * 1024, 300 << 10, "h264.ts"},
                                           GarbageCase{0, 32 * 1024, 300 << 10, "raw.h264"}),
                         [](const ::testing::TestParamInfo<GarbageCase>& p) {
                             const GarbageCase& c = p.param;
                             std::string name = "mode" + std::to_string(c.mode) + "_buf" + std::to_string(c.capacity) +
                                                "_junk" + std::to_string(c.bytes);
                             if (c.then_clip) name += std::string("_then_") + (c.then_clip[0] == 'h' ? "ts" : "h264");
                             return name;
                         });

TEST(Garbage, CloseWhileTheDemuxerWaitsForData) {
    PortHandle h;
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, 65536));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    std::vector<uint8_t> partial = read_file(clip("h264.ts"));
    partial.resize(3000);
    ASSERT_NE(0, playsdk_input_data(h.port, partial.data(), static_cast<uint32_t>(partial.size())));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, playsdk_stop(h.port));
    EXPECT_EQ(1, playsdk_close_stream(h.port));
}

}  // namespace

namespace {

// A step forward on a stream before its first picture has nothing to step to: it fails at
// once with the no-frame error and changes nothing (it neither starts a run nor holds one),
// so the pushes and play that follow show the whole stream.
struct EarlyStepCase {
    const char* name;
    bool playing;  // the step comes while the stream plays, else right after opening
};

class EarlyStep : public ::testing::TestWithParam<EarlyStepCase> {};

TEST_P(EarlyStep, FailsWithNoFrameAndLeavesThePortAsItWas) {
    const EarlyStepCase c = GetParam();
    const std::vector<uint8_t> bytes = read_file(clip("h264.ts"));
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, static_cast<uint32_t>(bytes.size())));
    if (c.playing) {
        ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    }
    EXPECT_EQ(0, playsdk_step_forward(h.port));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_NO_FRAME), playsdk_get_last_error(h.port));
    // No run was started from the opened state: there is nothing to pause.
    EXPECT_EQ(c.playing ? 1 : 0, playsdk_pause(h.port, 1));
    if (c.playing) {
        ASSERT_EQ(1, playsdk_pause(h.port, 0));
    } else {
        ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    }
    ASSERT_NE(0, playsdk_input_data(h.port, const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())));
    ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
    ASSERT_TRUE(rec.wait_file_end()) << "shown " << rec.shown().size();
    EXPECT_EQ(ffprobe(clip("h264.ts")).frames, rec.shown().size());
    EXPECT_EQ(1, playsdk_close_stream(h.port));
}

INSTANTIATE_TEST_SUITE_P(States, EarlyStep,
                         ::testing::Values(EarlyStepCase{"opened", false}, EarlyStepCase{"playing", true}),
                         [](const ::testing::TestParamInfo<EarlyStepCase>& p) { return std::string(p.param.name); });

}  // namespace
