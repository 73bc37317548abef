#include "video_output.h"

#include <new>

namespace playsdk {
namespace {

// No window: the picture goes nowhere, the draw callbacks still run once per picture.
class HeadlessOutput final : public VideoOutput {
public:
    void present(const Picture&, const OutputSettings&, const DrawHook& draw) override { draw(nullptr); }
    bool take_redraw() override { return false; }
    bool has_window() const override { return false; }
};

}  // namespace

int open_video_output(void* window, std::function<void()> wake, std::unique_ptr<VideoOutput>* out) {
    (void)window;
    (void)wake;
    try {
        *out = std::make_unique<HeadlessOutput>();
    } catch (const std::bad_alloc&) {
        return PLAYSDK_ERR_MEMORY;
    }
    return 0;
}

}  // namespace playsdk
