// Files: totals against ffprobe, fast play delivering every frame, frame-accurate seeks.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string_view>
#include <thread>
#include <vector>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

// Plays test clips through the playsdk port API and compares the results with what ffprobe and
// ffmpeg say about the same files. The parameterised suites share one parameter type, a clip name
// with a flag whose meaning depends on the suite. A typical test creates a port, attaches a
// recorder, opens the clip, waits for the index where totals or seeks depend on it, then plays or
// seeks and examines what the callbacks collected. The order matters: callbacks are attached
// before play starts, and results are read after the file end or after a seek or step has
// returned. Pictures are checked byte for byte or by hash, and thread counts show whether the
// decoder took on more threads.
struct FileCase {
    const char* clip;
    bool has_audio;
};

// GoogleTest finds this operator when it prints a parameter; without it a failure would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const FileCase& c) { return os << c.clip; }

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "h264.mp4"
// becomes "h264_mp4". Names must also be unique within a suite: two clips that differ in
// punctuation alone would collide.
std::string case_name(const ::testing::TestParamInfo<FileCase>& info) {
    std::string n = info.param.clip;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// Within this list the flag means that the clip has sound, and it decides whether the fast-play
// test demands decoded audio bytes. A clip added here must be 160x120 at 25 frames a second, since
// the tests over this list have those numbers written in.
const FileCase kFiles[] = {
    {"h264.mp4", true}, {"hevc.mkv", false}, {"mpeg4.avi", true}, {"mjpeg.avi", true},
    {"h264.ts", true},  {"h264.ps", false},  {"raw.h264", false}, {"raw.hevc", false},
    {"mpeg4_bf.avi", true}, {"mpeg2.mpg", false},
};

class FileClips : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileClips, TotalsAndRateAgreeWithFfprobe) {
    const std::string path = clip(GetParam().clip);
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str())) << playsdk_get_last_error(h.port);
    ASSERT_TRUE(rec.wait_index());
    const ProbeFacts facts = ffprobe(path);
    ASSERT_GT(facts.frames, 0u);
    EXPECT_EQ(facts.frames, playsdk_get_total_frames(h.port));
    EXPECT_EQ(facts.rate, playsdk_get_frame_rate(h.port));
    // A duration of 0, the default in ProbeFacts, leaves the length unchecked. Otherwise the
    // port's file time is in whole seconds, so ffprobe's fraction is rounded first.
    if (facts.duration > 0) {
        EXPECT_EQ(std::lround(facts.duration), playsdk_get_file_time(h.port));
    }
    int32_t w = 0, hh = 0;
    ASSERT_EQ(1, playsdk_get_picture_size(h.port, &w, &hh));
    EXPECT_EQ(160, w);
    EXPECT_EQ(120, hh);
}

// Played with a null window at 16x, yet speed must not cost a frame: the display, decode and draw
// callbacks are all counted against ffprobe's number of frames.
TEST_P(FileClips, FastHeadlessPlayDeliversEveryFrameInOrder) {
    const std::string path = clip(GetParam().clip);
    const uint32_t frames = ffprobe(path).frames;
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_TRUE(rec.wait_index());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));  // 16x
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());

    const std::vector<Shown> shown = rec.shown();
    ASSERT_EQ(frames, shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        // At 25 frames a second a frame lasts 40 ms, so frame 7 is due at 280 and frame 49 at
        // 1960. One millisecond either way is allowed for rounding in the container's time base.
        EXPECT_NEAR(std::lround(i * 1000.0 / 25), shown[i].stamp, 1) << "frame " << i;
        EXPECT_EQ(160, shown[i].width);
        EXPECT_EQ(120, shown[i].height);
        // I420 holds one byte of luma per pixel and two chroma planes of a quarter of that size:
        // 19200 + 4800 + 4800 = 28800 bytes.
        EXPECT_EQ(160 * 120 * 3 / 2, shown[i].size);
    }
    // Comparing with the whole sequence 0, 1, 2 and so on catches a missing, a repeated and a
    // swapped frame alike, which a count could not.
    std::vector<uint32_t> expected(frames);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(expected, rec.decoded_numbers());
    EXPECT_EQ(static_cast<int>(frames), rec.draws());
    if (GetParam().has_audio) {
        EXPECT_GT(rec.audio_bytes(), 8000u);
    }
    // At the end the port stays on its last frame instead of rewinding: for 50 frames the current
    // one is 49, the played time is that frame's stamp, and the position is exactly 1.
    EXPECT_EQ(frames - 1, playsdk_get_current_frame(h.port));
    EXPECT_EQ(static_cast<uint32_t>(shown.back().stamp), playsdk_get_played_time(h.port));
    EXPECT_FLOAT_EQ(1.0f, playsdk_get_play_pos(h.port));
    // The end is reported once, however long the port stays at it.
    EXPECT_FALSE(rec.wait([&] { return rec.file_ends() > 1; }, 200));
    ASSERT_EQ(1, playsdk_stop(h.port));
}

INSTANTIATE_TEST_SUITE_P(Clips, FileClips, ::testing::ValuesIn(kFiles), case_name);

// Mean absolute difference, for a readable failure.
double mean_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // 255 is the largest difference two bytes can have, so pictures of unequal size count as
    // wholly different; the test for empty input also keeps the division below from dividing by
    // zero.
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    // The bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and not 254.
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / a.size();
}

// Compares the port's current frame with ffmpeg's decoding of the same number, byte for byte; the
// mean is there just for the message. Nothing here waits, so the seek or step before it must have
// delivered its picture by the time it returned. The recorder has to be built with keep_pictures
// on, as the callers do. A failed ASSERT leaves this helper but not the calling test.
void expect_frame(const std::string& path, const Recorder& rec, int32_t port, uint32_t number) {
    EXPECT_EQ(number, playsdk_get_current_frame(port));
    const std::vector<uint8_t> want = ffmpeg_frame(path, number);
    const std::vector<uint8_t> got = rec.last_picture();
    ASSERT_EQ(want.size(), got.size()) << "frame " << number;
    EXPECT_TRUE(want == got) << "frame " << number << " differs, mean " << mean_diff(want, got);
}

class Seeking : public ::testing::TestWithParam<FileCase> {};

TEST_P(Seeking, SeeksAndStepsLandOnTheAskedFrame) {
    const std::string path = clip(GetParam().clip);
    PortHandle h;
    Recorder rec(h.port, true);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_TRUE(rec.wait_index());
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    // Paused, so that the frame on display changes by the seeks and steps below and not by
    // playback running on.
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    // Key frames sit at 0, 12, 24, 36, 48: land before, on and after them.
    for (uint32_t n : {37u, 0u, 12u, 13u, 49u, 11u, 25u}) {
        ASSERT_EQ(1, playsdk_set_current_frame(h.port, n)) << playsdk_get_last_error(h.port);
        expect_frame(path, rec, h.port, n);
    }
    // The last seek left frame 25 on display. Stepping back passes the key frame 24, so reaching
    // 23 means decoding again from the key frame at 12.
    for (uint32_t n : {24u, 23u, 22u}) {
        ASSERT_EQ(1, playsdk_step_backward(h.port)) << playsdk_get_last_error(h.port);
        expect_frame(path, rec, h.port, n);
    }
    ASSERT_EQ(1, playsdk_step_forward(h.port));
    expect_frame(path, rec, h.port, 23);
    // Half of a clip of 50 frames is frame 25.
    ASSERT_EQ(1, playsdk_set_play_pos(h.port, 0.5f));
    expect_frame(path, rec, h.port, 25);
    // 1480 ms at 40 ms a frame is frame 37.
    ASSERT_EQ(1, playsdk_set_played_time(h.port, 1480));
    expect_frame(path, rec, h.port, 37);
    // Frames run from 0 to 49, so 50 is the first number out of range. The refused seek must leave
    // frame 37 in place, which the count after resuming relies on.
    EXPECT_EQ(0, playsdk_set_current_frame(h.port, 50));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_SEEK), playsdk_get_last_error(h.port));
    // Resuming after a seek goes on from the frame on display to the end.
    const size_t before = rec.shown().size();
    const int ends = rec.file_ends();  // the seek to the last frame reached the end once
    ASSERT_EQ(1, playsdk_pause(h.port, 0));
    ASSERT_TRUE(rec.wait([&] { return rec.file_ends() > ends; }));
    // Frame 37 was already shown, so resuming adds 38 to 49, twelve frames.
    EXPECT_EQ(before + 12, rec.shown().size());
}

// Between opening and playing, seeks and steps still move the current frame: 30, back to 29,
// forward to 30 again. The last one is compared with ffmpeg's picture as well.
TEST_P(Seeking, SeekWhileOpenedDecodesOnTheCallerAndPlayGoesOnFromThere) {
    const std::string path = clip(GetParam().clip);
    PortHandle h;
    Recorder rec(h.port, true);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    EXPECT_EQ(0, playsdk_step_backward(h.port));
    ASSERT_TRUE(rec.wait_index());
    ASSERT_EQ(1, playsdk_set_current_frame(h.port, 30));
    EXPECT_EQ(30u, playsdk_get_current_frame(h.port));
    ASSERT_EQ(1, playsdk_step_backward(h.port));
    EXPECT_EQ(29u, playsdk_get_current_frame(h.port));
    EXPECT_TRUE(rec.shown().empty());  // nothing is presented without threads
    ASSERT_EQ(1, playsdk_step_forward(h.port));
    expect_frame(path, rec, h.port, 30);
}

INSTANTIATE_TEST_SUITE_P(Clips, Seeking,
                         ::testing::Values(FileCase{"h264.mp4", true}, FileCase{"hevc.mkv", false},
                                           FileCase{"mpeg4.avi", true}, FileCase{"h264.ts", true},
                                           FileCase{"raw.h264", false}, FileCase{"mpeg4_bf.avi", true},
                                           FileCase{"mpeg2.mpg", false}, FileCase{"h264_256.mp4", false},
                                           FileCase{"hevc_256.mkv", false}),
                         case_name);

// Pictures one thread decodes too slowly for fast play: the decoder takes on frame threads at
// a key frame part way through, and no picture is lost, repeated or changed by the switch.
size_t process_threads() {
    // Linux lists one entry per thread of the process in /proc/self/task, named by its number; the
    // dot test leaves out "." and "..". The result is 0 if the folder cannot be opened.
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Collects number and hash of each decoded picture, so that whole clips can be compared without
// keeping their pictures. The fields are written on the engine's side of the callback and read by
// the test, both under mu.
struct HashedPictures {
    std::mutex mu;
    std::vector<uint32_t> numbers;
    std::vector<size_t> hashes;
    size_t first_threads = 0;  // the process's threads at the first picture
    size_t most_threads = 0;
    static void on_decoded(int32_t, char* data, int32_t size, PlaysdkFrameInfo* info, void* user) {
        auto* self = static_cast<HashedPictures*>(user);
        // Other kinds of decoded data reach this callback too, such as sound blocks; hashing them
        // would put entries between the pictures and break the comparison by index.
        if (info->type != 3) return;
        // The standard gives a string_view the same hash as a string of the same characters, so
        // these values can be compared with other std::hash results over the same bytes in this
        // process. Hashing and counting threads happen before the lock is taken.
        const size_t hash = std::hash<std::string_view>{}(std::string_view(data, static_cast<size_t>(size)));
        const size_t threads = process_threads();
        std::lock_guard<std::mutex> lock(self->mu);
        self->numbers.push_back(info->frame);
        self->hashes.push_back(hash);
        if (self->hashes.size() == 1) self->first_threads = threads;
        self->most_threads = std::max(self->most_threads, threads);
    }
};

// Plays path through at 16x once its index is there, with decode_cb on its decoded data.
void play_indexed_at_16x(const std::string& path, playsdk_decode_cb decode_cb, void* user) {
    PortHandle h;
    Recorder rec(h.port);
    // Set before the file is opened, so that it is in place for the first decoded picture. The
    // object behind user belongs to the caller and must outlive the port, which is released when
    // this function returns.
    ASSERT_EQ(1, playsdk_set_decode_callback(h.port, decode_cb, user));
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_TRUE(rec.wait_index());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, playsdk_fast(h.port));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    ASSERT_EQ(1, playsdk_stop(h.port));
}

// has_audio: here, whether the codec has frame threads.
class FastLargeClips : public ::testing::TestWithParam<FileCase> {};

TEST_P(FastLargeClips, FrameThreadsTakeOverWithoutChangingAPicture) {
    const std::string path = clip(GetParam().clip);
    const std::vector<size_t> want = ffmpeg_frame_hashes(path);
    // ffmpeg_frame_hashes returns an empty list on failure, so the count is settled before
    // anything is compared with it.
    ASSERT_EQ(50u, want.size());
    HashedPictures got;
    play_indexed_at_16x(path, &HashedPictures::on_decoded, &got);
    // A failed ASSERT inside the helper returns from the helper alone; without this line the test
    // would go on with a run that was cut short.
    if (HasFatalFailure()) return;

    std::lock_guard<std::mutex> lock(got.mu);
    std::vector<uint32_t> expected(want.size());
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(expected, got.numbers);
    ASSERT_EQ(want.size(), got.hashes.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], got.hashes[i]) << "frame " << i;
    // The switch happened (a machine of one core has no frame threads to take on).
    if (GetParam().has_audio && std::thread::hardware_concurrency() > 1) {
        // With 8 threads at the first picture, at least 10 must be seen later: a single additional
        // thread does not count as the switch.
        EXPECT_GT(got.most_threads, got.first_threads + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, FastLargeClips,
                         ::testing::Values(FileCase{"big_h264.mp4", true}, FileCase{"big_hevc.mkv", true},
                                           FileCase{"big_mpeg4_bf.avi", true}, FileCase{"big_mpeg2.mpg", false}),
                         case_name);

// The same change with sound decoded: every block follows the one before it, from the start
// of the file to its end, none lost or repeated where the decoders change.
struct SoundAndPictures {
    struct Block {
        int32_t stamp;  // ms
        double ms;      // its length
    };
    std::mutex mu;
    std::vector<uint32_t> numbers;
    std::vector<Block> blocks;
    size_t first_threads = 0;
    size_t most_threads = 0;
    // Sound blocks and pictures arrive through the same callback. Type 1 is stored as a block with
    // its length; anything else is counted as a picture.
    static void on_decoded(int32_t, char*, int32_t size, PlaysdkFrameInfo* info, void* user) {
        auto* self = static_cast<SoundAndPictures*>(user);
        const size_t threads = process_threads();
        std::lock_guard<std::mutex> lock(self->mu);
        if (info->type == 1) {
            // For sound, width carries the channels and height the rate. Samples are 16 bits, so
            // 4096 bytes in 2 channels are 1024 samples per channel, and at 48000 Hz that makes
            // 21.33 ms.
            const double samples = double(size) / (2.0 * info->width);  // channels
            self->blocks.push_back({info->stamp, samples * 1000.0 / info->height});  // rate
            return;
        }
        self->numbers.push_back(info->frame);
        if (self->numbers.size() == 1) self->first_threads = threads;
        self->most_threads = std::max(self->most_threads, threads);
    }
};

class FastLargeClipsWithSound : public ::testing::TestWithParam<FileCase> {};

TEST_P(FastLargeClipsWithSound, TheSoundGoesOnWhereFrameThreadsTakeOver) {
    SoundAndPictures got;
    play_indexed_at_16x(clip(GetParam().clip), &SoundAndPictures::on_decoded, &got);
    if (HasFatalFailure()) return;

    std::lock_guard<std::mutex> lock(got.mu);
    std::vector<uint32_t> expected(50);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(expected, got.numbers);
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(got.most_threads, got.first_threads + 1);
    }
    ASSERT_FALSE(got.blocks.empty());
    EXPECT_LE(got.blocks.front().stamp, 25);
    for (size_t i = 1; i < got.blocks.size(); ++i) {
        // A block must start where the one before it ends: after stamp 21 and a length of 21.33
        // ms, the next stamp may be 42 or 43. A lost block leaves a gap of its whole length, and a
        // repeated one steps back by as much.
        const SoundAndPictures::Block& a = got.blocks[i - 1];
        // Stamps are whole milliseconds.
        EXPECT_NEAR(a.stamp + a.ms, got.blocks[i].stamp, 1.5) << "block " << i;
    }
    // Together with the bound on the first stamp and the chain above, this means sound without a
    // hole from 25 ms at the latest to 1950 ms at least.
    EXPECT_GE(got.blocks.back().stamp + got.blocks.back().ms, 1950);
}

INSTANTIATE_TEST_SUITE_P(Clips, FastLargeClipsWithSound,
                         ::testing::Values(FileCase{"big_h264_tone.ts", true}, FileCase{"big_h264_tone.mp4", true}),
                         case_name);

TEST(FilePlayback, StopRewindsAndPlayStartsAgainFromTheFirstFrame) {
    const std::string path = clip("h264.mp4");
    PortHandle h;
    Recorder rec(h.port, true);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_shown(1));
    ASSERT_EQ(1, playsdk_set_current_frame(h.port, 40));
    ASSERT_EQ(1, playsdk_stop(h.port));
    EXPECT_EQ(0u, playsdk_get_current_frame(h.port));
    // The index at which the next shown frame will be recorded. The ASSERT after the step makes
    // sure that entry exists before it is read.
    const size_t before = rec.shown().size();
    // After a stop the first step presents frame 0 itself, not frame 1.
    ASSERT_EQ(1, playsdk_step_forward(h.port));
    ASSERT_GT(rec.shown().size(), before);
    EXPECT_EQ(0, rec.shown()[before].stamp);
    expect_frame(path, rec, h.port, 0);
}

// A step returns once its own frame is on display and the presentation holds there: also
// right after play, while the run's first frame may still be on its way.
TEST(FilePlayback, StepsRightAfterPlayShowOneFrameEach) {
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_EQ(1, playsdk_step_forward(h.port));
    // Read from the port, not assumed: what is tested is that each further step moves on by
    // exactly one from wherever the first one landed.
    const uint32_t first = playsdk_get_current_frame(h.port);
    for (uint32_t i = 1; i <= 5; ++i) {
        ASSERT_EQ(1, playsdk_step_forward(h.port));
        EXPECT_EQ(first + i, playsdk_get_current_frame(h.port)) << "step " << i;
    }
}

// A seek that fails while the port runs leaves the frame on display as it was: a step then
// goes on from that frame. Here the seek is to a frame whose data was wiped (the file's last
// 30 % of bytes are zeros, as after a disk fault), which no decoder turns into a picture.
TEST(FilePlayback, AStepAfterAFailedSeekShowsTheFrameAfterTheOneOnDisplay) {
    const std::string path = out_dir() + "/wiped.mp4";
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                             "-pix_fmt yuv420p -c:v libx264 -bf 0 -g 12 -movflags +faststart '" + path + "'";
    ASSERT_EQ(0, std::system(make.c_str()));
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(0, std::ios::end);
        const std::streamoff size = f.tellg();
        f.seekp(size * 7 / 10);
        const std::vector<char> zeros(static_cast<size_t>(size - size * 7 / 10), 0);
        ASSERT_TRUE(f.write(zeros.data(), static_cast<std::streamsize>(zeros.size())));
    }
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_TRUE(rec.wait_index());
    const uint32_t total = playsdk_get_total_frames(h.port);
    ASSERT_GT(total, 10u);
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    ASSERT_EQ(1, playsdk_set_current_frame(h.port, 3));
    EXPECT_EQ(0, playsdk_set_current_frame(h.port, total - 1));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_SEEK), playsdk_get_last_error(h.port));
    EXPECT_EQ(3u, playsdk_get_current_frame(h.port));
    for (uint32_t want = 4; want <= 5; ++want) {
        ASSERT_EQ(1, playsdk_step_forward(h.port)) << "error " << playsdk_get_last_error(h.port);
        EXPECT_EQ(want, playsdk_get_current_frame(h.port));
    }
}

TEST(FilePlayback, PacedPlayKeepsTimeAtTheSpeedAsked) {
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    ASSERT_EQ(1, playsdk_fast(h.port));  // 2x: 2 s of clip in about 1 s
    std::vector<std::chrono::steady_clock::time_point> when;  // written by the display callback only
    rec.on_display = [&] { when.push_back(std::chrono::steady_clock::now()); };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait_file_end());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Loose bounds: this checks pacing exists and follows the speed, not a timing goal. No
    // frame is shown before it is due, so the whole play takes at least its time. A loaded
    // machine makes it longer (a stall is caught up by 100 ms at most), so the speed is judged
    // by the typical step from one frame to the next: 20 ms, not 40.
    EXPECT_GT(seconds, 0.8);
    ASSERT_EQ(50u, when.size());
    std::vector<double> steps;
    for (size_t i = 1; i < when.size(); ++i) steps.push_back(std::chrono::duration<double>(when[i] - when[i - 1]).count());
    // Fifty times give 49 steps, and nth_element puts the median at index 24. A few long stalls do
    // not move it, as they would an average. The limit of 30 ms lies halfway between 20 ms at 2x
    // and 40 ms at normal speed.
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    EXPECT_LT(steps[steps.size() / 2], 0.030);
}

TEST(FilePlayback, QueryInfoGivesTheDateOfTheFrameOnDisplay) {
    PortHandle h;
    Recorder rec(h.port);
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("dated.mp4").c_str()));
    uint32_t t[6] = {};
    int32_t returned = 0;
    // Nothing has been decoded for display yet, so there is no frame whose date could be given.
    EXPECT_EQ(0, PLAY_QueryInfo(h.port, 1, reinterpret_cast<char*>(t), sizeof t, &returned));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_NO_FRAME), playsdk_get_last_error(h.port));
    ASSERT_EQ(1, playsdk_set_current_frame(h.port, 25));  // one second in
    ASSERT_EQ(1, PLAY_QueryInfo(h.port, 1, reinterpret_cast<char*>(t), sizeof t, &returned));
    // Six fields of four bytes: year, month, day, hour, minute and second.
    EXPECT_EQ(24, returned);
    const uint32_t want[6] = {2021, 3, 4, 5, 6, 8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(want[i], t[i]) << "field " << i;
    // One byte less than the 24 needed must be refused, not filled in part.
    EXPECT_EQ(0, PLAY_QueryInfo(h.port, 1, reinterpret_cast<char*>(t), 23, &returned));
    EXPECT_EQ(0, PLAY_QueryInfo(h.port, 2, reinterpret_cast<char*>(t), sizeof t, &returned));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_PARAM), playsdk_get_last_error(h.port));
}

TEST(FilePlayback, QueryInfoWithoutCreationTimeCountsFromTheOpening) {
    PortHandle h;
    const std::time_t opened = std::time(nullptr);
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("raw.h264").c_str()));
    // Frame 0 adds no playing time, so the date returned should be the moment of opening itself.
    ASSERT_EQ(1, playsdk_set_current_frame(h.port, 0));
    uint32_t t[6] = {};
    int32_t returned = 0;
    ASSERT_EQ(1, PLAY_QueryInfo(h.port, 1, reinterpret_cast<char*>(t), sizeof t, &returned));
    std::tm tm{};
    // A tm counts years from 1900 and months from 0, while the fields returned hold the calendar's
    // own numbers.
    tm.tm_year = static_cast<int>(t[0]) - 1900;
    tm.tm_mon = static_cast<int>(t[1]) - 1;
    tm.tm_mday = static_cast<int>(t[2]);
    tm.tm_hour = static_cast<int>(t[3]);
    tm.tm_min = static_cast<int>(t[4]);
    tm.tm_sec = static_cast<int>(t[5]);
    // timegm takes the fields as UTC, so a date in local time would be off by the zone's whole
    // offset, 3600 s for one hour. Five seconds cover a slow opening and the cut to whole seconds.
    EXPECT_LE(std::llabs(static_cast<long long>(timegm(&tm) - opened)), 5);
}

}  // namespace
