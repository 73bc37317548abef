// A bounded queue of decoded frames or sound blocks between the decode thread and the
// presentation thread. Every entry carries the generation it was decoded in: a seek, a new
// run or a reset of the stream buffer starts a new generation, and entries of an older one
// are dropped unseen.
//
// The slots are allocated once. Entries move in and out by swapping, so a sound block's
// buffer goes back to the decoder to be filled again (no allocation per block); a frame's
// shared pointer is released when it leaves its slot.
//
// Not thread-safe: the port's lock guards it.
#ifndef PLAYSDK_FRAME_QUEUE_H
#define PLAYSDK_FRAME_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace playsdk {

namespace frame_queue_detail {
template <class T>
void release(std::shared_ptr<T>& p) { p.reset(); }
template <class T>
void release(T&) {}  // keeps the buffer for the next entry
}  // namespace frame_queue_detail

template <class T>
class FrameQueue {
public:
    explicit FrameQueue(size_t capacity) : slots_(capacity) {}

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == slots_.size(); }

    // Takes item (not when full); item is left with what the slot held before.
    void push(T& item, uint64_t gen) {
        Slot& s = slots_[(head_ + count_) % slots_.size()];
        using std::swap;
        swap(s.item, item);
        s.gen = gen;
        ++count_;
    }
    const T& front() const { return slots_[head_].item; }
    // The entry i places from the front (i < size()).
    const T& at(size_t i) const { return slots_[(head_ + i) % slots_.size()].item; }
    uint64_t gen_at(size_t i) const { return slots_[(head_ + i) % slots_.size()].gen; }
    uint64_t front_gen() const { return slots_[head_].gen; }
    // Moves the first entry into out (not when empty).
    void pop_into(T& out) {
        using std::swap;
        swap(slots_[head_].item, out);
        pop();
    }
    void pop() {
        frame_queue_detail::release(slots_[head_].item);
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    // Pops the leading entries of other generations than gen; true when any went.
    bool drop_stale(uint64_t gen) {
        bool dropped = false;
        while (count_ > 0 && slots_[head_].gen != gen) {
            pop();
            dropped = true;
        }
        return dropped;
    }
    void clear() {
        while (count_ > 0) pop();
        head_ = 0;
    }

private:
    struct Slot {
        T item{};
        uint64_t gen = 0;
    };
    std::vector<Slot> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace playsdk

#endif
