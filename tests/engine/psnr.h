// Peak signal-to-noise ratio of two 8-bit pictures, for judging pictures against ffmpeg's own
// decode or scaling of the same frame.
#ifndef ENGINE_TESTS_PSNR_H
#define ENGINE_TESTS_PSNR_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace engine_test {

// stride_a / stride_b: bytes between rows; width is in bytes (e.g. 4 * pixels for BGRX) and
// skip names one byte of every `every` to leave out (the unused X of BGRX: skip 3, every 4).
inline double psnr(const uint8_t* a, size_t stride_a, const uint8_t* b, size_t stride_b, size_t width,
                   size_t height, size_t every = 0, size_t skip = 0) {
    double sum = 0;
    size_t n = 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* ra = a + y * stride_a;
        const uint8_t* rb = b + y * stride_b;
        for (size_t x = 0; x < width; ++x) {
            if (every && x % every == skip) continue;
            const double d = static_cast<double>(ra[x]) - rb[x];
            sum += d * d;
            ++n;
        }
    }
    if (n == 0) return 0;
    if (sum == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t bytes) { return psnr(a, bytes, b, bytes, bytes, 1); }

}  // namespace engine_test

#endif
