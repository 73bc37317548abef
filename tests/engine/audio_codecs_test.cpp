// Sound in every codec the engine's FFmpeg decodes, as the decode callback hands it on: each
// clip (made here with the ffmpeg tool) carries a tone, and the blocks must hold that tone for
// the clip's length. Also which track is chosen, and the sound calls on a track the engine
// cannot decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "tone.h"

using namespace enginetest;

namespace {

const std::string kFf = "ffmpeg -nostdin -loglevel error -y ";
const std::string kVideo = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
// ffmpeg's sine source plays at 1/8 of full scale.
constexpr double kToneLevel = 32768.0 / 8;

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::string sine(int hz, int rate) {
    return "-f lavfi -i sine=frequency=" + std::to_string(hz) + ":sample_rate=" + std::to_string(rate) +
           ":duration=2 ";
}

// Every block the decode callback hands on, joined, with its format.
struct Heard {
    std::mutex mu;
    std::vector<int16_t> pcm;
    int channels = 0;
    int rate = 0;
    int format_changes = 0;

    static void cb(int32_t, char* data, int32_t size, PlaysdkFrameInfo* info, void* user) {
        if (info->type != PLAYSDK_TYPE_PCM16 || size <= 0) return;
        auto* self = static_cast<Heard*>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        if (self->channels != info->width || self->rate != info->height) {
            self->format_changes += self->channels != 0;
            self->channels = info->width;
            self->rate = info->height;
        }
        const auto* s = reinterpret_cast<const int16_t*>(data);
        self->pcm.insert(self->pcm.end(), s, s + size / 2);
    }
    double seconds() const { return channels && rate ? double(pcm.size()) / channels / rate : 0; }
    // The level of a tone on the first channel, as a fraction of the sine source's.
    double level(double hz) const {
        return tone::level(pcm.data(), pcm.size() / channels, channels, 0, rate, hz) / kToneLevel;
    }
};

// Plays path to its end at 4x (the decode callback gets every block at any speed).
void decode_all(const std::string& path, Heard* heard) {
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_set_decode_callback(h.port, Heard::cb, heard));
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str())) << playsdk_get_last_error(h.port);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    ASSERT_EQ(1, playsdk_stop(h.port));
}

struct CodecCase {
    const char* name;
    const char* file;   // its container by its extension
    const char* audio;  // the encoder and its settings
    int rate;           // the tone's sample rate
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class AudioCodecs : public ::testing::TestWithParam<CodecCase> {};

TEST_P(AudioCodecs, DecodeCallbackGetsTheTone) {
    const CodecCase& c = GetParam();
    const std::string path = out_dir() + "/" + c.file;
    ASSERT_TRUE(sh(kFf + kVideo + sine(440, c.rate) + "-pix_fmt yuv420p -c:v mpeg4 -g 12 " + c.audio + " -shortest " + path));
    Heard heard;
    decode_all(path, &heard);
    std::lock_guard<std::mutex> lock(heard.mu);
    ASSERT_GT(heard.channels, 0) << "no block reached the decode callback";
    EXPECT_EQ(heard.rate, c.rate);
    EXPECT_EQ(heard.format_changes, 0);
    EXPECT_NEAR(heard.seconds(), 2.0, 0.15);
    const double at440 = heard.level(440), at1000 = heard.level(1000);
    std::printf("%s: %.3f s, 440 Hz at %.3f, 1000 Hz at %.4f of the source's level\n", c.name, heard.seconds(),
                at440, at1000);
    EXPECT_GT(at440, 0.9);
    EXPECT_LT(at440, 1.1);
    EXPECT_LT(at1000, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, AudioCodecs,
    ::testing::Values(CodecCase{"mp3_avi", "mp3.avi", "-c:a libmp3lame -b:a 64k", 44100},
                      CodecCase{"g726_mkv", "g726.mkv", "-c:a g726 -b:a 32k", 8000},
                      CodecCase{"g726_avi", "g726.avi", "-c:a g726 -b:a 32k", 8000},
                      CodecCase{"g726_16k_avi", "g726_16k.avi", "-c:a g726 -b:a 16k", 8000},
                      CodecCase{"aac_mp4", "aac.mp4", "-c:a aac", 48000},
                      CodecCase{"mp2_ts", "mp2.ts", "-c:a mp2", 44100},
                      CodecCase{"alaw_avi", "alaw.avi", "-c:a pcm_alaw", 8000},
                      CodecCase{"mulaw_mkv", "mulaw.mkv", "-c:a pcm_mulaw", 8000},
                      CodecCase{"pcm_s16le_avi", "pcm.avi", "-c:a pcm_s16le", 16000},
                      CodecCase{"pcm_s16be_mov", "pcm.mov", "-c:a pcm_s16be", 32000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Two tracks, 440 Hz then 1000 Hz: the one FFmpeg ranks best is decoded, by its marks first.
struct TrackCase {
    const char* name;
    const char* first;   // the first track's disposition
    const char* second;  // the second's
    double hz;           // the tone decoded
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

class AudioTrackRule : public ::testing::TestWithParam<TrackCase> {};

TEST_P(AudioTrackRule, BestRankedTrackIsDecoded) {
    const TrackCase& c = GetParam();
    const std::string path = out_dir() + "/two_tracks.mkv";
    ASSERT_TRUE(sh(kFf + kVideo + sine(440, 8000) + sine(1000, 8000) +
                   "-map 0:v -map 1:a -map 2:a -pix_fmt yuv420p -c:v mpeg4 -c:a pcm_alaw -disposition:a:0 " + c.first +
                   " -disposition:a:1 " + c.second + " -shortest " + path));
    Heard heard;
    decode_all(path, &heard);
    std::lock_guard<std::mutex> lock(heard.mu);
    ASSERT_GT(heard.channels, 0);
    const double other = c.hz == 440 ? 1000 : 440;
    EXPECT_GT(heard.level(c.hz), 0.9);
    EXPECT_LT(heard.level(other), 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, AudioTrackRule,
    ::testing::Values(TrackCase{"neither_marked", "0", "0", 440}, TrackCase{"both_default", "default", "default", 440},
                      TrackCase{"second_default", "0", "default", 1000},
                      TrackCase{"first_hearing_impaired", "default+hearing_impaired", "default", 1000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A file's chosen track that the engine cannot decode: the sound calls fail with the decoder
// code and the pictures play; with no track, or one it decodes, they succeed (SDL's dummy
// device). A stream opened on the port after such a file: its calls succeed.
enum class Make { kNone, kNoDecoder, kRefused, kDecodable };

struct UndecodableCase {
    const char* name;
    Make make;
    bool fails;
};

void PrintTo(const UndecodableCase& c, std::ostream* os) { *os << c.name; }

// Rewrites the first occurrence of each from with its to (same length).
bool patch(const std::string& path, const std::vector<std::pair<std::string, std::string>>& edits) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : edits) {
        const size_t at = bytes.find(from);
        if (at == std::string::npos || from.size() != to.size()) return false;
        bytes.replace(at, from.size(), to);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

std::string make_clip(Make make) {
    const std::string dir = out_dir();
    switch (make) {
    case Make::kNone:
        return sh(kFf + kVideo + "-pix_fmt yuv420p -c:v mpeg4 " + dir + "/none.avi") ? dir + "/none.avi" : "";
    case Make::kNoDecoder:
        // AAC relabelled as MPEG-H 3D audio, which this FFmpeg demuxes but cannot decode.
        if (!sh(kFf + kVideo + sine(440, 48000) + "-pix_fmt yuv420p -c:v libx264 -c:a aac -shortest " + dir + "/mha.mp4")) return "";
        return patch(dir + "/mha.mp4", {{"mp4a", "mha1"}, {"esds", "xsds"}}) ? dir + "/mha.mp4" : "";
    case Make::kRefused: {
        // G.726 said to be stereo: its decoder refuses more than one channel.
        if (!sh(kFf + kVideo + sine(440, 8000) + "-pix_fmt yuv420p -c:v mpeg4 -c:a g726 -shortest " + dir + "/g726x2.avi")) return "";
        // The audio stream format: tag 0x0045, then the channel count.
        return patch(dir + "/g726x2.avi", {{std::string("\x45\x00\x01\x00", 4), std::string("\x45\x00\x02\x00", 4)}})
                   ? dir + "/g726x2.avi"
                   : "";
    }
    case Make::kDecodable:
        return sh(kFf + kVideo + sine(440, 8000) + "-pix_fmt yuv420p -c:v mpeg4 -c:a g726 -shortest " + dir + "/g726.avi")
                   ? dir + "/g726.avi"
                   : "";
    }
    return "";
}

class UndecodableSound : public ::testing::TestWithParam<UndecodableCase> {};

TEST_P(UndecodableSound, SoundCallsSaySo) {
    const UndecodableCase& c = GetParam();
    const std::string path = make_clip(c.make);
    ASSERT_FALSE(path.empty());
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str())) << playsdk_get_last_error(h.port);
    const int32_t exclusive = playsdk_play_sound(h.port);
    const uint32_t exclusive_error = exclusive ? 0 : playsdk_get_last_error(h.port);
    const int32_t shared = playsdk_play_shared_sound(h.port);
    const uint32_t shared_error = shared ? 0 : playsdk_get_last_error(h.port);
    const uint32_t want_error = c.fails ? PLAYSDK_ERR_DECODER : 0;
    EXPECT_EQ(c.fails ? 0 : 1, exclusive);
    EXPECT_EQ(want_error, exclusive_error);
    EXPECT_EQ(c.fails ? 0 : 1, shared);
    EXPECT_EQ(want_error, shared_error);
    // The pictures play either way, and turning sound off always works.
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    EXPECT_TRUE(rec.wait_shown(5));
    EXPECT_EQ(1, playsdk_stop_sound());
    EXPECT_EQ(1, playsdk_stop_shared_sound(h.port));
    ASSERT_EQ(1, playsdk_stop(h.port));
    ASSERT_EQ(1, playsdk_close_file(h.port));

    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, 1 << 20));
    EXPECT_EQ(1, playsdk_play_sound(h.port)) << playsdk_get_last_error(h.port);
    EXPECT_EQ(1, playsdk_stop_sound());
    EXPECT_EQ(1, playsdk_close_stream(h.port));
}

INSTANTIATE_TEST_SUITE_P(Engine, UndecodableSound,
                         ::testing::Values(UndecodableCase{"no_decoder", Make::kNoDecoder, true},
                                           UndecodableCase{"decoder_refuses", Make::kRefused, true},
                                           UndecodableCase{"no_track", Make::kNone, false},
                                           UndecodableCase{"decodable", Make::kDecodable, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
