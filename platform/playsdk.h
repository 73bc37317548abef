// The play library as one table of typed function pointers: the plug-in's only door to it.
//
// The table is filled once, on first use, by the platform's loader: on Linux from
// libplaysdk.so through the dynamic loader's ordinary search, each operation by its symbol
// name; on Windows from playsdk.dll, imported by ordinal. An operation that cannot be found
// is filled with a stand-in that fails (returns zero), so that the host still gets plain
// results: without get free port no port can be obtained and every open fails cleanly.
#pragma once

#include <cstdint>

extern "C" {
// Crosses the library boundary by pointer in set_display_region, so the order and width of the
// fields are part of the binary interface: four 32-bit integers, 16 bytes, the same layout as a
// Win32 RECT. Reordering them would still compile but hand the library wrong edges.
struct PlaysdkRect {
    int32_t left, top, right, bottom;
};

// The library may put more after these four fields; the plug-in reads only them.
struct PlaysdkFrameInfo {
    // type is read at byte offset 12, behind three 32-bit fields that must stay in place even if
    // nobody reads them. Since the library's own record may be longer, use this struct only
    // through the pointer the library passes: sizeof gives 16, which is not a reliable size for
    // copying a whole record or stepping through an array of them.
    int32_t field0, field1, field2, type;
};

// The arguments do not line up with those of the convert operations: here stamp stands between
// height and type, whereas convert_to_bmp_file takes type straight after height, and
// convert_to_jpeg_file takes no size at all. All of these are int32_t, so passing stamp where type
// belongs compiles without a warning. The user pointer is a bare pointer, so an object the
// callback reaches through it must outlive the registration.
typedef void (*playsdk_display_cb)(int32_t port, char* data, int32_t size, int32_t width,
                                   int32_t height, int32_t stamp, int32_t type, void* user);
// With this project's Linux engine the context is a PlayDrawContext, valid only during the call
// and null while there is no window, so test it before use and do not keep it.
typedef void (*playsdk_draw_cb)(int32_t port, void* drawing_context, void* user);
// Carries the region as a second argument, so a function written for playsdk_draw_cb cannot be
// registered here: the context would arrive one place later than it expects.
typedef void (*playsdk_region_draw_cb)(int32_t port, uint32_t region, void* drawing_context,
                                       void* user);
// Shared by set_encode_change_callback and set_file_end_callback. Nothing in the arguments says
// which event fired, so use a separate function for each, or a different user pointer, to tell
// them apart.
typedef void (*playsdk_notify_cb)(int32_t port, void* user);
// The size covers the data buffer, not the info record, whose length is not passed; read no
// further into info than the four declared fields.
typedef void (*playsdk_decode_cb)(int32_t port, char* data, int32_t size,
                                  PlaysdkFrameInfo* info, void* user);
typedef void (*playsdk_file_index_cb)(int32_t port, uint32_t status, void* user);
}

// X(result, member, symbol, ordinal, parameter list)
#define PLAYSDK_OPERATIONS(X)                                                                     \
    X(int32_t, open_file, playsdk_open_file, 3, (int32_t port, const char* path))                \
    X(int32_t, close_file, playsdk_close_file, 4, (int32_t port))                                \
    X(int32_t, play, playsdk_play, 5, (int32_t port, void* window))                              \
    X(int32_t, stop, playsdk_stop, 6, (int32_t port))                                            \
    X(int32_t, pause, playsdk_pause, 7, (int32_t port, uint32_t pause))                          \
    X(int32_t, fast, playsdk_fast, 8, (int32_t port))                                            \
    X(int32_t, slow, playsdk_slow, 9, (int32_t port))                                            \
    X(int32_t, step_forward, playsdk_step_forward, 10, (int32_t port))                           \
    X(int32_t, set_play_pos, playsdk_set_play_pos, 11, (int32_t port, float fraction))           \
    X(float, get_play_pos, playsdk_get_play_pos, 12, (int32_t port))                             \
    X(int32_t, set_volume, playsdk_set_volume, 14, (int32_t port, uint16_t volume))              \
    X(int32_t, stop_sound, playsdk_stop_sound, 15, ())                                           \
    X(int32_t, play_sound, playsdk_play_sound, 16, (int32_t port))                               \
    X(int32_t, open_stream, playsdk_open_stream, 17,                                             \
      (int32_t port, unsigned char* header, uint32_t header_size, uint32_t buffer_size))         \
    X(int32_t, input_data, playsdk_input_data, 18,                                               \
      (int32_t port, unsigned char* data, uint32_t size))                                        \
    X(int32_t, close_stream, playsdk_close_stream, 19, (int32_t port))                           \
    X(uint32_t, get_file_time, playsdk_get_file_time, 21, (int32_t port))                        \
    X(uint32_t, get_played_time, playsdk_get_played_time, 22, (int32_t port))                    \
    X(int32_t, set_display_callback, playsdk_set_display_callback, 27,                           \
      (int32_t port, playsdk_display_cb cb, void* user))                                         \
    X(int32_t, convert_to_bmp_file, playsdk_convert_to_bmp_file, 28,                             \
      (char* data, int32_t size, int32_t width, int32_t height, int32_t type, const char* path)) \
    X(uint32_t, get_total_frames, playsdk_get_total_frames, 29, (int32_t port))                  \
    X(uint32_t, get_frame_rate, playsdk_get_frame_rate, 30, (int32_t port))                      \
    X(int32_t, set_played_time, playsdk_set_played_time, 32, (int32_t port, uint32_t time))      \
    X(uint32_t, get_current_frame, playsdk_get_current_frame, 33, (int32_t port))                \
    X(int32_t, set_stream_open_mode, playsdk_set_stream_open_mode, 34,                           \
      (int32_t port, uint32_t mode))                                                             \
    X(uint32_t, get_last_error, playsdk_get_last_error, 37, (int32_t port))                      \
    X(int32_t, refresh, playsdk_refresh, 38, (int32_t port))                                     \
    X(int32_t, get_picture_size, playsdk_get_picture_size, 40,                                   \
      (int32_t port, int32_t* width, int32_t* height))                                           \
    X(int32_t, play_shared_sound, playsdk_play_shared_sound, 42, (int32_t port))                 \
    X(int32_t, stop_shared_sound, playsdk_stop_shared_sound, 43, (int32_t port))                 \
    X(uint16_t, get_volume, playsdk_get_volume, 47, (int32_t port))                              \
    X(uint32_t, get_source_buffer_remain, playsdk_get_source_buffer_remain, 49, (int32_t port))  \
    X(int32_t, reset_source_buffer, playsdk_reset_source_buffer, 50, (int32_t port))             \
    X(int32_t, step_backward, playsdk_step_backward, 55, (int32_t port))                         \
    X(int32_t, set_current_frame, playsdk_set_current_frame, 57, (int32_t port, uint32_t frame)) \
    X(int32_t, set_display_region, playsdk_set_display_region, 70,                               \
      (int32_t port, uint32_t region, PlaysdkRect* rect, void* window, int32_t enable))          \
    X(int32_t, set_draw_callback, playsdk_set_draw_callback, 79,                                 \
      (int32_t port, playsdk_draw_cb cb, void* user))                                            \
    X(uint32_t, get_buffer_value, playsdk_get_buffer_value, 83, (int32_t port, int32_t kind))    \
    X(int32_t, set_encode_change_callback, playsdk_set_encode_change_callback, 87,               \
      (int32_t port, playsdk_notify_cb cb, void* user))                                          \
    X(int32_t, set_colour, playsdk_set_colour, 88,                                               \
      (int32_t port, uint32_t region, int32_t v1, int32_t v2, int32_t v3, int32_t v4))           \
    X(int32_t, get_colour, playsdk_get_colour, 89,                                               \
      (int32_t port, uint32_t region, int32_t* v1, int32_t* v2, int32_t* v3, int32_t* v4))       \
    X(int32_t, set_file_end_callback, playsdk_set_file_end_callback, 95,                         \
      (int32_t port, playsdk_notify_cb cb, void* user))                                          \
    X(int32_t, query_info, PLAY_QueryInfo, 101,                                                  \
      (int32_t port, int32_t type, char* buffer, int32_t size, int32_t* returned))               \
    X(int32_t, set_decode_callback, playsdk_set_decode_callback, 109,                            \
      (int32_t port, playsdk_decode_cb cb, void* user))                                          \
    X(int32_t, get_free_port, playsdk_get_free_port, 111, (int32_t* port))                       \
    X(int32_t, release_port, playsdk_release_port, 112, (int32_t port))                          \
    X(int32_t, capture_picture, playsdk_capture_picture, 116,                                    \
      (int32_t port, const char* path, int32_t format))                                          \
    X(int32_t, convert_to_jpeg_file, playsdk_convert_to_jpeg_file, 117,                          \
      (char* data, int32_t width, int32_t height, int32_t type, int32_t quality,                 \
       const char* path))                                                                        \
    X(int32_t, set_region_draw_callback, playsdk_set_region_draw_callback, 119,                  \
      (int32_t port, uint32_t region, playsdk_region_draw_cb cb, void* user))                    \
    X(int32_t, set_file_index_callback, playsdk_set_file_index_callback, 125,                    \
      (int32_t port, playsdk_file_index_cb cb, void* user))                                      \
    X(uint32_t, get_global_last_error, playsdk_get_global_last_error, 255, ())

struct PlaySdk {
#define PLAYSDK_MEMBER(ret, member, symbol, ordinal, params) ret(*member) params;
    // Each row becomes one pointer member; the pause row, for example, expands to int32_t(*pause)
    // (int32_t port, uint32_t pause). The symbol and ordinal are dropped here and serve only to
    // find the function. The parameter list has its own parentheses so that its commas do not
    // split the macro's arguments. Members follow the order of the rows, so inserting a row shifts
    // the later ones and all code that uses the table must be rebuilt together.
    PLAYSDK_OPERATIONS(PLAYSDK_MEMBER)
#undef PLAYSDK_MEMBER
};

// The process's table, loaded on the first call; every entry is non-null. Safe to call
// from any thread.
const PlaySdk& playsdk();

namespace playsdk_detail {
// Stand-in for an operation the library does not provide: answers zero (failure).
template <class R, class... A>
R missing_operation(A...) {
    // Value-initialisation gives 0 for the integer results and 0.0f for get_play_pos. The
    // arguments are ignored, so output parameters stay unwritten: after a zero from
    // get_picture_size or get_free_port, the caller's variables hold whatever they held before.
    // Where the result is a quantity, as in get_total_frames, this zero looks the same as a real
    // count of zero.
    return R{};
}
// Takes the table entry by reference so that it can be replaced in place, and deduces R and A from
// the member's own type. No signature is repeated by hand: get_play_pos yields R = float and A =
// int32_t, and stop_sound yields an empty A.
template <class R, class... A>
void fill_missing(R (*&entry)(A...)) {
    if (!entry) entry = &missing_operation<R, A...>;
}
}  // namespace playsdk_detail
