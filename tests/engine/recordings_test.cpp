// Recordings as devices leave them: cut short by a power loss, B-frames muxed with their
// decode times as presentation times (every frame play shows is counted and can be sought
// to), G.711 sound in a transport stream's private data, which FFmpeg cannot identify.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

const std::string kFf = "ffmpeg -nostdin -loglevel error -y ";
const std::string kSource =
    "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 "
    "-x264-params b-adapt=0 ";

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

struct RecordingCase {
    const char* name;
    // Makes the file at $out from a whole clip at $in.
    const char* make;
};

std::ostream& operator<<(std::ostream& os, const RecordingCase& c) { return os << c.name; }

const RecordingCase kRecordings[] = {
    // The last video packet is cut off inside its data: FFmpeg reads a short packet that decodes
    // to nothing.
    {"cut", "head -c $(( $(stat -c %s \"$in\") * 7 / 10 )) \"$in\" > \"$out\""},
    {"pts_is_dts", "ffmpeg -nostdin -loglevel error -y -i \"$in\" -c copy -bsf:v setts=pts=DTS -use_editlist 0 \"$out\""},
};

class Recording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(Recording, PlayAndSeeksAgreeOnEveryFrameShown) {
    const RecordingCase c = GetParam();
    const std::string whole = out_dir() + "/" + c.name + "-whole.mp4";
    const std::string path = out_dir() + "/" + c.name + ".mp4";
    ASSERT_TRUE(sh(kFf + kSource + "-movflags +faststart " + whole));
    ASSERT_TRUE(sh("in='" + whole + "' out='" + path + "'; " + c.make));
    const std::vector<size_t> want = ffmpeg_frame_hashes(path);
    ASSERT_GT(want.size(), 20u);

    PortHandle h;
    Recorder rec(h.port, true);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_TRUE(rec.wait_index());
    EXPECT_EQ(want.size(), playsdk_get_total_frames(h.port));
    // Played through fast: numbered and stamped in the order shown.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    std::vector<uint32_t> numbers(want.size());
    std::iota(numbers.begin(), numbers.end(), 0u);
    EXPECT_EQ(numbers, rec.decoded_numbers());
    const std::vector<Shown> shown = rec.shown();
    ASSERT_EQ(want.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(static_cast<int32_t>(i * 40), shown[i].stamp) << "frame " << i;
    ASSERT_EQ(1, playsdk_stop(h.port));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_slow(h.port));

    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    auto shown_hash = [&] {
        const std::vector<uint8_t> p = rec.last_picture();
        return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(p.data()), p.size()));
    };
    for (uint32_t n = 0; n < want.size(); ++n) {
        ASSERT_EQ(1, playsdk_set_current_frame(h.port, n)) << "frame " << n << ": " << playsdk_get_last_error(h.port);
        EXPECT_EQ(n, playsdk_get_current_frame(h.port));
        EXPECT_EQ(want[n], shown_hash()) << "frame " << n;
    }
    // The last frame's time, 40 ms a frame.
    ASSERT_EQ(1, playsdk_set_current_frame(h.port, 0));
    const uint32_t last = static_cast<uint32_t>(want.size() - 1);
    ASSERT_EQ(1, playsdk_set_played_time(h.port, last * 40)) << playsdk_get_last_error(h.port);
    EXPECT_EQ(last, playsdk_get_current_frame(h.port));
    EXPECT_EQ(want[last], shown_hash());
}

INSTANTIATE_TEST_SUITE_P(Engine, Recording, ::testing::ValuesIn(kRecordings),
                         [](const ::testing::TestParamInfo<RecordingCase>& p) { return p.param.name; });

// Bytes this thread has read so far.
uint64_t bytes_read_here() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Opening a file probes it on the caller's thread: a stream the probe cannot identify costs
// no more than the same file without it (it would read up to the probe's 5 MB limit, holding
// every packet read meanwhile).
TEST(DataStream, OpeningReadsNoMoreThanWithoutIt) {
    const std::string dir = out_dir();
    ASSERT_TRUE(sh(kFf +
                   "-f lavfi -i testsrc=size=160x120:rate=25:duration=20 "
                   "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=20 "
                   "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -b:v 1M -g 25 -c:a pcm_alaw -f mpegts " +
                   dir + "/g711.ts"));
    ASSERT_TRUE(sh(kFf + "-i " + dir + "/g711.ts -map 0:v -c copy " + dir + "/plain.ts"));
    uint64_t read[2] = {};
    const std::string paths[2] = {dir + "/g711.ts", dir + "/plain.ts"};
    for (int i = 0; i < 2; ++i) {
        PortHandle h;
        Recorder rec(h.port);
        const uint64_t before = bytes_read_here();
        ASSERT_EQ(1, playsdk_open_file(h.port, paths[i].c_str())) << paths[i];
        read[i] = bytes_read_here() - before;
        ASSERT_TRUE(rec.wait_index());
        EXPECT_EQ(500u, playsdk_get_total_frames(h.port)) << paths[i];
    }
    EXPECT_LE(read[0], read[1] + 64 * 1024) << "with the data stream " << read[0] << ", without " << read[1];
}

}  // namespace
