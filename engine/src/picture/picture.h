// The blocks a source hands on: decoded pictures (I420, their own storage or a share of the
// decoder's buffers) and blocks of sound (interleaved s16).
#ifndef PLAYSDK_PICTURE_H
#define PLAYSDK_PICTURE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "picture/picture_io.h"

struct AVFrame;
struct AVBufferRef;

namespace playsdk {

// A picture's bytes: contiguous I420 storage of its own, or a share of the decoder's buffers
// (they go back to the decoder's pool once both it and every holder of the share let go).
// A share lies as the decoder laid it out: contiguous when the decoder wrote the picture
// straight into that layout, else planes with rows of their own strides, or below a
// cropped-off edge. Own storage is not cleared when it grows, nor are its old bytes kept.
// Readers only: the decoder may still refer to a shared picture.
class PictureData {
public:
    PictureData() = default;
    PictureData(const PictureData&) = delete;
    PictureData& operator=(const PictureData&) = delete;
    PictureData(PictureData&& other) noexcept { swap(other); }
    PictureData& operator=(PictureData&& other) noexcept {
        PictureData(std::move(other)).swap(*this);
        return *this;
    }
    ~PictureData();

    // The picture as contiguous I420; null for a share laid out otherwise.
    uint8_t* data() { return shared_[0] ? contiguous_share_ : own_; }
    const uint8_t* data() const { return shared_[0] ? contiguous_share_ : own_; }
    // Bytes of the picture as contiguous I420, however it lies.
    size_t size() const { return size_; }
    // Where the planes of a width x height picture lie.
    I420Planes planes(int width, int height) const;
    // Bytes of its own storage (0 while there is none).
    size_t capacity() const { return capacity_; }
    // size bytes of its own storage, which stays when large enough. Throws std::bad_alloc.
    void resize(size_t size);
    // Shares the buffers of frame's planes (new references), a picture of size bytes as
    // contiguous I420; contiguous: that is how the planes lie. False when out of memory or
    // the planes use more than three buffers; the data is empty then.
    bool share(const AVFrame* frame, size_t size, bool contiguous);
    // Drops the share, keeping its own storage (emptied).
    void end_share();
    // Drops the share and its own storage.
    void release();
    void swap(PictureData& other) noexcept {
        std::swap(own_, other.own_);
        std::swap(capacity_, other.capacity_);
        std::swap(size_, other.size_);
        std::swap(shared_, other.shared_);
        std::swap(shared_planes_, other.shared_planes_);
        std::swap(contiguous_share_, other.contiguous_share_);
    }

private:
    static constexpr int kMaxSharedBuffers = 3;
    uint8_t* own_ = nullptr;  // allocate_large (a picture is mapped apart)
    size_t capacity_ = 0;
    size_t size_ = 0;
    // A share: the buffers' references (the first one at least), where its planes lie, and
    // its first plane again when the share is contiguous I420.
    std::array<AVBufferRef*, kMaxSharedBuffers> shared_{};
    I420Planes shared_planes_;
    uint8_t* contiguous_share_ = nullptr;
};

struct VideoFrame {
    PictureData data;  // I420
    int width = 0;
    int height = 0;
    I420Planes planes() const { return data.planes(width, height); }
    int64_t pts_ms = 0;         // from the first frame
    uint32_t number = 0;        // display order from the first frame
    bool size_changed = false;  // differs from the previous decoded frame's size
    bool codec_changed = false; // the first picture after the stream's video codec changed
    // How data's YUV values map to colours (AVColorSpace, AVColorRange): the colour space the
    // decoder reports; the range is video range, to which full-range pictures are converted.
    // Unspecified colour spaces are BT.601 below 720 lines, else BT.709.
    int colorspace = 2;         // AVCOL_SPC_UNSPECIFIED
    int range = 1;              // AVCOL_RANGE_MPEG
};

// One block of PCM: interleaved signed 16-bit samples, channels x 2 bytes per sample frame,
// at rate samples per second. Every block has one format; a change of the source's format
// starts a new block.
struct AudioBlock {
    std::vector<uint8_t> data;  // interleaved s16
    int channels = 0;
    int rate = 0;
    int64_t pts_ms = 0;
};

}  // namespace playsdk

#endif
