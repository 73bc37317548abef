/*
 * Keeps track of which ports count as heard while producing no sound: each output opened here
 * discards its samples. The play, share and release calls write two process-wide sets of atomic
 * flags, and an output reads them again on each heard() call, so a change also reaches outputs
 * that are already open.
 */
#include "audio_output.h"

#include <array>
#include <atomic>
#include <new>

#include "../playsdk.h"

namespace playsdk {
namespace {

// The port heard exclusively, -1 for none; and who has shared sound on.
std::atomic<int32_t> g_exclusive{-1};
std::array<std::atomic<bool>, PLAYSDK_MAX_PORTS> g_shared{};

bool in_range(int32_t port) { return port >= 0 && port < PLAYSDK_MAX_PORTS; }

// Either flag is enough. The range check guards only the array access, since the exclusive
// comparison needs no index.
bool is_heard(int32_t port) {
    return g_exclusive.load(std::memory_order_relaxed) == port ||
           (in_range(port) && g_shared[port].load(std::memory_order_relaxed));
}

// No sound device: what is queued is dropped at once.
class NullOutput final : public AudioOutput {
public:
    explicit NullOutput(int32_t port) : port_(port) {}
    void queue(const int16_t*, int, int, int) override {}
    int queued_ms() const override { return 0; }
    void set_volume(uint16_t) override {}
    void set_paused(bool) override {}
    void flush() override {}
    bool heard() const override { return is_heard(port_); }

private:
    const int32_t port_;
};

}  // namespace

std::unique_ptr<AudioOutput> open_audio_output(int32_t port) {
    try {
        return std::make_unique<NullOutput>(port);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int audio_play_exclusive(int32_t port) {
    if (!in_range(port)) return PLAYSDK_ERR_PORT;
    // One store both turns this port on and takes the sound from the previous holder.
    g_exclusive.store(port, std::memory_order_relaxed);
    return 0;
}

int audio_stop_exclusive() {
    g_exclusive.store(-1, std::memory_order_relaxed);
    return 0;
}

int audio_set_shared(int32_t port, bool on) {
    if (!in_range(port)) return PLAYSDK_ERR_PORT;
    g_shared[port].store(on, std::memory_order_relaxed);
    return 0;
}

void audio_release(int32_t port) {
    if (!in_range(port)) return;
    int32_t expected = port;
    // Clears the exclusive slot only if this port still holds it: releasing port 2 while port 5 is
    // exclusive leaves 5 in place.
    g_exclusive.compare_exchange_strong(expected, -1, std::memory_order_relaxed);
    g_shared[port].store(false, std::memory_order_relaxed);
}

}  // namespace playsdk
