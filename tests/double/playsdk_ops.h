/*
 * playsdk_ops.h - the play library operations as the double exports them.
 *
 * The plug-in never includes this: it resolves each operation by name (ordinal on Windows).
 * The double's implementation and its self-test use it so that both see one set of
 * prototypes.
 */
#ifndef PLAYSDK_OPS_H
#define PLAYSDK_OPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the exports and their ordinals come from playsdk.def. */
#if defined(_WIN32)
#  define PLAYSDK_EXPORT
#else
/* Needed so that lookup by name still finds the symbols when the library is built with hidden
   visibility as its default. */
#  define PLAYSDK_EXPORT __attribute__((visibility("default")))
#endif

/* The double copies these members in this order into DblCall.rect, so reordering them would change
   both the layout callers pass and what tests read back. */
typedef struct PlaysdkRect {
    int32_t left, top, right, bottom;
} PlaysdkRect;

/* The plug-in reads the four fields; the last is the frame type. */
typedef struct PlaysdkFrameInfo {
    /* Filled from the info4 argument of dbl_fire_decode, index for index, so info4[3] arrives as
       the frame type and a NULL info4 arrives as type 0. */
    int32_t field[4];
} PlaysdkFrameInfo;

/* Runs on the double's worker or pump thread, not the thread that registered it. With
   dbl_fire_display, size follows from the dimensions: 704 x 576 gives 704 * 576 * 3 / 2 = 608256
   bytes. That buffer ends with the callback, so a receiver that needs the frame later must copy
   it. */
typedef void (*playsdk_display_cb)(int32_t port, char* data, int32_t size, int32_t width,
                                   int32_t height, int32_t stamp, int32_t type, void* user);
typedef void (*playsdk_draw_cb)(int32_t port, void* drawing_context, void* user);
typedef void (*playsdk_region_draw_cb)(int32_t port, uint32_t region, void* drawing_context, void* user);
/* Shared by the file-end and encode-change registrations. The arguments carry no event kind, so
   one function registered for both can tell them apart only through user. */
typedef void (*playsdk_notify_cb)(int32_t port, void* user);
typedef void (*playsdk_decode_cb)(int32_t port, char* data, int32_t size,
                                  PlaysdkFrameInfo* info, void* user);
typedef void (*playsdk_file_index_cb)(int32_t port, uint32_t status, void* user);

PLAYSDK_EXPORT int32_t playsdk_open_file(int32_t port, const char* path);
PLAYSDK_EXPORT int32_t playsdk_close_file(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_play(int32_t port, void* window);
PLAYSDK_EXPORT int32_t playsdk_stop(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_pause(int32_t port, uint32_t pause);
PLAYSDK_EXPORT int32_t playsdk_fast(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_slow(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_step_forward(int32_t port);
/* The fraction is the second argument, so the record keeps it in farg while args[1] stays 0. */
PLAYSDK_EXPORT int32_t playsdk_set_play_pos(int32_t port, float fraction);
/* The result is a float, which common ABIs return differently from an integer, so a pointer
   resolved by name must be cast to this exact type. */
PLAYSDK_EXPORT float playsdk_get_play_pos(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_set_volume(int32_t port, uint16_t volume);
/* Takes no port, so an injected fault here can only show up in the global last error. */
PLAYSDK_EXPORT int32_t playsdk_stop_sound(void);
PLAYSDK_EXPORT int32_t playsdk_play_sound(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_open_stream(int32_t port, unsigned char* header, uint32_t header_size,
                                           uint32_t buffer_size);
PLAYSDK_EXPORT int32_t playsdk_input_data(int32_t port, unsigned char* data, uint32_t size);
PLAYSDK_EXPORT int32_t playsdk_close_stream(int32_t port);
/* A 0 from this or another value query is ambiguous: it is the default answer and also what an
   injected fault returns. Only the last error separates the two. */
PLAYSDK_EXPORT uint32_t playsdk_get_file_time(int32_t port);
PLAYSDK_EXPORT uint32_t playsdk_get_played_time(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_set_display_callback(int32_t port, playsdk_display_cb cb, void* user);
PLAYSDK_EXPORT int32_t playsdk_convert_to_bmp_file(char* data, int32_t size, int32_t width, int32_t height,
                                                   int32_t type, const char* path);
PLAYSDK_EXPORT uint32_t playsdk_get_total_frames(int32_t port);
PLAYSDK_EXPORT uint32_t playsdk_get_frame_rate(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_set_played_time(int32_t port, uint32_t time);
PLAYSDK_EXPORT uint32_t playsdk_get_current_frame(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_set_stream_open_mode(int32_t port, uint32_t mode);
PLAYSDK_EXPORT uint32_t playsdk_get_last_error(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_refresh(int32_t port);
/* On a scripted failure neither pointer is written, so the caller's variables keep their earlier
   contents and should be initialised before the call. */
PLAYSDK_EXPORT int32_t playsdk_get_picture_size(int32_t port, int32_t* width, int32_t* height);
PLAYSDK_EXPORT int32_t playsdk_play_shared_sound(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_stop_shared_sound(int32_t port);
PLAYSDK_EXPORT uint16_t playsdk_get_volume(int32_t port);
PLAYSDK_EXPORT uint32_t playsdk_get_source_buffer_remain(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_reset_source_buffer(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_step_backward(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_set_current_frame(int32_t port, uint32_t frame);
/* A null rect and a rectangle of four zeros leave the same DblCall.rect; args[2] is 0 only for the
   null one. */
PLAYSDK_EXPORT int32_t playsdk_set_display_region(int32_t port, uint32_t region, PlaysdkRect* rect,
                                                  void* window, int32_t enable);
PLAYSDK_EXPORT int32_t playsdk_set_draw_callback(int32_t port, playsdk_draw_cb cb, void* user);
PLAYSDK_EXPORT uint32_t playsdk_get_buffer_value(int32_t port, int32_t kind);
PLAYSDK_EXPORT int32_t playsdk_set_encode_change_callback(int32_t port, playsdk_notify_cb cb, void* user);
/* Values are kept per port and region: setting region 0 leaves a read of region 1 at four zeros.
   With six arguments this fits the eight slots of DblCall.args; an operation with more than eight
   would need that array enlarged. */
PLAYSDK_EXPORT int32_t playsdk_set_colour(int32_t port, uint32_t region, int32_t v1, int32_t v2,
                                          int32_t v3, int32_t v4);
PLAYSDK_EXPORT int32_t playsdk_get_colour(int32_t port, uint32_t region, int32_t* v1, int32_t* v2,
                                          int32_t* v3, int32_t* v4);
PLAYSDK_EXPORT int32_t playsdk_set_file_end_callback(int32_t port, playsdk_notify_cb cb, void* user);
/* In the default mode, type 1 with size 24 succeeds and sets *returned to 24, while size 23
   returns 0. */
PLAYSDK_EXPORT int32_t PLAY_QueryInfo(int32_t port, int32_t type, char* buffer, int32_t size,
                                      int32_t* returned);
PLAYSDK_EXPORT int32_t playsdk_set_decode_callback(int32_t port, playsdk_decode_cb cb, void* user);
/* The lowest free number is reused: with 0, 1 and 2 handed out, releasing 1 makes the next call
   give 1 again. */
PLAYSDK_EXPORT int32_t playsdk_get_free_port(int32_t* port);
/* Callbacks go with the port, so a caller that gets the same number again must register them anew. */
PLAYSDK_EXPORT int32_t playsdk_release_port(int32_t port);
PLAYSDK_EXPORT int32_t playsdk_capture_picture(int32_t port, const char* path, int32_t format);
/* Has no size argument, unlike the BMP conversion, so the recorded width is args[1] here and
   args[2] there; the path is args[5] in both. */
PLAYSDK_EXPORT int32_t playsdk_convert_to_jpeg_file(char* data, int32_t width, int32_t height,
                                                    int32_t type, int32_t quality, const char* path);
PLAYSDK_EXPORT int32_t playsdk_set_region_draw_callback(int32_t port, uint32_t region,
                                                        playsdk_region_draw_cb cb, void* user);
PLAYSDK_EXPORT int32_t playsdk_set_file_index_callback(int32_t port, playsdk_file_index_cb cb, void* user);
PLAYSDK_EXPORT uint32_t playsdk_get_global_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* PLAYSDK_OPS_H */
