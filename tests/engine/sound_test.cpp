// Sound through the engine's exports, as a host hears it. Built three times, once per SDL
// driver (SOUND_DRIVER), because the driver is chosen when the device first opens:
//   disk:   the device writes what it plays to a file; the tests read the file back and measure
//           which tones are heard and how loud (the clips carry 440 Hz and 1000 Hz tones).
//   dummy:  a device that plays nowhere: every sound call works, play and release do not hang.
//   none:   a driver that does not exist: no device, the sound calls say so, video plays on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "sound_capture.h"
#include "tone.h"

using enginetest::clip;
using enginetest::PortHandle;
using enginetest::wait_for;

namespace {

const std::string& disk_file() {
    static const std::string path =
        std::string(ENGINE_CLIP_DIR) + "/out/sound-" + std::to_string(getpid()) + ".raw";
    return path;
}

// Chosen before the device can open: it opens on the first sound call.
const bool g_driver_chosen = [] {
    setenv("SDL_AUDIODRIVER", SOUND_DRIVER, 1);
    if (std::string(SOUND_DRIVER) == "disk") {
        std::filesystem::create_directories(std::string(ENGINE_CLIP_DIR) + "/out");
        setenv("SDL_DISKAUDIOFILE", disk_file().c_str(), 1);
    }
    return true;
}();

struct RemoveDiskFile : ::testing::Environment {
    void TearDown() override { std::remove(disk_file().c_str()); }
};
const auto* const g_remove = ::testing::AddGlobalTestEnvironment(new RemoveDiskFile);

#if defined(SOUND_DISK)
constexpr int kRate = 48000;
constexpr size_t kFrameBytes = 4;  // the device's format: stereo s16
// The tone clips' amplitude: ffmpeg's sine source plays at 1/8 of full scale.
constexpr double kToneLevel = 32768.0 / 8;

size_t disk_size() {
    std::error_code error;
    const auto size = std::filesystem::file_size(disk_file(), error);
    return error ? 0 : static_cast<size_t>(size);
}

// What the device wrote from byte from on, in whole frames. Everything after the size seen
// when a sound call returned, plus what SDL's thread may have been mixing then (its buffer of
// 1024 frames, taken twice for safety), was mixed after the call.
size_t after_call() { return disk_size() + 2 * 1024 * kFrameBytes; }

// Waits until the device wrote ms of sound after byte from. A window measured between two
// play times is this long at least even when the test's thread woke late for the second.
bool written(size_t from, int ms) {
    return wait_for([&] { return disk_size() >= from + static_cast<size_t>(kRate) * ms / 1000 * kFrameBytes; });
}

std::vector<int16_t> disk_pcm(size_t from, size_t to) { return engine_test::file_pcm(disk_file(), from, to); }

// A tone's level within 2.5 % of its frequency: the mixer plays the tone faster or slower by
// as much as the device is off (SDL's disk driver writes about 1 % fast), so that it is
// heard at its own pitch. Through a Hann window: off the window's whole cycles, the other
// clip's tone would leak in more than the 1 % that tells a tone that is not heard.
double band_level(const int16_t* pcm, size_t frames, int side, double hz) {
    if (frames == 0) return 0;
    std::vector<double> x(frames);
    double weights = 0;
    for (size_t n = 0; n < frames; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(n) / static_cast<double>(frames));
        x[n] = w * pcm[n * 2 + side];
        weights += w;
    }
    double best = 0;
    for (int k = -25; k <= 25; ++k) {
        const double step = 2 * M_PI * hz * (1 + k * 0.001) / kRate;
        double re = 0, im = 0;
        for (size_t n = 0; n < frames; ++n) {
            re += x[n] * std::cos(step * static_cast<double>(n));
            im += x[n] * std::sin(step * static_cast<double>(n));
        }
        best = std::max(best, 2 * std::hypot(re, im) / weights);
    }
    return best;
}

// The typical level of a tone on one side: the median over 50 ms windows, so that the
// device's start, an underrun or the end of the sound do not count.
double side_level(const std::vector<int16_t>& pcm, double hz, int side) {
    constexpr size_t kWindow = kRate / 20;
    std::vector<double> levels;
    for (size_t at = 0; (at + kWindow) * 2 <= pcm.size(); at += kWindow)
        levels.push_back(band_level(pcm.data() + at * 2, kWindow, side, hz));
    if (levels.empty()) return 0;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2] / kToneLevel;
}

// The clips' tones are the same on both sides: heard means on both, not heard on neither.
double quieter_side(const std::vector<int16_t>& pcm, double hz) {
    return std::min(side_level(pcm, hz, 0), side_level(pcm, hz, 1));
}
double louder_side(const std::vector<int16_t>& pcm, double hz) {
    return std::max(side_level(pcm, hz, 0), side_level(pcm, hz, 1));
}

#endif

// A port playing a clip.
struct Player {
    PortHandle handle;
    explicit Player(const std::string& name) {
        EXPECT_EQ(playsdk_open_file(handle.port, clip(name).c_str()), 1) << name;
    }
    int32_t port() const { return handle.port; }
    void play() { EXPECT_EQ(playsdk_play(port(), nullptr), 1); }
    bool played(uint32_t ms) {
        return wait_for([&] { return playsdk_get_played_time(port()) >= ms; });
    }
};

enum class Sound { kExclusive, kShared, kStopExclusive };

#if defined(SOUND_DISK)

// Two ports play at once: port A a 440 Hz tone in AAC, port B a 1000 Hz tone in G.711 or
// MP2. Each case turns sound on the way a host would and sets volumes; then the device's
// output in the middle of the clips tells which tones are heard, how loud.
struct HeardCase {
    const char* name;
    const char* clip_b;
    std::vector<std::pair<char, Sound>> on;  // in this order
    uint16_t volume_a, volume_b;
    double heard_a, heard_b;  // expected levels as fractions of the clips' own
};

void PrintTo(const HeardCase& c, std::ostream* os) { *os << c.name; }

class SoundHeard : public ::testing::TestWithParam<HeardCase> {};

TEST_P(SoundHeard, TonesAndLevels) {
    const HeardCase& c = GetParam();
    Player a("tone440.mp4"), b(c.clip_b);
    for (auto [who, how] : c.on) {
        const int32_t port = who == 'a' ? a.port() : b.port();
        const int32_t result = how == Sound::kExclusive ? playsdk_play_sound(port)
                               : how == Sound::kShared  ? playsdk_play_shared_sound(port)
                                                        : playsdk_stop_sound();
        EXPECT_EQ(result, 1) << who;
    }
    EXPECT_EQ(playsdk_set_volume(a.port(), c.volume_a), 1);
    EXPECT_EQ(playsdk_set_volume(b.port(), c.volume_b), 1);
    EXPECT_EQ(playsdk_get_volume(a.port()), c.volume_a);
    EXPECT_EQ(playsdk_get_volume(b.port()), c.volume_b);
    a.play();
    b.play();
    // From half a second into the clips (3 s long) to 2.5 s.
    ASSERT_TRUE(a.played(500) && b.played(500));
    const size_t from = after_call();
    ASSERT_TRUE(a.played(2500) && b.played(2500) && written(from, 500));
    const std::vector<int16_t> pcm = disk_pcm(from, disk_size());
    ASSERT_GE(pcm.size(), static_cast<size_t>(kRate));  // at least half a second was written
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "left" : "right");
        const double la = side_level(pcm, 440, side);
        const double lb = side_level(pcm, 1000, side);
        std::printf("heard on side %d: 440 Hz at %.3f, 1000 Hz at %.3f of the clips' level\n", side, la, lb);
        // A tone that is not heard is at least 40 dB down; one that is heard within 1 dB of
        // the clip's own level at that volume (codecs and resampling keep a pure tone's level).
        auto expect_level = [](double got, double want, const char* which) {
            if (want == 0) EXPECT_LT(got, 0.01) << which;
            else EXPECT_NEAR(got / want, 1.0, 0.11) << which << " at " << got;
        };
        expect_level(la, c.heard_a, "440 Hz");
        expect_level(lb, c.heard_b, "1000 Hz");
        if (c.heard_a > 0 && c.heard_b > 0) {
            // The ratio of two tones mixed at once, within 0.5 dB.
            EXPECT_NEAR((la / lb) / (c.heard_a / c.heard_b), 1.0, 0.06);
        }
    }
    playsdk_stop_sound();
    playsdk_stop_shared_sound(a.port());
    playsdk_stop_shared_sound(b.port());
}

constexpr uint16_t kFull = 0xFFFF;

INSTANTIATE_TEST_SUITE_P(
    Engine, SoundHeard,
    ::testing::Values(
        // The device opens on the first sound call: on, then off again.
        HeardCase{"turned_off", "tone1000.avi", {{'a', Sound::kExclusive}, {'a', Sound::kStopExclusive}},
                  kFull, kFull, 0, 0},
        HeardCase{"exclusive_a", "tone1000.avi", {{'a', Sound::kExclusive}}, kFull, kFull, 1, 0},
        HeardCase{"exclusive_moves_to_b", "tone1000.avi",
                  {{'a', Sound::kExclusive}, {'b', Sound::kExclusive}}, kFull, kFull, 0, 1},
        HeardCase{"exclusive_b_mp2", "tone1000.ts", {{'b', Sound::kExclusive}}, kFull, kFull, 0, 1},
        HeardCase{"shared_both", "tone1000.avi", {{'a', Sound::kShared}, {'b', Sound::kShared}},
                  kFull, kFull, 1, 1},
        HeardCase{"shared_volumes", "tone1000.ts", {{'a', Sound::kShared}, {'b', Sound::kShared}},
                  0x4000, kFull, 0.25, 1},
        HeardCase{"exclusive_a_half", "tone1000.avi", {{'a', Sound::kExclusive}}, 0x8000, kFull, 0.5, 0},
        HeardCase{"exclusive_a_shared_b", "tone1000.avi",
                  {{'a', Sound::kExclusive}, {'b', Sound::kShared}}, kFull, 0x8000, 1, 0.5},
        HeardCase{"volume_zero", "tone1000.avi", {{'a', Sound::kExclusive}}, 0, kFull, 0, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The longest stretch, in ms, where neither side reaches 1 % of the tone's level for 1 ms or
// more (a hole), and how many such stretches there are.
struct Holes {
    int count = 0;
    double longest_ms = 0;
};
Holes holes(const std::vector<int16_t>& pcm) {
    constexpr size_t kMinFrames = kRate / 1000;
    const int quiet = static_cast<int>(kToneLevel / 100);
    Holes h;
    size_t run = 0;
    auto end_run = [&] {
        if (run >= kMinFrames) {
            ++h.count;
            h.longest_ms = std::max(h.longest_ms, run * 1000.0 / kRate);
        }
        run = 0;
    };
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        if (std::abs(pcm[i]) < quiet && std::abs(pcm[i + 1]) < quiet) ++run;
        else end_run();
    }
    end_run();
    return h;
}

// Ten seconds of a tone through SDL's disk driver, which plays about 1 % fast: the mixer
// follows its clock, so the ring never runs dry and there is no hole or click after the first
// half second (a ring that did not follow would run dry every few seconds).
TEST(Sound, LongToneHasNoHoles) {
    Player a("tone440_10s.mp4");
    ASSERT_EQ(playsdk_play_sound(a.port()), 1);
    a.play();
    ASSERT_TRUE(a.played(500));
    const size_t from = after_call();
    // How fast the device writes, against the system clock: from one write to another (a
    // second at most apart, as the device writes every 21 ms).
    auto next_write = [] {
        const size_t size = disk_size();
        for (int i = 0; i < 5000 && disk_size() == size; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return std::make_pair(disk_size(), std::chrono::steady_clock::now());
    };
    const auto first = next_write();
    ASSERT_TRUE(wait_for([&] { return playsdk_get_played_time(a.port()) >= 9500; }, 15000));
    const auto last = next_write();
    const double device_rate = (last.first - first.first) / static_cast<double>(kFrameBytes) / kRate /
                               std::chrono::duration<double>(last.second - first.second).count();
    // The tone's last 0.5 s are not waited for: its end is not a hole.
    const std::vector<int16_t> pcm = disk_pcm(from, disk_size() - 2 * 1024 * kFrameBytes);
    ASSERT_GE(pcm.size(), static_cast<size_t>(2 * kRate * 8));
    const Holes h = holes(pcm);
    std::printf("%.1f s of a tone: %d holes, the longest %.1f ms\n", pcm.size() / 2.0 / kRate, h.count,
                h.longest_ms);
    EXPECT_EQ(h.count, 0);
    EXPECT_GT(quieter_side(pcm, 440), 0.9);
    // Written at 440 Hz over the device's rate, so heard at 440 Hz: zero crossings on the left.
    long crossings = 0;
    for (size_t i = 2; i < pcm.size(); i += 2) crossings += (pcm[i - 2] < 0) != (pcm[i] < 0);
    const double written_hz = crossings / 2.0 / (pcm.size() / 2.0 / kRate);
    std::printf("device at %+.2f %% of its rate, the tone written at %.2f Hz, heard at %.2f Hz\n",
                (device_rate - 1) * 100, written_hz, written_hz * device_rate);
    EXPECT_NEAR(written_hz * device_rate, 440, 440 * 0.005);
    // No click either: no sample more than 10 % of the level off the sine predictor
    // 2cos(w)x[n-1] - x[n-2] (the mixer's resampling moves w by 0.01 %, its fades by 0.4 %).
    const double c2 = 2 * std::cos(2 * M_PI * written_hz / kRate);
    int clicks = 0;
    for (size_t i = 4; i < pcm.size(); i += 2)
        clicks += std::abs(pcm[i] - c2 * pcm[i - 2] + pcm[i - 4]) > kToneLevel / 10;
    std::printf("clicks: %d\n", clicks);
    EXPECT_EQ(clicks, 0);
    playsdk_stop_sound();
}

// Sound turned off or moved while playing: what the device mixes after the call no longer
// holds the tone.
TEST(Sound, StopAndMoveWhilePlaying) {
    Player a("tone440.mp4"), b("tone1000.avi");
    ASSERT_EQ(playsdk_play_sound(a.port()), 1);
    a.play();
    b.play();
    ASSERT_TRUE(a.played(300));
    size_t from = after_call();
    ASSERT_TRUE(a.played(800) && written(from, 400));
    std::vector<int16_t> pcm = disk_pcm(from, disk_size());
    EXPECT_GT(quieter_side(pcm, 440), 0.9);
    EXPECT_LT(louder_side(pcm, 1000), 0.01);

    // Port B's sound was decoded while it was not heard: it is heard from the picture on
    // display on, once the next block comes due.
    ASSERT_EQ(playsdk_play_sound(b.port()), 1);
    const uint32_t moved = playsdk_get_played_time(b.port());
    from = after_call();
    ASSERT_TRUE(b.played(moved + 200));
    const size_t b_heard = after_call();
    ASSERT_TRUE(b.played(moved + 500) && written(b_heard, 250));
    pcm = disk_pcm(from, disk_size());
    // Over the whole stretch, not the median: no remnant of port A after the move.
    for (int side = 0; side < 2; ++side)
        EXPECT_LT(band_level(pcm.data(), pcm.size() / 2, side, 440) / kToneLevel, 0.01);
    pcm = disk_pcm(b_heard, disk_size());
    EXPECT_GT(quieter_side(pcm, 1000), 0.9);

    ASSERT_EQ(playsdk_stop_sound(), 1);
    from = after_call();
    ASSERT_TRUE(b.played(2700) && written(from, 200));
    pcm = disk_pcm(from, disk_size());
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(*std::max_element(pcm.begin(), pcm.end()), 0);
    EXPECT_EQ(*std::min_element(pcm.begin(), pcm.end()), 0);
}

// A pushed stream (file-like mode, MP2 in MPEG-TS, as a recorder sends it) is heard as a file is.
TEST(Sound, PushedStreamIsHeard) {
    PortHandle h;
    ASSERT_EQ(playsdk_set_stream_open_mode(h.port, 1), 1);
    ASSERT_NE(playsdk_open_stream(h.port, nullptr, 0, 256 * 1024), 0);
    ASSERT_EQ(playsdk_play_sound(h.port), 1);
    ASSERT_EQ(playsdk_play(h.port, nullptr), 1);
    std::vector<uint8_t> ts = enginetest::read_file(clip("tone1000.ts"));
    ASSERT_FALSE(ts.empty());
    std::thread pusher([&] {
        for (size_t at = 0; at < ts.size();) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, ts.size() - at));
            if (playsdk_input_data(h.port, ts.data() + at, n)) at += n;
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));  // full: later
        }
        playsdk_input_data(h.port, nullptr, 0);
    });
    const bool started = wait_for([&] { return playsdk_get_played_time(h.port) >= 500; });
    const size_t from = after_call();
    const bool later = wait_for([&] { return playsdk_get_played_time(h.port) >= 2500; });
    pusher.join();
    ASSERT_TRUE(started && later);
    const std::vector<int16_t> pcm = disk_pcm(from, disk_size());
    EXPECT_NEAR(quieter_side(pcm, 1000), 1.0, 0.11);
    EXPECT_LT(louder_side(pcm, 440), 0.01);
    playsdk_stop_sound();
}

// Sound plays at normal speed only: paused, stepping, fast or slow the device mixes
// silence from the call on; back at normal speed the tone is heard again.
struct QuietCase {
    const char* name;
    int32_t (*quiet)(int32_t port);
    int32_t (*back)(int32_t port);
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class SoundQuiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(SoundQuiet, SilentUntilNormalSpeed) {
    const QuietCase& c = GetParam();
    Player a("tone440.mp4");
    ASSERT_EQ(playsdk_play_sound(a.port()), 1);
    a.play();
    ASSERT_TRUE(a.played(300));
    ASSERT_EQ(c.quiet(a.port()), 1);
    const size_t from = after_call();
    // A third of a second of what the device plays.
    const size_t bytes = kRate / 3 * kFrameBytes;
    ASSERT_TRUE(wait_for([&] { return disk_size() >= from + bytes; }));
    std::vector<int16_t> pcm = disk_pcm(from, from + bytes);
    EXPECT_EQ(*std::max_element(pcm.begin(), pcm.end()), 0);
    EXPECT_EQ(*std::min_element(pcm.begin(), pcm.end()), 0);

    ASSERT_EQ(c.back(a.port()), 1);
    const uint32_t back_at = playsdk_get_played_time(a.port());
    ASSERT_TRUE(a.played(back_at + 300));
    const size_t again = after_call();
    ASSERT_TRUE(a.played(back_at + 900) && written(again, 500));
    pcm = disk_pcm(again, disk_size());
    EXPECT_GT(quieter_side(pcm, 440), 0.9);
    playsdk_stop_sound();
}

INSTANTIATE_TEST_SUITE_P(
    Engine, SoundQuiet,
    ::testing::Values(
        QuietCase{"pause", [](int32_t p) { return playsdk_pause(p, 1); },
                  [](int32_t p) { return playsdk_pause(p, 0); }},
        QuietCase{"fast", playsdk_fast, playsdk_slow},
        QuietCase{"slow", playsdk_slow, playsdk_fast},
        QuietCase{"step", playsdk_step_forward, [](int32_t p) { return playsdk_play(p, nullptr); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

#else

// With the dummy driver every sound call works; with no device the calls that would make a
// port heard fail with PLAYSDK_ERR_NO_SOUND, and play goes on without sound either way.
TEST(Sound, CallsReportTheDevice) {
#if defined(SOUND_NONE)
    const bool device = false;
#else
    const bool device = true;
#endif
    Player a("tone440.mp4"), b("tone1000.avi");
    auto expect_call = [&](int32_t result, int32_t port) {
        if (device) {
            EXPECT_EQ(result, 1);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(playsdk_get_last_error(port), static_cast<uint32_t>(PLAYSDK_ERR_NO_SOUND));
        }
    };
    expect_call(playsdk_play_sound(a.port()), a.port());
    expect_call(playsdk_play_shared_sound(b.port()), b.port());
    EXPECT_EQ(playsdk_set_volume(a.port(), 0x1234), 1);
    EXPECT_EQ(playsdk_get_volume(a.port()), 0x1234);
    a.play();
    b.play();
    EXPECT_TRUE(a.played(1000) && b.played(1000));
    // Moving exclusive sound while playing, then turning everything off.
    expect_call(playsdk_play_sound(b.port()), b.port());
    EXPECT_EQ(playsdk_stop_sound(), 1);
    EXPECT_EQ(playsdk_stop_shared_sound(b.port()), 1);
    EXPECT_EQ(playsdk_pause(a.port(), 1), 1);
    expect_call(playsdk_play_shared_sound(a.port()), a.port());
    EXPECT_EQ(playsdk_pause(a.port(), 0), 1);
    EXPECT_TRUE(a.played(2000));
    EXPECT_EQ(playsdk_stop(a.port()), 1);
    EXPECT_EQ(playsdk_stop(b.port()), 1);
}

#endif

}  // namespace
