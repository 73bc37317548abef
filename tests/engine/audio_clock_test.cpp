// The mixer following a device's clock, against a simulated device that pulls 1024 frames at a
// time, late by up to 2 ms each time and in a burst at its start, 2 % slow to 2 % fast, while a
// port's presenter hands 40 ms slices on the system clock, 50 ms ahead (a live stream's), or
// by when a sample queued now is heard, reporting how far the ring's end drifts from the
// clock (a file's).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "src/audio_out/audio_mixer.h"
#include "src/audio_out/device_clock.h"

using playsdk::AudioMixer;
using playsdk::DeviceClock;
using playsdk::MixerChannel;

namespace {

constexpr int kRate = MixerChannel::kRate;
constexpr int kPull = 1024;
constexpr int64_t kSecond = 1'000'000'000;

struct Followed {
    long dry_pulls = 0;  // pulls that found fewer frames than they asked for, once started
    uint64_t dropped = 0;
    double device_ratio = 0;
    double min_ratio = 2, max_ratio = 0;  // asked of the converter over the last minute
    double made_per_frame = 0;            // frames into the ring per frame handed, last minute
    int min_fill = kRate, max_fill = 0;   // ms queued before a pull, last minute
};

Followed simulate(double device_error, int seconds, unsigned seed) {
    AudioMixer mixer;
    auto ch = mixer.open(0);
    mixer.set_exclusive(0);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> late(0, 2'000'000);
    const double pull_ns = kPull * 1e9 / (kRate * (1 + device_error));
    std::vector<int16_t> slice(2 * kRate / 25), out(2 * kPull);
    const int slice_frames = kRate / 25;
    double phase = 0;
    // The device opened with the first sound call; play starts a little later.
    const int64_t start_ns = 300'000'000;
    int64_t slice_ms = 0;  // the next slice's time on the play clock
    long pulls = 0;
    const int64_t last_minute = int64_t{seconds - 60} * kSecond;
    uint64_t handed = 0, made = 0;
    Followed run;
    for (int64_t now = 0; now < seconds * kSecond;) {
        // The device starts with three pulls at once, then one per buffer it played.
        const int64_t next_pull = pulls < 3 ? 0 : static_cast<int64_t>((pulls - 2) * pull_ns) + late(random);
        const int64_t next_slice = start_ns + (slice_ms - 50) * 1'000'000;
        if (next_slice <= next_pull) {
            now = std::max(now, next_slice);
            for (int i = 0; i < slice_frames; ++i, phase += 2 * M_PI * 440 / kRate)
                slice[2 * i] = slice[2 * i + 1] = static_cast<int16_t>(std::lround(4000 * std::sin(phase)));
            const int n = ch->queue(slice.data(), slice_frames, 2, kRate);
            if (now >= last_minute) handed += slice_frames, made += static_cast<uint64_t>(n);
            slice_ms += 40;
            continue;
        }
        now = std::max(now, next_pull);
        const int queued = ch->queued_frames();
        // From two seconds into the ring on: how it starts (its prefill) is the presenter's.
        if (now >= start_ns + 2 * kSecond && queued < kPull) ++run.dry_pulls;
        if (now >= last_minute) {
            run.min_ratio = std::min(run.min_ratio, ch->ratio());
            run.max_ratio = std::max(run.max_ratio, ch->ratio());
            run.min_fill = std::min(run.min_fill, queued * 1000 / kRate);
            run.max_fill = std::max(run.max_fill, queued * 1000 / kRate);
        }
        mixer.mix(out.data(), kPull, now);
        ++pulls;
    }
    run.dropped = ch->dropped_frames();
    run.device_ratio = mixer.device_ratio();
    run.made_per_frame = static_cast<double>(made) / static_cast<double>(handed);
    return run;
}

}  // namespace

// Over three simulated minutes the ring neither runs dry nor overflows, the measured rate and
// what the converter makes settle at the device's (within 2 % pitch: the device's own error),
// and the ring's fill stays where a pull always finds a whole buffer and a slice always fits
// (the drift of the first second, before the rate was known, paid back).
TEST(AudioClock, RingFollowsFastAndSlowDevices) {
    for (double error : {-0.02, -0.01, 0.0, 0.01, 0.02}) {
        SCOPED_TRACE(testing::Message() << "device " << error * 100 << " %");
        const Followed run = simulate(error, 180, 1);
        std::printf("device %+.0f %%: measured %+.3f %%, made %+.3f %% per frame, ratio %+.3f..%+.3f %%, "
                    "fill %d..%d ms in the last minute, %ld dry pulls, %llu frames dropped\n",
                    error * 100, (run.device_ratio - 1) * 100, (run.made_per_frame - 1) * 100,
                    (run.min_ratio - 1) * 100, (run.max_ratio - 1) * 100, run.min_fill, run.max_fill,
                    run.dry_pulls, static_cast<unsigned long long>(run.dropped));
        EXPECT_EQ(run.dry_pulls, 0);
        EXPECT_EQ(run.dropped, 0u);
        EXPECT_NEAR(run.device_ratio, 1 + error, 0.0005);
        EXPECT_NEAR(run.made_per_frame, 1 + error, 0.001);
        // Settled at the device's own rate: the fill's correction is down to its ripple.
        EXPECT_NEAR(run.min_ratio, 1 + error, 0.0005);
        EXPECT_NEAR(run.max_ratio, 1 + error, 0.0005);
        // A pull (21 ms) is there at the lowest; a slice (40 ms) fits at the highest.
        EXPECT_GT(run.min_fill, 21);
        EXPECT_LE(run.max_fill, 128 - 40);
    }
}

// A scheduled ring: the presenter looks every 5 ms, works out when a sample queued now is
// heard (the last pull, a buffer, what the ring holds), hands a 40 ms slice while that is
// within 80 ms, and reports the drift of the ring's end from the play clock.
struct Scheduled {
    double worst_lag_ms = 0;  // from the second second on
    double settled_lag_ms = 0;  // in the last minute
    long dry_pulls = 0;
    uint64_t dropped = 0;
    double min_ratio = 2, max_ratio = 0;
};

Scheduled simulate_scheduled(double device_error, int seconds, unsigned seed) {
    AudioMixer mixer;
    auto ch = mixer.open(0);
    mixer.set_exclusive(0);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> late(0, 2'000'000);
    const double pull_ns = kPull * 1e9 / (kRate * (1 + device_error));
    const int64_t buffer_ns = int64_t{kPull} * kSecond / kRate;
    const int slice_frames = kRate / 25;
    std::vector<int16_t> slice(2 * slice_frames), out(2 * kPull);
    const int64_t start_ns = 300'000'000;  // the play clock's 0
    int64_t next_look = 0, last_pull = 0;
    long pulls = 0;
    double ring_end_ms = -1, phase = 0;
    Scheduled run;
    for (int64_t now = 0; now < seconds * kSecond;) {
        const int64_t next_pull = static_cast<int64_t>(pulls * pull_ns) + late(random);
        if (next_look <= next_pull) {
            now = std::max(now, next_look);
            next_look += 5'000'000;
            if (now < start_ns) continue;
            const int64_t heard = std::max(now, last_pull + buffer_ns) + buffer_ns +
                                  int64_t{ch->queued_frames()} * kSecond / kRate;
            const double media_ms = static_cast<double>(heard - start_ns) / 1e6;
            if (ring_end_ms < 0) ring_end_ms = media_ms;  // the run starts with what is due then
            const double lag = media_ms - ring_end_ms;
            if (now > start_ns + 2 * kSecond) run.worst_lag_ms = std::max(run.worst_lag_ms, std::abs(lag));
            if (now > int64_t{seconds - 60} * kSecond) run.settled_lag_ms = std::max(run.settled_lag_ms, std::abs(lag));
            ch->set_lag(lag * kRate / 1000);
            if (heard - now > 80'000'000) continue;
            for (int i = 0; i < slice_frames; ++i, phase += 2 * M_PI * 440 / kRate)
                slice[2 * i] = slice[2 * i + 1] = static_cast<int16_t>(std::lround(4000 * std::sin(phase)));
            ch->queue(slice.data(), slice_frames, 2, kRate);
            ring_end_ms += 40;
            continue;
        }
        now = std::max(now, next_pull);
        if (now > start_ns + kSecond && ch->queued_frames() < kPull) ++run.dry_pulls;
        if (now > int64_t{seconds - 60} * kSecond) {
            run.min_ratio = std::min(run.min_ratio, ch->ratio());
            run.max_ratio = std::max(run.max_ratio, ch->ratio());
        }
        mixer.mix(out.data(), kPull, now);
        last_pull = now;
        ++pulls;
    }
    run.dropped = ch->dropped_frames();
    return run;
}

// A ring whose presenter reports its drift keeps its sound on the play clock on a device up
// to 2 % off, with no jump: the drift of the first half second (the device's rate not yet
// known) is paid back, and in the last minute it stays within the pulls' own jitter. What
// the ring's fill would settle at is not its concern.
TEST(AudioClock, ScheduledRingKeepsItsTime) {
    for (double error : {-0.02, -0.01, 0.0, 0.01, 0.02}) {
        SCOPED_TRACE(testing::Message() << "device " << error * 100 << " %");
        const Scheduled run = simulate_scheduled(error, 180, 1);
        std::printf("device %+.0f %%: drift %.2f ms at worst, %.2f ms in the last minute, ratio %+.3f..%+.3f %%, "
                    "%ld dry pulls, %llu dropped\n",
                    error * 100, run.worst_lag_ms, run.settled_lag_ms, (run.min_ratio - 1) * 100,
                    (run.max_ratio - 1) * 100, run.dry_pulls, static_cast<unsigned long long>(run.dropped));
        EXPECT_LT(run.worst_lag_ms, 10);
        EXPECT_LT(run.settled_lag_ms, 2.5);
        EXPECT_EQ(run.dry_pulls, 0);
        EXPECT_EQ(run.dropped, 0u);
        EXPECT_GT(run.min_ratio, 1 + error - 0.0055);
        EXPECT_LT(run.max_ratio, 1 + error + 0.0055);
    }
}

// The rate from the pulls alone: the start's burst and a stall do not count, and until a
// half second of steady pulls was seen it is 1.
TEST(AudioClock, MeasuresPullsNotBursts) {
    DeviceClock clock(kRate);
    const double pull_ns = kPull * 1e9 / (kRate * 1.015);
    for (int i = 0; i < 4; ++i) clock.pulled(0, kPull);
    int64_t t = 0;
    for (int i = 1; t < 450'000'000; ++i) clock.pulled(t = static_cast<int64_t>(i * pull_ns), kPull);
    EXPECT_FALSE(clock.known());
    EXPECT_EQ(clock.ratio(), 1.0);
    // Two seconds on, the start's burst would still be in the line.
    for (int i = 0; i < 80; ++i) clock.pulled(t += static_cast<int64_t>(pull_ns), kPull);
    EXPECT_TRUE(clock.known());
    EXPECT_NEAR(clock.ratio(), 1.015, 0.0002);
    // Stalled for a second, then a burst to catch up: the line starts over, the rate stays.
    t += kSecond;
    for (int i = 0; i < 40; ++i) clock.pulled(t, kPull);
    EXPECT_NEAR(clock.ratio(), 1.015, 0.0002);
    for (int i = 0; i < 80; ++i) clock.pulled(t += static_cast<int64_t>(pull_ns), kPull);
    EXPECT_NEAR(clock.ratio(), 1.015, 0.0002);
}
