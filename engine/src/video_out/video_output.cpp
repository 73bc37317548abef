#include "video_out/video_output.h"

#include <cstdint>
#include <new>

#include "video_out/x11_output.h"

namespace playsdk {
namespace {

// No window: the picture goes nowhere, the draw callbacks still run once per picture.
class HeadlessOutput final : public VideoOutput {
public:
    void present(const Picture&, const OutputSettings&, const DrawHook& draw) override { draw(nullptr); }
    bool take_redraw() override { return false; }
    bool has_window() const override { return false; }
};

// X ids have 29 bits; a wider value is sent as one the server refuses.
uint32_t x_id(uintptr_t id) { return id > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(id); }

}  // namespace

int check_video_window(void* window) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(window);
    return id == 0 ? 0 : check_x11_window(x_id(id));
}

int open_video_output(void* window, std::function<void()> wake, std::unique_ptr<VideoOutput>* out) {
    out->reset();
    const uintptr_t id = reinterpret_cast<uintptr_t>(window);
    if (id != 0) {
        const int rc = open_x11_output(x_id(id), std::move(wake), out);
        if (rc != 0 || *out) return rc;
    }
    try {
        *out = std::make_unique<HeadlessOutput>();
    } catch (const std::bad_alloc&) {
        return PLAYSDK_ERR_MEMORY;
    }
    return 0;
}

}  // namespace playsdk
