// Sound on time with its pictures, heard as a host hears it: SDL's disk driver writes what the
// device plays, and a thread of the test notes when the file grows (each write follows the
// pull callback that mixed it). A sample is heard one device buffer after its callback, plus
// its place in that buffer; a picture is shown when its display callback runs. The figures are
// judged on the recorded sound against the pictures' own times, so a slow machine moves both.
//   lipsync.mp4: a white picture and a 1 kHz beep at the start of every second: each beep with
//   its flash, from the first on, and the one a seek lands on.
//   tone440.mp4, tone1000.avi, tone1000.ts: a steady tone: after start, resume and normal
//   speed again, when the sound of the first picture shown is heard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "sound_capture.h"

using enginetest::clip;
using enginetest::PortHandle;
using enginetest::wait_for;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kRate = 48000;
constexpr size_t kFrameBytes = 4;      // stereo s16
constexpr int kDeviceFrames = 1024;    // the engine's device buffer
constexpr size_t kWriteBytes = kDeviceFrames * kFrameBytes;
constexpr double kToneLevel = 32768.0 / 8;  // the clips' amplitude
#if defined(SOUND_SYNC_UNTIMED)
constexpr bool kJudged = false;
#else
constexpr bool kJudged = true;
#endif

const std::string& disk_file() {
    static const std::string path =
        std::string(ENGINE_CLIP_DIR) + "/out/sync-" + std::to_string(getpid()) + ".raw";
    return path;
}

const bool g_driver_chosen = [] {
    std::filesystem::create_directories(std::string(ENGINE_CLIP_DIR) + "/out");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", disk_file().c_str(), 1);
    return true;
}();

struct RemoveDiskFile : ::testing::Environment {
    void TearDown() override { std::remove(disk_file().c_str()); }
};
const auto* const g_remove = ::testing::AddGlobalTestEnvironment(new RemoveDiskFile);

double ms_between(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// When the disk file grew: each entry is a size and the time it was first seen.
class DiskTimeline {
public:
    DiskTimeline() : thread_([this] { watch(); }) {}
    ~DiskTimeline() {
        stop_ = true;
        thread_.join();
    }
    size_t size() const { return size_.load(); }
    // When the sample at byte at is heard: its callback (the write that holds it), one device
    // buffer, and its place in the buffer. false until the write was seen.
    bool heard_at(size_t at, Steady::time_point* when) const {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = std::upper_bound(growth_.begin(), growth_.end(), at,
                                   [](size_t a, const Growth& g) { return a < g.size; });
        if (it == growth_.end()) return false;
        // Writes come a buffer at a time; one seen late with others is dated back by their
        // length at the device's rate.
        const size_t write_end = at - at % kWriteBytes + kWriteBytes;
        const double back_ms = (static_cast<double>(it->size) - static_cast<double>(write_end)) / kFrameBytes *
                               1000.0 / kRate;
        const double in_buffer_ms = static_cast<double>(at % kWriteBytes) / kFrameBytes * 1000.0 / kRate;
        const double ms = -back_ms + 1000.0 * kDeviceFrames / kRate + in_buffer_ms;
        *when = it->seen + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double, std::milli>(ms));
        return true;
    }

private:
    struct Growth {
        size_t size;
        Steady::time_point seen;
    };
    void watch() {
        while (!stop_) {
            struct stat st {};
            if (::stat(disk_file().c_str(), &st) == 0 && static_cast<size_t>(st.st_size) != size_.load()) {
                const Steady::time_point now = Steady::now();
                std::lock_guard<std::mutex> lock(mu_);
                growth_.push_back({static_cast<size_t>(st.st_size), now});
                size_.store(static_cast<size_t>(st.st_size));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    mutable std::mutex mu_;
    std::vector<Growth> growth_;
    std::atomic<size_t> size_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<int16_t> disk_pcm(size_t from, size_t to) { return engine_test::file_pcm(disk_file(), from, to); }

// Byte offsets (from from) where sound starts after at least quiet_ms below a third of the
// clips' level; the level is a 1 ms window's peak on the left side. The device is silent
// before from (it plays nothing or paused sound there).
std::vector<size_t> onsets(size_t from, size_t to, int quiet_ms) {
    const std::vector<int16_t> pcm = disk_pcm(from, to);
    constexpr size_t kWindow = kRate / 1000;
    const double threshold = kToneLevel / 3;
    std::vector<size_t> found;
    size_t quiet = static_cast<size_t>(quiet_ms);
    for (size_t w = 0; (w + 1) * kWindow * 2 <= pcm.size(); ++w) {
        int peak = 0;
        size_t first = 0;
        for (size_t i = 0; i < kWindow; ++i) {
            const int s = std::abs(int{pcm[(w * kWindow + i) * 2]});
            if (s > threshold && peak <= threshold) first = i;
            peak = std::max(peak, s);
        }
        if (peak <= threshold) {
            ++quiet;
            continue;
        }
        if (quiet >= static_cast<size_t>(quiet_ms)) found.push_back(from + (w * kWindow + first) * kFrameBytes);
        quiet = 0;
    }
    return found;
}

struct ShownAt {
    int32_t stamp;
    bool white;
    Steady::time_point at;
};

// A port playing a clip with its sound, noting each picture shown.
class Player {
public:
    explicit Player(const std::string& name) {
        EXPECT_EQ(playsdk_set_display_callback(handle_.port, on_display, this), 1);
        EXPECT_EQ(playsdk_open_file(handle_.port, clip(name).c_str()), 1) << name;
    }
    ~Player() {
        playsdk_stop_sound();
        playsdk_close_file(handle_.port);
        playsdk_set_display_callback(handle_.port, nullptr, nullptr);
    }
    int32_t port() const { return handle_.port; }
    bool played(uint32_t ms) const {
        return wait_for([&] { return playsdk_get_played_time(port()) >= ms; });
    }
    std::vector<ShownAt> shown() const {
        std::lock_guard<std::mutex> lock(mu_);
        return shown_;
    }
    // The first picture shown at or after t with a stamp after stamp.
    bool first_shown_after(Steady::time_point t, int64_t stamp, ShownAt* out) const {
        std::lock_guard<std::mutex> lock(mu_);
        for (const ShownAt& s : shown_)
            if (s.at >= t && s.stamp > stamp) {
                *out = s;
                return true;
            }
        return false;
    }

private:
    static void on_display(int32_t, char* data, int32_t, int32_t width, int32_t height, int32_t stamp, int32_t,
                           void* user) {
        const Steady::time_point now = Steady::now();
        auto* self = static_cast<Player*>(user);
        // The mean of the luma plane: white or black.
        uint64_t sum = 0;
        const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (size_t i = 0; i < n; ++i) sum += static_cast<uint8_t>(data[i]);
        std::lock_guard<std::mutex> lock(self->mu_);
        self->shown_.push_back({stamp, n > 0 && sum / n > 128, now});
    }
    PortHandle handle_;
    mutable std::mutex mu_;
    std::vector<ShownAt> shown_;
};

// How a case brings its playing port to the moment that is measured; *call: the time and the
// disk's size just before the moment's own call, and the stamp on display once it returned (a
// picture taken before the call may still be on its way to the host then).
struct Call {
    Steady::time_point at{};
    size_t disk = 0;
    int64_t stamp = -1;
};
using Act = void (*)(Player& p, const DiskTimeline& disk, Call* call);
struct Moment {
    const char* name;
    Act act;
};

struct ToneCase {
    const char* clip;  // a steady tone from start to end
    Moment moment;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.clip << " " << c.moment.name; }

void note(const DiskTimeline& disk, Call* call) { *call = {Steady::now(), disk.size(), -1}; }
void returned(const Player& p, Call* call) { call->stamp = playsdk_get_played_time(p.port()); }

void at_start(Player&, const DiskTimeline&, Call*) {}

void resume(Player& p, const DiskTimeline& disk, Call* call) {
    ASSERT_TRUE(p.played(700));
    ASSERT_EQ(playsdk_pause(p.port(), 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    note(disk, call);
    ASSERT_EQ(playsdk_pause(p.port(), 0), 1);
    returned(p, call);
}

void normal_speed_again(Player& p, const DiskTimeline& disk, Call* call) {
    ASSERT_TRUE(p.played(500));
    ASSERT_EQ(playsdk_fast(p.port()), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    note(disk, call);
    ASSERT_EQ(playsdk_slow(p.port()), 1);
    returned(p, call);
}

void seek(Player& p, const DiskTimeline& disk, Call* call) {
    ASSERT_TRUE(p.played(300));
    // Frame 50 is 2.0 s: a beep and its flash in lipsync.mp4. The index may still be coming.
    ASSERT_TRUE(wait_for([&] { return playsdk_get_total_frames(p.port()) > 0; }));
    note(disk, call);
    ASSERT_EQ(playsdk_set_current_frame(p.port(), 50), 1);
}

// Sound goes on with the picture: the first picture shown after the moment is heard with its
// sound, the steady tone starting within one frame (40 ms) of it, 20 ms at the start. (After a
// seek the tone goes on: LipSync judges a seek by the beep of the flash it lands on.)
class SoundWithPicture : public ::testing::TestWithParam<ToneCase> {};

TEST_P(SoundWithPicture, ToneStartsWithThePicture) {
    const Moment& m = GetParam().moment;
    DiskTimeline disk;
    Player p(GetParam().clip);
    ASSERT_EQ(playsdk_play_sound(p.port()), 1);
    ASSERT_TRUE(wait_for([&] { return disk.size() > 0; }));  // the device plays
    Call call;
    note(disk, &call);
    ASSERT_EQ(playsdk_play(p.port(), nullptr), 1);
    m.act(p, disk, &call);
    if (::testing::Test::HasFatalFailure()) return;
    const uint32_t played = playsdk_get_played_time(p.port());
    ASSERT_TRUE(p.played(played + 400));
    ASSERT_TRUE(wait_for([&] { return disk.size() >= call.disk + kRate / 2 * kFrameBytes; }));
    ShownAt first{};
    ASSERT_TRUE(p.first_shown_after(call.at, call.stamp, &first));
    // Silence from the call on (what the device mixed before it ends in 20 ms), then the tone.
    const std::vector<size_t> on = onsets(call.disk, disk.size(), 20);
    ASSERT_FALSE(on.empty()) << "no sound after the moment";
    Steady::time_point heard;
    ASSERT_TRUE(disk.heard_at(on.front(), &heard));
    const double offset = ms_between(first.at, heard);
    std::printf("%s %s: sound %+.1f ms after the first picture (stamp %d)\n", GetParam().clip, m.name, offset,
                first.stamp);
    const double limit = std::string(m.name) == "start" ? 20 : 40;
    if (kJudged) {
        EXPECT_LE(std::abs(offset), limit);
    }
}

// AAC at 48 kHz in MP4, G.711 A-law at 8 kHz in AVI (blocks of 128 ms, handed in slices),
// MP2 at 44.1 kHz in MPEG-TS.
std::vector<ToneCase> tone_cases() {
    std::vector<ToneCase> cases;
    for (const char* clip : {"tone440.mp4", "tone1000.avi", "tone1000.ts"})
        for (const Moment& m : {Moment{"start", at_start}, Moment{"resume", resume},
                                Moment{"normal_speed_again", normal_speed_again}})
            cases.push_back({clip, m});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Engine, SoundWithPicture, ::testing::ValuesIn(tone_cases()),
                         [](const auto& param_info) {
                             std::string name = std::string(param_info.param.clip) + "_" + param_info.param.moment.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// Each beep is heard with its flash: from the first on at the start, and the beep of the
// flash a seek lands on.
struct SyncCase {
    const char* name;
    Act act;
    int32_t from_stamp;      // the flashes judged: from this one on
    int32_t judged;          // how many
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class LipSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(LipSync, BeepWithItsFlash) {
    const SyncCase& c = GetParam();
    DiskTimeline disk;
    Player p("lipsync.mp4");
    ASSERT_EQ(playsdk_play_sound(p.port()), 1);
    ASSERT_TRUE(wait_for([&] { return disk.size() > 0; }));
    const size_t from = disk.size();
    ASSERT_EQ(playsdk_play(p.port(), nullptr), 1);
    Call call;
    c.act(p, disk, &call);
    if (::testing::Test::HasFatalFailure()) return;
    const int32_t last = c.from_stamp + 1000 * (c.judged - 1);
    ASSERT_TRUE(wait_for([&] {
        const std::vector<ShownAt> s = p.shown();
        return !s.empty() && s.back().stamp >= last + 300;
    }));
    ASSERT_TRUE(wait_for([&] { return disk.size() >= from + 3 * kWriteBytes; }));
    const std::vector<size_t> on = onsets(from, disk.size(), 150);
    std::vector<Steady::time_point> beeps;
    for (size_t at : on) {
        Steady::time_point t;
        if (disk.heard_at(at, &t)) beeps.push_back(t);
    }
    int judged = 0;
    for (const ShownAt& s : p.shown()) {
        if (!s.white || s.stamp < c.from_stamp || s.stamp > last || s.stamp % 1000 != 0) continue;
        // The beep nearest to the flash (beeps are a second apart).
        double best = 1e9;
        for (Steady::time_point b : beeps)
            if (std::abs(ms_between(s.at, b)) < std::abs(best)) best = ms_between(s.at, b);
        std::printf("%s: beep at %d ms %+.1f ms from its flash\n", c.name, s.stamp, best);
        if (kJudged) {
            EXPECT_LE(std::abs(best), 20) << "the beep at " << s.stamp << " ms";
        }
        ++judged;
    }
    EXPECT_EQ(judged, c.judged);
}

INSTANTIATE_TEST_SUITE_P(Engine, LipSync,
                         ::testing::Values(SyncCase{"start", at_start, 0, 3},
                                           SyncCase{"seek", seek, 2000, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
