// --osd: the played time drawn on the picture from the draw callback, with cairo, before the
// engine shows it. Runs on the engine's presentation thread.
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
        cairo_select_font_face(fresh, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(fresh, std::max(10.0, ctx->height / 18.0));
        osd->surface = surface;
        osd->context = fresh;
        osd->pixels = ctx->pixels;
    }
    auto* cr = static_cast<cairo_t*>(osd->context);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
    const long long ms = std::max(0LL, osd->stamp_ms.load(std::memory_order_relaxed));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);

    const double size = std::max(10.0, ctx->height / 18.0);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text, &ext);
    const double pad = size / 4;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_rectangle(cr, pad, pad, ext.x_advance + 2 * pad, size + 2 * pad);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, 2 * pad, 2 * pad + size * 0.8);
    cairo_show_text(cr, text);
    cairo_surface_flush(surface);
    osd->drawn.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace playhost
