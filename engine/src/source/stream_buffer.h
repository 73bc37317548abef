// A bounded byte ring between the host's input calls and the demuxer.
#ifndef PLAYSDK_STREAM_BUFFER_H
#define PLAYSDK_STREAM_BUFFER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "picture/mapped.h"

namespace playsdk {

// Thread-safe. Writers never block (push fails when the block does not fit); the reader
// blocks until data, the end mark or an abort arrives.
class StreamBuffer {
public:
    explicit StreamBuffer(size_t capacity);

    // Copies the whole block or nothing. Returns 0, PLAYSDK_ERR_BUFFER_FULL when it does not
    // fit now, or PLAYSDK_ERR_STREAM_ENDED after the end mark (the reader would never get it).
    int push(const uint8_t* data, size_t size);
    // No more data will come: readers get what is left, then end of stream.
    void mark_end();
    // Empties the buffer and clears the end mark and a refusal.
    void reset();
    // The stream cannot be played: what is buffered goes, and until a reset every push fails
    // with code and reads return nothing.
    void refuse(int code);
    int refused() const;
    // Blocks until a reset after number `resets` (true), the end mark or an abort (false).
    bool wait_reset(uint64_t resets);
    // While set, blocked and later reads return at once with nothing.
    void set_abort(bool abort);

    // Reads up to size bytes of what was pushed before reset number `resets`, blocking while
    // empty. Returns 0 at end of stream, on abort, or after a later reset, so that no old
    // byte meets a new one.
    size_t read(uint8_t* dst, size_t size, uint64_t resets);
    // How often the buffer was reset.
    uint64_t resets() const;
    size_t buffered() const;
    size_t capacity() const { return ring_.size(); }

private:
    void copy_out(uint8_t* dst, size_t size) const;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    // -- protected by mu_
    MappedVector<uint8_t> ring_;  // apart from the heap: freed, it goes back to the system
    size_t head_ = 0;
    size_t count_ = 0;
    bool end_ = false;
    bool abort_ = false;
    int refused_ = 0;  // the code pushes fail with, or 0
    uint64_t resets_ = 0;
};

}  // namespace playsdk

#endif
