// The jitter buffer of live sound as a unit (its source is linked in), in a simulation by the
// millisecond: a sender pushes 20 ms blocks in bursts, the presentation thread's rule feeds a
// ring as LiveSound says, and a device takes 21 ms from the ring each period (a period it finds
// short is a hole; short periods in a row are one hole).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "src/port/live_sound.h"

namespace {

using playsdk::LiveSound;

constexpr int64_t kBlockMs = 20;
constexpr int64_t kPeriodMs = 21;

struct Outcome {
    int holes = 0;          // runs of device periods found short, after the first half second of sound
    int64_t max_delay = 0;  // the delay LiveSound held sound back by, at most
    int64_t max_held = 0;   // sound held and in the ring, at most, after the first second
    int64_t end_measured = 0;  // the jitter it measured at the end
};

// backlog_ms: sound that arrives at once at the start (read while the stream was probed);
// gaps: the sender's pushes, each delivering the blocks due by then, in turn.
Outcome simulate(int64_t backlog_ms, const std::vector<int64_t>& gaps, int64_t seconds = 6) {
    LiveSound live;
    const int64_t t0 = 100000;  // a steady clock far from 0
    std::deque<int64_t> queue;  // the stamps held
    int64_t next_pts = 0, ring = 0, sound_start = -1, next_push = t0, next_period = -1;
    size_t push = 0;
    bool was_short = false;
    Outcome run;
    for (int64_t now = t0; now < t0 + seconds * 1000; ++now) {
        if (now >= next_push) {
            // Everything due by now, and the backlog at the start.
            while (next_pts <= now - t0 + backlog_ms - kBlockMs) {
                live.arrived(next_pts, kBlockMs, now);
                queue.push_back(next_pts);
                next_pts += kBlockMs;
            }
            next_push = now + gaps[push++ % gaps.size()];
        }
        while (!queue.empty()) {
            const LiveSound::Action a = live.next(queue.front(), ring);
            if (a == LiveSound::Action::kWait) break;
            if (a == LiveSound::Action::kHand && ring > LiveSound::kRingLeadMs) break;
            if (a == LiveSound::Action::kHand) ring += kBlockMs;
            queue.pop_front();
        }
        if (next_period < 0 && ring > 0) next_period = sound_start = now;
        if (next_period >= 0 && now >= next_period) {
            const bool short_period = ring < kPeriodMs;
            if (short_period && !was_short && now >= sound_start + 500) ++run.holes;
            was_short = short_period;
            ring = std::max<int64_t>(0, ring - kPeriodMs);
            next_period += kPeriodMs;
        }
        run.max_delay = std::max(run.max_delay, live.delay_ms());
        if (now >= t0 + 1000 && !queue.empty())
            run.max_held = std::max(run.max_held, live.held_ms(queue.front()) + ring);
    }
    run.end_measured = live.measured_ms();
    return run;
}

struct Case {
    const char* name;
    int64_t backlog_ms;
    std::vector<int64_t> gaps;
    int64_t measured_at_least, measured_at_most;
};

// count gaps of gap_ms, then the next run's.
std::vector<int64_t> runs(std::initializer_list<std::pair<int64_t, int>> gap_ms_count) {
    std::vector<int64_t> gaps;
    for (const auto& [gap, count] : gap_ms_count) gaps.insert(gaps.end(), static_cast<size_t>(count), gap);
    return gaps;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LiveSoundUnit : public ::testing::TestWithParam<Case> {};

TEST_P(LiveSoundUnit, NoHolesAfterLearningWithinTheDelayBound) {
    const Case& c = GetParam();
    const Outcome r = simulate(c.backlog_ms, c.gaps);
    EXPECT_EQ(0, r.holes);
    EXPECT_LE(r.max_delay, LiveSound::kMaxDelayMs);
    EXPECT_GE(r.end_measured, c.measured_at_least);
    EXPECT_LE(r.end_measured, c.measured_at_most);
    // What is held stays within the delay, the ring's lead and the trimming's slack: a
    // backlog is not played late.
    EXPECT_LE(r.max_held, r.max_delay + LiveSound::kRingLeadMs + LiveSound::kTrimSlackMs + kBlockMs);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, LiveSoundUnit,
    ::testing::Values(Case{"steady", 0, {10}, 0, 20}, Case{"bursts_100ms", 0, {100}, 70, 100},
                      Case{"bursts_200ms", 0, {200}, 170, 200}, Case{"bursts_up_to_200ms", 0, {200, 40, 120, 80}, 170, 200},
                      // Short pauses while play starts, the longest only seconds later.
                      Case{"bursts_60ms_then_200ms", 0, runs({{60, 40}, {200, 20}}), 170, 200},
                      // Half a second read at once while probing: trimmed, not taken for jitter.
                      Case{"backlog_then_steady", 500, {10}, 0, 20},
                      Case{"backlog_then_bursts", 500, {150}, 120, 150}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Bursts longer than the bound and the ring's lead leave holes: the simulation sees them.
TEST(LiveSoundUnit, BurstsBeyondTheBoundLeaveHoles) {
    EXPECT_GT(simulate(0, {400}).holes, 0);
}

// The delay follows the jitter of the last seconds: bursts that stop leave a small delay.
TEST(LiveSoundUnit, DelayComesDownWhenTheBurstsStop) {
    LiveSound live;
    int64_t pts = 0;
    for (int64_t t = 0; t < 3000; t += 200)
        for (; pts <= t; pts += kBlockMs) live.arrived(pts, kBlockMs, 100000 + t);
    EXPECT_GE(live.measured_ms(), 150);
    for (int64_t t = 3000; t < 13000; t += 10)
        for (; pts <= t; pts += kBlockMs) live.arrived(pts, kBlockMs, 100000 + t);
    EXPECT_LE(live.measured_ms(), 20);
}

// Stamps that jump (recordings joined) are not jitter.
TEST(LiveSoundUnit, AJumpInTheStampsIsNoJitter) {
    LiveSound live;
    int64_t t = 100000;
    for (int64_t pts = 0; pts < 2000; pts += kBlockMs, t += kBlockMs) live.arrived(pts, kBlockMs, t);
    for (int64_t pts = 600000; pts < 602000; pts += kBlockMs, t += kBlockMs) live.arrived(pts, kBlockMs, t);
    EXPECT_EQ(0, live.measured_ms());
}

}  // namespace
