#include "audio_out/audio_device.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace playsdk {

namespace {

constexpr int kDeviceFrames = 1024;  // SDL's buffer: about 21 ms

void SDLCALL pull(void* user, Uint8* stream, int len) {
    // When the device asks is what tells how fast it really plays.
    const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    static_cast<AudioMixer*>(user)->mix(reinterpret_cast<int16_t*>(stream),
                                        len / static_cast<int>(sizeof(int16_t) * MixerChannel::kChannels), now_ns);
}

// Made when the library loads and never destroyed: at the process's end the exit handlers
// may run before the ports' threads have ended, and those still ask for it. Every port's
// output holds a reference too.
const std::shared_ptr<AudioMixer>& g_mixer = *new std::shared_ptr<AudioMixer>(std::make_shared<AudioMixer>());

// How long a sound call waits for the device to open. SDL's start can block for good: it
// asks D-Bus for the session bus, which may never answer, or (with a display and no bus
// address) is launched by forking this many-threaded process, where the child can hang
// before it runs dbus-launch. A call past this gets PLAYSDK_ERR_NO_SOUND; the open goes on.
constexpr auto kStartWait = std::chrono::milliseconds(1500);

// What the opener thread and the sound calls share. The thread holds a reference: when the
// process ends while SDL still blocks it, the thread is left behind and finds this on return.
struct Start {
    enum class State { kIdle, kOpening, kOpen, kFailed };
    std::mutex lock;
    std::condition_variable done;
    State state = State::kIdle;
    bool closing = false;  // the library is going: a device that opens now is closed again
    SDL_AudioDeviceID id = 0;
    std::chrono::steady_clock::time_point deadline;  // of the first call's wait
    std::atomic<bool> open{false};                    // id != 0, read without the lock
};

// SDL's audio starts its events part, which takes SIGINT and SIGTERM for itself unless a hint
// says no: the host would then no longer end on kill or Ctrl+C. The hint is given for the
// start alone, at SDL's lowest priority, and only where neither the host nor its environment
// has set it; what the host set stays as it is.
class NoSignalHandlers {
public:
    NoSignalHandlers() : ours_(SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS) == nullptr) {
        if (ours_) SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_DEFAULT);
    }
    ~NoSignalHandlers() {
        if (ours_) SDL_ResetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    }
    NoSignalHandlers(const NoSignalHandlers&) = delete;
    NoSignalHandlers& operator=(const NoSignalHandlers&) = delete;

private:
    const bool ours_;
};

bool start_sdl_audio() {
    const NoSignalHandlers no_handlers;
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

struct OpenerArgs {
    std::shared_ptr<Start> start;
    std::shared_ptr<AudioMixer> mixer;
};

// Starts SDL's audio subsystem and opens the device, on a thread of its own: one of SDL's, so
// that SDL frees what it keeps per thread (its error text) when the thread ends.
int SDLCALL open_device(void* data) {
    const std::unique_ptr<OpenerArgs> args(static_cast<OpenerArgs*>(data));
    const std::shared_ptr<Start>& start = args->start;
    const std::shared_ptr<AudioMixer>& mixer = args->mixer;
    SDL_AudioDeviceID id = 0;
    if (start_sdl_audio()) {
        SDL_AudioSpec want{};
        want.freq = MixerChannel::kRate;
        want.format = AUDIO_S16SYS;
        want.channels = MixerChannel::kChannels;
        want.samples = kDeviceFrames;
        want.callback = pull;
        want.userdata = mixer.get();
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the hardware takes.
        id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        // Typical without a sound card: the driver starts, then no device opens.
        if (id == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::unique_lock<std::mutex> lock(start->lock);
    const bool keep = id != 0 && !start->closing;
    start->state = keep ? Start::State::kOpen : Start::State::kFailed;
    if (keep) {
        SDL_PauseAudioDevice(id, 0);
        start->id = id;
        start->open.store(true, std::memory_order_relaxed);
    }
    start->done.notify_all();
    lock.unlock();
    if (id != 0 && !keep) {
        // Opened after the library closed the device: the mixer is still held here.
        SDL_CloseAudioDevice(id);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return 0;
}

class Device {
public:
    bool open() {
        Start& s = *start_;
        std::unique_lock<std::mutex> lock(s.lock);
        if (s.state == Start::State::kIdle && !s.closing) {
            s.state = Start::State::kOpening;
            s.deadline = std::chrono::steady_clock::now() + kStartWait;
            opener_ = start_thread();
            if (!opener_) s.state = Start::State::kFailed;
        }
        // Every call waits for the first one's deadline at most, not a wait of its own.
        s.done.wait_until(lock, s.deadline, [&s] { return s.state != Start::State::kOpening; });
        return s.state == Start::State::kOpen;
    }

    bool is_open() const { return start_->open.load(std::memory_order_relaxed); }

    void close() {
        std::unique_lock<std::mutex> lock(start_->lock);
        start_->closing = true;
        const SDL_AudioDeviceID id = start_->id;
        start_->id = 0;
        start_->open.store(false, std::memory_order_relaxed);
        const bool blocked = start_->state == Start::State::kOpening;
        SDL_Thread* const opener = opener_;
        opener_ = nullptr;
        lock.unlock();
        if (id != 0) {
            // Waits for SDL's audio thread; the mixer it calls never waits on a port.
            SDL_CloseAudioDevice(id);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        if (!opener) return;
        // One still inside SDL is left to the process's end (the library stays mapped, it is
        // linked nodelete); one that finished is about to return.
        if (blocked) SDL_DetachThread(opener);
        else SDL_WaitThread(opener, nullptr);
    }

private:
    SDL_Thread* start_thread() {
        OpenerArgs* args = new (std::nothrow) OpenerArgs{start_, g_mixer};
        if (!args) return nullptr;
        SDL_Thread* thread = SDL_CreateThread(open_device, "playsdk sound", args);
        if (!thread) delete args;
        return thread;
    }

    const std::shared_ptr<Start> start_ = std::make_shared<Start>();
    SDL_Thread* opener_ = nullptr;  // set under start_->lock
};

// Never destroyed, for the same reason as the mixer: a decode thread may still ask whether it
// is open after the exit handlers ran. Only the device closes at unload; calls then find it
// closed and drop their sound.
Device& g_device = *new Device;

struct CloseAtUnload {
    ~CloseAtUnload() { g_device.close(); }
} g_close_at_unload;

}  // namespace

const std::shared_ptr<AudioMixer>& audio_mixer() { return g_mixer; }

bool audio_device_open() { return g_device.open(); }

bool audio_device_is_open() { return g_device.is_open(); }

}  // namespace playsdk
