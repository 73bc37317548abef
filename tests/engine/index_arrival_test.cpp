// Files whose frame index arrives while they already play.
#include <gtest/gtest.h>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

// A program stream numbers its frames by their timestamps until the index comes, and by the
// index (in decode order) after: the numbers and stamps must go straight on from one to the
// other.
TEST(IndexArrival, NumbersAndStampsGoOnWhenTheIndexComesDuringPlay) {
    for (const char* name : {"long.ps", "h264.ps"}) {
        SCOPED_TRACE(name);
        const uint32_t frames = ffprobe(clip(name)).frames;
        PortHandle h;
        Recorder rec(h.port);
        ASSERT_EQ(1, playsdk_open_file(h.port, clip(name).c_str()));
        for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
        ASSERT_EQ(1, playsdk_play(h.port, nullptr));  // not waiting for the index
        ASSERT_TRUE(rec.wait_file_end());
        ASSERT_TRUE(rec.wait_index());

        const std::vector<uint32_t> decoded = rec.decoded_numbers();
        ASSERT_EQ(frames, decoded.size());
        for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(i, decoded[i]) << "frame " << i;
        const std::vector<Shown> shown = rec.shown();
        ASSERT_EQ(frames, shown.size());
        for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1].stamp, shown[i].stamp) << "frame " << i;
        EXPECT_EQ(frames - 1, playsdk_get_current_frame(h.port));
        EXPECT_EQ(1, playsdk_close_file(h.port));
    }
}

}  // namespace
