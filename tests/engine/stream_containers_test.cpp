// Pushed streams in the containers beside TS and PS: every frame in order, the pictures
// ffmpeg decodes; an MP4 with its index at the end is refused with its own code.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "engine_test_util.h"
#include "psnr.h"

using namespace enginetest;

namespace {

// Pushes blocks of `block` bytes, a full buffer retried; returns the first other refusal's
// code, or 0 once every byte went in.
uint32_t push_all(int32_t port, const std::vector<uint8_t>& bytes, size_t block, size_t* pushed) {
    *pushed = 0;
    int tries = 0;
    while (*pushed < bytes.size()) {
        const size_t n = std::min(block, bytes.size() - *pushed);
        if (playsdk_input_data(port, const_cast<uint8_t*>(bytes.data() + *pushed), static_cast<uint32_t>(n))) {
            *pushed += n;
            continue;
        }
        const uint32_t code = playsdk_get_last_error(port);
        if (code != PLAYSDK_ERR_BUFFER_FULL || ++tries > 20000) return code;  // 20 s without room
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

struct Container {
    const char* clip;
    uint32_t capacity;  // the stream buffer; 0: the whole clip fits, pushed as one burst
    size_t block;
};

std::ostream& operator<<(std::ostream& os, const Container& c) { return os << c.clip << "/" << c.capacity; }

class Containers : public ::testing::TestWithParam<Container> {};

TEST_P(Containers, EveryFramePlaysInOrderAsFfmpegDecodesIt) {
    const Container c = GetParam();
    const std::string path = clip(c.clip);
    const std::vector<uint8_t> bytes = read_file(path);
    ASSERT_GT(bytes.size(), 10000u);
    const ProbeFacts facts = ffprobe(path);
    ASSERT_GT(facts.frames, 100u);
    PortHandle h;
    Recorder rec(h.port, true);
    const uint32_t capacity = c.capacity ? c.capacity : static_cast<uint32_t>(bytes.size());
    ASSERT_NE(0, playsdk_set_stream_open_mode(h.port, 1));
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, capacity));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    size_t pushed = 0;
    ASSERT_EQ(0u, push_all(h.port, bytes, c.block, &pushed));
    ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
    ASSERT_TRUE(rec.wait_file_end());

    const std::vector<Shown> shown = rec.shown();
    EXPECT_EQ(facts.frames, shown.size());
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1].stamp, shown[i].stamp) << "frame " << i;
    // Numbered by their timestamps: in order, with gaps where the timestamps have them (the
    // fragmented clip's second frame comes 2.2 frame durations after its first).
    const std::vector<uint32_t> numbers = rec.decoded_numbers();
    ASSERT_EQ(shown.size(), numbers.size());
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]) << "frame " << i;
    int32_t w = 0, hh = 0;
    ASSERT_EQ(1, playsdk_get_picture_size(h.port, &w, &hh));
    EXPECT_EQ(160, w);
    EXPECT_EQ(120, hh);
    // The last picture is the last ffmpeg decodes (the test pattern moves from frame to frame).
    const std::vector<uint8_t> want = ffmpeg_frame(path, facts.frames - 1);
    const std::vector<uint8_t> got = rec.last_picture();
    ASSERT_EQ(want.size(), got.size());
    EXPECT_GT(engine_test::psnr(want.data(), got.data(), want.size()), 45.0);
    EXPECT_EQ(1, playsdk_close_stream(h.port));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Containers,
                         ::testing::Values(Container{"long.flv", 8192, 997}, Container{"long.flv", 0, 16384},
                                           Container{"long.mkv", 8192, 1500}, Container{"long.mkv", 0, 65536},
                                           Container{"long.webm", 16384, 4093},
                                           Container{"long_frag.mp4", 8192, 1316}, Container{"long_frag.mp4", 0, 7},
                                           Container{"long_faststart.mov", 8192, 4096},
                                           Container{"long_faststart.mov", 0, 100000},
                                           Container{"long_mpeg4.avi", 16384, 3000},
                                           Container{"long.mjpeg", 65536, 10000}, Container{"long.mjpeg", 0, 1 << 20}),
                         [](const ::testing::TestParamInfo<Container>& p) {
                             std::string name = p.param.clip;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name + (p.param.capacity ? "_buf" + std::to_string(p.param.capacity) : "_burst");
                         });

// An MP4 with its index at the end, and the same behind a box that hides from the probe
// where the index lies: the index is read after the samples it lists, or (a larger box) the
// stream reads as far as a stream may without a picture.
struct Unplayable {
    const char* name;
    size_t padding;  // bytes of a 'free' box put in front of the samples
};

std::ostream& operator<<(std::ostream& os, const Unplayable& c) { return os << c.name; }

std::vector<uint8_t> with_free_box(const std::vector<uint8_t>& mp4, size_t padding) {
    if (padding == 0) return mp4;
    const size_t ftyp = (size_t(mp4[0]) << 24) | (size_t(mp4[1]) << 16) | (size_t(mp4[2]) << 8) | mp4[3];
    std::vector<uint8_t> out(mp4.begin(), mp4.begin() + static_cast<long>(ftyp));
    const uint8_t header[8] = {uint8_t(padding >> 24), uint8_t(padding >> 16), uint8_t(padding >> 8), uint8_t(padding),
                               'f', 'r', 'e', 'e'};
    out.insert(out.end(), header, header + 8);
    out.resize(ftyp + padding, 0);
    out.insert(out.end(), mp4.begin() + static_cast<long>(ftyp), mp4.end());
    return out;
}

class IndexLast : public ::testing::TestWithParam<Unplayable> {};

TEST_P(IndexLast, PushesFailWithTheFormatCodeUntilAResetBringsAStreamThatPlays) {
    const std::vector<uint8_t> bytes = with_free_box(read_file(clip("long_index_last.mp4")), GetParam().padding);
    PortHandle h;
    Recorder rec(h.port);
    const uint32_t capacity = 16384;
    ASSERT_NE(0, playsdk_set_stream_open_mode(h.port, 1));
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, capacity));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    // Looped, as a live source would go on: the refusal must come, not a full buffer for ever.
    std::vector<uint8_t> looped;
    while (looped.size() < 4 * bytes.size()) looped.insert(looped.end(), bytes.begin(), bytes.end());
    size_t pushed = 0;
    ASSERT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_STREAM_FORMAT), push_all(h.port, looped, 4096, &pushed));
    // Decided within the probe window, or the 1 MiB a stream may read without a picture.
    EXPECT_LE(pushed, 64 * 1024 + (1u << 20) + 2 * capacity);
    EXPECT_EQ(0u, playsdk_get_source_buffer_remain(h.port)) << "what was buffered stays held";
    EXPECT_EQ(0, playsdk_input_data(h.port, looped.data(), 100));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_STREAM_FORMAT), playsdk_get_last_error(h.port));
    EXPECT_TRUE(rec.shown().empty());
    EXPECT_EQ(0, rec.file_ends());

    // A reset takes another stream, which plays.
    ASSERT_EQ(1, playsdk_reset_source_buffer(h.port));
    const std::vector<uint8_t> good = read_file(clip("long_frag.mp4"));
    ASSERT_EQ(0u, push_all(h.port, good, 4096, &pushed));
    ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
    ASSERT_TRUE(rec.wait_file_end());
    EXPECT_EQ(ffprobe(clip("long_frag.mp4")).frames, rec.shown().size());
    EXPECT_EQ(1, playsdk_close_stream(h.port));
}

INSTANTIATE_TEST_SUITE_P(Mp4, IndexLast,
                         ::testing::Values(Unplayable{"seen_by_the_probe", 0},
                                           Unplayable{"read_after_its_samples", 200000},
                                           Unplayable{"behind_a_large_box", (3u << 20) / 2}),
                         [](const ::testing::TestParamInfo<Unplayable>& p) { return std::string(p.param.name); });

// Refused, then marked ended: the stream ends as any other does.
TEST(IndexLast, TheEndMarkStillEndsARefusedStream) {
    const std::vector<uint8_t> bytes = read_file(clip("long_index_last.mp4"));
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, 8192));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    size_t pushed = 0;
    ASSERT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_STREAM_FORMAT), push_all(h.port, bytes, 1000, &pushed));
    ASSERT_NE(0, playsdk_input_data(h.port, nullptr, 0));
    ASSERT_TRUE(rec.wait_file_end());
    EXPECT_TRUE(rec.shown().empty());
    // Stopped and played again, the refusal holds until a reset.
    ASSERT_EQ(1, playsdk_stop(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    EXPECT_EQ(0, playsdk_input_data(h.port, const_cast<uint8_t*>(bytes.data()), 1000));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_STREAM_FORMAT), playsdk_get_last_error(h.port));
    EXPECT_EQ(1, playsdk_close_stream(h.port));
}

}  // namespace
