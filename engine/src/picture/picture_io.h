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

// Where an I420 picture's planes lie: luma, then the two chroma planes of ceil(w/2) x
// ceil(h/2), each row stride[i] bytes after the one above it.
struct I420Planes {
    const uint8_t* plane[3] = {};
    int stride[3] = {};
};
// The planes of contiguous I420 at data (rows without padding).
I420Planes i420_planes(const uint8_t* data, int width, int height);
// Copies the picture into contiguous I420 at to (i420_size bytes).
void copy_i420(const I420Planes& from, int width, int height, uint8_t* to);

// How a picture's YUV values map to colours: AVColorSpace and AVColorRange values.
struct PictureColour {
    int colorspace = 2;  // unspecified: BT.601 below 720 lines, BT.709 from there
    int range = 1;       // limited (16..235); 2 is full
};
// What data of unknown origin is taken to be: BT.601, limited range.
constexpr PictureColour kAssumedColour{5, 1};

// Each returns 0 or a PLAYSDK_ERR_ code. JPEG files are JFIF (full-range BT.601 YCbCr), BMP
// files RGB; either way the picture is converted from its own colour space and range.
int write_jpeg_i420(const I420Planes& planes, int width, int height, PictureColour colour, int quality,
                    const char* path);
int write_bmp_i420(const I420Planes& planes, int width, int height, PictureColour colour, const char* path);
inline int write_jpeg_i420(const uint8_t* data, int width, int height, PictureColour colour, int quality,
                           const char* path) {
    return write_jpeg_i420(i420_planes(data, width, height), width, height, colour, quality, path);
}
inline int write_bmp_i420(const uint8_t* data, int width, int height, PictureColour colour, const char* path) {
    return write_bmp_i420(i420_planes(data, width, height), width, height, colour, path);
}

// While one lives, the picture at data is the one port hands to its display callback, and
// its colours go with it: a conversion of that very buffer (from inside the callback, or from
// any thread meanwhile) uses them. One per port at a time (its presentation thread's).
class ShownPicture {
public:
    ShownPicture(int32_t port, const uint8_t* data, PictureColour colour);
    ~ShownPicture();
    ShownPicture(const ShownPicture&) = delete;
    ShownPicture& operator=(const ShownPicture&) = delete;

private:
    const int32_t port_;
};
// The colours of the picture at data: a shown picture's, else kAssumedColour.
PictureColour colour_of(const uint8_t* data);

// Colour values are brightness, contrast, saturation, hue, each 0..255 with 128 neutral.
bool colour_is_neutral(const int values[4]);
void apply_colour(uint8_t* data, int width, int height, const int values[4]);

}  // namespace playsdk

#endif
