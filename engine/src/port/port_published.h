// What the trivial getters of a port read (position, played time, current frame, totals,
// frame rate, file time), kept outside the Port: in its port number's slot (api.cpp), which
// is never freed, so that a getter reads it with plain loads, neither counting itself into
// the port nor taking its lock, and 16 threads on 16 ports share no written cache line.
//
// The Port's own fields of these values are views of this block (Published below): the port
// writes them, always under its mu_, and reads them like plain fields. A getter racing such a
// write reads each value from before or after it.
#ifndef PLAYSDK_PORT_PUBLISHED_H
#define PLAYSDK_PORT_PUBLISHED_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "source/frame_index.h"
#include "source/media.h"

namespace playsdk {

enum class State { kClosed, kOpened, kPlaying, kPaused, kStepping, kStopped };

struct PortValues {
    static constexpr int64_t kNone = -1;

    std::atomic<State> state{State::kClosed};
    std::atomic<bool> is_stream{false};
    std::atomic<bool> at_end{false};
    std::atomic<int64_t> shown_number{kNone};     // the frame on display, kNone without one
    std::atomic<int64_t> shown_pts_ms{0};         // ... its time, when there is one
    std::atomic<int64_t> index_total{kNone};      // the index's frame count, kNone without one
    std::atomic<uint64_t> frames_decoded{0};
    std::atomic<uint32_t> estimated_total{0};
    std::atomic<double> file_fps{25.0};
    std::atomic<double> stream_fps{0};
    std::atomic<int64_t> duration_ms{0};
    std::atomic<int64_t> joined_ms{kNone};        // the index's FrameIndex::joined_ms

    // Back to a new port's values; only while no port writes the block.
    void reset();
    // Stores every value of other.
    void copy_from(const PortValues& other);

    uint32_t total() const;
    double fps() const;

    // The getters (port_values.cpp): each returns 0 or a PLAYSDK_ERR_ code in *err.
    uint32_t file_time(int* err) const;
    uint32_t played_time(int* err) const;
    uint32_t total_frames(int* err) const;
    uint32_t frame_rate(int* err) const;
    uint32_t current_frame(int* err) const;
    float play_pos(int* err) const;
};

// The block of a port number (api.cpp).
PortValues& published_values(int32_t port);

// A field of Port whose value lives in the port's PortValues; `values` is the Port's pointer
// to its block, which the port changes only under its lock.
template <class T, std::atomic<T> PortValues::*Cell>
class Published {
public:
    explicit Published(PortValues* const& values) : values_(values) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    operator T() const { return cell().load(std::memory_order_relaxed); }
    T operator=(T v) {
        cell().store(v, std::memory_order_relaxed);
        return v;
    }
    T operator++() { return *this = static_cast<T>(*this + 1); }

private:
    std::atomic<T>& cell() const { return values_->*Cell; }
    PortValues* const& values_;
};

// A shared pointer field of Port that publishes what the getters read of its target.
template <class Target, void (*Publish)(PortValues&, const Target*)>
class PublishedPtr {
public:
    using Ptr = std::shared_ptr<const Target>;
    explicit PublishedPtr(PortValues* const& values) : values_(values) {}
    PublishedPtr(const PublishedPtr&) = delete;
    PublishedPtr& operator=(const PublishedPtr&) = delete;

    PublishedPtr& operator=(Ptr p) {
        ptr_ = std::move(p);
        Publish(*values_, ptr_.get());
        return *this;
    }
    void reset() { *this = nullptr; }

    operator const Ptr&() const { return ptr_; }
    const Target* operator->() const { return ptr_.get(); }
    explicit operator bool() const { return ptr_ != nullptr; }
    friend bool operator==(const PublishedPtr& a, const Ptr& b) { return a.ptr_ == b; }
    friend bool operator!=(const PublishedPtr& a, const Ptr& b) { return a.ptr_ != b; }

private:
    PortValues* const& values_;
    Ptr ptr_;
};

inline void publish_shown(PortValues& v, const VideoFrame* f) {
    if (f) v.shown_pts_ms.store(f->pts_ms, std::memory_order_relaxed);
    // Release: who reads a number reads its frame's time or a later one.
    v.shown_number.store(f ? static_cast<int64_t>(f->number) : PortValues::kNone, std::memory_order_release);
}

inline void publish_index(PortValues& v, const FrameIndex* index) {
    v.index_total.store(index ? static_cast<int64_t>(index->total) : PortValues::kNone, std::memory_order_relaxed);
    v.joined_ms.store(index && index->joined_ms >= 0 ? index->joined_ms : PortValues::kNone, std::memory_order_relaxed);
}

}  // namespace playsdk

#endif
