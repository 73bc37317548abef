// The X11 video output: one per (port, region). It makes a child window that fills the host's
// window and follows its size, and shows every picture stretched over the whole child: the
// source rectangle (or the whole picture) is scaled to the window's width and height on its
// own, without keeping the aspect ratio and without borders, as the host's window layout
// expects. The child selects no input, so the host's window keeps getting the pointer and keys.
//
// A picture goes: crop by plane pointers -> colour adjustment (only when not neutral, the same
// as the display callback's data) -> libswscale into the window's 32-bit format in shared
// memory (MIT-SHM; a plain put when the server has none or cannot attach) -> the draw hook on
// those pixels -> put with a completion event -> wait for it, about 200 ms at most.
#ifndef PLAYSDK_X11_OUTPUT_H
#define PLAYSDK_X11_OUTPUT_H

#include <cstdint>
#include <functional>
#include <memory>

#include "video_out/video_output.h"

namespace playsdk {

// 0 with *out set: the output on window. 0 with *out empty: there is no display ($DISPLAY
// unset, no server) or the display has no 24-bit true-colour visual in LSB-first order; the
// caller shows nothing. PLAYSDK_ERR_WINDOW: window is not a window of the display.
// PLAYSDK_ERR_MEMORY: out of memory. wake runs on the X event thread (see x11_connection.h).
int open_x11_output(uint32_t window, std::function<void()> wake, std::unique_ptr<VideoOutput>* out);
// Whether open_x11_output would take window: PLAYSDK_ERR_WINDOW when it is not a window of
// the display, else 0 (also without a display). Makes nothing.
int check_x11_window(uint32_t window);

}  // namespace playsdk

#endif
