// What the fuzz targets share: one engine port for the whole run, the file-end wait.
#ifndef PLAYSDK_FUZZ_PORT_H
#define PLAYSDK_FUZZ_PORT_H

#include <playsdk.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace fuzz {

// A port with a file-end callback, allocated once: ports are what a host keeps for long.
class Port {
public:
    Port() {
        if (!playsdk_get_free_port(&port_)) std::abort();
        playsdk_set_file_end_callback(port_, &Port::on_end, this);
        playsdk_set_display_callback(port_, &Port::on_display, this);
    }
    int32_t id() const { return port_; }
    void arm() {
        std::lock_guard<std::mutex> lock(mu_);
        ended_ = false;
    }
    // True when the file end came within ms.
    bool wait_end(int ms) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ended_; });
    }

private:
    static void on_end(int32_t, void* user) {
        auto* self = static_cast<Port*>(user);
        std::lock_guard<std::mutex> lock(self->mu_);
        self->ended_ = true;
        self->cv_.notify_all();
    }
    // Reads the whole picture, so that a size the engine reports wrongly shows under ASan.
    static void on_display(int32_t, char* data, int32_t size, int32_t, int32_t, int32_t, int32_t, void*) {
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(data[i]));
        (void)sum;
    }
    int32_t port_ = -1;
    std::mutex mu_;
    std::condition_variable cv_;
    bool ended_ = false;
};

}  // namespace fuzz

#endif
