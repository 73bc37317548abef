// File position and progress: queries and moves that only a playing file answers.
#include "error/error_registry.h"
#include "playback/playback.h"
#include "plugin/channel.h"

namespace playback {
namespace {

// The port of a channel that plays a file; -1 otherwise (PLUGIN_ERR_NOT_OPEN recorded
// only when there is no port).
int32_t playing_file_port(CPlayChannel& ch) {
    const int32_t port = playing_port(ch);
    if (port < 0 || ch.m_fileMode.load(std::memory_order_relaxed) != 1) return -1;
    return port;
}

template <class Query>
uint64_t file_query(CPlayChannel& ch, Query query) {
    const int32_t port = playing_file_port(ch);
    if (port < 0) return 0;
    return static_cast<uint64_t>(query(port));
}

}  // namespace

float file_play_pos(CPlayChannel& ch) {
    const int32_t port = playing_file_port(ch);
    if (port < 0) return 0.0f;
    return playsdk().get_play_pos(port);
}

int32_t set_file_play_pos(CPlayChannel& ch, float position) {
    const int32_t port = playing_file_port(ch);
    if (port < 0) return -1;
    return library_status(port, playsdk().set_play_pos(port, position));
}

uint64_t file_time(CPlayChannel& ch) {
    return file_query(ch, [](int32_t port) { return playsdk().get_file_time(port); });
}

uint64_t file_total_frames(CPlayChannel& ch) {
    return file_query(ch, [](int32_t port) { return playsdk().get_total_frames(port); });
}

uint64_t file_played_frames(CPlayChannel& ch) {
    // Added in 32 bits before widening: a current frame of 0xFFFFFFFF gives 0.
    return file_query(ch, [](int32_t port) {
        return static_cast<uint32_t>(playsdk().get_current_frame(port) + 1u);
    });
}

uint64_t file_played_time(CPlayChannel& ch) {
    return file_query(ch, [](int32_t port) { return playsdk().get_played_time(port); });
}

uint64_t file_current_frame(CPlayChannel& ch) {
    return file_query(ch, [](int32_t port) { return playsdk().get_current_frame(port); });
}

int32_t set_file_current_frame(CPlayChannel& ch, uint64_t frame) {
    const int32_t port = playing_file_port(ch);
    if (port < 0) return -1;
    return library_status(port,
                          playsdk().set_current_frame(port, static_cast<uint32_t>(frame)));
}

}  // namespace playback
