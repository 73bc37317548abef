// The tone analysis the sound tests judge by, on synthetic signals whose holes, clicks and
// fades are known: a table of signals built from pieces, each with what must be found in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tone.h"

namespace {

constexpr int kRate = 48000;
constexpr double kLevel = 32768.0 / 8;

// One piece of a signal: a tone for ms (its phase runs on from the last piece), silence, a
// linear ramp up or down over ms, a skip (ms of the tone dropped: the phase jumps), or a
// single sample off the tone by spike times the level.
struct Piece {
    enum Kind { kTone, kSilence, kUp, kDown, kSkip, kSpike } kind;
    double ms;
    double spike = 0;
};

struct Signal {
    double hz;
    std::vector<int16_t> stereo;  // the tone on the right, silence on the left
};

Signal build(double hz, const std::vector<Piece>& pieces) {
    Signal s{hz, {}};
    const double w = 2 * M_PI * hz / kRate;
    double phase = 0.6;  // off a zero crossing, so that a cut is a step
    for (const Piece& p : pieces) {
        const size_t n = static_cast<size_t>(p.ms * kRate / 1000);
        if (p.kind == Piece::kSkip) {
            phase += w * static_cast<double>(n);
            continue;
        }
        if (p.kind == Piece::kSpike) {
            s.stereo.back() = static_cast<int16_t>(s.stereo.back() + p.spike * kLevel);
            continue;
        }
        for (size_t i = 0; i < n; ++i, phase += w) {
            const double t = static_cast<double>(i) / static_cast<double>(n);
            const double gain = p.kind == Piece::kSilence ? 0 : p.kind == Piece::kUp ? t : p.kind == Piece::kDown ? 1 - t : 1;
            s.stereo.push_back(0);
            s.stereo.push_back(static_cast<int16_t>(std::lround(kLevel * gain * std::sin(phase))));
        }
    }
    return s;
}

struct Case {
    const char* name;
    double hz;
    std::vector<Piece> pieces;
    size_t holes, gaps, clicks, fades;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using P = Piece;

class ToneAnalysis : public ::testing::TestWithParam<Case> {};

TEST_P(ToneAnalysis, FindsHolesClicksAndFades) {
    const Case& c = GetParam();
    const Signal s = build(c.hz, c.pieces);
    const tone::Analysis a = tone::analyse(s.stereo.data(), s.stereo.size() / 2, 2, 1, kRate, c.hz);
    EXPECT_NEAR(a.level / kLevel, 1.0, 0.02);
    EXPECT_NEAR(a.hz / c.hz, 1.0, 0.001) << a.hz;
    EXPECT_EQ(a.holes.size(), c.holes);
    EXPECT_EQ(a.gaps.size(), c.gaps);
    EXPECT_EQ(a.clicks.size(), c.clicks);
    ASSERT_EQ(a.fades.size(), c.fades);
    for (const tone::Fade& f : a.fades) EXPECT_NEAR(f.length * 1000.0 / kRate, 5.0, 0.7) << (f.in ? "in" : "out");
    // The left side is silent throughout: no sound, so nothing to find.
    const tone::Analysis left = tone::analyse(s.stereo.data(), s.stereo.size() / 2, 2, 0, kRate, c.hz);
    EXPECT_EQ(left.level, 0);
    EXPECT_TRUE(left.holes.empty() && left.clicks.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Synthetic, ToneAnalysis,
    ::testing::Values(
        Case{"clean", 440, {{P::kTone, 1000}}, 0, 0, 0, 0},
        Case{"clean_2_percent_sharp", 440 * 1.02, {{P::kTone, 1000}}, 0, 0, 0, 0},
        Case{"clean_1000hz", 1000, {{P::kTone, 1000}}, 0, 0, 0, 0},
        // A cut to silence and back: a click at each end, a hole once it lasts 1 ms.
        Case{"hole_2ms", 440, {{P::kTone, 500}, {P::kSilence, 2}, {P::kTone, 500}}, 1, 0, 2, 0},
        Case{"hole_21ms", 440, {{P::kTone, 500}, {P::kSilence, 21.3}, {P::kTone, 500}}, 1, 0, 2, 0},
        // Shorter: no hole, and its two edges within a millisecond are one click.
        Case{"dropout_half_ms", 440, {{P::kTone, 500}, {P::kSilence, 0.5}, {P::kTone, 500}}, 0, 0, 1, 0},
        // Samples dropped to catch up: no silence, the phase jumps.
        Case{"phase_jump", 440, {{P::kTone, 500}, {P::kSkip, 2}, {P::kTone, 500}}, 0, 0, 1, 0},
        Case{"spike_20_percent", 440, {{P::kTone, 500}, {P::kSpike, 0, 0.2}, {P::kTone, 500}}, 0, 0, 1, 0},
        Case{"spike_5_percent", 440, {{P::kTone, 500}, {P::kSpike, 0, 0.05}, {P::kTone, 500}}, 0, 0, 0, 0},
        // Pause and resume done well: fade out, silence, fade in; the silence is a gap.
        Case{"faded_pause", 440,
             {{P::kTone, 500}, {P::kDown, 5}, {P::kSilence, 300}, {P::kUp, 5}, {P::kTone, 500}}, 0, 1, 0, 2},
        // A seek done well: fades around a jump of phase.
        Case{"faded_seek", 440,
             {{P::kTone, 500}, {P::kDown, 5}, {P::kSkip, 777}, {P::kUp, 5}, {P::kTone, 500}}, 0, 0, 0, 2},
        // Half done: faded out, cut back in.
        Case{"fade_out_cut_in", 440,
             {{P::kTone, 500}, {P::kDown, 5}, {P::kSilence, 300}, {P::kTone, 500}}, 1, 0, 1, 1},
        // Ramps of 1 ms are too steep for fades (no step either): the silence is a hole.
        Case{"steep_ramps", 440,
             {{P::kTone, 500}, {P::kDown, 1}, {P::kSilence, 100}, {P::kUp, 1}, {P::kTone, 500}}, 1, 0, 0, 0},
        // Sound starting late is no hole; its first sample, a step from silence, is a click.
        Case{"late_start_cut", 440, {{P::kSilence, 200}, {P::kTone, 800}}, 0, 0, 1, 0},
        Case{"late_start_faded", 440, {{P::kSilence, 200}, {P::kUp, 5}, {P::kTone, 800}}, 0, 0, 0, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Beeps after silence: each onset is found to the sample, whatever the level.
TEST(ToneOnsets, BeepsEachSecond) {
    std::vector<Piece> pieces;
    std::vector<size_t> want;
    size_t at = 0;
    for (int beep = 0; beep < 4; ++beep) {
        const double silence = 900 + 13 * beep;
        pieces.push_back({P::kSilence, silence});
        at += static_cast<size_t>(silence * kRate / 1000);
        want.push_back(at);
        pieces.push_back({P::kTone, 100});
        at += kRate / 10;
    }
    const Signal s = build(1000, pieces);
    const std::vector<size_t> got = tone::onsets(s.stereo.data(), s.stereo.size() / 2, 2, 1, kRate, kLevel);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "beep " << i;
    EXPECT_TRUE(tone::onsets(s.stereo.data(), s.stereo.size() / 2, 2, 0, kRate, kLevel).empty());
}

}  // namespace
