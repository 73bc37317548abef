/*
 * Carries bytes from push to read through a fixed ring: head_ marks the oldest byte, count_ how
 * many are held, and the write position follows from both. One mutex guards the state, and changes
 * that can end a wait notify cv_. Readers pass the reset number they began with, so a reset cuts
 * them off even once new data has arrived.
 */
#include "source/stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "../../playsdk.h"

namespace playsdk {

StreamBuffer::StreamBuffer(size_t capacity) : ring_(capacity) {}

int StreamBuffer::push(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    if (refused_) return refused_;
    if (end_) return PLAYSDK_ERR_STREAM_ENDED;
    if (size > ring_.size() - count_) return PLAYSDK_ERR_BUFFER_FULL;
    // The block may wrap: with capacity 10, head_ 7 and count_ 2, four bytes put one at offset 9
    // and three at 0.
    size_t tail = (head_ + count_) % ring_.size();
    const size_t first = std::min(size, ring_.size() - tail);
    std::memcpy(ring_.data() + tail, data, first);
    std::memcpy(ring_.data(), data + first, size - first);
    count_ += size;
    cv_.notify_all();
    return 0;
}

void StreamBuffer::mark_end() {
    std::lock_guard<std::mutex> lock(mu_);
    end_ = true;
    cv_.notify_all();
}

void StreamBuffer::reset() {
    std::lock_guard<std::mutex> lock(mu_);
    head_ = count_ = 0;
    ++resets_;
    end_ = false;
    refused_ = 0;
    cv_.notify_all();
}

void StreamBuffer::refuse(int code) {
    std::lock_guard<std::mutex> lock(mu_);
    head_ = count_ = 0;
    refused_ = code;
    cv_.notify_all();
}

int StreamBuffer::refused() const {
    std::lock_guard<std::mutex> lock(mu_);
    return refused_;
}

// A refusal does not end this wait; a reset made before the call returns true at once.
bool StreamBuffer::wait_reset(uint64_t resets) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return abort_ || end_ || resets_ != resets; });
    return !abort_ && resets_ != resets;
}

void StreamBuffer::set_abort(bool abort) {
    std::lock_guard<std::mutex> lock(mu_);
    abort_ = abort;
    cv_.notify_all();
}

// The caller holds mu_ and keeps size within count_.
void StreamBuffer::copy_out(uint8_t* dst, size_t size) const {
    const size_t first = std::min(size, ring_.size() - head_);
    std::memcpy(dst, ring_.data() + head_, first);
    std::memcpy(dst + first, ring_.data(), size - first);
}

uint64_t StreamBuffer::resets() const {
    std::lock_guard<std::mutex> lock(mu_);
    return resets_;
}

size_t StreamBuffer::read(uint8_t* dst, size_t size, uint64_t resets) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return abort_ || end_ || refused_ || count_ > 0 || resets_ != resets; });
    // end_ is not tested here, so bytes left after the end mark still go out; once empty, n is 0.
    if (abort_ || refused_ || resets_ != resets) return 0;
    const size_t n = std::min(size, count_);
    copy_out(dst, n);
    head_ = (head_ + n) % ring_.size();
    count_ -= n;
    return n;
}

size_t StreamBuffer::buffered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
}

}  // namespace playsdk
