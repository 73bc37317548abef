#include "audio_out/audio_mixer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace playsdk {

namespace {

// 0..0xFFFF to a gain in 1/65536 steps with 0xFFFF exactly 1, so full volume leaves samples
// untouched.
inline int32_t gain_of(uint16_t volume) { return int32_t{volume} + (volume >> 15); }

// Rounded to the nearest; cannot overflow: |sample| <= 32768, gain <= 65536.
inline int32_t scaled(int16_t sample, int32_t gain) { return (int32_t{sample} * gain + 32768) >> 16; }

}  // namespace

MixerChannel::MixerChannel(AudioMixer& mixer, int32_t port, int capacity)
    : mixer_(mixer), port_(port), capacity_(capacity) {}

MixerChannel::~MixerChannel() {
    mixer_.remove(this);
    swr_free(&swr_);
}

int MixerChannel::queued_frames() const {
    const uint64_t consumed =
        std::max(read_.load(std::memory_order_acquire), flushed_to_.load(std::memory_order_acquire));
    return static_cast<int>(write_.load(std::memory_order_acquire) - consumed);
}

int MixerChannel::append(const int16_t* stereo, int frames) {
    // Room counts from read_ alone: the mixer may still be reading frames a flush dropped,
    // until it moves read_ past them. read_ only grows, so the room seen here can only be too
    // small, never too large.
    const uint64_t w = write_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    const int room = capacity_ - static_cast<int>(w - r);
    const int n = std::min(frames, room);
    if (n <= 0) return 0;
    if (!ring_) {
        // Made with the first sound: most ports are never heard. The mixer reads it only
        // after it saw write_ move, which publishes it.
        ring_.reset(new (std::nothrow) int16_t[static_cast<size_t>(capacity_) * kChannels]);
        if (!ring_) return 0;
    }
    const int at = static_cast<int>(w % static_cast<uint64_t>(capacity_));
    const int first = std::min(n, capacity_ - at);
    std::memcpy(ring_.get() + static_cast<size_t>(at) * kChannels, stereo,
                static_cast<size_t>(first) * kChannels * sizeof(int16_t));
    std::memcpy(ring_.get(), stereo + static_cast<size_t>(first) * kChannels,
                static_cast<size_t>(n - first) * kChannels * sizeof(int16_t));
    write_.store(w + static_cast<uint64_t>(n), std::memory_order_release);
    return n;
}

bool MixerChannel::convert_setup(int channels, int rate) {
    if (swr_ && channels == swr_channels_ && rate == swr_rate_) return true;
    swr_free(&swr_);
    AVChannelLayout in{};
    AVChannelLayout out{};
    av_channel_layout_default(&in, channels);
    av_channel_layout_default(&out, kChannels);
    bool ok = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, kRate, &in, AV_SAMPLE_FMT_S16,
                                  rate, 0, nullptr) >= 0;
    // One microphone is heard on both sides at its own level, not 3 dB down as a centre
    // speaker would be.
    if (ok && channels == 1) {
        const double both[2] = {1.0, 1.0};
        ok = swr_set_matrix(swr_, both, 1) >= 0;
    }
    ok = ok && swr_init(swr_) >= 0;
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (!ok) {
        swr_free(&swr_);
        return false;
    }
    swr_channels_ = channels;
    swr_rate_ = rate;
    return true;
}

int MixerChannel::queue(const int16_t* samples, int frames, int channels, int rate) {
    if (!samples || frames <= 0 || channels <= 0 || channels > 8 || rate <= 0) return 0;
    std::lock_guard<std::mutex> lock(producer_lock_);
    if (channels == kChannels && rate == kRate) {
        // The device's own format goes straight into the ring.
        swr_free(&swr_);
        return append(samples, frames);
    }
    if (!convert_setup(channels, rate)) return 0;
    const int out_max = swr_get_out_samples(swr_, frames);
    if (out_max <= 0) return 0;
    const size_t need = static_cast<size_t>(out_max) * kChannels;
    if (converted_.size() < need) {
        try {
            converted_.resize(need);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(converted_.data());
    const uint8_t* in = reinterpret_cast<const uint8_t*>(samples);
    const int n = swr_convert(swr_, &out, out_max, &in, frames);
    if (n <= 0) return 0;
    return append(converted_.data(), n);
}

void MixerChannel::flush() {
    std::lock_guard<std::mutex> lock(producer_lock_);
    // The converter's delay line belongs to the sound being dropped; the next block builds
    // a new one.
    swr_free(&swr_);
    flushed_to_.store(write_.load(std::memory_order_relaxed), std::memory_order_release);
}

void MixerChannel::mix_into(int32_t* acc, int frames, bool heard) {
    // flushed_to_ before write_: every flush point is a write position already published.
    const uint64_t flushed = flushed_to_.load(std::memory_order_acquire);
    const uint64_t w = write_.load(std::memory_order_acquire);
    uint64_t r = std::max(read_.load(std::memory_order_relaxed), flushed);
    if (!heard) {
        // Sound queued while nobody listens is stale by the time someone does.
        read_.store(w, std::memory_order_release);
        return;
    }
    if (paused_.load(std::memory_order_relaxed)) {
        read_.store(r, std::memory_order_release);
        return;
    }
    const int n = static_cast<int>(std::min<uint64_t>(w - r, static_cast<uint64_t>(frames)));
    const int32_t gain = gain_of(volume_.load(std::memory_order_relaxed));
    int at = static_cast<int>(r % static_cast<uint64_t>(capacity_));
    for (int i = 0; i < n; ++i) {
        const int16_t* s = ring_.get() + static_cast<size_t>(at) * kChannels;
        for (int c = 0; c < kChannels; ++c) acc[i * kChannels + c] += scaled(s[c], gain);
        if (++at == capacity_) at = 0;
    }
    read_.store(r + static_cast<uint64_t>(n), std::memory_order_release);
}

AudioMixer::AudioMixer(int ring_frames, int max_ports)
    : ring_frames_(std::max(ring_frames, 1)), max_ports_(std::max(max_ports, 0)),
      shared_(new std::atomic<bool>[static_cast<size_t>(max_ports_)]),
      acc_(new int32_t[static_cast<size_t>(kChunkFrames) * MixerChannel::kChannels]) {
    for (int i = 0; i < max_ports_; ++i) shared_[i].store(false, std::memory_order_relaxed);
    // A port may briefly have a second channel while its last one closes.
    channels_.reserve(static_cast<size_t>(max_ports_) * 2);
}

AudioMixer::~AudioMixer() = default;

std::unique_ptr<MixerChannel> AudioMixer::open(int32_t port) {
    if (port < 0 || port >= max_ports_) return nullptr;
    std::unique_ptr<MixerChannel> channel;
    try {
        channel.reset(new MixerChannel(*this, port, ring_frames_));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (channels_.size() == channels_.capacity()) {
        // Not in the list: its destructor's removal finds nothing.
        return nullptr;
    }
    channels_.push_back(channel.get());
    return channel;
}

void AudioMixer::remove(MixerChannel* channel) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = std::find(channels_.begin(), channels_.end(), channel);
    if (it != channels_.end()) channels_.erase(it);
}

int32_t AudioMixer::set_exclusive(int32_t port) {
    if (port < 0 || port >= max_ports_) port = -1;
    return exclusive_.exchange(port, std::memory_order_relaxed);
}

bool AudioMixer::set_shared(int32_t port, bool on) {
    if (port < 0 || port >= max_ports_) return false;
    shared_[port].store(on, std::memory_order_relaxed);
    return true;
}

bool AudioMixer::shared(int32_t port) const {
    return port >= 0 && port < max_ports_ && shared_[port].load(std::memory_order_relaxed);
}

bool AudioMixer::heard(int32_t port) const {
    return port >= 0 && (exclusive() == port || shared(port));
}

void AudioMixer::release(int32_t port) {
    int32_t expected = port;
    exclusive_.compare_exchange_strong(expected, -1, std::memory_order_relaxed);
    set_shared(port, false);
}

void AudioMixer::mix(int16_t* out, int frames) {
    constexpr int kCh = MixerChannel::kChannels;
    pace_at_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count(),
                      std::memory_order_relaxed);
    pace_frames_.store(frames, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(lock_);
    int32_t* acc = acc_.get();
    for (int done = 0; done < frames;) {
        const int n = std::min(kChunkFrames, frames - done);
        std::fill(acc, acc + n * kCh, 0);
        for (MixerChannel* channel : channels_) channel->mix_into(acc, n, heard(channel->port()));
        int16_t* o = out + static_cast<size_t>(done) * kCh;
        for (int i = 0; i < n * kCh; ++i) o[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
        done += n;
    }
}

}  // namespace playsdk
