/*
 * Turns contiguous I420 pictures into JPEG or BMP files and adjusts brightness, contrast,
 * saturation and hue in place. Each writer builds its complete output in memory before one shared
 * helper opens, fills and closes the file, so a failed encode leaves an existing file alone. Plane
 * positions are worked out from width and height alone, with no row padding. No state is kept
 * between calls.
 */
#include "picture_io.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "../playsdk.h"

namespace playsdk {
namespace {

// Covers the early error returns; the last step releases the file first, so that fclose's own
// result can be checked.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Written byte by byte, so the file is little-endian whatever the host's byte order.
void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes all of buf, then closes; a full disk shows up at either step.
int write_whole_file(const char* path, const uint8_t* head, size_t head_size, const uint8_t* body,
                     size_t body_size) {
    FILE* raw = std::fopen(path, "wb");
    if (!raw) return PLAYSDK_ERR_FILE_WRITE;
    File f(raw);
    // A size of 0 skips the write, which lets the JPEG path pass a null head.
    if (head_size && std::fwrite(head, 1, head_size, f.get()) != head_size)
        return PLAYSDK_ERR_FILE_WRITE;
    if (body_size && std::fwrite(body, 1, body_size, f.get()) != body_size)
        return PLAYSDK_ERR_FILE_WRITE;
    if (std::fclose(f.release()) != 0) return PLAYSDK_ERR_FILE_WRITE;
    return 0;
}

}  // namespace

size_t i420_size(int width, int height) {
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // Odd sizes round up: 5x3 has 3x2 chroma planes, 15 + 2 * 6 = 27 bytes.
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    return w * h + 2 * cw * ch;
}

int write_jpeg_i420(const uint8_t* data, int width, int height, int quality, const char* path) {
    tjhandle tj = tjInitCompress();
    if (!tj) return PLAYSDK_ERR_ENCODE;
    // JPEG's YCbCr is full range; video I420 is limited (16..235, 16..240).
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t total = i420_size(width, height);
    std::vector<uint8_t> full(total);
    // Stretches 16..235 to 0..255, with 109 rounding to nearest: 16 gives 0 and 235 gives 255.
    // Values outside the range are clamped.
    for (size_t i = 0; i < luma; ++i) full[i] = clamp_byte(((data[i] - 16) * 255 + 109) / 219);
    for (size_t i = luma; i < total; ++i) full[i] = clamp_byte(((data[i] - 128) * 255) / 224 + 128);
    const size_t chroma = (total - luma) / 2;
    const unsigned char* planes[3] = {full.data(), full.data() + luma, full.data() + luma + chroma};
    // Starting from null, the library allocates the output itself, hence tjFree on both outcomes.
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    // Explicit strides: by default the library pads odd luma rows to an even width.
    const int strides[3] = {width, (width + 1) / 2, (width + 1) / 2};
    const int rc = tjCompressFromYUVPlanes(tj, planes, width, strides, height, TJSAMP_420, &jpeg,
                                           &jpeg_size, std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
    int result = PLAYSDK_ERR_ENCODE;
    if (rc == 0) result = write_whole_file(path, nullptr, 0, jpeg, jpeg_size);
    tjFree(jpeg);
    tjDestroy(tj);
    return result;
}

int write_bmp_i420(const uint8_t* data, int width, int height, const char* path) {
    // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 and takes 16.
    const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    const size_t image_size = row * static_cast<size_t>(height);
    // The header's size fields have 32 bits and must also count the 54 header bytes.
    if (image_size + 54 > 0xFFFFFFFFu) return PLAYSDK_ERR_PARAM;
    std::vector<uint8_t> pixels(image_size, 0);
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const uint8_t* yp = data;
    const uint8_t* up = data + static_cast<size_t>(width) * height;
    const uint8_t* vp = up + static_cast<size_t>(cw) * ch;
    for (int y = 0; y < height; ++y) {
        // BMP rows run bottom-up.
        uint8_t* out = pixels.data() + row * static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            // Fixed point with 8 fractional bits; 128 rounds before the shift. White, Y 235 with
            // neutral chroma, gives (298 * 219 + 128) >> 8 = 255.
            const int c = 298 * (yp[static_cast<size_t>(y) * width + x] - 16);
            const int d = up[static_cast<size_t>(y / 2) * cw + x / 2] - 128;
            const int e = vp[static_cast<size_t>(y / 2) * cw + x / 2] - 128;
            // BMP stores blue, green, red.
            out[3 * x + 0] = clamp_byte((c + 516 * d + 128) >> 8);
            out[3 * x + 1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
            out[3 * x + 2] = clamp_byte((c + 409 * e + 128) >> 8);
        }
    }
    uint8_t head[54] = {'B', 'M'};
    put_le32(head + 2, static_cast<uint32_t>(54 + image_size));
    put_le32(head + 10, 54);
    put_le32(head + 14, 40);
    put_le32(head + 18, static_cast<uint32_t>(width));
    put_le32(head + 22, static_cast<uint32_t>(height));
    put_le16(head + 26, 1);
    put_le16(head + 28, 24);
    put_le32(head + 34, static_cast<uint32_t>(image_size));
    put_le32(head + 38, 2835);  // 72 dpi
    put_le32(head + 42, 2835);
    return write_whole_file(path, head, sizeof head, pixels.data(), pixels.size());
}

bool colour_is_neutral(const int values[4]) {
    return std::all_of(values, values + 4, [](int v) { return v == kColourNeutral; });
}

// Contrast scales luma around black (16) and brightness is added after it: at contrast 192, 116
// becomes 100 * 192 / 128 + 16 = 166.
void apply_colour(uint8_t* data, int width, int height, const int values[4]) {
    const int brightness = values[0] - kColourNeutral;
    const int contrast = values[1];
    const int saturation = values[2];
    const double angle = (values[3] - kColourNeutral) * M_PI / kColourNeutral;
    uint8_t luma[256];
    for (int v = 0; v < 256; ++v)
        luma[v] = clamp_byte((v - 16) * contrast / kColourNeutral + 16 + brightness);
    const size_t luma_size = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < luma_size; ++i) data[i] = luma[data[i]];

    // Hue turns the (u, v) vector and saturation scales it, in 1/256 units. Neutral values give
    // cos_q 256 and sin_q 0, which leave chroma as it was; hue 192 is a quarter turn.
    const int cos_q = static_cast<int>(std::lround(std::cos(angle) * saturation * 256 / kColourNeutral));
    const int sin_q = static_cast<int>(std::lround(std::sin(angle) * saturation * 256 / kColourNeutral));
    const size_t chroma_size = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    uint8_t* u = data + luma_size;
    uint8_t* v = u + chroma_size;
    for (size_t i = 0; i < chroma_size; ++i) {
        // Both samples are read before either is overwritten, since each result needs both.
        const int cu = u[i] - 128, cv = v[i] - 128;
        u[i] = clamp_byte(((cu * cos_q - cv * sin_q) >> 8) + 128);
        v[i] = clamp_byte(((cu * sin_q + cv * cos_q) >> 8) + 128);
    }
}

}  // namespace playsdk
