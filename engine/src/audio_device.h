// The process-wide sound device: SDL2 audio at 48 kHz stereo s16, opened on first use, with
// the engine's mixer in SDL's pull callback.
//
// Only SDL's audio subsystem is started (reference counted, so a host that uses SDL itself
// keeps its own); the driver is SDL's choice, SDL_AUDIODRIVER from the environment first.
// The device closes when the library is unloaded.
#ifndef PLAYSDK_AUDIO_DEVICE_H
#define PLAYSDK_AUDIO_DEVICE_H

#include <memory>

#include "audio_mixer.h"
#include "audio_output.h"

namespace playsdk {

// The mixer the device plays; it exists with or without a device (it keeps the heard flags)
// from the library's load to its unload.
AudioMixer& audio_mixer();

// Opens the device on the first call; every later call returns what the first one found.
// false: no device opened (no driver, no sound card): sound is then dropped.
bool audio_device_open();
// Whether it is open now; never opens it.
bool audio_device_is_open();

// A port's output into the mixer: its ring, its volume; heard() as the mixer's flags say.
// nullptr when out of memory. It plays once the device is open.
std::unique_ptr<AudioOutput> open_mixer_output(int32_t port);

}  // namespace playsdk

#endif
