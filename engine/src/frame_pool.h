// Picture buffers recycled from one decoded frame to the next: a frame made here hands its
// I420 buffer back when the last holder lets go, so that the decoder's next picture of the
// same size reuses it as it is, neither allocated nor cleared.
#ifndef PLAYSDK_FRAME_POOL_H
#define PLAYSDK_FRAME_POOL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media.h"

namespace playsdk {

class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // In steady play a picture leaves the display as the next is decoded: a few spare
    // buffers serve that and a seek; what a seek drops beyond them is freed.
    static constexpr size_t kKept = 2;

    static std::shared_ptr<FramePool> create() { return std::shared_ptr<FramePool>(new FramePool); }
    // A fresh frame whose data is a kept buffer when there is one (its old bytes still in it).
    // Throws std::bad_alloc.
    std::shared_ptr<VideoFrame> make();

private:
    FramePool() = default;
    void give_back(std::vector<uint8_t>&& buffer);

    struct Recycle {
        std::shared_ptr<FramePool> pool;
        void operator()(VideoFrame* frame) const;
    };

    std::mutex mu_;
    // -- protected by mu_
    std::vector<std::vector<uint8_t>> kept_;
};

}  // namespace playsdk

#endif
