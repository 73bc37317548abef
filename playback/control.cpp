// Playback control: play, stop, pause and resume, speed, stepping, repaint, played time.
#include "callbacks/callbacks.h"
#include "error/error_registry.h"
#include "playback/playback.h"
#include "plugin/channel.h"

namespace playback {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The library is told to step forward once to leave backward stepping before it plays.
void leave_backward_stepping(CPlayChannel& ch, int32_t port) {
    if (ch.m_stepBack.load(kRelaxed) == 1) {
        playsdk().step_forward(port);
        ch.m_stepBack.store(0, kRelaxed);
    }
}

int32_t close_source(CPlayChannel& ch, int32_t port) {
    const PlaySdk& sdk = playsdk();
    return ch.m_fileMode.load(kRelaxed) == 1 ? sdk.close_file(port) : sdk.close_stream(port);
}

// Port, then the playing state, then the library's answer.
template <class Call>
int32_t while_playing(CPlayChannel& ch, Call call) {
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    return library_status(port, call(port));
}

}  // namespace

int32_t play(CPlayChannel& ch, void* window) {
    ch.m_hWnd.store(window, kRelaxed);
    const int32_t port = port_or_not_open(ch);
    if (port < 0) return -1;
    leave_backward_stepping(ch, port);
    if (playsdk().play(port, window) == 1) {
        ch.m_playing.store(1, kRelaxed);
        return 0;
    }
    // The host has to open the source again; the error is the one asked after the close.
    close_source(ch, port);
    record_library_error(port);
    return -1;
}

int32_t stop(CPlayChannel& ch) {
    const int32_t port = port_or_not_open(ch);
    if (port < 0) return -1;
    if (!playing(ch)) return 0;
    ch.m_playing.store(0, kRelaxed);
    const PlaySdk& sdk = playsdk();
    sdk.set_display_callback(port, nullptr, nullptr);
    // Failures are recorded but the stop goes on: the host reads them from its last error.
    library_status(port, sdk.stop(port));
    library_status(port, close_source(ch, port));
    return 0;
}

int32_t pause(CPlayChannel& ch, uint8_t flag) {
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    library_status(port, playsdk().pause(port, flag));
    ch.m_paused.store(flag, kRelaxed);
    if (flag) return 0;
    leave_backward_stepping(ch, port);
    playsdk().play(port, ch.m_hWnd.load(kRelaxed));
    return 0;
}

int32_t fast(CPlayChannel& ch) {
    return while_playing(ch, [](int32_t port) { return playsdk().fast(port); });
}

int32_t slow(CPlayChannel& ch) {
    return while_playing(ch, [](int32_t port) { return playsdk().slow(port); });
}

int32_t refresh(CPlayChannel& ch) {
    return while_playing(ch, [](int32_t port) { return playsdk().refresh(port); });
}

int32_t one_by_one(CPlayChannel& ch) {
    return while_playing(ch, [](int32_t port) { return playsdk().step_forward(port); });
}

int32_t one_by_one_back(CPlayChannel& ch) {
    const int32_t port = port_or_not_open(ch);
    if (port < 0) return -1;
    if (!playing(ch) || !ch.m_indexReady.load(kRelaxed) || ch.m_fileMode.load(kRelaxed) != 1)
        return -1;
    ch.m_stepBack.store(1, kRelaxed);
    if (playsdk().step_backward(port) == 1) return 0;
    ch.m_stepBack.store(0, kRelaxed);
    record_library_error(port);
    return -1;
}

int32_t set_played_time(CPlayChannel& ch, uint64_t time) {
    return while_playing(ch, [time](int32_t port) {
        return playsdk().set_played_time(port, static_cast<uint32_t>(time));
    });
}

uint64_t current_frame_rate(CPlayChannel& ch) {
    const int32_t port = playing_port(ch);
    if (port < 0) return 0;
    return playsdk().get_frame_rate(port);
}

}  // namespace playback
