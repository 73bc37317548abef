// The groups of a port's fields (port.h), and what of them each of its run's threads takes:
// the decode thread (source.cpp) a SourceLink, the presentation thread (presenter.cpp) a
// PresenterLink. Every field is under the port's mu_ unless it says otherwise.
#ifndef PLAYSDK_PORT_PARTS_H
#define PLAYSDK_PORT_PARTS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "../../playsdk.h"
#include "audio_out/audio_output.h"
#include "port/clock.h"
#include "port/frame_queue.h"
#include "port/live_sound.h"
#include "port/port_published.h"
#include "source/media.h"
#include "video_out/video_output.h"

namespace playsdk {

struct ThreadRecord;  // port_threads.cpp

using VideoQueue = FrameQueue<std::shared_ptr<const VideoFrame>>;
using AudioQueue = FrameQueue<AudioBlock>;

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

// The generation and serial counters. A generation is a value of seek_gen: every queue entry
// carries the one it was decoded in. (A single serial scheme is yet to replace them.)
struct Counters {
    // Bumped by every start of the decode and presentation threads: a thread of an earlier
    // run that comes back from a callback touches the port no more.
    uint64_t run = 0;
    // Bumped by every seek request, buffer reset and run: queue entries of an older one are
    // dropped unseen; the source follows it (seeks to Playback::seek_target).
    uint64_t seek_gen = 0;
    // seek_gen when the threads started: the source's first generation.
    uint64_t run_gen = 0;
    // The decoder reached the end in this generation: the source waits for the next one, the
    // presenter reports the end once the queue is empty.
    uint64_t end_gen = UINT64_MAX;
    // The seek of this generation failed (Playback::seek_error says how): the waiting seek or
    // step returns that, and no end is reported for it.
    uint64_t seek_failed_gen = UINT64_MAX;
    // The end was reported (at_end, the file end callback) in this generation: once each.
    uint64_t end_reported_gen = UINT64_MAX;
    // The generation of the frame on display: the first entry of another one is shown at once,
    // paused or not.
    uint64_t shown_gen = UINT64_MAX;
    // ... once its callbacks returned: a waiting seek, or the step to a run's first frame,
    // returns then.
    uint64_t presented_gen = UINT64_MAX;
    // Bumped by every presentation: a step returns at the one after the frame it started on.
    uint64_t presented_serial = 0;
    // Bumped by every close: a call that let go of the lock finds that its source went.
    uint64_t source_serial = 0;
    // Bumped when the play window or region 1 changes: the presenter opens its outputs again,
    // and outputs opened for an older value are not handed to it.
    uint64_t outputs_serial = 0;
    // Bumped when the sound queued is to be dropped: the presenter drops its block and
    // flushes the output again.
    uint64_t audio_flushes = 0;
};

// What is open: a file or a stream.
struct Opened {
    explicit Opened(PortValues* const& values) : is_stream(values), index(values) {}
    Published<bool, &PortValues::is_stream> is_stream;
    std::string path;
    std::unique_ptr<Media> media;             // files; the decode thread's while it runs
    std::shared_ptr<StreamBuffer> stream;     // streams
    PublishedPtr<FrameIndex, publish_index> index;
    std::optional<uint32_t> restart_from;     // the next play starts with this frame
};

// The source's facts: a file's copied at open, a stream's published by the decode thread.
struct SourceFacts {
    explicit SourceFacts(PortValues* const& values)
        : stream_fps(values), frames_decoded(values), file_fps(values), estimated_total(values), duration_ms(values) {}
    int width = 0;
    int height = 0;
    Published<double, &PortValues::stream_fps> stream_fps;
    Published<uint64_t, &PortValues::frames_decoded> frames_decoded;
    int64_t creation_time = -1;
    int64_t opened_time = 0;
    Published<double, &PortValues::file_fps> file_fps;
    Published<uint32_t, &PortValues::estimated_total> estimated_total;
    Published<int64_t, &PortValues::duration_ms> duration_ms;
    int tb_num = 1;
    int tb_den = 1000;
    bool linear = false;
    bool sound_undecodable = false;  // a file's audio track is one the engine cannot decode
};

// Stored in any state of an allocated port.
struct Settings {
    Callbacks callbacks;
    int colour[2][4] = {{128, 128, 128, 128}, {128, 128, 128, 128}};
    Region regions[2];
    uint16_t volume = 0xFFFF;
    uint32_t stream_mode = 1;
    void* window = nullptr;  // the play window
};

// Between the decode and the presentation thread, and what the calls steer them with.
struct Playback {
    Playback(PortValues* const& values, size_t depth, size_t audio_depth)
        : video(depth), audio(audio_depth), shown(values), at_end(values) {}
    VideoQueue video;
    AudioQueue audio;
    LiveSound live_sound;  // streams in mode 0: what the audio queue holds back
    uint32_t seek_target = 0;
    int seek_error = 0;
    PlayClock clock;
    uint32_t step_budget = 0;
    // The source has a sound track: a picture that anchors the clock waits for its sound.
    bool has_sound = false;
    bool refresh_pending = false;
    bool showing = false;  // the presenter is inside show(), the lock let go of
    PublishedPtr<VideoFrame, publish_shown> shown;
    Published<bool, &PortValues::at_end> at_end;
    // Outputs opened by start_run for the presentation thread to take.
    std::unique_ptr<VideoOutput> handed_output[2];
    void* handed_window[2] = {};
};

// The port's threads (port_threads.cpp).
struct Workers {
    bool stop = false;                               // the run's threads are to end
    std::list<std::shared_ptr<ThreadRecord>> threads;  // not yet joined
    int live = 0;          // live threads of this port
    int play = 0;          // ... of them decode and presentation
    int waiting = 0;       // workers blocked in an API call of this port
    int waiting_play = 0;
};

// What the decode thread takes of its port: references into it.
struct SourceLink {
    int32_t port;
    std::mutex& mu;
    std::condition_variable& cv;
    const Workers& workers;
    const Published<State, &PortValues::state>& state;
    Counters& counters;
    Opened& opened;
    SourceFacts& facts;
    const Settings& settings;
    Playback& playback;
    const std::unique_ptr<AudioOutput>& audio;
    std::atomic<bool>& abort;  // FFmpeg's interrupt flag, without the lock
};

// What the presentation thread takes of its port: references into it.
struct PresenterLink {
    int32_t port;
    std::mutex& mu;
    std::condition_variable& cv;
    const Workers& workers;
    const Published<State, &PortValues::state>& state;
    Counters& counters;
    const Opened& opened;
    const Settings& settings;
    Playback& playback;
    const std::unique_ptr<AudioOutput>& audio;
    PortValues* const& values;          // the frame rate
    const std::function<void()> wake;   // for the outputs: wakes this thread
};

}  // namespace playsdk

#endif
