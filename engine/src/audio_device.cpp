#include "audio_device.h"

#include <SDL.h>

#include <atomic>
#include <mutex>
#include <new>

namespace playsdk {

namespace {

constexpr int kDeviceFrames = 1024;  // SDL's buffer: about 21 ms

void SDLCALL pull(void* user, Uint8* stream, int len) {
    static_cast<AudioMixer*>(user)->mix(reinterpret_cast<int16_t*>(stream),
                                        len / static_cast<int>(sizeof(int16_t) * MixerChannel::kChannels));
}

// Made when the library loads, destroyed when it unloads after g_device closed the device;
// every port's output holds a reference, so an output closed later still finds it.
const std::shared_ptr<AudioMixer> g_mixer = std::make_shared<AudioMixer>();

class Device {
public:
    ~Device() { close(); }

    bool open() {
        std::lock_guard<std::mutex> lock(lock_);
        if (tried_) return id_ != 0;
        tried_ = true;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        SDL_AudioSpec want{};
        want.freq = MixerChannel::kRate;
        want.format = AUDIO_S16SYS;
        want.channels = MixerChannel::kChannels;
        want.samples = kDeviceFrames;
        want.callback = pull;
        want.userdata = g_mixer.get();
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the hardware takes.
        id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (id_ == 0) {
            // Typical without a sound card: the driver starts, then no device opens.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        SDL_PauseAudioDevice(id_, 0);
        open_.store(true, std::memory_order_relaxed);
        return true;
    }

    bool is_open() const { return open_.load(std::memory_order_relaxed); }

private:
    void close() {
        std::lock_guard<std::mutex> lock(lock_);
        if (id_ == 0) return;
        // Waits for SDL's audio thread; the mixer it calls never waits on a port.
        open_.store(false, std::memory_order_relaxed);
        SDL_CloseAudioDevice(id_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        id_ = 0;
    }

    std::mutex lock_;
    bool tried_ = false;
    SDL_AudioDeviceID id_ = 0;
    std::atomic<bool> open_{false};  // id_ != 0, read without the lock
};

Device g_device;

class MixerOutput final : public AudioOutput {
public:
    MixerOutput(std::shared_ptr<AudioMixer> mixer, std::unique_ptr<MixerChannel> channel)
        : mixer_(std::move(mixer)), channel_(std::move(channel)) {}
    void queue(const int16_t* samples, int frames, int channels, int rate) override {
        channel_->queue(samples, frames, channels, rate);
    }
    int queued_ms() const override {
        return static_cast<int>(int64_t{channel_->queued_frames()} * 1000 / MixerChannel::kRate);
    }
    void set_volume(uint16_t volume) override { channel_->set_volume(volume); }
    void set_paused(bool paused) override { channel_->set_paused(paused); }
    void flush() override { channel_->flush(); }
    bool heard() const override { return mixer_->heard(channel_->port()); }

private:
    const std::shared_ptr<AudioMixer> mixer_;  // outlives channel_
    std::unique_ptr<MixerChannel> channel_;
};

}  // namespace

AudioMixer& audio_mixer() { return *g_mixer; }

bool audio_device_open() { return g_device.open(); }

bool audio_device_is_open() { return g_device.is_open(); }

std::unique_ptr<AudioOutput> open_mixer_output(int32_t port) {
    std::unique_ptr<MixerChannel> channel = g_mixer->open(port);
    if (!channel) return nullptr;
    try {
        return std::make_unique<MixerOutput>(g_mixer, std::move(channel));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace playsdk
