// Fuzz target: bytes opened as a file, then a seek, a step and fast play to the end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Port port;
    static const std::string path = "fuzz-input-" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;
    const int32_t p = port.id();
    port.arm();
    if (playsdk_open_file(p, path.c_str())) {
        const uint32_t total = playsdk_get_total_frames(p);
        playsdk_set_current_frame(p, total / 2);
        playsdk_step_forward(p);
        for (int i = 0; i < 4; ++i) playsdk_fast(p);
        playsdk_play(p, nullptr);
        port.wait_end(1000);
        playsdk_close_file(p);
    }
    std::remove(path.c_str());
    return 0;
}
