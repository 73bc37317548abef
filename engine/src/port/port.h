// One port: its state machine and what its threads share.
//
// A playing port runs two threads, the source (source.cpp: demuxes and decodes, fills the
// frame queues) and the presenter (presenter.cpp: paces frames on the play clock, shows them
// on the port's video outputs, hands sound blocks to its audio output); an opened file also
// has an index thread. port_threads.cpp starts and ends them. The fields are in groups
// (port_parts.h); the source and the presenter reach the port only through the groups their
// links (SourceLink, PresenterLink) name.
//
// Lock order: the port table's lock (api.cpp) > Port::mu_ > StreamBuffer's lock, the audio
// output's ring producer lock (flush_audio: pause, seek, speed, buffer reset, step), the
// thread reaper's lock (spawn), and a frame pool's lock (a frame let go of under mu_ hands its
// buffer back); those four take no other. No lock is held while a callback runs, nor while
// an output presents, is opened or is closed (closing a window's output waits for a wake
// under way). An output's own threads may take mu_ (through the wake function), holding no
// lock of their own, and never while the presenter waits on them. The X connection's routing
// lock and mu_ are never held together.
#ifndef PLAYSDK_PORT_H
#define PLAYSDK_PORT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "../../playsdk.h"
#include "port/port_parts.h"
#include "port/port_published.h"

namespace playsdk {

// Every method returns 0 or a PLAYSDK_ERR_ code unless it returns a value.
class Port : public std::enable_shared_from_this<Port> {
public:
    static constexpr size_t kQueueDepth = 6;
    static constexpr size_t kAudioQueueDepth = 64;

    explicit Port(int32_t id);
    ~Port();

    int open_file(const char* path);
    int open_stream(uint32_t buffer_size);
    int close(bool want_stream);
    // Ends everything for release_port.
    void shut_down();
    // Moves the values the getters read into the Port's own block (release_port, after
    // shut_down), so that nothing this port still does reaches its number's next port.
    void detach_values();

    int play(void* window);
    int stop();
    int pause(bool pause);
    int change_speed(int delta);
    int step_forward();
    int step_backward();
    int seek_frame(uint32_t number);
    int seek_fraction(float fraction);
    int seek_time(uint32_t ms);
    int refresh();

    int input(const uint8_t* data, uint32_t size);
    int reset_buffer();
    int set_stream_mode(uint32_t mode);

    // The trivial getters read the PortValues of the port's number without the Port.
    uint32_t buffer_remain(int* err);
    uint32_t buffer_value(int kind, int* err);
    int picture_size(int32_t* width, int32_t* height);

    int capture(const char* path, int32_t format);
    int query_time(char* buffer, int32_t size, int32_t* returned);

    // Callbacks, colour, regions, volume: stored in any state of an allocated port.
    template <class F>
    int with_callbacks(F f) {
        std::lock_guard<std::mutex> lock(mu_);
        f(settings_.callbacks);
        return 0;
    }
    int set_colour(uint32_t region, const int values[4]);
    int get_colour(uint32_t region, int values[4]);
    int set_region(uint32_t region, const PlaysdkRect* rect, void* window, bool enable);
    int set_volume(uint16_t volume);
    // Before sound is turned on: PLAYSDK_ERR_DECODER when the open file's audio track is one
    // the engine cannot decode (sound on would be silence reported as success).
    int check_sound();
    uint16_t volume();

    int32_t id() const { return id_; }

private:
    using Lock = std::unique_lock<std::mutex>;

    bool is_open() const { return state_ != State::kClosed; }
    bool threads_running() const {
        return state_ == State::kPlaying || state_ == State::kPaused || state_ == State::kStepping;
    }

    // ---- port_threads.cpp
    // Opens the outputs (without the lock) and starts the decode and presentation threads.
    int start_run(Lock& lk, State state);
    int start_threads(Lock& lk, State state);
    void stop_threads(Lock& lk);
    void wait_for_workers(Lock& lk, bool play_only);
    bool caller_is_worker() const;
    void spawn(void (Port::*body)(), bool play_thread);
    // Joins the port's threads that have finished (not the caller's own).
    void join_finished(Lock& lk);
    // The threads still running (the caller's own, ones inside a callback) are joined once
    // they end: by a later call of the port, or at library unload.
    void hand_over_threads();
    void decode_main();   // source.cpp
    void present_main();  // presenter.cpp
    void index_main();
    // Wakes the presentation thread (an output wants a redraw).
    void wake_presenter();

    // ---- port.cpp
    // Waits (with PLAYSDK_WAIT_MS) until pred holds; not from a worker thread.
    template <class Pred>
    int wait_presented(Lock& lk, Pred pred);
    // step_forward: from a stop (the run starts held), to the first frame of a run or seek
    // still to be shown, to the frame after the one on display.
    int step_into_run(Lock& lk);
    int step_to_first(Lock& lk);
    int step_to_next(Lock& lk);
    // ... and, after a seek that failed, to the frame after the one on display.
    int step_past_failed_seek(Lock& lk);
    int request_seek(Lock& lk, uint32_t number);
    int seek_now(Lock& lk, uint32_t number);
    // Sound queued or playing no longer fits what is shown (pause, seek, speed, reset): the
    // output is silent at once. keep_decoded: the decoded blocks stay (pause, speed, step).
    void flush_audio(bool keep_decoded = false);
    uint32_t total_locked() const { return values_->total(); }
    double fps_locked() const { return values_->fps(); }

    const int32_t id_;
    // The block the Published fields below live in: the port number's (published_values)
    // until detach_values. Changed under mu_.
    PortValues* values_;
    PortValues own_values_;

    std::mutex mu_;
    std::condition_variable cv_;
    // -- everything below is protected by mu_

    Published<State, &PortValues::state> state_{values_};
    bool closing_ = false;
    bool opening_ = false;                   // open_file reads the file without the lock
    bool open_cancelled_ = false;            // ... and a close or release came meanwhile
    bool media_busy_ = false;                // a seek on the caller's thread uses opened_.media
    Opened opened_{values_};
    SourceFacts facts_{values_};
    Settings settings_;
    Counters counters_;
    Playback playback_{values_, kQueueDepth, kAudioQueueDepth};
    // Created before the first run, kept until the port goes; its own methods are thread-safe
    // where audio_output.h says so.
    std::unique_ptr<AudioOutput> audio_;
    Workers workers_;

    // -- read by FFmpeg's interrupt callback and the stream reader without the lock
    std::atomic<bool> abort_{false};
    std::atomic<bool> index_abort_{false};
};

}  // namespace playsdk

#endif
