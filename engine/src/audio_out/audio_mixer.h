// The engine's own mixer: one ring per port of 48 kHz stereo s16, mixed into the device's
// buffer by mix(), which the device's pull callback calls.
//
// A ring has one producer side (queue, flush; serialised by the channel's own lock, which the
// mixer never takes) and one consumer side (mix). The two meet only in atomic positions, so the
// device's thread never waits for a port's work. The mixer's lock guards the list of channels:
// mix() holds it while it mixes, opening and closing a channel hold it for a few instructions.
//
// Fed by a device (mix with the pull's time), the mixer follows the device's clock: it
// measures how fast the device plays (DeviceClock) and each ring's converter stretches or
// squeezes its sound to match (libswresample's compensation: a device up to 2 % off, and at
// most 0.5 % more while the ring's fill is steered back to its target), so that a ring neither
// runs dry nor overflows on a fast or slow device. Every 48 kHz stereo block is then
// resampled as well.
//
// Cuts are short linear fades (5 ms), applied by mix() after the call that made them: a flush
// fades out what was playing, a ring's last frames fade out when it runs dry, a ring that
// starts (or starts again after a flush or running dry, with a pull and a fade in hand) fades
// in, pause, sound off and on, and a volume change ramp.
#ifndef PLAYSDK_AUDIO_MIXER_H
#define PLAYSDK_AUDIO_MIXER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio_out/device_clock.h"

struct SwrContext;

namespace playsdk {

class AudioMixer;

// One port's ring. Made by AudioMixer::open; its destructor takes it out of the mixer.
class MixerChannel {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr double kNoLag = 1e300;

    ~MixerChannel();
    MixerChannel(const MixerChannel&) = delete;
    MixerChannel& operator=(const MixerChannel&) = delete;

    int32_t port() const { return port_; }
    // Converts one block of interleaved s16 (any channel count and rate) to the mixer's
    // format and appends it; what does not fit in the ring is dropped. Returns the frames
    // (at 48 kHz) that went into the ring.
    int queue(const int16_t* samples, int frames, int channels, int rate);
    // Drops what is queued and the converter's history; what was playing fades out.
    void flush();
    // Frames queued and not yet mixed.
    int queued_frames() const;
    // Frames the device plays before the next one queued: those queued, and after a flush the
    // fade out of what was playing, until the mixer has done it.
    int ahead_frames() const;
    // Frames a block may take now: what the mixer has not read, a flush's dropped frames
    // included until it skipped them, takes room.
    int room_frames() const;
    int capacity_frames() const { return capacity_; }
    void set_volume(uint16_t volume) { volume_.store(volume, std::memory_order_relaxed); }
    uint16_t volume() const { return volume_.load(std::memory_order_relaxed); }
    // A paused channel keeps its ring and is silent.
    void set_paused(bool paused) { paused_.store(paused, std::memory_order_relaxed); }
    // What the converter is asked to make of each second of sound while following the
    // device's clock: 1.01 is 1 % more frames.
    double ratio() const { return ratio_.load(std::memory_order_relaxed); }
    // A scheduled port's drift in frames (positive: its ring holds more than its pictures want,
    // its sound comes late). While set, the converter steers by it instead of by the ring's
    // fill; flush() forgets it.
    void set_lag(double frames) { lag_.store(frames, std::memory_order_relaxed); }
    // Frames that did not fit in the ring since the channel opened.
    uint64_t dropped_frames() const { return dropped_.load(std::memory_order_relaxed); }

private:
    friend class AudioMixer;
    MixerChannel(AudioMixer& mixer, int32_t port, int capacity);
    int append(const int16_t* stereo, int frames);
    bool convert_setup(int channels, int rate, bool resample);
    int convert(const int16_t* samples, int frames);
    // Consumer side, on mix()'s thread: adds up to frames frames, scaled, into acc; drops the
    // ring when the port is not heard.
    void mix_into(int32_t* acc, int frames, bool heard, double device_ratio);
    int fade_out_flushed(int32_t* acc, int frames, uint64_t& r, uint64_t flushed);
    int play(int32_t* acc, int frames, uint64_t& r, uint64_t w, int32_t want, bool active);
    void steer(uint64_t fill, int frames, bool active, double device_ratio);
    // After a flush or while not heard: the next sound is a new start.
    void restart();
    void learn(uint64_t fill, int frames);

    AudioMixer& mixer_;
    const int32_t port_;
    const int capacity_;
    std::unique_ptr<int16_t[]> ring_;  // made by the producer with the first block
    // Positions count frames since the channel opened and never wrap back.
    std::atomic<uint64_t> write_{0};
    std::atomic<uint64_t> read_{0};
    // Where the last flush left the producer: the consumer skips to it.
    std::atomic<uint64_t> flushed_to_{0};
    std::atomic<uint16_t> volume_{0xFFFF};
    std::atomic<bool> paused_{false};
    std::atomic<double> ratio_{1.0};  // the consumer's, for the producer's converter
    std::atomic<double> lag_{kNoLag};  // the producer's, for the consumer's steering
    std::atomic<uint64_t> dropped_{0};

    // -- mix()'s thread only (under the mixer's lock)
    int32_t gain_ = 0;          // applied now, 1/65536 steps; moves towards the wanted one
    bool primed_ = false;       // started: held enough to play once
    bool running_ = false;      // playing a ring that has started
    int64_t played_ = 0;        // frames mixed since the ring started
    double fill_ = 0;           // the ring's fill before each mix, low-passed (frames)
    double target_ = -1;        // the fill to keep: what the ring settled at after its start
    double learn_sum_ = 0;
    int learn_count_ = 0;
    uint64_t learn_min_ = UINT64_MAX;
    uint64_t learn_max_ = 0;

    // -- the producer (queue, flush); a port may flush holding its own lock
    std::mutex producer_lock_;
    SwrContext* swr_ = nullptr;
    int swr_channels_ = 0;
    int swr_rate_ = 0;
    bool swr_resample_ = false;
    std::vector<int16_t> converted_;  // grows to the largest block, then stays
};

class AudioMixer {
public:
    // ring_frames: each channel's ring; the default is 128 ms. fade_frames: the length of a
    // fade from full level to silence (0: cuts).
    explicit AudioMixer(int ring_frames = kDefaultRingFrames, int max_ports = 512,
                        int fade_frames = kFadeFrames);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    static constexpr int kDefaultRingFrames = 6144;
    static constexpr int kFadeFrames = MixerChannel::kRate / 200;  // 5 ms

    // nullptr when out of memory or the port is out of range.
    std::unique_ptr<MixerChannel> open(int32_t port);

    // Exclusive sound: one port (or -1, none); returns the port that had it.
    int32_t set_exclusive(int32_t port);
    int32_t exclusive() const { return exclusive_.load(std::memory_order_relaxed); }
    // Shared sound: every port with it on. false for a port out of range.
    bool set_shared(int32_t port, bool on);
    bool shared(int32_t port) const;
    bool heard(int32_t port) const;
    // A released port is heard no more: a port given out again starts silent.
    void release(int32_t port);

    // Fills frames frames of interleaved stereo s16: the sum of every heard, unpaused channel
    // at its volume, clipped. A channel that runs short adds silence for the rest. Allocates
    // nothing.
    void mix(int16_t* out, int frames);
    // The same, called by a device's pull at now_ns (a steady clock): from the first such
    // call on, the mixer follows that device's clock.
    void mix(int16_t* out, int frames, int64_t now_ns);
    bool following() const { return following_.load(std::memory_order_relaxed); }
    // The device's rate over its nominal one, as measured (1 until known).
    double device_ratio() const { return clock_.ratio(); }

    // The device's pace, for the ports' schedules: when the device last pulled (steady clock, ns;
    // 0 before the first call) and the frames it filled then, one device buffer.
    struct Pace {
        int64_t at_ns = 0;
        int frames = 0;
    };
    Pace pace() const {
        return {pace_at_ns_.load(std::memory_order_relaxed), pace_frames_.load(std::memory_order_relaxed)};
    }

private:
    friend class MixerChannel;
    static constexpr int kChunkFrames = 1024;
    void remove(MixerChannel* channel);
    void mix_locked(int16_t* out, int frames, double device_ratio);

    const int ring_frames_;
    const int max_ports_;
    const int fade_frames_;
    const int32_t fade_step_;  // gain change per frame
    std::atomic<bool> following_{false};
    DeviceClock clock_{MixerChannel::kRate};  // fed under lock_
    std::unique_ptr<std::atomic<bool>[]> shared_;
    std::atomic<int32_t> exclusive_{-1};
    std::mutex lock_;                     // channels_
    std::vector<MixerChannel*> channels_;  // capacity max_ports, reserved up front
    std::unique_ptr<int32_t[]> acc_;       // kChunkFrames stereo; used under lock_
    std::atomic<int64_t> pace_at_ns_{0};
    std::atomic<int> pace_frames_{0};
};

}  // namespace playsdk

#endif
