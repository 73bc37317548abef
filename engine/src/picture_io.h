// Picture files and colour adjustment for I420 frames.
#ifndef PLAYSDK_PICTURE_IO_H
#define PLAYSDK_PICTURE_IO_H

#include <cstddef>
#include <cstdint>

namespace playsdk {

constexpr int kColourNeutral = 128;
constexpr int kColourMax = 255;

// Bytes of an I420 picture: luma, then two chroma planes of ceil(w/2) x ceil(h/2).
size_t i420_size(int width, int height);

// Each returns 0 or a PLAYSDK_ERR_ code.
int write_jpeg_i420(const uint8_t* data, int width, int height, int quality, const char* path);
int write_bmp_i420(const uint8_t* data, int width, int height, const char* path);

// Colour values are brightness, contrast, saturation, hue, each 0..255 with 128 neutral.
bool colour_is_neutral(const int values[4]);
void apply_colour(uint8_t* data, int width, int height, const int values[4]);

}  // namespace playsdk

#endif
