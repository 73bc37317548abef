// Fuzz target: bytes pushed as a stream, in blocks, to a real-time port that plays them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "fuzz_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Port port;
    const int32_t p = port.id();
    port.arm();
    playsdk_set_stream_open_mode(p, 0);  // present as decoded: no pacing to wait for
    if (!playsdk_open_stream(p, nullptr, 0, 64 * 1024)) return 0;
    playsdk_play(p, nullptr);
    // Block sizes from the first byte, so that the splitting itself is fuzzed too.
    const size_t block = size ? 1 + (data[0] * 61u) % 8192 : 1;
    size_t offset = 0;
    int refused = 0;
    while (offset < size && refused < 2000) {
        const size_t n = size - offset < block ? size - offset : block;
        if (playsdk_input_data(p, const_cast<uint8_t*>(data + offset), static_cast<uint32_t>(n))) {
            offset += n;
            refused = 0;
        } else if (playsdk_get_last_error(p) != PLAYSDK_ERR_BUFFER_FULL) {
            break;  // refused for good (a container a stream cannot be)
        } else {
            ++refused;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    playsdk_input_data(p, nullptr, 0);
    port.wait_end(2000);
    playsdk_close_stream(p);
    return 0;
}
