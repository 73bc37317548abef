// Decoding faults: audio whose format changes mid-stream, pictures beyond the size limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

const std::string kFf = "ffmpeg -nostdin -loglevel error -y ";

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// An AAC source of the given channel count: a distinct tone on every channel.
std::string tones(int channels) {
    static const char* const kLayouts[] = {"", "mono", "stereo", "3.0", "4.0", "5.0", "5.1"};
    std::string expr;
    for (int c = 0; c < channels; ++c) expr += (c ? "|" : "") + ("0.5*sin(" + std::to_string(300 + 100 * c) + "*2*PI*t)");
    return "-f lavfi -i 'aevalsrc=" + expr + ":s=48000:c=" + kLayouts[channels] + ":d=1' ";
}

struct AudioSeen {
    int channels;
    int rate;
    size_t samples;
    // Mean square of the block's second half: a block only partly written is silent there.
    double tail_power;
};

struct AudioLog {
    std::mutex mu;
    std::vector<AudioSeen> blocks;
    std::vector<std::string> faults;

    static void cb(int32_t, char* data, int32_t size, PlaysdkFrameInfo* info, void* user) {
        auto* self = static_cast<AudioLog*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        if (info->type != 1) return;
        const int ch = info->width;
        if (ch <= 0 || info->height <= 0 || size <= 0 || size % (ch * 2) != 0) {
            self->faults.push_back("block of " + std::to_string(size) + " bytes reported as " +
                                   std::to_string(ch) + " channels at " + std::to_string(info->height));
            return;
        }
        const auto* pcm = reinterpret_cast<const int16_t*>(data);
        const size_t values = static_cast<size_t>(size) / 2;
        double power = 0;
        for (size_t i = values / 2; i < values; ++i) power += double(pcm[i]) * pcm[i];
        power /= double(values - values / 2);
        self->blocks.push_back({ch, info->height, values / static_cast<size_t>(ch), power});
    }
};

struct FormatChange {
    int first_channels;
    int second_channels;
};

std::ostream& operator<<(std::ostream& os, const FormatChange& c) {
    return os << c.first_channels << "to" << c.second_channels;
}

class AudioFormatChange : public ::testing::TestWithParam<FormatChange> {};

// Two transport stream segments, one second each, whose AAC has different channel counts,
// joined into one stream: the decoder hands over frames of the new layout mid-play.
TEST_P(AudioFormatChange, EveryBlockMatchesItsReportedFormat) {
    const FormatChange c = GetParam();
    const std::string dir = out_dir();
    const std::string video = "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 ";
    const std::string enc = "-c:v libx264 -preset ultrafast -g 12 -c:a aac -shortest ";
    ASSERT_TRUE(sh(kFf + video + tones(c.first_channels) + enc + dir + "/a.ts"));
    ASSERT_TRUE(sh(kFf + video + tones(c.second_channels) + enc + "-output_ts_offset 1 " + dir + "/b.ts"));
    ASSERT_TRUE(sh("cat " + dir + "/a.ts " + dir + "/b.ts > " + dir + "/joined.ts"));

    PortHandle h;
    Recorder rec(h.port);
    AudioLog log;
    ASSERT_EQ(1, playsdk_set_decode_callback(h.port, AudioLog::cb, &log));
    ASSERT_EQ(1, playsdk_open_file(h.port, (dir + "/joined.ts").c_str())) << playsdk_get_last_error(h.port);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    ASSERT_EQ(1, playsdk_stop(h.port));

    std::lock_guard<std::mutex> lock(log.mu);
    EXPECT_TRUE(log.faults.empty()) << log.faults.front();
    ASSERT_FALSE(log.blocks.empty());
    // The first format, then the second, nothing else.
    size_t switch_at = 0;
    while (switch_at < log.blocks.size() && log.blocks[switch_at].channels == c.first_channels) ++switch_at;
    ASSERT_GT(switch_at, 10u) << "the first segment's audio is missing";
    ASSERT_LT(switch_at + 10, log.blocks.size()) << "the second segment's audio is missing";
    double seconds = 0;
    size_t silent_tails = 0;
    for (size_t i = 0; i < log.blocks.size(); ++i) {
        const AudioSeen& b = log.blocks[i];
        EXPECT_EQ(i < switch_at ? c.first_channels : c.second_channels, b.channels) << "block " << i;
        EXPECT_EQ(48000, b.rate) << "block " << i;
        EXPECT_LE(b.samples, 1024u) << "block " << i << ": more samples than an AAC frame holds";
        seconds += double(b.samples) / b.rate;
        // Tones at half scale: about 0.125 * 32767^2 where the block is fully written.
        if (b.tail_power < 1e6) ++silent_tails;
    }
    EXPECT_NEAR(2.0, seconds, 0.15);
    // Each segment's first frames may fade in from the encoder's priming.
    EXPECT_LE(silent_tails, 4u) << "blocks whose second half was never written";
}

INSTANTIATE_TEST_SUITE_P(Engine, AudioFormatChange,
                         ::testing::Values(FormatChange{6, 1}, FormatChange{1, 6}, FormatChange{2, 6}));

struct PictureCase {
    int width;
    int height;
    bool decoded;
};

std::ostream& operator<<(std::ostream& os, const PictureCase& c) { return os << c.width << "x" << c.height; }

class PictureLimit : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureLimit, PicturesBeyondTheLimitAreSkipped) {
    const PictureCase c = GetParam();
    const std::string path = out_dir() + "/clip.mp4";
    ASSERT_TRUE(sh(kFf + "-f lavfi -i color=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                   ":rate=25:duration=0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + path));
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str())) << playsdk_get_last_error(h.port);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    const std::vector<Shown> shown = rec.shown();
    if (c.decoded) {
        ASSERT_EQ(10u, shown.size());
        for (const Shown& s : shown) {
            EXPECT_EQ(c.width, s.width);
            EXPECT_EQ(c.height, s.height);
        }
    } else {
        EXPECT_TRUE(shown.empty()) << shown.size() << " pictures of " << shown.front().width << "x"
                                   << shown.front().height << " shown";
        EXPECT_TRUE(rec.decoded_numbers().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, PictureLimit,
                         ::testing::Values(PictureCase{8192, 16, true}, PictureCase{16, 8192, true},
                                           PictureCase{8208, 16, false}, PictureCase{16, 8208, false}));

struct MatrixCase {
    const char* name;  // file name, whose extension picks the container
    const char* encoder;  // ... and how the matrix gets into the stream
    int matrix;
};

std::ostream& operator<<(std::ostream& os, const MatrixCase& c) { return os << c.name; }

class UnnamedColourMatrix : public ::testing::TestWithParam<MatrixCase> {};

// A stream may name a colour matrix FFmpeg has no name for (fuzzed streams do; an H.264 VUI
// or an MPEG-2 sequence display extension holds any byte), which a decoder may report as it
// stands. It plays as one of unspecified colours, with the decoder's own pictures (under
// UBSan, a read of such a value as FFmpeg's enum aborts the run).
TEST_P(UnnamedColourMatrix, PlaysTheDecodersPictures) {
    const MatrixCase c = GetParam();
    const std::string path = out_dir() + "/" + c.name;
    const std::string matrix = std::to_string(c.matrix);
    std::string encoder = c.encoder;
    encoder.replace(encoder.find('#'), 1, matrix);
    ASSERT_TRUE(sh(kFf + "-f lavfi -i testsrc=size=160x120:rate=25:duration=0.4 -pix_fmt yuv420p " + encoder + " " +
                   path));
    PortHandle h;
    Recorder rec(h.port, true);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str())) << playsdk_get_last_error(h.port);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    EXPECT_EQ(10u, rec.shown().size());
    EXPECT_EQ(ffmpeg_frame(path, 9), rec.last_picture());
}

const char kH264Matrix[] = "-c:v libx264 -preset ultrafast -bsf:v h264_metadata=matrix_coefficients=#";
const char kMpeg2Matrix[] = "-c:v mpeg2video -color_primaries bt709 -colorspace #";

INSTANTIATE_TEST_SUITE_P(Engine, UnnamedColourMatrix,
                         ::testing::Values(MatrixCase{"h264_243.mp4", kH264Matrix, 243},
                                           MatrixCase{"h264_254.mp4", kH264Matrix, 254},
                                           MatrixCase{"mpeg2_243.mpg", kMpeg2Matrix, 243},
                                           MatrixCase{"mpeg2_254.mpg", kMpeg2Matrix, 254}));

}  // namespace

namespace {

double mean_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / double(a.size());
}

struct GopCase {
    const char* name;  // file name, whose extension picks the container
    const char* encoder;
};

std::ostream& operator<<(std::ostream& os, const GopCase& c) { return os << c.name; }

const char kX264OpenGop[] = "-c:v libx264 -bf 2 -g 12 -x264-params open-gop=1:scenecut=0:b-adapt=0 ";
const char kX264RawOpenGop[] = "-c:v libx264 -bf 2 -g 12 -x264-params open-gop=1:scenecut=0:b-adapt=0 -f h264 ";

class OpenGop : public ::testing::TestWithParam<GopCase> {};

// Open GOPs: each key frame after the first is an I frame that B frames shown before it
// follow in decode order (they also refer to the GOP before), so the key frame's decode
// position and display number differ, and the frames just before a key must be decoded
// from the key before it.
TEST_P(OpenGop, SeeksLandOnTheAskedFrame) {
    const GopCase c = GetParam();
    const std::string path = out_dir() + "/" + c.name;
    ASSERT_TRUE(sh(kFf + "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -pix_fmt yuv420p " + c.encoder + path));
    PortHandle h;
    Recorder rec(h.port, true);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_TRUE(rec.wait_index());
    ASSERT_EQ(50u, playsdk_get_total_frames(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    // Key frames are shown at 12, 24, 36, 48 and decoded two frames earlier.
    for (uint32_t n : {10u, 11u, 12u, 13u, 23u, 24u, 34u, 35u, 36u, 46u, 47u, 48u, 49u, 0u, 1u}) {
        ASSERT_EQ(1, playsdk_set_current_frame(h.port, n)) << "frame " << n << ": " << playsdk_get_last_error(h.port);
        EXPECT_EQ(n, playsdk_get_current_frame(h.port));
        const std::vector<uint8_t> want = ffmpeg_frame(path, n);
        const std::vector<uint8_t> got = rec.last_picture();
        ASSERT_EQ(want.size(), got.size()) << "frame " << n;
        EXPECT_TRUE(want == got) << "frame " << n << " differs, mean " << mean_diff(want, got);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, OpenGop,
    ::testing::Values(GopCase{"open-gop.h264", kX264RawOpenGop}, GopCase{"open-gop.ts", kX264OpenGop},
                      GopCase{"open-gop.mp4", kX264OpenGop}, GopCase{"open-gop.mkv", kX264OpenGop},
                      GopCase{"open-gop.hevc",
                              "-c:v libx265 -x265-params keyint=12:min-keyint=12:bframes=2:b-adapt=0:open-gop=1:"
                              "scenecut=0:log-level=error -f hevc "}));

}  // namespace
