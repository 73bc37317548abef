// Tone measurement for the sound tests, on interleaved s16 PCM: the level of one frequency
// (Goertzel), a whole signal's RMS, and what a listener hears in a recorded tone: its level and
// pitch, holes (1 ms or more below 1 % of the tone's level), clicks (a sample more than 10 % of
// the level away from the sine predictor 2cos(w)x[n-1] - x[n-2]), fades (linear ramps of a few
// ms) and the onsets of beeps after silence.
#ifndef ENGINE_TEST_TONE_H
#define ENGINE_TEST_TONE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tone {

// The amplitude (0..32768 for a full-scale sine) of frequency hz in one channel of
// frames frames of interleaved s16.
inline double level(const int16_t* samples, size_t frames, int channels, int channel, int rate,
                    double hz) {
    if (frames == 0) return 0;
    const double w = 2 * M_PI * hz / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double s0 = samples[i * channels + channel] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames);
}

inline double rms(const int16_t* samples, size_t frames, int channels, int channel) {
    if (frames == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double s = samples[i * channels + channel];
        sum += s * s;
    }
    return std::sqrt(sum / static_cast<double>(frames));
}

// ---- a listener's view of one channel ----------------------------------------------------

// One channel as doubles, so the analysis below reads plain arrays.
inline std::vector<double> channel_of(const int16_t* samples, size_t frames, int channels, int channel) {
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = samples[i * channels + channel];
    return x;
}

// The tone's instantaneous amplitude: for A sin(wn + p), x[n] and (x[n+1] - x[n-1]) / (2 sin w)
// are A sin and A cos of the same phase. Averaged over half a millisecond against noise.
inline std::vector<double> envelope(const std::vector<double>& x, int rate, double hz) {
    const size_t n = x.size();
    std::vector<double> raw(n, 0.0), env(n, 0.0);
    const double s = 2 * std::sin(2 * M_PI * hz / rate);
    for (size_t i = 1; i + 1 < n; ++i) {
        const double q = (x[i + 1] - x[i - 1]) / s;
        raw[i] = std::sqrt(x[i] * x[i] + q * q);
    }
    const size_t half = std::max<size_t>(1, static_cast<size_t>(rate) / 4000);
    double sum = 0;
    for (size_t i = 0; i < n + half; ++i) {
        if (i < n) sum += raw[i];
        if (i >= 2 * half + 1) sum -= raw[i - 2 * half - 1];
        if (i >= half) env[i - half] = sum / static_cast<double>(std::min(i + 1, 2 * half + 1));
    }
    return env;
}

// The tone's level while it sounds: the median amplitude over the samples above a quarter of
// the loudest, so silence, fades and the odd spike do not count.
inline double sounding_level(const std::vector<double>& env) {
    const double top = env.empty() ? 0 : *std::max_element(env.begin(), env.end());
    std::vector<double> loud;
    for (double e : env)
        if (e > top / 4) loud.push_back(e);
    if (loud.empty()) return 0;
    std::nth_element(loud.begin(), loud.begin() + loud.size() / 2, loud.end());
    return loud[loud.size() / 2];
}

// The pitch in Hz: the median period between rising zero crossings (interpolated, with
// hysteresis at a tenth of the level), so holes and cuts do not move it. 0 without a tone.
inline double pitch(const std::vector<double>& x, int rate, double level) {
    std::vector<double> periods;
    bool armed = false;
    double last = -1;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i] < -0.1 * level) armed = true;
        if (!armed || x[i - 1] >= 0 || x[i] < 0) continue;
        const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
        if (last >= 0) periods.push_back(at - last);
        last = at;
        armed = false;
    }
    if (periods.size() < 3) return 0;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return rate / periods[periods.size() / 2];
}

struct Span {
    size_t at = 0;      // first frame
    size_t length = 0;  // frames
};

struct Fade {
    size_t at = 0, length = 0;  // frames, from silence to the level (in) or back (out)
    bool in = false;
};

struct Analysis {
    double level = 0;         // the tone's amplitude while it sounds (0..32768)
    double hz = 0;            // its pitch
    std::vector<Span> holes;  // silences inside the sound that no fade brackets
    std::vector<Span> gaps;   // silences with a fade out before and a fade in after
    std::vector<size_t> clicks;  // the first frame of each click (one per millisecond at most)
    std::vector<Fade> fades;
    size_t first_sound = 0, last_sound = 0;  // frames; equal when silent throughout
};

// Ramps between below 10 % and above 90 % of the level. A linear ramp of 5 ms takes 4 ms
// between the two; one that takes 2.5..16 ms (measured as the whole ramp) and passes half
// the level near its middle is a fade, anything steeper a cut.
inline std::vector<Fade> fades(const std::vector<double>& env, int rate, double level) {
    std::vector<Fade> out;
    enum { kNone, kLow, kHigh } last = kNone;  // the last side of the ramp seen, at last_at
    size_t last_at = 0;
    for (size_t i = 0; i < env.size(); ++i) {
        const bool is_low = env[i] < 0.1 * level, is_high = env[i] > 0.9 * level;
        if (!is_low && !is_high) continue;
        const bool crossed = is_low ? last == kHigh : last == kLow;
        const size_t from = last_at;
        last = is_low ? kLow : kHigh;
        last_at = i;
        if (!crossed) continue;
        const double ms = (static_cast<double>(i - from) / 0.8) * 1000.0 / rate;
        const double mid = env[(i + from) / 2] / level;
        if (ms < 2.5 || ms > 16 || mid < 0.35 || mid > 0.65) continue;
        const size_t whole = static_cast<size_t>(static_cast<double>(i - from) / 0.8);
        const size_t lead = (whole - (i - from)) / 2;
        out.push_back(Fade{from > lead ? from - lead : 0, whole, is_high});
    }
    return out;
}

// Whether a fade of direction in ends (or starts) within tolerance frames of frame at.
inline bool faded_at(const std::vector<Fade>& fades, bool in, size_t at, size_t tolerance) {
    for (const Fade& f : fades) {
        if (f.in != in) continue;
        const size_t edge = in ? f.at : f.at + f.length;
        if ((edge > at ? edge - at : at - edge) <= tolerance) return true;
    }
    return false;
}

// The whole analysis of one channel at the tone's frequency hz. level 0: measured here.
inline Analysis analyse(const int16_t* samples, size_t frames, int channels, int channel, int rate, double hz,
                        double level = 0) {
    Analysis a;
    const std::vector<double> x = channel_of(samples, frames, channels, channel);
    const std::vector<double> env = envelope(x, rate, hz);
    a.level = level > 0 ? level : sounding_level(env);
    if (a.level <= 0) return a;
    a.hz = pitch(x, rate, a.level);
    a.fades = fades(env, rate, a.level);
    const double quiet = 0.01 * a.level;
    const size_t ms = static_cast<size_t>(rate) / 1000;
    bool sounded = false;
    for (size_t i = 0; i < frames; ++i)
        if (std::fabs(x[i]) >= quiet) {
            if (!sounded) a.first_sound = i;
            a.last_sound = i;
            sounded = true;
        }
    if (!sounded) return a;
    // Holes: runs of quiet frames inside the sound.
    for (size_t i = a.first_sound; i <= a.last_sound;) {
        size_t j = i;
        while (j <= a.last_sound && std::fabs(x[j]) < quiet) ++j;
        if (j - i >= ms) {
            const Span s{i, j - i};
            const bool bracketed = faded_at(a.fades, false, i, 2 * ms) && faded_at(a.fades, true, j, 2 * ms);
            (bracketed ? a.gaps : a.holes).push_back(s);
        }
        i = j + 1;
    }
    // Clicks: the sine predictor missed by more than a tenth of the level, outside fades.
    const double coeff = 2 * std::cos(2 * M_PI * hz / rate);
    for (size_t i = 2; i < frames; ++i) {
        if (std::fabs(x[i] - (coeff * x[i - 1] - x[i - 2])) <= 0.1 * a.level) continue;
        const bool in_fade = std::any_of(a.fades.begin(), a.fades.end(), [&](const Fade& f) {
            return i + ms >= f.at && i <= f.at + f.length + ms;
        });
        if (in_fade || (!a.clicks.empty() && i - a.clicks.back() < ms)) continue;
        a.clicks.push_back(i);
    }
    return a;
}

// The frames at which a beep starts after at least quiet_ms of silence (below fraction of
// level): the first frame of each that is no longer quiet. A lossy codec smears a beep's
// edge by a millisecond or two (AAC's pre-echo): there a tenth of the level marks the start.
inline std::vector<size_t> onsets(const int16_t* samples, size_t frames, int channels, int channel, int rate,
                                  double level, int quiet_ms = 50, double fraction = 0.01) {
    std::vector<size_t> out;
    const size_t need = static_cast<size_t>(rate) * static_cast<size_t>(quiet_ms) / 1000;
    size_t quiet = need;  // the recording's start counts as silence
    for (size_t i = 0; i < frames; ++i) {
        if (std::fabs(static_cast<double>(samples[i * channels + channel])) < fraction * level) {
            ++quiet;
            continue;
        }
        if (quiet >= need) out.push_back(i);
        quiet = 0;
    }
    return out;
}

}  // namespace tone

#endif
