/*
 * playplugin_draw.h - the drawing context that this project's play engine (libplaysdk.so)
 * hands to the draw and zoom-draw callbacks of playplugin.h. Header only.
 *
 * While the picture goes to a window, drawing_context points to a PlayDrawContext: the
 * picture scaled to the window, just before it is shown, so what the callback draws on
 * pixels appears with this frame. It is 0 while there is no window (Play_Play with window
 * 0, or a window that has gone). Valid only during the call, on the presentation thread.
 *
 *   void on_draw(int64_t reserved, void* drawing_context, void* user) {
 *       PlayDrawContext* dc = (PlayDrawContext*)drawing_context;
 *       if (!dc || dc->format != PLAY_PIXEL_BGRX32) return;
 *       ... row y starts at dc->pixels + y * dc->stride, 4 bytes per pixel ...
 *   }
 *
 * With cairo: cairo_image_surface_create_for_data(dc->pixels, CAIRO_FORMAT_RGB24,
 * dc->width, dc->height, dc->stride).
 */
#ifndef PLAYPLUGIN_DRAW_H
#define PLAYPLUGIN_DRAW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats of a drawing context. */
enum {
    PLAY_PIXEL_BGRX32 = 1 /* 4 bytes per pixel: blue, green, red, unused (cairo's RGB24) */
};

typedef struct PlayDrawRect {
    int32_t left;
    int32_t top;
    int32_t right;  /* exclusive */
    int32_t bottom; /* exclusive */
} PlayDrawRect;

typedef struct PlayDrawContext {
    uint8_t* pixels;     /* first byte of the top row; the callback may write */
    int32_t stride;      /* bytes from one row to the next */
    int32_t format;      /* PLAY_PIXEL_BGRX32 */
    int32_t width;       /* pixels: the size of the window the picture fills */
    int32_t height;
    uint32_t window;     /* X11 id of the child window the picture is shown in */
    PlayDrawRect source; /* the part of the decoded picture shown, in its pixels */
} PlayDrawContext;

#ifdef __cplusplus
}
#endif

#endif /* PLAYPLUGIN_DRAW_H */
