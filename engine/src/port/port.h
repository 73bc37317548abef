// One port: its state machine and what its threads share.
//
// A playing port runs two threads, the source (source.cpp: demuxes and decodes, fills the
// frame queues) and the presenter (presenter.cpp: paces frames on the play clock, shows them
// on the port's video outputs, hands sound blocks to its audio output); an opened file also
// has an index thread. port_threads.cpp starts and ends them.
//
// Lock order: the port table's lock (api.cpp) > Port::mu_ > StreamBuffer's lock. No lock is
// held while a callback runs, nor while an output presents or is opened; an output's own
// threads may take mu_ (through the wake function) but never while the presenter waits on them.
#ifndef PLAYSDK_PORT_H
#define PLAYSDK_PORT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "../../playsdk.h"
#include "audio_out/audio_output.h"
#include "port/clock.h"
#include "port/frame_queue.h"
#include "source/media.h"
#include "port/port_published.h"
#include "video_out/video_output.h"

namespace playsdk {

struct ThreadRecord;  // port_threads.cpp

struct Callbacks {
    playsdk_display_cb display = nullptr;
    void* display_user = nullptr;
    playsdk_draw_cb draw = nullptr;
    void* draw_user = nullptr;
    playsdk_region_draw_cb region_draw[2] = {};
    void* region_user[2] = {};
    playsdk_notify_cb file_end = nullptr;
    void* file_end_user = nullptr;
    playsdk_notify_cb encode_change = nullptr;
    void* encode_change_user = nullptr;
    playsdk_decode_cb decode = nullptr;
    void* decode_user = nullptr;
    playsdk_file_index_cb file_index = nullptr;
    void* file_index_user = nullptr;
};

struct Region {
    bool has_rect = false;
    PlaysdkRect rect{};
    void* window = nullptr;
    bool enabled = false;
};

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
        f(callbacks_);
        return 0;
    }
    int set_colour(uint32_t region, const int values[4]);
    int get_colour(uint32_t region, int values[4]);
    int set_region(uint32_t region, const PlaysdkRect* rect, void* window, bool enable);
    int set_volume(uint16_t volume);
    uint16_t volume();

    int32_t id() const { return id_; }

private:
    friend class Source;
    friend class Presenter;
    using Lock = std::unique_lock<std::mutex>;
    using VideoQueue = FrameQueue<std::shared_ptr<const VideoFrame>>;
    using AudioQueue = FrameQueue<AudioBlock>;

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
    int request_seek(Lock& lk, uint32_t number);
    int seek_now(Lock& lk, uint32_t number);
    // Sound queued or playing no longer fits what is shown (pause, seek, speed, reset).
    void flush_audio();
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

    // state machine and source
    Published<State, &PortValues::state> state_{values_};
    bool closing_ = false;
    bool opening_ = false;                   // open_file reads the file without the lock
    bool open_cancelled_ = false;            // ... and a close or release came meanwhile
    bool media_busy_ = false;                // a seek on the caller's thread uses media_
    uint64_t source_serial_ = 0;             // bumped by every close
    Published<bool, &PortValues::is_stream> is_stream_{values_};
    std::string path_;
    std::unique_ptr<Media> media_;           // files; the decode thread's while it runs
    std::shared_ptr<StreamBuffer> stream_;   // streams
    uint32_t stream_mode_ = 1;
    PublishedPtr<FrameIndex, publish_index> index_{values_};
    std::optional<uint32_t> restart_from_;   // the next play starts with this frame
    void* window_ = nullptr;

    // generations: decode thread -> presentation thread
    VideoQueue queue_{kQueueDepth};
    AudioQueue audio_queue_{kAudioQueueDepth};
    uint64_t seek_gen_ = 0;                  // bumped by every seek request and every run
    uint64_t run_gen_ = 0;                   // seek_gen_ when the threads started
    uint32_t seek_target_ = 0;
    uint64_t end_gen_ = UINT64_MAX;          // the decoder reached the end in this generation
    uint64_t seek_failed_gen_ = UINT64_MAX;
    int seek_error_ = 0;
    uint64_t end_reported_gen_ = UINT64_MAX;

    // presentation
    PublishedPtr<VideoFrame, publish_shown> shown_{values_};
    Published<bool, &PortValues::at_end> at_end_{values_};
    uint64_t shown_gen_ = UINT64_MAX;        // generation of the frame on display
    uint64_t presented_gen_ = UINT64_MAX;    // ... once its callbacks returned
    uint64_t presented_serial_ = 0;
    bool showing_ = false;  // the presenter is inside show(), the lock let go of
    bool refresh_pending_ = false;
    uint32_t step_budget_ = 0;
    PlayClock clock_;
    uint64_t audio_flushes_ = 0;             // bumped when the sound queued is to be dropped
    // Outputs opened by start_run for the presentation thread to take.
    std::unique_ptr<VideoOutput> handed_output_[2];
    void* handed_window_[2] = {};
    uint64_t outputs_serial_ = 0;            // bumped when a region or the play window changes
    // Created before the first run, kept until the port goes; its own methods are thread-safe
    // where audio_output.h says so.
    std::unique_ptr<AudioOutput> audio_;

    // threads
    uint64_t run_ = 0;           // bumped by every start of the decode and presentation threads
    bool stop_ = false;
    std::list<std::shared_ptr<ThreadRecord>> threads_;  // not yet joined
    int workers_ = 0;            // live threads of this port
    int play_workers_ = 0;       // ... of them decode and presentation
    int waiting_workers_ = 0;    // workers blocked in an API call of this port
    int waiting_play_workers_ = 0;

    // settings
    Callbacks callbacks_;
    int colour_[2][4] = {{128, 128, 128, 128}, {128, 128, 128, 128}};
    Region regions_[2];
    uint16_t volume_ = 0xFFFF;

    // stream facts published by the decode thread
    int width_ = 0;
    int height_ = 0;
    Published<double, &PortValues::stream_fps> stream_fps_{values_};
    Published<uint64_t, &PortValues::frames_decoded> frames_decoded_{values_};
    // file facts fixed at open
    int64_t creation_time_ = -1;
    int64_t opened_time_ = 0;
    Published<double, &PortValues::file_fps> file_fps_{values_};
    Published<uint32_t, &PortValues::estimated_total> estimated_total_{values_};
    Published<int64_t, &PortValues::duration_ms> duration_ms_{values_};
    int tb_num_ = 1;
    int tb_den_ = 1000;
    bool linear_ = false;

    // -- read by FFmpeg's interrupt callback and the stream reader without the lock
    std::atomic<bool> abort_{false};
    std::atomic<bool> index_abort_{false};
};

}  // namespace playsdk

#endif
