// The process-wide sound device: SDL2 audio at 48 kHz stereo s16, opened on first use, with
// the engine's mixer in SDL's pull callback.
//
// Only SDL's audio subsystem is started (reference counted, so a host that uses SDL itself
// keeps its own); the driver is SDL's choice, SDL_AUDIODRIVER from the environment first.
// The device closes when the library is unloaded; the mixer and the device's state stay to the
// process's end, for threads of ports that outlive the exit handlers.
#ifndef PLAYSDK_AUDIO_DEVICE_H
#define PLAYSDK_AUDIO_DEVICE_H

#include <memory>

#include "audio_out/audio_mixer.h"

namespace playsdk {

// The mixer the device plays; it exists with or without a device (it keeps the heard flags)
// from the library's load to its unload. A port's output holds a reference, so that one
// closed after the unload's device close still finds it.
const std::shared_ptr<AudioMixer>& audio_mixer();

// The first call starts opening the device on a thread of the engine's and waits for it
// 1.5 s at most; later calls wait until that deadline at most. true once it is open; false
// while it is still opening past the deadline (it is used once it opens) or when it opened
// nothing (no driver, no sound card; tried once): sound is then dropped.
bool audio_device_open();
// Whether it is open now; never opens it.
bool audio_device_is_open();

}  // namespace playsdk

#endif
