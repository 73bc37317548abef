#include "picture/frame_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "ffmpeg/ffmpeg.h"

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

namespace {

// Spare storage of contiguous copies, at most one for each processor: more ports than that
// copying at one moment give theirs back to the heap.
class CopyStock {
public:
    static CopyStock& get() {
        static CopyStock* const stock = new CopyStock();  // outlives every port's thread
        return *stock;
    }
    // The smallest spare of size bytes at least, else any spare (it grows), else none.
    PictureData take(size_t size) {
        std::lock_guard<std::mutex> lock(mu_);
        if (spares_.empty()) return {};
        size_t pick = spares_.size() - 1;
        for (size_t i = 0; i < spares_.size(); ++i) {
            const size_t c = spares_[i].capacity();
            if (c >= size && (spares_[pick].capacity() < size || c < spares_[pick].capacity())) pick = i;
        }
        PictureData out = std::move(spares_[pick]);
        spares_[pick] = std::move(spares_.back());
        spares_.pop_back();
        return out;
    }
    void give(PictureData&& storage) {
        if (storage.capacity() == 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        if (spares_.size() < max_) spares_.push_back(std::move(storage));  // reserved
    }

    void clear() {
        std::vector<PictureData> old;
        old.reserve(max_);
        std::lock_guard<std::mutex> lock(mu_);
        old.swap(spares_);
    }

private:
    CopyStock() : max_(std::max(1u, std::thread::hardware_concurrency())) { spares_.reserve(max_); }
    const size_t max_;
    std::mutex mu_;
    std::vector<PictureData> spares_;
};

}  // namespace

ContiguousCopy::ContiguousCopy(const VideoFrame& frame, const int* adjust) {
    if (!adjust && frame.data.data()) {
        data_ = frame.data.data();
        return;
    }
    storage_ = CopyStock::get().take(frame.data.size());
    try {
        // Within the capacity taken, neither allocated nor cleared.
        storage_.resize(frame.data.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    copy_i420(frame.planes(), frame.width, frame.height, storage_.data());
    if (adjust) apply_colour(storage_.data(), frame.width, frame.height, adjust);
    data_ = storage_.data();
}

ContiguousCopy::~ContiguousCopy() { CopyStock::get().give(std::move(storage_)); }

void ContiguousCopy::drop_spares() { CopyStock::get().clear(); }

namespace {

void unmap_buffer(void* length, uint8_t* data) { munmap(data, reinterpret_cast<size_t>(length)); }

// A decoder's picture buffers are mappings of their own: freed with the pool, they go back to
// the system at once. From the heap they would stay in the arena of the thread that made them
// (a decode or frame thread of its own), which keeps what is freed for that thread's reuse.
AVBufferRef* map_buffer(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t length = (size + page - 1) / page * page;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    AVBufferRef* ref =
        av_buffer_create(static_cast<uint8_t*>(p), size, unmap_buffer, reinterpret_cast<void*>(length), 0);
    if (!ref) munmap(p, length);
    return ref;
}

}  // namespace

DecoderBufferPool::~DecoderBufferPool() { av_buffer_pool_uninit(&pool_); }

AVBufferRef* DecoderBufferPool::get(size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    if (size != size_ || !pool_) {
        // Buffers of the old size still out free themselves when they come back.
        av_buffer_pool_uninit(&pool_);
        size_ = 0;
        if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
        pool_ = av_buffer_pool_init(size, map_buffer);
        if (!pool_) return nullptr;
        size_ = size;
    }
    return av_buffer_pool_get(pool_);
}

}  // namespace playsdk
