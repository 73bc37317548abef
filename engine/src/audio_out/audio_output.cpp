#include "audio_out/audio_output.h"

#include <algorithm>
#include <new>

#include "../../playsdk.h"
#include "audio_out/audio_device.h"

namespace playsdk {

namespace {

bool in_range(int32_t port) { return port >= 0 && port < PLAYSDK_MAX_PORTS; }

using Steady = std::chrono::steady_clock;

// A port's output into the mixer: its ring, its volume; heard() as the mixer's flags say.
class MixerOutput final : public AudioOutput {
public:
    MixerOutput(std::shared_ptr<AudioMixer> mixer, std::unique_ptr<MixerChannel> channel)
        : mixer_(std::move(mixer)), channel_(std::move(channel)) {}
    void queue(const int16_t* samples, int frames, int channels, int rate) override {
        channel_->queue(samples, frames, channels, rate);
    }
    void set_volume(uint16_t volume) override { channel_->set_volume(volume); }
    void flush() override { channel_->flush(); }
    bool heard() const override { return mixer_->heard(channel_->port()); }
    int64_t queued_ms() const override {
        return static_cast<int64_t>(channel_->queued_frames()) * 1000 / MixerChannel::kRate;
    }
    bool heard_at(Steady::time_point now, Steady::time_point* when) const override;
    int queued_frames() const override { return channel_->queued_frames(); }
    int room_frames() const override { return channel_->room_frames(); }
    void set_lag_ms(double ms) override { channel_->set_lag(ms * MixerChannel::kRate / 1000); }

private:
    const std::shared_ptr<AudioMixer> mixer_;  // outlives channel_
    std::unique_ptr<MixerChannel> channel_;
};

bool MixerOutput::heard_at(Steady::time_point now, Steady::time_point* when) const {
    const AudioMixer::Pace pace = mixer_->pace();
    if (pace.at_ns == 0 || pace.frames <= 0) return false;
    using Ns = std::chrono::nanoseconds;
    const Ns buffer{int64_t{pace.frames} * 1000000000 / MixerChannel::kRate};
    // A device whose pull is late (or has stopped) pulls next at the earliest now.
    const Steady::time_point next = std::max(now, Steady::time_point(Ns(pace.at_ns)) + buffer);
    const Ns ahead{int64_t{channel_->ahead_frames()} * 1000000000 / MixerChannel::kRate};
    *when = next + buffer + ahead;
    return true;
}

}  // namespace

// Every port feeds the mixer, device or not: it is heard only once a sound call found a
// device, and the mixer drops what a port that is not heard queues.
std::unique_ptr<AudioOutput> open_audio_output(int32_t port) {
    const std::shared_ptr<AudioMixer>& mixer = audio_mixer();
    std::unique_ptr<MixerChannel> channel = mixer->open(port);
    if (!channel) return nullptr;
    try {
        return std::make_unique<MixerOutput>(mixer, std::move(channel));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int audio_play_exclusive(int32_t port) {
    if (!in_range(port)) return PLAYSDK_ERR_PORT;
    if (!audio_device_open()) return PLAYSDK_ERR_NO_SOUND;
    audio_mixer()->set_exclusive(port);
    return 0;
}

int audio_stop_exclusive() {
    audio_mixer()->set_exclusive(-1);
    return 0;
}

int audio_set_shared(int32_t port, bool on) {
    if (!in_range(port)) return PLAYSDK_ERR_PORT;
    if (on && !audio_device_open()) return PLAYSDK_ERR_NO_SOUND;
    audio_mixer()->set_shared(port, on);
    return 0;
}

bool audio_device_ready() { return audio_device_is_open(); }

void audio_release(int32_t port) {
    if (!in_range(port)) return;
    audio_mixer()->release(port);
}

}  // namespace playsdk
