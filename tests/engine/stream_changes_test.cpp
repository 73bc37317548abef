// Streams whose content changes under the port: the video codec changes mid-stream.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

// Pushes every byte in blocks of `block`, waiting while the buffer is full; false when the
// engine stops draining.
bool push_all(int32_t port, const std::vector<uint8_t>& bytes, size_t block) {
    for (size_t offset = 0; offset < bytes.size();) {
        const size_t n = std::min(block, bytes.size() - offset);
        int tries = 0;
        while (playsdk_input_data(port, const_cast<uint8_t*>(bytes.data() + offset), static_cast<uint32_t>(n)) == 0) {
            if (playsdk_get_last_error(port) != PLAYSDK_ERR_BUFFER_FULL || ++tries > 20000) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        offset += n;
    }
    return true;
}

void count_call(int32_t, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }

struct CodecChangeCase {
    const char* clip;
    const char* first;   // the part before the change
    const char* second;  // the part after it
    uint32_t mode;
};

std::ostream& operator<<(std::ostream& os, const CodecChangeCase& c) { return os << c.clip << " mode " << c.mode; }

class CodecChange : public ::testing::TestWithParam<CodecChangeCase> {};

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
        for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
        ASSERT_EQ(1, playsdk_play(h.port, nullptr));
        ASSERT_TRUE(push_all(h.port, bytes, 1316));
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
        ASSERT_FALSE(shown.empty());
        // The second part's stamps follow on from the first's (2 s each).
        EXPECT_GE(shown.back().stamp, 3800);
        for (const Shown& s : shown) {
            EXPECT_EQ(160, s.width);
            EXPECT_EQ(120, s.height);
        }
    }
    playsdk_set_encode_change_callback(h.port, nullptr, nullptr);
    EXPECT_EQ(1, changes.load());
}

INSTANTIATE_TEST_SUITE_P(Ts, CodecChange,
                         ::testing::Values(CodecChangeCase{"h264_to_hevc.ts", "part264.ts", "part265_late.ts", 1},
                                           CodecChangeCase{"hevc_to_h264.ts", "part265.ts", "part264_late.ts", 1},
                                           CodecChangeCase{"h264_to_hevc.ts", "part264.ts", "part265_late.ts", 0}),
                         [](const ::testing::TestParamInfo<CodecChangeCase>& p) {
                             std::string name = p.param.clip;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name + "_mode" + std::to_string(p.param.mode);
                         });

}  // namespace
