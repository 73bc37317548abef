#include "frame_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ffmpeg.h"

namespace playsdk {

PictureData::PictureData(const PictureData& other) {
    resize(other.size());
    if (size_) std::memcpy(own_, other.data(), size_);
}

PictureData& PictureData::operator=(const PictureData& other) {
    if (this != &other) PictureData(other).swap(*this);
    return *this;
}

PictureData::~PictureData() { release(); }

void PictureData::resize(size_t size) {
    end_share();
    if (size > capacity_) {
        ::operator delete(own_);
        own_ = nullptr;
        capacity_ = 0;
        size_ = 0;
        own_ = static_cast<uint8_t*>(::operator new(size));
        capacity_ = size;
    }
    size_ = size;
}

void PictureData::share(AVBufferRef* buffer, size_t size) {
    // A frame that shares the decoder's pictures needs no storage of its own.
    release();
    shared_ = buffer;
    shared_data_ = buffer->data;
    size_ = size;
}

void PictureData::end_share() {
    if (!shared_) return;
    av_buffer_unref(&shared_);
    shared_data_ = nullptr;
    size_ = 0;
}

void PictureData::release() {
    end_share();
    ::operator delete(own_);
    own_ = nullptr;
    capacity_ = 0;
    size_ = 0;
}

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

void FramePool::give_back(PictureData&& buffer) {
    // A share goes back to the decoder's pool when the decoder lets go of it too.
    buffer.end_share();
    if (buffer.capacity() == 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_.size() >= max_kept_) return;  // freed by the caller's buffer going out of scope
    kept_.push_back(std::move(buffer));  // reserved: never allocates
}

void FramePool::Recycle::operator()(VideoFrame* frame) const {
    PictureData buffer = std::move(frame->data);
    delete frame;
    pool->give_back(std::move(buffer));
}

DecoderBufferPool::~DecoderBufferPool() { av_buffer_pool_uninit(&pool_); }

AVBufferRef* DecoderBufferPool::get(size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    if (size != size_ || !pool_) {
        // Buffers of the old size still out free themselves when they come back.
        av_buffer_pool_uninit(&pool_);
        size_ = 0;
        if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
        pool_ = av_buffer_pool_init(size, nullptr);
        if (!pool_) return nullptr;
        size_ = size;
    }
    return av_buffer_pool_get(pool_);
}

}  // namespace playsdk
