// Timestamp jumps inside one source: recordings joined byte for byte, a jump forward of
// 600 s and a jump back. Playback goes on through either and keeps its pace after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <thread>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

using WallClock = std::chrono::steady_clock;

struct JumpCase {
    const char* clip;
    bool stream;    // pushed in blocks to a mode 1 stream port, else opened as a file
    int speed_ups;  // fast calls: 4 is sixteen times
};

std::ostream& operator<<(std::ostream& os, const JumpCase& c) {
    return os << c.clip << (c.stream ? " stream" : " file") << " x" << (1 << c.speed_ups);
}

class TimestampJump : public ::testing::TestWithParam<JumpCase> {};

// Without the jump handled, the 600 s gap holds the display for 150 s even at four times
// (and a stream's buffer stays full meanwhile); a jump back rushes through what follows it.
TEST_P(TimestampJump, PlaysThroughAndPacesWhatFollows) {
    const JumpCase c = GetParam();
    const std::string path = clip(c.clip);
    PortHandle h;
    Recorder rec(h.port);
    std::vector<WallClock::time_point> when;  // written by the display callback only
    rec.on_display = [&] { when.push_back(WallClock::now()); };
    if (c.stream) {
        ASSERT_NE(0, playsdk_set_stream_open_mode(h.port, 1));
        ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, 64 * 1024));
    } else {
        ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    }
    for (int i = 0; i < c.speed_ups; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    if (c.stream) {
        const std::vector<uint8_t> bytes = read_file(path);
        size_t offset = 0;
        int refusals = 0;
        while (offset < bytes.size()) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, bytes.size() - offset));
            if (playsdk_input_data(h.port, const_cast<uint8_t*>(bytes.data() + offset), n)) {
                offset += n;
                continue;
            }
            ASSERT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_BUFFER_FULL), playsdk_get_last_error(h.port));
            ASSERT_LT(++refusals, 15000) << "the port stopped draining its buffer at byte " << offset;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
    }
    ASSERT_TRUE(rec.wait_file_end(15000)) << "playback froze at the jump";
    const std::vector<Shown> shown = rec.shown();
    ASSERT_EQ(100u, shown.size());
    ASSERT_EQ(shown.size(), when.size());
    // The 50 frames after the jump (1.96 s of clip) keep their pace: at least half of it. A
    // file is laid out as segments end to end, so its clock never re-anchors at the join: its
    // pace is judged over the whole clip instead. A stall (a loaded machine) is caught up by
    // up to 100 ms, which leaves the frames more than half of their time even at four times.
    const size_t from = c.stream ? 50 : 0;
    const double clip_s = c.stream ? 1.96 : 3.92;
    const double after = std::chrono::duration<double>(when.back() - when[from]).count();
    EXPECT_GT(after, 0.5 * clip_s / (1 << c.speed_ups)) << "the frames after the jump were not paced";
    EXPECT_EQ(1, c.stream ? playsdk_close_stream(h.port) : playsdk_close_file(h.port));
}

INSTANTIATE_TEST_SUITE_P(Joined, TimestampJump,
                         ::testing::Values(JumpCase{"gap.ts", false, 2}, JumpCase{"gap.ts", true, 2},
                                           JumpCase{"back.ts", false, 1}, JumpCase{"back.ts", true, 1}),
                         [](const ::testing::TestParamInfo<JumpCase>& p) {
                             return std::string(p.param.clip[0] == 'g' ? "forward" : "back") +
                                    (p.param.stream ? "_stream" : "_file");
                         });

// A file of two recordings joined byte for byte is two segments laid end to end: frames
// numbered in file order, stamps and the position growing through the join, seeks landing
// on the asked frame in either half (judged against ffmpeg's own decode of that frame).
class JoinedFile : public ::testing::TestWithParam<const char*> {};

TEST_P(JoinedFile, IsIndexedAsSegmentsLaidEndToEnd) {
    const std::string path = clip(GetParam());
    PortHandle h;
    Recorder rec(h.port, true);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_TRUE(rec.wait_index());
    ASSERT_EQ(100u, playsdk_get_total_frames(h.port));
    EXPECT_EQ(4u, playsdk_get_file_time(h.port)) << "the gap between the recordings counted";
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    std::vector<float> positions;  // written by the display callback only
    rec.on_display = [&] { positions.push_back(playsdk_get_play_pos(h.port)); };
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    std::vector<uint32_t> expected(100);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(expected, rec.decoded_numbers());
    const std::vector<Shown> shown = rec.shown();
    ASSERT_EQ(100u, shown.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(std::lround(i * 40.0), shown[i].stamp, 1) << "frame " << i;
    ASSERT_EQ(100u, positions.size());
    for (size_t i = 1; i + 1 < positions.size(); ++i) {
        EXPECT_LT(positions[i - 1], positions[i]) << "frame " << i;
        EXPECT_LT(positions[i], 1.0f) << "frame " << i;
    }
    EXPECT_EQ(3960u, playsdk_get_played_time(h.port));
    rec.on_display = nullptr;

    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    struct Seek {
        int how;  // 0 frame, 1 time (ms), 2 position (percent)
        uint32_t value;
        uint32_t frame;
    };
    const Seek seeks[] = {{0, 49, 49}, {0, 50, 50}, {0, 63, 63}, {0, 99, 99}, {0, 13, 13},
                          {1, 2480, 62}, {1, 1000, 25}, {2, 50, 50}, {2, 25, 25}};
    for (const Seek& s : seeks) {
        SCOPED_TRACE(::testing::Message() << "seek " << s.how << " to " << s.value);
        const int32_t ok = s.how == 0   ? playsdk_set_current_frame(h.port, s.value)
                           : s.how == 1 ? playsdk_set_played_time(h.port, s.value)
                                        : playsdk_set_play_pos(h.port, s.value / 100.0f);
        ASSERT_EQ(1, ok) << playsdk_get_last_error(h.port);
        EXPECT_EQ(s.frame, playsdk_get_current_frame(h.port));
        EXPECT_EQ(s.frame * 40, playsdk_get_played_time(h.port));
        const std::vector<uint8_t> want = ffmpeg_frame(path, s.frame);
        EXPECT_TRUE(want == rec.last_picture()) << "frame " << s.frame << " shows another picture";
    }
    EXPECT_EQ(1, playsdk_stop(h.port));
}

INSTANTIATE_TEST_SUITE_P(Joined, JoinedFile, ::testing::Values("gap.ts", "back.ts"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param[0] == 'g' ? "forward" : "back");
                         });

// Soft telecine: film frames in a 30 frame-a-second stream, every second picture marked
// to show a field more (top, bottom, top). Played at the stream's rate they would run 25 %
// fast; each lasts as long as the fields it shows.
TEST(SoftTelecine, FramesLastAsLongAsTheFieldsTheyRepeat) {
    std::vector<uint8_t> bytes = read_file(clip("pic_struct.h264"));
    // Picture timing messages: SEI unit, payload type 1, size 1, a plain frame (0x04).
    const uint8_t plain[] = {0, 0, 1, 6, 1, 1, 0x04};
    size_t marked = 0, found = 0;
    for (size_t i = 0; i + sizeof plain <= bytes.size(); ++i) {
        if (!std::equal(plain, plain + sizeof plain, bytes.begin() + static_cast<long>(i))) continue;
        if (found++ % 2) {
            bytes[i + 6] = 0x51;  // top, bottom, top: one field repeated
            ++marked;
        }
    }
    ASSERT_EQ(48u, found);
    const std::string path = out_dir() + "/telecine.h264";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    // Fields shown before frame n: two a frame, one more for every odd frame before it.
    auto stamp = [](uint32_t n) { return std::lround((2.0 * n + n / 2) * 500.0 / 30.0); };

    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_TRUE(rec.wait_index());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    const std::vector<Shown> shown = rec.shown();
    ASSERT_EQ(48u, shown.size());
    for (uint32_t n = 0; n < shown.size(); ++n) EXPECT_NEAR(stamp(n), shown[n].stamp, 1) << "frame " << n;
    // A seek starts from a key frame with the fields before it counted.
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    ASSERT_EQ(1, playsdk_set_current_frame(h.port, 37));
    EXPECT_EQ(37u, playsdk_get_current_frame(h.port));
    EXPECT_NEAR(stamp(37), playsdk_get_played_time(h.port), 1);
    EXPECT_EQ(1, playsdk_stop(h.port));
}

// A stall (here a host's display callback that takes half a second once) puts the frames
// after it far behind the clock: play goes on from them at their pace, as it does with their
// sound, rather than rushing through them to catch up.
TEST(Stall, PlayGoesOnAtItsPaceAfterIt) {
    PortHandle h;
    Recorder rec(h.port);
    std::vector<WallClock::time_point> when;  // written by the display callback only
    rec.on_display = [&] {
        when.push_back(WallClock::now());
        if (when.size() == 10) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    ASSERT_EQ(50u, when.size());
    // Frames 10 to 19, 360 ms of clip, shown over at least half of it.
    const double after = std::chrono::duration<double>(when[19] - when[10]).count();
    EXPECT_GT(after, 0.18) << "the frames after the stall were rushed through";
    EXPECT_EQ(1, playsdk_close_file(h.port));
}

}  // namespace
