// Playback: stream and file sources, playback control, file position, picture, colour and
// sound, and the stream time query. Each function is the channel operation behind the
// export of the same name (the handle was tested for null by the boundary).
#pragma once

#include <cstdint>

#include "playplugin.h"

class CPlayChannel;

namespace playback {

// -- sources (sources.cpp)
int32_t open_stream(CPlayChannel& ch, uint64_t buffer_size);
int32_t open_file(CPlayChannel& ch, const char* path);
int32_t input_stream_data(CPlayChannel& ch, void* data, uint64_t size);
uint64_t source_buffer_remain(CPlayChannel& ch);
uint64_t buffer_value(CPlayChannel& ch, int32_t kind);
int32_t reset_source_buffer(CPlayChannel& ch);
void file_index_bridge(int32_t port, uint32_t status, void* user);

// -- control (control.cpp)
int32_t play(CPlayChannel& ch, void* window);
int32_t stop(CPlayChannel& ch);
int32_t pause(CPlayChannel& ch, uint8_t flag);
int32_t fast(CPlayChannel& ch);
int32_t slow(CPlayChannel& ch);
int32_t refresh(CPlayChannel& ch);
int32_t one_by_one(CPlayChannel& ch);
int32_t one_by_one_back(CPlayChannel& ch);
int32_t set_played_time(CPlayChannel& ch, uint64_t time);
uint64_t current_frame_rate(CPlayChannel& ch);

// -- file position (position.cpp)
float file_play_pos(CPlayChannel& ch);
int32_t set_file_play_pos(CPlayChannel& ch, float position);
uint64_t file_time(CPlayChannel& ch);
uint64_t file_total_frames(CPlayChannel& ch);
uint64_t file_played_frames(CPlayChannel& ch);
uint64_t file_played_time(CPlayChannel& ch);
uint64_t file_current_frame(CPlayChannel& ch);
int32_t set_file_current_frame(CPlayChannel& ch, uint64_t frame);

// -- picture, colour and sound (picture_sound.cpp)
int32_t picture_size(CPlayChannel& ch, int32_t* width, int32_t* height);
int32_t colour(CPlayChannel& ch, int32_t* v1, int32_t* v2, int32_t* v3, int32_t* v4);
int32_t set_colour(CPlayChannel& ch, int32_t v1, int32_t v2, int32_t v3, int32_t v4);
int32_t play_sound(CPlayChannel& ch);
int32_t stop_sound(CPlayChannel& ch);
int32_t play_sound_share(CPlayChannel& ch);
int32_t stop_sound_share(CPlayChannel& ch);
uint8_t sound_status(CPlayChannel& ch);
int32_t volume(CPlayChannel& ch);
int32_t set_volume(CPlayChannel& ch, int32_t volume);

// -- stream time (stream_time.cpp)
uint64_t special_data(CPlayChannel& ch);
// The packed time of a 24-byte date-time record, unmasked.
uint32_t pack_stream_time(const StreamDateTime& t);

}  // namespace playback
