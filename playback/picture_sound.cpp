// Picture size, colour adjustment, sound on and off, volume.
#include "error/error_registry.h"
#include "playback/playback.h"
#include "plugin/channel.h"

namespace playback {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// The host's volume 0..100 is the library's 16-bit scale divided by this.
constexpr int32_t kVolumeFactor = 655;

}  // namespace

int32_t picture_size(CPlayChannel& ch, int32_t* width, int32_t* height) {
    if (!width || !height) {
        record_error(PLUGIN_ERR_PARAM);
        return -1;
    }
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    int32_t w = 0, h = 0;
    if (library_status(port, playsdk().get_picture_size(port, &w, &h)) != 0) return -1;
    *width = w;
    *height = h;
    return 0;
}

int32_t colour(CPlayChannel& ch, int32_t* v1, int32_t* v2, int32_t* v3, int32_t* v4) {
    if (!v1 || !v2 || !v3 || !v4) {
        record_error(PLUGIN_ERR_PARAM);
        return -1;
    }
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    return library_status(port, playsdk().get_colour(port, 0, v1, v2, v3, v4));
}

int32_t set_colour(CPlayChannel& ch, int32_t v1, int32_t v2, int32_t v3, int32_t v4) {
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    return library_status(port, playsdk().set_colour(port, 0, v1, v2, v3, v4));
}

namespace {

// Exclusive or shared: the flag goes on only when the library took the call.
int32_t start_sound(CPlayChannel& ch, int32_t (*start)(int32_t port)) {
    const int32_t port = port_or_not_open(ch);
    if (port < 0) return -1;
    if (library_status(port, start(port)) != 0) return -1;
    ch.m_soundOn.store(1, kRelaxed);
    return 0;
}

}  // namespace

int32_t play_sound(CPlayChannel& ch) {
    return start_sound(ch, playsdk().play_sound);
}

int32_t play_sound_share(CPlayChannel& ch) {
    return start_sound(ch, playsdk().play_shared_sound);
}

int32_t stop_sound(CPlayChannel& ch) {
    // Stop sound takes no port, so a channel without one still calls it; a refusal asks
    // the library's error for whatever port the channel holds, -1 included.
    ch.m_soundOn.store(0, kRelaxed);
    return library_status(ch.m_port.load(kRelaxed), playsdk().stop_sound());
}

int32_t stop_sound_share(CPlayChannel& ch) {
    const int32_t port = port_or_not_open(ch);
    if (port < 0) return -1;
    ch.m_soundOn.store(0, kRelaxed);
    return library_status(port, playsdk().stop_shared_sound(port));
}

uint8_t sound_status(CPlayChannel& ch) {
    return ch.m_soundOn.load(kRelaxed) == 1 ? 1 : 0;
}

int32_t volume(CPlayChannel& ch) {
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    return playsdk().get_volume(port) / kVolumeFactor;
}

int32_t set_volume(CPlayChannel& ch, int32_t host_volume) {
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    // Not clamped: the library gets the low 16 bits of the product (101 reaches it as 619).
    // The product is formed in unsigned arithmetic so that it wraps instead of overflowing.
    const uint32_t product = static_cast<uint32_t>(host_volume) * kVolumeFactor;
    return library_status(port, playsdk().set_volume(port, static_cast<uint16_t>(product)));
}

}  // namespace playback
