// Sound of one port. The device is process-wide (48 kHz stereo, opened on first use); each
// port's output is a ring that the device's mixer reads on the device's own thread.
// Exclusive sound is heard from one port at a time; shared sound from every port that has it on.
//
// An output is fed by one thread at a time (its port's threads); flush may come from another
// thread at the same time (an operation that drops the sound, holding the port's lock); the
// heard flags and volume may be set from any thread.
#ifndef PLAYSDK_AUDIO_OUTPUT_H
#define PLAYSDK_AUDIO_OUTPUT_H

#include <chrono>
#include <cstdint>
#include <memory>

namespace playsdk {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Queues one block of interleaved s16 PCM in its own channel count and rate (converted to
    // the device's format). What does not fit in the ring is dropped.
    virtual void queue(const int16_t* samples, int frames, int channels, int rate) = 0;
    virtual void set_volume(uint16_t volume) = 0;  // 0..0xFFFF, scales samples (clipped)
    // Drops what is queued (pause, seek, speed change, buffer reset); what was playing fades
    // out over 5 ms after the call, which does not wait for it.
    virtual void flush() = 0;
    // Whether this port is heard now (exclusive or shared sound on for it).
    virtual bool heard() const = 0;
    // Sound queued and not yet mixed, in ms.
    virtual int64_t queued_ms() const = 0;
    // When a frame queued at now would be heard: after what the ring holds (and the fade out
    // of a flush the mixer has not done yet), from the device's next pull on, one device
    // buffer later. false before the device's first pull.
    virtual bool heard_at(std::chrono::steady_clock::time_point now,
                          std::chrono::steady_clock::time_point* when) const = 0;
    // Frames (at the device's rate) queued and not yet mixed.
    virtual int queued_frames() const = 0;
    // A scheduled port's drift: how much later than its pictures the sound queued next would
    // be heard (ms, negative: earlier). The ring's converter pays it back gently, in place of
    // keeping the ring's fill; a flush forgets it.
    virtual void set_lag_ms(double ms) = 0;
    // Frames at the device's rate the ring has room for now: right after a flush, less than
    // its capacity until the mixer skipped what the flush dropped.
    virtual int room_frames() const = 0;
};

// One per port: its ring in the mixer, device or not (null when out of memory or the port is
// out of range). Its sound is played only once a sound call has opened the device and the
// port is heard; the mixer empties the ring of a port that is not.
std::unique_ptr<AudioOutput> open_audio_output(int32_t port);

// The heard flags of every port; each returns 0 or a PLAYSDK_ERR_ code.
int audio_play_exclusive(int32_t port);  // turns it off for the port that had it
int audio_stop_exclusive();
int audio_set_shared(int32_t port, bool on);
// Whether the sound device is open: until it is, no port can be heard.
bool audio_device_ready();
// A released port is heard no more (a port given out again starts silent).
void audio_release(int32_t port);

}  // namespace playsdk

#endif
