// Tone measurement for the sound tests: the level of one frequency in interleaved s16 PCM
// (Goertzel), and a whole signal's RMS.
#ifndef ENGINE_TEST_TONE_H
#define ENGINE_TEST_TONE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

}  // namespace tone

#endif
