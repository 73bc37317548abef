// --osd: the played time drawn on the picture from the draw callback, with cairo, before the
// engine shows it. Runs on the engine's presentation thread. The digits are drawn as seven
// segments of plain rectangles: no font to find, the same picture on every machine, and
// nothing allocated per frame once the surface over the engine's buffer is made.
#include <cairo.h>
#include <playsdk.h>

#include <algorithm>
#include <cstdio>

#include "playhost.h"

namespace playhost {

Osd::~Osd() {
    if (context) cairo_destroy(static_cast<cairo_t*>(context));
    if (surface) cairo_surface_destroy(static_cast<cairo_surface_t*>(surface));
}

void osd_draw(int64_t, void* drawing_context, void* user) {
    auto* osd = static_cast<Osd*>(user);
    osd->calls.fetch_add(1, std::memory_order_relaxed);
    const auto* ctx = static_cast<const PlaysdkDrawContext*>(drawing_context);
    if (!ctx || !ctx->pixels || ctx->format != PLAYSDK_PIXEL_BGRX32 || ctx->width <= 0 || ctx->height <= 0)
        return;
    std::lock_guard<std::mutex> lock(osd->mu);
    auto* surface = static_cast<cairo_surface_t*>(osd->surface);
    // The engine draws into the same shared memory frame after frame: the surface over it is
    // made again only when the picture moves or changes size.
    if (!surface || osd->pixels != ctx->pixels || cairo_image_surface_get_width(surface) != ctx->width ||
        cairo_image_surface_get_height(surface) != ctx->height ||
        cairo_image_surface_get_stride(surface) != ctx->stride) {
        if (osd->context) cairo_destroy(static_cast<cairo_t*>(osd->context));
        if (surface) cairo_surface_destroy(surface);
        surface = cairo_image_surface_create_for_data(ctx->pixels, CAIRO_FORMAT_RGB24, ctx->width, ctx->height,
                                                      ctx->stride);
        cairo_t* fresh = cairo_create(surface);
        osd->surface = surface;
        osd->context = fresh;
        osd->pixels = ctx->pixels;
    }
    auto* cr = static_cast<cairo_t*>(osd->context);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
    const long long ms = std::max(0LL, osd->stamp_ms.load(std::memory_order_relaxed));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", ms / 60000 % 100, ms / 1000 % 60, ms % 1000);

    // Segments a (top), b, c (right, top and bottom), d (bottom), e, f (left, bottom and top),
    // g (middle) of the digits 0..9.
    static const unsigned char kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    const double h = std::max(10.0, ctx->height / 18.0), w = h * 0.55, t = std::max(1.0, h / 8), gap = h * 0.25;
    const double pad = h / 3, x0 = pad, y0 = pad;
    double width = 0;
    for (const char* c = text; *c; ++c) width += (*c >= '0' && *c <= '9' ? w : t) + gap;
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_rectangle(cr, x0, y0, width + 2 * pad - gap, h + 2 * pad);
    cairo_fill(cr);
    double x = x0 + pad;
    const double y = y0 + pad;
    for (const char* c = text; *c; ++c) {
        if (*c >= '0' && *c <= '9') {
            const unsigned bits = kSegments[*c - '0'];
            const double half = h / 2;
            if (bits & 0x01) cairo_rectangle(cr, x, y, w, t);
            if (bits & 0x02) cairo_rectangle(cr, x + w - t, y, t, half);
            if (bits & 0x04) cairo_rectangle(cr, x + w - t, y + half, t, half);
            if (bits & 0x08) cairo_rectangle(cr, x, y + h - t, w, t);
            if (bits & 0x10) cairo_rectangle(cr, x, y + half, t, half);
            if (bits & 0x20) cairo_rectangle(cr, x, y, t, half);
            if (bits & 0x40) cairo_rectangle(cr, x, y + half - t / 2, w, t);
            x += w + gap;
        } else {
            if (*c == ':') cairo_rectangle(cr, x, y + h * 0.25, t, t);
            cairo_rectangle(cr, x, y + (*c == ':' ? h * 0.7 : h - t), t, t);
            x += t + gap;
        }
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_flush(surface);
    osd->drawn.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace playhost
