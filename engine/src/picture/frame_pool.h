// Picture buffers recycled from one decoded frame to the next: a frame made here hands its
// I420 buffer back when the last holder lets go, so that the decoder's next picture of the
// same size reuses it as it is, neither allocated nor cleared.
#ifndef PLAYSDK_FRAME_POOL_H
#define PLAYSDK_FRAME_POOL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "picture/picture.h"

struct AVBufferPool;

namespace playsdk {

class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // kept: how many spare buffers it holds at most. As many as its frames are ever held at
    // once keeps what a seek drops for the frames that refill the queue after it.
    static std::shared_ptr<FramePool> create(size_t kept) {
        return std::shared_ptr<FramePool>(new FramePool(kept));
    }
    // A fresh frame whose data is a kept buffer when there is one (its old bytes still in it).
    // Throws std::bad_alloc.
    std::shared_ptr<VideoFrame> make();

private:
    explicit FramePool(size_t kept) : max_kept_(kept) { kept_.reserve(kept); }
    void give_back(PictureData&& buffer);

    struct Recycle {
        std::shared_ptr<FramePool> pool;
        void operator()(VideoFrame* frame) const;
    };

    const size_t max_kept_;
    std::mutex mu_;
    // -- protected by mu_
    std::vector<PictureData> kept_;
};

// A picture as contiguous I420 for a callback that hands one to the host, in storage lent
// from a process-wide stock: a port holds such storage only while it is in the callback, so
// a wall of ports keeps as many copies as are in callbacks at once, not one per port.
class ContiguousCopy {
public:
    // The picture itself when it is contiguous already, else a copy; with adjust set, always a
    // copy, which is adjusted (colour values as apply_colour takes them). data() is null when
    // a copy was wanted and there was no memory for it.
    ContiguousCopy(const VideoFrame& frame, const int* adjust = nullptr);
    ~ContiguousCopy();
    ContiguousCopy(const ContiguousCopy&) = delete;
    ContiguousCopy& operator=(const ContiguousCopy&) = delete;
    const uint8_t* data() const { return data_; }
    // Frees the stock's spare storage (when no port is left to use it).
    static void drop_spares();

private:
    PictureData storage_;  // lent, given back at the end
    const uint8_t* data_ = nullptr;
};

// The buffers a video decoder decodes into (contiguous I420 where they can be, else laid out
// as FFmpeg's own): one size at a time, of FFmpeg's buffer pools over anonymous mappings,
// which go back to the system once every buffer is back.
// Thread-safe: frame threads ask for buffers from their own threads.
class DecoderBufferPool {
public:
    DecoderBufferPool() = default;
    DecoderBufferPool(const DecoderBufferPool&) = delete;
    DecoderBufferPool& operator=(const DecoderBufferPool&) = delete;
    ~DecoderBufferPool();
    // A buffer of size bytes, or null.
    AVBufferRef* get(size_t size);

private:
    std::mutex mu_;
    // -- protected by mu_
    AVBufferPool* pool_ = nullptr;
    size_t size_ = 0;
};

}  // namespace playsdk

#endif
