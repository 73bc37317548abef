// Where one (port, region) shows its pictures: a child window inside a host window, or nothing
// (headless: only the draw callbacks run, with a drawing context of 0).
//
// Owned and called by the port's presentation thread only; the X11 backend's event thread
// talks to an output only through its atomic flags and the wake function given at open.
#ifndef PLAYSDK_VIDEO_OUTPUT_H
#define PLAYSDK_VIDEO_OUTPUT_H

#include <cstdint>
#include <functional>
#include <memory>

#include "../../playsdk.h"
#include "picture/picture_io.h"

namespace playsdk {

// A decoded picture as the presenter holds it.
struct Picture {
    I420Planes planes;  // none: nothing to show
    int width = 0;
    int height = 0;
    int colorspace = 2;  // AVColorSpace; unspecified: BT.601 below 720 lines, BT.709 from there
    int range = 1;       // AVColorRange: 1 limited (MPEG), 2 full (JPEG)
};

struct OutputSettings {
    bool has_rect = false;
    PlaysdkRect rect{};                          // source rectangle, inside the picture
    int colour[4] = {128, 128, 128, 128};        // brightness, contrast, saturation, hue; 128 neutral
};

// Runs between scaling and showing, on the presentation thread, with the drawing context
// (nullptr when there is no window).
struct DrawHook {
    void (*fn)(void* user, PlaysdkDrawContext* context) = nullptr;
    void* user = nullptr;
    void operator()(PlaysdkDrawContext* context) const {
        if (fn) fn(user, context);
    }
};

class VideoOutput {
public:
    virtual ~VideoOutput() = default;
    // Shows pic's source rectangle stretched over the whole window. draw runs once before the
    // picture is shown. Returns once the server has shown it, or after about 200 ms.
    virtual void present(const Picture& pic, const OutputSettings& settings, const DrawHook& draw) = 0;
    // True once after the window was exposed or resized: the presenter presents the picture
    // on display again (without the display callback).
    virtual bool take_redraw() = 0;
    // The window the output draws into still exists (false after the host destroyed it: the
    // port plays on without a picture).
    virtual bool has_window() const = 0;
};

// window: the host's X11 window id in the pointer's bits; 0, or no display ($DISPLAY unset or
// the server unreachable), gives the headless output. wake is called from another thread when
// take_redraw() would return true; it takes the port's lock for a moment, so the backend must
// not call it while holding a lock that present() or the output's destructor waits for, nor
// after the destructor has returned. Returns 0, or PLAYSDK_ERR_WINDOW when window is not a
// window of the display. The presenter opens and destroys outputs without the port's lock.
int open_video_output(void* window, std::function<void()> wake, std::unique_ptr<VideoOutput>* out);
// The check open_video_output makes of window, without making an output: 0, or
// PLAYSDK_ERR_WINDOW. It may talk to the display server: not under a port's lock.
int check_video_window(void* window);

}  // namespace playsdk

#endif
