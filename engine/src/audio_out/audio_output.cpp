#include "audio_out/audio_output.h"

#include "../../playsdk.h"
#include "audio_out/audio_device.h"

namespace playsdk {

namespace {

bool in_range(int32_t port) { return port >= 0 && port < PLAYSDK_MAX_PORTS; }

}  // namespace

// Every port feeds the mixer, device or not: it is heard only once a sound call found a
// device, and the mixer drops what a port that is not heard queues.
std::unique_ptr<AudioOutput> open_audio_output(int32_t port) { return open_mixer_output(port); }

int audio_play_exclusive(int32_t port) {
    if (!in_range(port)) return PLAYSDK_ERR_PORT;
    if (!audio_device_open()) return PLAYSDK_ERR_NO_SOUND;
    audio_mixer().set_exclusive(port);
    return 0;
}

int audio_stop_exclusive() {
    audio_mixer().set_exclusive(-1);
    return 0;
}

int audio_set_shared(int32_t port, bool on) {
    if (!in_range(port)) return PLAYSDK_ERR_PORT;
    if (on && !audio_device_open()) return PLAYSDK_ERR_NO_SOUND;
    audio_mixer().set_shared(port, on);
    return 0;
}

bool audio_device_ready() { return audio_device_is_open(); }

void audio_release(int32_t port) {
    if (!in_range(port)) return;
    audio_mixer().release(port);
}

}  // namespace playsdk
