// A live stream's sound (stream mode 0) pushed in bursts, heard through a PulseAudio null sink
// (a device on the system's clock) that this program starts for itself and records with parec
// (pulse_sink.h): after the first half second of sound there is no hole, whatever the bursts
// up to 200 ms, no click (sound dropped while it plays), and the delay the engine reports
// stays within 200 ms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "pulse_sink.h"
#include "tone.h"

using namespace enginetest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
// ffmpeg's sine source plays at 1/8 of full scale; a hole is 1 ms or more below 1 % of that.
constexpr int kLevel = 32768 / 8;
constexpr int kQuiet = kLevel / 100;
constexpr size_t kHoleFrames = kRate / 1000;
constexpr size_t kFrameBytes = 4;  // s16 stereo

std::string sink_dir() {
    static const std::string dir = "/tmp/playsdk-live-sound-" + std::to_string(getpid());
    return dir;
}

// The engine reaches the server by these from its first sound call on; set before any.
const bool g_chosen = [] {
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SERVER", ("unix:" + sink_dir() + "/native").c_str(), 1);
    return true;
}();

// The sound server of this program: a null sink on the system's clock, recorded throughout;
// each case reads what was recorded while it ran.
std::unique_ptr<engine_test::PulseSink> g_sink;

struct SinkEnvironment : ::testing::Environment {
    void SetUp() override {
        std::filesystem::create_directories(sink_dir());
        g_sink = std::make_unique<engine_test::PulseSink>(sink_dir());
        ASSERT_TRUE(g_sink->ok()) << "no PulseAudio null sink: see " << sink_dir() << "/pulseaudio.log";
    }
    void TearDown() override {
        g_sink.reset();
        std::error_code error;
        std::filesystem::remove_all(sink_dir(), error);
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new SinkEnvironment);

// The time each byte of a transport stream is due at when sent live: the latest timestamp of
// the packets that start at or before it (ffprobe's list).
std::vector<std::pair<size_t, double>> byte_times(const std::string& path) {
    const std::string list = path + ".packets";
    const std::string cmd = "ffprobe -v error -show_entries packet=pos,dts_time -of csv=p=0 " + path + " > " + list;
    std::vector<std::pair<size_t, double>> times;
    if (std::system(cmd.c_str()) != 0) return times;
    std::ifstream in(list);
    std::string line;
    double latest = 0;
    while (std::getline(in, line)) {
        double t = 0;
        long long pos = 0;
        if (std::sscanf(line.c_str(), "%lf,%lld", &t, &pos) != 2) continue;
        latest = std::max(latest, t);
        times.push_back({static_cast<size_t>(pos), latest});
    }
    std::sort(times.begin(), times.end());
    return times;
}

struct PushCase {
    const char* name;
    std::vector<int> gaps_ms;  // the pushes' spacing, in turn
};

// count pushes gap_ms apart, then the next run's.
std::vector<int> runs(std::initializer_list<std::pair<int, int>> gap_ms_count) {
    std::vector<int> gaps;
    for (const auto& [gap, count] : gap_ms_count) gaps.insert(gaps.end(), static_cast<size_t>(count), gap);
    return gaps;
}

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

struct Holes {
    int count = 0;
    double ms = 0;
    double heard_s = 0;
    std::string where;  // each hole's start (s after the sound's) and length
};

// Holes in what the sink played that start half a second or more after the sound did, up to
// its end: the jitter buffer learns the pushes' pattern in that first half second.
Holes holes_in(const std::vector<int16_t>& pcm) {
    const size_t frames = pcm.size() / 2;
    auto loud = [&](size_t f) { return std::abs(pcm[2 * f]) >= kQuiet || std::abs(pcm[2 * f + 1]) >= kQuiet; };
    size_t first = 0, last = frames;
    while (first < frames && !loud(first)) ++first;
    while (last > first && !loud(last - 1)) --last;
    Holes h;
    h.heard_s = double(last - first) / kRate;
    size_t from = std::min(last, first + kRate / 2);
    while (from < last && !loud(from)) ++from;  // a hole that started before
    size_t run = 0;
    for (size_t f = from; f < last; ++f) {
        if (!loud(f)) {
            ++run;
            continue;
        }
        if (run >= kHoleFrames) {
            ++h.count;
            h.ms += 1000.0 * double(run) / kRate;
            char text[64];
            std::snprintf(text, sizeof text, " %.3f s: %.1f ms;", double(f - run - first) / kRate,
                          1000.0 * double(run) / kRate);
            h.where += text;
        }
        run = 0;
    }
    return h;
}

class LiveSound : public ::testing::TestWithParam<PushCase> {};

TEST_P(LiveSound, BurstyPushesLeaveNoHolesNorClicks) {
    const PushCase& c = GetParam();
    const std::string dir = out_dir();
    const std::string ts = dir + "/live.ts";
    // One AAC frame per PES packet, sent close to its pictures: as a camera sends it.
    ASSERT_EQ(0, std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=4 "
                              "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -pix_fmt yuv420p "
                              "-c:v libx264 -preset ultrafast -g 25 -bf 0 -c:a aac -pes_payload_size 0 -muxdelay 0.1 "
                              "-shortest " + ts).c_str()));
    const std::vector<uint8_t> bytes = read_file(ts);
    const std::vector<std::pair<size_t, double>> times = byte_times(ts);
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(times.empty());

    const size_t from = g_sink->recorded() / kFrameBytes * kFrameBytes;

    PortHandle h;
    ASSERT_EQ(1, playsdk_set_stream_open_mode(h.port, 0));
    ASSERT_NE(0, playsdk_open_stream(h.port, nullptr, 0, 4 << 20));
    ASSERT_EQ(1, playsdk_play_sound(h.port)) << playsdk_get_last_error(h.port);
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    const Clock::time_point t0 = Clock::now();
    size_t sent = 0;
    uint32_t delay_max = 0;
    for (size_t i = 0, push = 0; sent < bytes.size(); ++push) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gaps_ms[push % c.gaps_ms.size()]));
        const double now = std::chrono::duration<double>(Clock::now() - t0).count();
        while (i < times.size() && times[i].second <= now) ++i;
        const size_t until = i < times.size() ? times[i].first : bytes.size();
        while (sent < until) {
            const uint32_t n = static_cast<uint32_t>(until - sent);
            if (playsdk_input_data(h.port, const_cast<uint8_t*>(bytes.data()) + sent, n)) sent += n;
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        delay_max = std::max(delay_max, playsdk_get_buffer_value(h.port, 3));
    }
    playsdk_input_data(h.port, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // what is held plays out
    playsdk_stop_sound();
    ASSERT_EQ(1, playsdk_stop(h.port));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const std::vector<uint8_t> heard = read_file(g_sink->recording());
    ASSERT_GT(heard.size(), from);
    std::vector<int16_t> pcm((heard.size() - from) / kFrameBytes * 2);
    std::copy(heard.begin() + static_cast<long>(from), heard.begin() + static_cast<long>(from + pcm.size() * 2),
              reinterpret_cast<uint8_t*>(pcm.data()));
    const Holes holes = holes_in(pcm);
    // Clicks up to 0.3 s before the end: how the stream's last block ends is no fault.
    const tone::Analysis a = tone::analyse(pcm.data(), pcm.size() / 2, 2, 0, kRate, 440, kLevel);
    const size_t clicks = static_cast<size_t>(std::count_if(a.clicks.begin(), a.clicks.end(), [&](size_t at) {
        return at >= a.first_sound && at + kRate * 3 / 10 < a.last_sound;
    }));
    std::printf("%s: %.2f s heard, %d holes, %.1f ms, %zu clicks, delay up to %u ms\n", c.name, holes.heard_s,
                holes.count, holes.ms, clicks, delay_max);
    EXPECT_GT(holes.heard_s, 2.5);
    EXPECT_EQ(0, holes.count) << holes.ms << " ms of holes:" << holes.where;
    EXPECT_EQ(0u, clicks);
    EXPECT_LE(delay_max, 200u);
}

INSTANTIATE_TEST_SUITE_P(Engine, LiveSound,
                         ::testing::Values(PushCase{"steady_20ms", {20}}, PushCase{"bursts_100ms", {100}},
                                           PushCase{"bursts_200ms", {200}},
                                           PushCase{"bursts_40_to_200ms", {200, 40, 120, 80, 160, 60}},
                                           // Short pauses while play starts, the longest only later.
                                           PushCase{"bursts_60ms_then_200ms", runs({{60, 40}, {200, 20}})}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
