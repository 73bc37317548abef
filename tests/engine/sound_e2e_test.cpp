// Sound heard as a user hears it, end to end through the engine's exports: a 440 Hz tone in
// each audio codec, played through start, pause and resume, a seek, 2x and back, sound off and
// on, recorded where the device puts it and judged by the tone analysis (tone.h): no holes, no
// clicks outside fades, the right level and pitch. And lip sync: a flash and a beep each second.
// Built once per recording sink (SOUND_SINK), since SDL picks its driver once per process:
//   disk:  SDL's disk driver, whose thread paces itself by sleeping, about 1 % fast.
//   pulse: a PulseAudio null sink of this program's own (pulse_sink.h), paced by the clock.
// Rows that fail until the engine's sound work lands are listed in kKnown: they report what
// they measured as a skip, and fail once they pass, so that the list is kept honest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "pulse_sink.h"
#include "sound_capture.h"
#include "tone.h"
#include "watchdog.h"

using engine_test::Capture;
using engine_test::kCaptureFrameBytes;
using engine_test::kCaptureRate;
using engine_test::SteadyTime;
using enginetest::clip;
using enginetest::PortHandle;
using enginetest::wait_for;

namespace {

constexpr const char* kSink = SOUND_SINK;
constexpr double kToneLevel = 32768.0 / 8;  // ffmpeg's sine source, mono heard on both sides

// The rows that fail today, "sink/row" (none now; kept for the next regression's row).
const std::set<std::string> kKnown = {};
// Rows that fail in some runs but not all: a pass is reported, not failed.
const std::set<std::string> kKnownMostRuns = {};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string sink_dir() {
    static const std::string dir = "/tmp/playsdk-sound-" + std::to_string(getpid());
    return dir;
}

#if defined(SOUND_PULSE)
std::unique_ptr<engine_test::PulseSink> g_sink;
// The engine reaches the server by these from its first sound call on; set before any.
const bool g_chosen = [] {
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SERVER", ("unix:" + sink_dir() + "/native").c_str(), 1);
    return true;
}();
std::string recording() { return sink_dir() + "/rec.raw"; }
#else
std::string recording() { return sink_dir() + "/disk.raw"; }
const bool g_chosen = [] {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", recording().c_str(), 1);
    return true;
}();
#endif

std::unique_ptr<Capture> g_capture;

struct SinkEnvironment : ::testing::Environment {
    void SetUp() override {
        std::filesystem::create_directories(sink_dir());
#if defined(SOUND_PULSE)
        g_sink = std::make_unique<engine_test::PulseSink>(sink_dir());
        ASSERT_TRUE(g_sink->ok()) << "no PulseAudio null sink: see " << sink_dir() << "/pulseaudio.log";
#endif
        g_capture = std::make_unique<Capture>(recording());
    }
    void TearDown() override {
        g_capture.reset();
#if defined(SOUND_PULSE)
        g_sink.reset();
#endif
        std::error_code error;
        std::filesystem::remove_all(sink_dir(), error);
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new SinkEnvironment);

#if defined(SOUND_PULSE)
constexpr bool kPaced = true;  // the recording runs on the sink's clock
#else
constexpr bool kPaced = false;  // the file grows as SDL's callback fills each buffer
#endif

bool heard_at(size_t at, SteadyTime* when) { return g_capture->heard(at, kPaced, when); }
[[maybe_unused]] size_t recorded_at(SteadyTime t) { return g_capture->recorded_at(t); }

double ms_between(SteadyTime from, SteadyTime to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Reports the problems found: as failures, or for a known row as a skip that says what was
// measured (and as a failure when a known row has none).
void verdict(const std::string& row, const std::vector<std::string>& problems, const std::string& figures) {
    const std::string id = std::string(kSink) + "/" + row;
    std::printf("%s: %s\n", id.c_str(), figures.c_str());
    std::string all;
    for (const std::string& p : problems) all += (all.empty() ? "" : "; ") + p;
    // A sanitizer slows the engine's threads and the disk driver's unevenly: there a row's
    // sound is reported, and the build checks memory and races, not timing.
    const bool most_runs = kKnownMostRuns.count(id) != 0 || kSanitized;
    if (kKnown.count(id) == 0 && !most_runs) {
        for (const std::string& p : problems) ADD_FAILURE() << p << " (" << figures << ")";
        return;
    }
    if (problems.empty() && most_runs) {
        std::printf("%s passed this run; it is not judged here (see kKnownMostRuns, kSanitized)\n", id.c_str());
        return;
    }
    if (problems.empty()) {
        ADD_FAILURE() << id << " is on the known-failing list but passes now: take it off";
        return;
    }
    GTEST_SKIP() << "known: " << all << " (" << figures << ")";
}

// Waits until the sink has played 200 ms of silence: what an earlier row left in the device
// or the server is out.
bool wait_quiet() {
    constexpr size_t kQuiet = kCaptureRate / 5 * kCaptureFrameBytes;
    return wait_for([] {
        const size_t size = g_capture->size();
        if (size < kQuiet) return false;
        const std::vector<int16_t> pcm = g_capture->pcm(size - kQuiet, size);
        return std::all_of(pcm.begin(), pcm.end(), [](int16_t v) { return v == 0; });
    }, 5000);
}

uint32_t played(int32_t port) { return playsdk_get_played_time(port); }
bool played_to(int32_t port, uint32_t ms) {
    return wait_for([&] { return played(port) >= ms; });
}
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- the tone through each codec and each cut ---------------------------------------------

enum class Event { kStart, kPause, kSeek, kFastAndBack, kSoundOffOn };

struct Row {
    const char* name;
    const char* clip;
    Event event;
    double seconds = 4;  // the clip's length
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Does the row's event 1 s into the clip; when the sound is meant to come back, the time of
// the call that brings it back.
SteadyTime do_event(int32_t port, Event event) {
    constexpr int kAway = 400;  // ms the sound is meant to be off
    switch (event) {
    case Event::kStart:
        break;
    case Event::kPause:
        EXPECT_EQ(playsdk_pause(port, 1), 1);
        sleep_ms(kAway);
        EXPECT_EQ(playsdk_pause(port, 0), 1);
        break;
    case Event::kSeek:
        EXPECT_EQ(playsdk_set_play_pos(port, 0.4f), 1);
        break;
    case Event::kFastAndBack:
        EXPECT_EQ(playsdk_fast(port), 1);
        sleep_ms(kAway);
        EXPECT_EQ(playsdk_slow(port), 1);
        break;
    case Event::kSoundOffOn:
        EXPECT_EQ(playsdk_stop_sound(), 1);
        sleep_ms(kAway);
        EXPECT_EQ(playsdk_play_sound(port), 1);
        break;
    }
    return std::chrono::steady_clock::now();
}

class SoundE2E : public ::testing::TestWithParam<Row> {};

TEST_P(SoundE2E, CleanTone) {
    const Row& r = GetParam();
    engine_test::Watchdog watchdog(60);
    PortHandle h;
    ASSERT_EQ(playsdk_open_file(h.port, clip(r.clip).c_str()), 1);
    ASSERT_EQ(playsdk_set_volume(h.port, 0xFFFF), 1);
    ASSERT_EQ(playsdk_play_sound(h.port), 1);
    ASSERT_TRUE(wait_quiet()) << "the sink still plays an earlier row's sound";
    const size_t from_size = g_capture->size();
    const SteadyTime play_call = std::chrono::steady_clock::now();
    ASSERT_EQ(playsdk_play(h.port, nullptr), 1);
    ASSERT_TRUE(played_to(h.port, 1000));
    const SteadyTime back_call = do_event(h.port, r.event);
    // To 0.7 s before the clip's end: its own end is no cut of the engine's.
    ASSERT_TRUE(played_to(h.port, static_cast<uint32_t>(r.seconds * 1000 - 700)));
    size_t from = from_size, to = g_capture->size();
#if defined(SOUND_PULSE)
    const SteadyTime end = std::chrono::steady_clock::now();
    // The recording runs behind by the server's and the recorder's buffers, and what was
    // queued before this row still plays out: the row's stretch is cut from it by time.
    sleep_ms(300);
    from = recorded_at(play_call);
    to = recorded_at(end);
    ASSERT_GE(g_capture->size(), to);
#endif
    playsdk_stop_sound();
    playsdk_stop(h.port);

    const std::vector<int16_t> pcm = g_capture->pcm(from, to);
    const size_t frames = pcm.size() / 2;
    ASSERT_GT(frames, static_cast<size_t>(kCaptureRate));
    std::vector<std::string> problems;
    std::ostringstream figures;
    figures.precision(4);
    const double minutes = static_cast<double>(frames) / kCaptureRate / 60;
    for (int side = 0; side < 2; ++side) {
        const tone::Analysis a = tone::analyse(pcm.data(), frames, 2, side, kCaptureRate, 440);
        const char* name = side == 0 ? "left" : "right";
        size_t longest = 0;  // the longest silence inside the sound, frames
        for (const auto* spans : {&a.holes, &a.gaps})
            for (const tone::Span& s : *spans) longest = std::max(longest, s.length);
        figures << name << ": level " << a.level / kToneLevel << ", " << a.hz << " Hz, " << a.holes.size()
                << " holes (" << a.holes.size() / minutes << "/min), " << a.clicks.size() << " clicks, "
                << a.gaps.size() << " faded gaps, " << a.fades.size() << " fades, longest silence "
                << longest * 1000.0 / kCaptureRate << " ms";
        for (size_t i = 0; i < a.holes.size() && i < 6; ++i)
            figures << (i ? ", " : ", holes at ") << a.holes[i].at / double(kCaptureRate) << " s";
        for (size_t i = 0; i < a.clicks.size() && i < 6; ++i)
            figures << (i ? ", " : ", clicks at ") << a.clicks[i] / double(kCaptureRate) << " s";
        for (size_t i = 0; i < a.fades.size() && !(a.clicks.empty() && a.holes.empty()) && i < 6; ++i)
            figures << (i ? ", " : ", fades at ") << a.fades[i].at / double(kCaptureRate) << " s";
        figures << "; ";
        if (a.level < kToneLevel * 0.89 || a.level > kToneLevel * 1.12)
            problems.push_back(std::string(name) + ": not at the tone's level");
        if (std::abs(a.hz / 440 - 1) > 0.02) problems.push_back(std::string(name) + ": pitch off by more than 2 %");
        if (!a.holes.empty()) problems.push_back(std::string(name) + ": holes");
        if (!a.clicks.empty()) problems.push_back(std::string(name) + ": clicks");
        // Paused, fast or off, the sound must have stopped for a while.
        if (r.event != Event::kStart && r.event != Event::kSeek && longest < kCaptureRate / 5)
            problems.push_back(std::string(name) + ": the tone went on through the event");
        if (side == 1) {
            SteadyTime heard;
            if (a.level > 0 && heard_at(from + a.first_sound * kCaptureFrameBytes, &heard))
                figures << "sound " << ms_between(play_call, heard) << " ms after the play call";
            if (r.event != Event::kStart && r.event != Event::kSeek && (!a.holes.empty() || !a.gaps.empty())) {
                // The event's silence is the longest one.
                const tone::Span* away = nullptr;
                for (const auto* spans : {&a.holes, &a.gaps})
                    for (const tone::Span& s : *spans)
                        if (!away || s.length > away->length) away = &s;
                if (heard_at(from + (away->at + away->length) * kCaptureFrameBytes, &heard))
                    figures << ", back " << ms_between(back_call, heard) << " ms after the call";
            }
        }
    }
    verdict(r.name, problems, figures.str());
}

INSTANTIATE_TEST_SUITE_P(
    Engine, SoundE2E,
    ::testing::Values(Row{"aac_start", "e2e_aac.mp4", Event::kStart}, Row{"mp2_start", "e2e_mp2.ts", Event::kStart},
                      Row{"mp3_start", "e2e_mp3.avi", Event::kStart}, Row{"alaw_start", "e2e_alaw.avi", Event::kStart},
                      Row{"mulaw_start", "e2e_mulaw.avi", Event::kStart},
                      Row{"g726_start", "e2e_g726.mkv", Event::kStart}, Row{"pcm_start", "e2e_pcm.avi", Event::kStart},
                      Row{"aac_pause", "e2e_aac.mp4", Event::kPause}, Row{"aac_seek", "e2e_aac.mp4", Event::kSeek},
                      Row{"aac_fast_and_back", "e2e_aac.mp4", Event::kFastAndBack},
                      Row{"aac_sound_off_on", "e2e_aac.mp4", Event::kSoundOffOn},
                      Row{"alaw_pause", "e2e_alaw.avi", Event::kPause}, Row{"alaw_seek", "e2e_alaw.avi", Event::kSeek},
                      Row{"alaw_fast_and_back", "e2e_alaw.avi", Event::kFastAndBack},
                      Row{"alaw_sound_off_on", "e2e_alaw.avi", Event::kSoundOffOn},
                      // Long enough for a sink whose pace differs from the clock's by 1 % to
                      // run the ring dry or full: at 128 ms of ring, within about 10 s.
                      Row{"aac_long", "e2e_aac_long.mp4", Event::kStart, 16}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- lip sync ------------------------------------------------------------------------------

// The display callback's times of the flashes: the first bright picture after a dark one.
struct Flashes {
    std::mutex mu;
    std::vector<SteadyTime> shown;
    bool bright = false;

    static void on_display(int32_t, char* data, int32_t size, int32_t width, int32_t height, int32_t, int32_t,
                           void* user) {
        const SteadyTime now = std::chrono::steady_clock::now();
        auto* self = static_cast<Flashes*>(user);
        const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
        if (!data || size <= 0 || luma == 0 || luma > static_cast<size_t>(size)) return;
        uint64_t sum = 0;
        for (size_t i = 0; i < luma; i += 7) sum += static_cast<uint8_t>(data[i]);
        const bool bright = sum / ((luma + 6) / 7) > 128;
        std::lock_guard<std::mutex> lock(self->mu);
        if (bright && !self->bright) self->shown.push_back(now);
        self->bright = bright;
    }
};

// The beep's offset from its flash: when the listener hears the beep's first sample (see
// heard_at) minus when the flash frame was handed to the display callback; every beep, the
// first included. Goal: within 20 ms either way.
TEST(LipSync, EachBeepWithItsFlash) {
    engine_test::Watchdog watchdog(60);
    PortHandle h;
    Flashes flashes;
    ASSERT_EQ(playsdk_open_file(h.port, clip("lipsync.mp4").c_str()), 1);
    ASSERT_EQ(playsdk_set_display_callback(h.port, Flashes::on_display, &flashes), 1);
    ASSERT_EQ(playsdk_set_volume(h.port, 0xFFFF), 1);
    ASSERT_EQ(playsdk_play_sound(h.port), 1);
    ASSERT_TRUE(wait_quiet()) << "the sink still plays an earlier test's sound";
    size_t from = g_capture->size();
    const SteadyTime play_call = std::chrono::steady_clock::now();
    ASSERT_EQ(playsdk_play(h.port, nullptr), 1);
    ASSERT_TRUE(played_to(h.port, 5500));
    size_t to = g_capture->size();
#if defined(SOUND_PULSE)
    const SteadyTime end = std::chrono::steady_clock::now();
    sleep_ms(300);
    from = recorded_at(play_call);
    to = recorded_at(end);
#else
    (void)play_call;
#endif
    playsdk_stop_sound();
    playsdk_stop(h.port);
    playsdk_set_display_callback(h.port, nullptr, nullptr);

    const std::vector<int16_t> pcm = g_capture->pcm(from, to);
    const std::vector<size_t> beeps = tone::onsets(pcm.data(), pcm.size() / 2, 2, 1, kCaptureRate, kToneLevel, 50, 0.1);
    std::vector<SteadyTime> shown;
    {
        std::lock_guard<std::mutex> lock(flashes.mu);
        shown = flashes.shown;
    }
    std::vector<double> offsets;
    for (const SteadyTime& flash : shown) {
        // The beep heard nearest to this flash, within half a second.
        double best = 1e9;
        for (size_t beep : beeps) {
            SteadyTime heard;
            if (!heard_at(from + beep * kCaptureFrameBytes, &heard)) continue;
            const double ms = ms_between(flash, heard);
            if (std::abs(ms) < std::abs(best)) best = ms;
        }
        if (std::abs(best) < 500) offsets.push_back(best);
    }
    std::ostringstream figures;
    figures.precision(3);
    figures << shown.size() << " flashes, " << beeps.size() << " beeps, offsets (ms):";
    double sum = 0, worst = 0;
    for (double ms : offsets) {
        figures << " " << ms;
        sum += ms;
        worst = std::max(worst, std::abs(ms));
    }
    if (!offsets.empty()) figures << "; mean " << sum / offsets.size() << ", max |offset| " << worst;
    std::vector<std::string> problems;
    if (offsets.size() < 5 || offsets.size() != shown.size()) problems.push_back("a flash without its beep");
    if (worst > 20) problems.push_back("a beep more than 20 ms off its flash");
    if (!offsets.empty() && std::abs(offsets.front()) > 20) problems.push_back("the first beep more than 20 ms off");
    verdict("lipsync", problems, figures.str());
}

}  // namespace
