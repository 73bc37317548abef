// The engine's own mixer: one ring per port of 48 kHz stereo s16, mixed into the device's
// buffer by mix(), which the device's pull callback calls.
//
// A ring has one producer side (queue, flush; serialised by the channel's own lock, which the
// mixer never takes) and one consumer side (mix). The two meet only in atomic positions, so the
// device's thread never waits for a port's work. The mixer's lock guards the list of channels:
// mix() holds it while it mixes, opening and closing a channel hold it for a few instructions.
#ifndef PLAYSDK_AUDIO_MIXER_H
#define PLAYSDK_AUDIO_MIXER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct SwrContext;

namespace playsdk {

class AudioMixer;

// One port's ring. Made by AudioMixer::open; its destructor takes it out of the mixer.
class MixerChannel {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    ~MixerChannel();
    MixerChannel(const MixerChannel&) = delete;
    MixerChannel& operator=(const MixerChannel&) = delete;

    int32_t port() const { return port_; }
    // Converts one block of interleaved s16 (any channel count and rate) to the mixer's
    // format and appends it; what does not fit in the ring is dropped. Returns the frames
    // (at 48 kHz) that went into the ring.
    int queue(const int16_t* samples, int frames, int channels, int rate);
    // Drops what is queued and the converter's history.
    void flush();
    // Frames queued and not yet mixed.
    int queued_frames() const;
    int capacity_frames() const { return capacity_; }
    void set_volume(uint16_t volume) { volume_.store(volume, std::memory_order_relaxed); }
    uint16_t volume() const { return volume_.load(std::memory_order_relaxed); }
    // A paused channel keeps its ring and is silent.
    void set_paused(bool paused) { paused_.store(paused, std::memory_order_relaxed); }

private:
    friend class AudioMixer;
    MixerChannel(AudioMixer& mixer, int32_t port, int capacity);
    int append(const int16_t* stereo, int frames);
    bool convert_setup(int channels, int rate);
    // Consumer side, on mix()'s thread: adds up to frames frames, scaled, into acc; drops the
    // ring when the port is not heard.
    void mix_into(int32_t* acc, int frames, bool heard);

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

    std::mutex producer_lock_;  // queue and flush; a port may flush holding its own lock
    SwrContext* swr_ = nullptr;
    int swr_channels_ = 0;
    int swr_rate_ = 0;
    std::vector<int16_t> converted_;  // grows to the largest block, then stays
};

class AudioMixer {
public:
    // ring_frames: each channel's ring; the default is 128 ms.
    explicit AudioMixer(int ring_frames = kDefaultRingFrames, int max_ports = 512);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    static constexpr int kDefaultRingFrames = 6144;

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

    // The device's pace, for the ports' schedules: when mix() last began (steady clock, ns;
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

    const int ring_frames_;
    const int max_ports_;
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
