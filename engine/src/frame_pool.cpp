#include "frame_pool.h"

namespace playsdk {

std::shared_ptr<VideoFrame> FramePool::make() {
    auto frame = std::make_unique<VideoFrame>();
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!kept_.empty()) {
            frame->data = std::move(kept_.back());
            kept_.pop_back();
        }
    }
    // Should the control block not fit, the deleter runs and the buffer comes back.
    return std::shared_ptr<VideoFrame>(frame.release(), Recycle{shared_from_this()});
}

void FramePool::give_back(std::vector<uint8_t>&& buffer) {
    if (buffer.capacity() == 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_.size() >= max_kept_) return;  // freed by the caller's buffer going out of scope
    kept_.push_back(std::move(buffer));  // reserved: never allocates
}

void FramePool::Recycle::operator()(VideoFrame* frame) const {
    std::vector<uint8_t> buffer = std::move(frame->data);
    delete frame;
    pool->give_back(std::move(buffer));
}

}  // namespace playsdk
