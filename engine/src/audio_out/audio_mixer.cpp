#include "audio_out/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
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

constexpr int32_t kFullGain = 65536;

// Following the device's clock. The converter follows a device up to 2 % off; the fill's
// correction adds 0.5 % at most and pays 10 ms of drift back at 0.1 % (10 s for the ring to
// settle again), gently enough not to chase the fill's own ripple (the device pulls ~21 ms at
// a time, the presenter hands 40 ms). Within 2 % for a device up to 1.5 % off; one further
// off is followed at its own rate, and pays drift back above it.
constexpr double kMaxDeviceError = 0.02;
constexpr double kMaxFillCorrection = 0.005;
constexpr double kFillGainPerSecond = 0.1;
// The fill is low-passed over about a second; the target is the mean fill between a quarter
// of a second and a second after the ring started, once the start's prefill settled.
constexpr double kFillSeconds = 1.0;
constexpr int64_t kLearnFrom = MixerChannel::kRate / 4;
constexpr int64_t kLearnUntil = MixerChannel::kRate * 3 / 4;
constexpr double kFillMargin = MixerChannel::kRate / 200;  // 5 ms
// The converter's compensation is set anew with every block, over a second of output: one
// frame in 48000 is the finest step.
constexpr int kCompensationFrames = MixerChannel::kRate;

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

int MixerChannel::ahead_frames() const {
    const uint64_t r = read_.load(std::memory_order_acquire);
    const uint64_t flushed = flushed_to_.load(std::memory_order_acquire);
    const uint64_t fading = r < flushed ? std::min<uint64_t>(flushed - r, static_cast<uint64_t>(mixer_.fade_frames_)) : 0;
    return queued_frames() + static_cast<int>(fading);
}

int MixerChannel::room_frames() const {
    const uint64_t r = read_.load(std::memory_order_acquire);
    return capacity_ - static_cast<int>(write_.load(std::memory_order_acquire) - r);
}

int MixerChannel::append(const int16_t* stereo, int frames) {
    // Room counts from read_ alone: the mixer may still be reading frames a flush dropped,
    // until it moves read_ past them. read_ only grows, so the room seen here can only be too
    // small, never too large.
    const uint64_t w = write_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    const int room = capacity_ - static_cast<int>(w - r);
    const int n = std::max(0, std::min(frames, room));
    if (n < frames) dropped_.store(dropped_.load(std::memory_order_relaxed) + static_cast<uint64_t>(frames - n),
                                   std::memory_order_relaxed);
    if (n == 0) return 0;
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

bool MixerChannel::convert_setup(int channels, int rate, bool resample) {
    if (swr_ && channels == swr_channels_ && rate == swr_rate_ && resample == swr_resample_) return true;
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
    // Resampling from the start, even 48 kHz to 48 kHz: the compensation needs it, and turning
    // it on later would build the converter again on the way.
    if (ok && resample) ok = av_opt_set_int(swr_, "flags", SWR_FLAG_RESAMPLE, 0) >= 0;
    ok = ok && swr_init(swr_) >= 0;
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (!ok) {
        swr_free(&swr_);
        return false;
    }
    swr_channels_ = channels;
    swr_rate_ = rate;
    swr_resample_ = resample;
    return true;
}

int MixerChannel::queue(const int16_t* samples, int frames, int channels, int rate) {
    if (!samples || frames <= 0 || channels <= 0 || channels > 8 || rate <= 0) return 0;
    std::lock_guard<std::mutex> lock(producer_lock_);
    const bool follow = mixer_.following();
    if (!follow && channels == kChannels && rate == kRate) {
        // The device's own format goes straight into the ring.
        swr_free(&swr_);
        return append(samples, frames);
    }
    if (!convert_setup(channels, rate, follow)) return 0;
    if (follow) {
        // Positive: more frames out than the input's duration at 48 kHz, for a fast device.
        // The converter steps its input by 1 - delta / distance a frame, so it makes ratio
        // frames of each one for delta / distance = 1 - 1 / ratio.
        const double ratio = ratio_.load(std::memory_order_relaxed);
        const int delta = static_cast<int>(std::lround((1.0 - 1.0 / ratio) * kCompensationFrames));
        if (swr_set_compensation(swr_, delta, kCompensationFrames) < 0) return 0;
    }
    return convert(samples, frames);
}

int MixerChannel::convert(const int16_t* samples, int frames) {
    const int out_max = swr_get_out_samples(swr_, frames);
    if (out_max <= 0) return 0;
    const size_t need = static_cast<size_t>(out_max) * kChannels;
    if (converted_.size() < need) {
        try {
            // With room for the compensation to grow: it changes with every block.
            converted_.resize(need + need / 16);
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
    lag_.store(kNoLag, std::memory_order_relaxed);
    flushed_to_.store(write_.load(std::memory_order_relaxed), std::memory_order_release);
}

void MixerChannel::mix_into(int32_t* acc, int frames, bool heard, double device_ratio) {
    // flushed_to_ before write_: every flush point is a write position already published.
    const uint64_t flushed = flushed_to_.load(std::memory_order_acquire);
    const uint64_t w = write_.load(std::memory_order_acquire);
    uint64_t r = read_.load(std::memory_order_relaxed);
    int done = 0;
    if (r < flushed) {
        done = fade_out_flushed(acc, frames, r, flushed);
        if (r < flushed) {
            read_.store(r, std::memory_order_release);
            return;
        }
        restart();
    }
    const bool paused = paused_.load(std::memory_order_relaxed);
    const bool active = heard && !paused;
    const int32_t want = active ? gain_of(volume_.load(std::memory_order_relaxed)) : 0;
    const uint64_t fill = w - r;
    done += play(acc + static_cast<size_t>(done) * kChannels, frames - done, r, w, want, active);
    if (!heard && gain_ == 0) {
        // Sound queued while nobody listens is stale by the time someone does.
        r = w;
        restart();
    }
    steer(fill, done, heard && !paused, device_ratio);
    read_.store(r, std::memory_order_release);
}

int MixerChannel::fade_out_flushed(int32_t* acc, int frames, uint64_t& r, uint64_t flushed) {
    // What a flush dropped was playing: it goes on a few ms, fading out, instead of stopping
    // dead. Those frames are still in the ring: the producer's room counts from read_.
    const int avail = static_cast<int>(std::min<uint64_t>(flushed - r, static_cast<uint64_t>(frames)));
    // Faster when fewer frames than a whole fade were left.
    const int32_t left = static_cast<int32_t>(std::min<uint64_t>(flushed - r, kFullGain));
    const int32_t step = std::max(mixer_.fade_step_, (gain_ + left - 1) / left);
    int at = static_cast<int>(r % static_cast<uint64_t>(capacity_));
    int i = 0;
    for (; i < avail; ++i) {
        gain_ = std::max(0, gain_ - step);
        if (gain_ == 0) break;
        const int16_t* s = ring_.get() + static_cast<size_t>(at) * kChannels;
        for (int c = 0; c < kChannels; ++c) acc[i * kChannels + c] += scaled(s[c], gain_);
        if (++at == capacity_) at = 0;
        ++r;
    }
    if (gain_ == 0) r = flushed;
    return i;
}

int MixerChannel::play(int32_t* acc, int frames, uint64_t& r, uint64_t w, int32_t want, bool active) {
    if (!primed_) {
        // A ring that starts, or starts again after running dry, waits until it holds this
        // pull and a fade more: a port that hands a few frames short of each pull would
        // otherwise stop and fade in again at every pull.
        if (!active || w - r < static_cast<uint64_t>(frames + mixer_.fade_frames_)) return 0;
        primed_ = true;
    }
    const int32_t step = mixer_.fade_step_;
    int at = static_cast<int>(r % static_cast<uint64_t>(capacity_));
    int i = 0;
    for (; i < frames && r < w; ++i) {
        gain_ = gain_ < want ? std::min(want, gain_ + step) : std::max(want, gain_ - step);
        // Silent now (paused, or not heard): the ring waits. At volume 0 it plays on, unheard,
        // so that its sound keeps its time.
        if (gain_ == 0 && !active) break;
        // The ring's last frames fade out, so that running dry is no cut either (nor a fade
        // out with less than a fade's frames left); a block that comes in time brings the
        // level back up.
        gain_ = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(gain_), (w - r) * static_cast<uint64_t>(step)));
        const int16_t* s = ring_.get() + static_cast<size_t>(at) * kChannels;
        for (int c = 0; c < kChannels; ++c) acc[i * kChannels + c] += scaled(s[c], gain_);
        if (++at == capacity_) at = 0;
        ++r;
    }
    // Run dry while it should play (faded out): what comes next is a new start.
    if (i < frames && r >= w) {
        gain_ = 0;
        primed_ = false;
    }
    return i;
}

void MixerChannel::restart() {
    primed_ = false;
    running_ = false;
    played_ = 0;
    target_ = -1;
    learn_sum_ = 0;
    learn_count_ = 0;
    learn_min_ = UINT64_MAX;
    learn_max_ = 0;
}

void MixerChannel::learn(uint64_t fill, int frames) {
    learn_sum_ += static_cast<double>(fill);
    ++learn_count_;
    learn_min_ = std::min(learn_min_, fill);
    learn_max_ = std::max(learn_max_, fill);
    if (played_ < kLearnUntil) return;
    // Where the ring settled, moved so that its ripple (the presenter's slices, the device's
    // pulls) clears a whole pull at its low point and the ring's end at its high point.
    const double low = static_cast<double>(learn_min_) - frames - kFillMargin;
    const double high = static_cast<double>(capacity_) - kFillMargin - static_cast<double>(learn_max_);
    target_ = learn_sum_ / learn_count_;
    if (low < 0) target_ -= low;
    else if (high < 0) target_ += high;
}

void MixerChannel::steer(uint64_t fill, int frames, bool active, double device_ratio) {
    double correction = 0;
    if (active && (fill > 0 || running_)) {
        // Once started, a ring that runs dry still counts: its fill of 0 asks for more.
        const double f = static_cast<double>(fill);
        fill_ = running_ ? fill_ + (f - fill_) * std::min(1.0, frames / (kRate * kFillSeconds)) : f;
        running_ = true;
        played_ += frames;
        const double lag = lag_.load(std::memory_order_relaxed);
        if (lag != kNoLag) {
            // Its schedule keeps the fill: what it asks is to catch up with its pictures or
            // fall back, at the same gentle pace.
            correction = -lag;
        } else {
            if (target_ < 0 && played_ >= kLearnFrom) learn(fill, frames);
            if (target_ >= 0) correction = target_ - fill_;
        }
        correction = std::clamp(kFillGainPerSecond * correction / kRate, -kMaxFillCorrection, kMaxFillCorrection);
    }
    const double device = std::clamp(device_ratio, 1 - kMaxDeviceError, 1 + kMaxDeviceError);
    ratio_.store(device + correction, std::memory_order_relaxed);
}

AudioMixer::AudioMixer(int ring_frames, int max_ports, int fade_frames)
    : ring_frames_(std::max(ring_frames, 1)), max_ports_(std::max(max_ports, 0)),
      fade_frames_(std::max(fade_frames, 0)),
      fade_step_(fade_frames > 0 ? (kFullGain + fade_frames - 1) / fade_frames : kFullGain),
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
    std::lock_guard<std::mutex> lock(lock_);
    mix_locked(out, frames, 1.0);
}

void AudioMixer::mix(int16_t* out, int frames, int64_t now_ns) {
    std::lock_guard<std::mutex> lock(lock_);
    clock_.pulled(now_ns, frames);
    pace_at_ns_.store(now_ns, std::memory_order_relaxed);
    pace_frames_.store(frames, std::memory_order_relaxed);
    following_.store(true, std::memory_order_relaxed);
    mix_locked(out, frames, clock_.ratio());
}

void AudioMixer::mix_locked(int16_t* out, int frames, double device_ratio) {
    constexpr int kCh = MixerChannel::kChannels;
    int32_t* acc = acc_.get();
    for (int done = 0; done < frames;) {
        const int n = std::min(kChunkFrames, frames - done);
        std::fill(acc, acc + n * kCh, 0);
        for (MixerChannel* channel : channels_) channel->mix_into(acc, n, heard(channel->port()), device_ratio);
        int16_t* o = out + static_cast<size_t>(done) * kCh;
        for (int i = 0; i < n * kCh; ++i) o[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
        done += n;
    }
}

}  // namespace playsdk
