// Host callback registration and the bridges that the play library calls.
//
// Every bridge is registered with the channel's address as the library's user value and
// calls the host with 0 first and the host's user value last. The display dispatch holds
// the channel's m_captureLock for the whole frame; the others take no lock.
#pragma once

#include <cstdint>

#include "platform/playsdk.h"
#include "playplugin.h"

class CPlayChannel;

namespace callbacks {

int32_t set_draw(CPlayChannel& ch, DrawCallback cb, void* user);
int32_t set_file_end(CPlayChannel& ch, FileEndCallback cb, void* user);
int32_t set_enc_type_change(CPlayChannel& ch, EncTypeChangeCallback cb, void* user);
int32_t set_decode_data(CPlayChannel& ch, DecodeDataCallback cb, void* user);
int32_t set_display_info(CPlayChannel& ch, DisplayInfoCallback cb, void* user);

// Bridges, with the library's argument lists.
void draw_bridge(int32_t port, void* drawing_context, void* user);
void file_end_bridge(int32_t port, void* user);
void enc_change_bridge(int32_t port, void* user);
void display_dispatch(int32_t port, char* data, int32_t size, int32_t width, int32_t height,
                      int32_t stamp, int32_t type, void* user);
void decode_bridge(int32_t port, char* data, int32_t size, PlaysdkFrameInfo* info, void* user);
void zoom_draw_bridge(int32_t port, uint32_t region, void* drawing_context, void* user);

// The decode path's frame type mapping: library type 3 reaches the host as 6.
int32_t host_frame_type(int32_t library_type);

}  // namespace callbacks
