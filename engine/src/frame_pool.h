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
    void give_back(std::vector<uint8_t>&& buffer);

    struct Recycle {
        std::shared_ptr<FramePool> pool;
        void operator()(VideoFrame* frame) const;
    };

    const size_t max_kept_;
    std::mutex mu_;
    // -- protected by mu_
    std::vector<std::vector<uint8_t>> kept_;
};

}  // namespace playsdk

#endif
