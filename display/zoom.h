// Digital zoom: region 1 shows the whole picture on a second window; region 0 (the playing
// window) shows the zoom region, kept as fractions of the picture in m_zoom.
#pragma once

#include <cstdint>

#include "platform/playsdk.h"
#include "playplugin.h"

class CPlayChannel;

namespace display {

int32_t enter_digital_zoom(CPlayChannel& ch, void* window, ZoomDrawCallback cb, void* user);
int32_t set_display_zoom(CPlayChannel& ch, const ZoomRect* request);
int32_t leave_digital_zoom(CPlayChannel& ch);

// The next region from the current one and a request (absolute, relative or reverse).
ZoomRect next_region(const ZoomRect& current, const ZoomRect& request);
// The region in pixels of a width x height picture; false when it lies outside the picture,
// is not a number, or is smaller than a pixel.
bool region_to_pixels(const ZoomRect& region, int32_t width, int32_t height, PlaysdkRect* out);

}  // namespace display
