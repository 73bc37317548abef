/*
 * Moves a channel's zoom region and tells the play library which part of the picture to show. A
 * request goes through next_region, which works on fractions, then region_to_pixels, and then to
 * the library. m_zoom is the shared state: entering sets it to the default, and each accepted
 * request replaces it and is the base of the next relative or reverse one. All three entry points
 * need a playing port and return -1 without one.
 */
#include "display/zoom.h"

#include <cmath>
#include <cstring>

#include "callbacks/callbacks.h"
#include "error/error_registry.h"
#include "plugin/channel.h"

namespace display {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr uint32_t kMainRegion = 0;
constexpr uint32_t kZoomRegion = 1;

bool outside_picture(const ZoomRect& n) {
    // NaN compares false everywhere, so it is refused by name.
    if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.width) || std::isnan(n.height))
        return true;
    // The limits themselves are allowed: x 0.5 with width 0.5 reaches exactly 1 and passes, x 0.6
    // is refused. A negative size can pass here; region_to_pixels refuses it as empty.
    return n.x < 0 || n.x > 1 || n.y < 0 || n.y > 1 || n.x + n.width > 1 || n.height + n.y > 1;
}

// truncate(double(float(extent) * fraction) + 0.5); false when it would not fit 32 bits.
bool to_pixels(int32_t extent, float fraction, int32_t* out) {
    // Rounds to the nearest pixel for positive values: 704 * 0.3 = 211.2, plus 0.5 is 211.7, cut
    // to 211.
    const double value = static_cast<double>(static_cast<float>(extent) * fraction) + 0.5;
    // Tested before the cast, which is undefined for values that do not fit. Written as a negation
    // so that NaN is refused too.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

// Changes neither argument; the caller decides whether to keep the result. When both flags are
// set, absolute wins.
ZoomRect next_region(const ZoomRect& c, const ZoomRect& g) {
    ZoomRect n = default_zoom();
    if (g.absolute) {
        std::memcpy(&n, &g, sizeof n);
    } else if (g.relative) {
        // The request is a fraction of the current region, not of the picture: with x 0.5 and
        // width 0.5, a request of 0.5 and 0.5 gives x 0.75 and width 0.25.
        n.x = c.x + c.width * g.x;
        n.width = c.width * g.width;
        n.y = c.y + c.height * g.y;
        n.height = c.height * g.height;
    } else {
        // Reverse: the current sizes divided by the request's; the origins move back by the
        // new, unbounded sizes, then the origins are bounded below and the sizes above.
        n.width = c.width / g.width;
        // The old left edge becomes the new right edge: x 0.75 and width 0.25 divided by 0.5 give
        // width 0.5 and x 0.25. A divisor of 0 gives infinity, which the bounds turn into x 0 and
        // width 1.
        n.x = c.x - c.width / g.width;
        n.height = c.height / g.height;
        n.y = c.y - c.height / g.height;
        if (n.x < 0) n.x = 0;
        if (n.width > 1) n.width = 1;
        if (n.y < 0) n.y = 0;
        if (n.height > 1) n.height = 1;
    }
    return n;
}

bool region_to_pixels(const ZoomRect& n, int32_t width, int32_t height, PlaysdkRect* out) {
    if (outside_picture(n)) return false;
    int32_t left, top, pixel_width, pixel_height;
    if (!to_pixels(width, n.x, &left) || !to_pixels(height, n.y, &top) ||
        !to_pixels(width, n.width, &pixel_width) || !to_pixels(height, n.height, &pixel_height))
        return false;
    // Added in 64 bits, since the sum of two 32-bit values may not fit in 32.
    const int64_t right = int64_t{left} + pixel_width;
    const int64_t bottom = int64_t{top} + pixel_height;
    // Refuses regions that round to nothing: a width of 0.0005 of 704 is 0.352, which becomes 0
    // pixels.
    if (right - left <= 0 || bottom - top <= 0 || right > INT32_MAX || bottom > INT32_MAX)
        return false;
    *out = PlaysdkRect{left, top, static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
    return true;
}

int32_t enter_digital_zoom(CPlayChannel& ch, void* window, ZoomDrawCallback cb, void* user) {
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    ch.m_zoomDrawCallback.store(cb, kRelaxed);
    ch.m_zoomDrawUser.store(user, kRelaxed);
    const PlaySdk& sdk = playsdk();
    int32_t width = 0, height = 0;
    if (library_status(port, sdk.get_picture_size(port, &width, &height)) != 0) return -1;
    PlaysdkRect whole{0, 0, width, height};
    if (library_status(port, sdk.set_display_region(port, kZoomRegion, &whole, window, 1)) != 0)
        return -1;
    if (library_status(port, sdk.set_region_draw_callback(port, kZoomRegion,
                                                          &callbacks::zoom_draw_bridge, &ch)) != 0)
        return -1;
    // Reset only after every library call has succeeded, so a failed entry leaves the earlier
    // region in place.
    ch.m_zoom = default_zoom();
    return 0;
}

int32_t set_display_zoom(CPlayChannel& ch, const ZoomRect* request) {
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    if (!request) {
        record_error(PLUGIN_ERR_PARAM);
        return -1;
    }
    const ZoomRect n = next_region(ch.m_zoom, *request);
    // Refused before the library is asked; no error is recorded here, unlike for a null request.
    if (outside_picture(n)) return -1;
    const PlaySdk& sdk = playsdk();
    int32_t width = 0, height = 0;
    if (sdk.get_picture_size(port, &width, &height) != 1) return -1;
    PlaysdkRect rect;
    if (!region_to_pixels(n, width, height, &rect)) return -1;
    if (library_status(port, sdk.set_display_region(port, kMainRegion, &rect,
                                                    ch.m_hWnd.load(kRelaxed), 1)) != 0)
        return -1;
    // Kept only once the library has accepted it. A refused request therefore does not shift the
    // base of the next one.
    ch.m_zoom = n;
    return 0;
}

int32_t leave_digital_zoom(CPlayChannel& ch) {
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    const PlaySdk& sdk = playsdk();
    if (library_status(port, sdk.set_display_region(port, kZoomRegion, nullptr, nullptr, 0)) != 0)
        return -1;
    if (library_status(port, sdk.set_display_region(port, kMainRegion, nullptr,
                                                    ch.m_hWnd.load(kRelaxed), 1)) != 0)
        return -1;
    if (library_status(port, sdk.set_region_draw_callback(port, kZoomRegion, nullptr, nullptr)) != 0)
        return -1;
    // Cleared last, after the library has dropped the bridge. A failure above returns early and
    // leaves the pair stored. m_zoom is not reset here; the next entry does that.
    ch.m_zoomDrawCallback.store(nullptr, kRelaxed);
    ch.m_zoomDrawUser.store(nullptr, kRelaxed);
    return 0;
}

}  // namespace display
