#include "audio_out/audio_output.h"

#include <new>

#include "../../playsdk.h"
#include "audio_out/audio_device.h"

namespace playsdk {

namespace {

bool in_range(int32_t port) { return port >= 0 && port < PLAYSDK_MAX_PORTS; }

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

private:
    const std::shared_ptr<AudioMixer> mixer_;  // outlives channel_
    std::unique_ptr<MixerChannel> channel_;
};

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
