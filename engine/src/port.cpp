/*
 * Plays one source, a file or a pushed stream, and answers the host's calls about it. While
 * playing, a decode thread fills queue_ and a presentation thread takes frames from it at their
 * due time, makes each the shown frame and calls the host back. For a file, a further thread
 * builds the frame index. The threads and the calls share their state under mu_ and wake each
 * other through cv_; waits and host callbacks let go of the lock, so conditions are tested again
 * afterwards. Seeks, buffer resets and new runs raise seek_gen_, and a frame tagged with an older
 * generation is dropped instead of shown. Closing ends the threads before the source is freed.
 */
#include "port.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "ffmpeg.h"
#include "picture_io.h"

namespace playsdk {
namespace {

// Which port's worker the current thread is, so that waits never wait for themselves.
thread_local const Port* tls_worker = nullptr;
// Tells wait_for_workers whether the current worker is also counted in play_workers_. It means
// something only while tls_worker is set.
thread_local bool tls_play_worker = false;

constexpr int kJpegCaptureQuality = 90;
constexpr uint32_t kMaxStreamBuffer = 256u << 20;

}  // namespace

// A running worker holds a shared_ptr to its port, so the port cannot be destroyed before its
// workers have let go of it.
Port::~Port() = default;

bool Port::caller_is_worker() const { return tls_worker == this; }

// Called with mu_ held. The counts go up before the thread exists, so a wait that starts right
// after already includes it; if the thread cannot be created they are taken back and the exception
// goes on to the caller, which turns it into an error code.
void Port::spawn(void (Port::*body)(), bool play_thread) {
    ++workers_;
    if (play_thread) ++play_workers_;
    // The thread is detached, so this reference is what keeps the port alive under it.
    std::shared_ptr<Port> self = shared_from_this();
    try {
        std::thread([self, body, play_thread] {
            tls_worker = self.get();
            tls_play_worker = play_thread;
            // Out of memory must never reach std::terminate and take the host down: the
            // bodies handle it where they can, this keeps the port's count of its threads.
            try {
                ((*self).*body)();
            } catch (const std::bad_alloc&) {
            }
            {
                // The count changes under mu_, otherwise wait_for_workers could test it and fall
                // asleep between the change and the wake-up.
                std::lock_guard<std::mutex> lock(self->mu_);
                --self->workers_;
                if (play_thread) --self->play_workers_;
                self->cv_.notify_all();
            }
            tls_worker = nullptr;
        }).detach();
    } catch (...) {
        --workers_;
        if (play_thread) --play_workers_;
        throw;
    }
}

// Waits until the workers, or just the two playing threads, are gone. Example: a display callback
// calls stop, so play_workers_ is 2 and waiting_play_workers_ 1; when the decode thread ends, 1
// equals 1 and the wait is over, although the presentation thread still sits in the callback. The
// lock is released meanwhile, so callers must check their state again.
void Port::wait_for_workers(Lock& lk, bool play_only) {
    const bool self = caller_is_worker();
    const bool self_play = self && tls_play_worker;
    if (self) {
        ++waiting_workers_;
        if (self_play) ++waiting_play_workers_;
        // Raising the waiting count may be what another waiter needs to go on.
        cv_.notify_all();
    }
    // Workers that are themselves blocked here (inside a callback) count as gone: they
    // check stop_ before touching anything once they return.
    cv_.wait(lk, [&] {
        return play_only ? play_workers_ == waiting_play_workers_ : workers_ == waiting_workers_;
    });
    if (self) {
        --waiting_workers_;
        if (self_play) --waiting_play_workers_;
    }
}

// Waits for the presentation thread to get somewhere. On a worker it returns 0 at once, because
// the thread would be waiting for its own progress; 0 therefore does not prove that pred holds,
// and callers test the outcome themselves.
template <class Pred>
int Port::wait_presented(Lock& lk, Pred pred) {
    if (caller_is_worker()) return 0;
    if (!cv_.wait_for(lk, std::chrono::milliseconds(PLAYSDK_WAIT_MS), pred)) return PLAYSDK_ERR_TIMEOUT;
    return 0;
}

// Resets what belongs to one run, then starts both playing threads. They first lock mu_, which the
// caller holds, so they see the finished setup. On success the lock is not released in between.
int Port::start_threads(Lock& lk, State state) {
    (void)lk;
    if (play_workers_ > 0) return PLAYSDK_ERR_BUSY;  // the last run's threads are still in a callback
    stop_ = false;
    abort_.store(false, std::memory_order_relaxed);
    if (stream_) stream_->set_abort(false);
    queue_.clear();
    run_gen_ = ++seek_gen_;  // a new run: its first frame is shown whatever the state
    // A value no generation reaches, so the new run does not count as ended.
    end_gen_ = UINT64_MAX;
    at_end_ = false;
    clock_valid_ = false;
    step_budget_ = 0;
    refresh_pending_ = false;
    state_ = state;
    int failed = 0;
    try {
        spawn(&Port::decode_main, true);
        spawn(&Port::present_main, true);
    } catch (const std::system_error&) {
        failed = PLAYSDK_ERR_THREAD;
    } catch (const std::bad_alloc&) {
        failed = PLAYSDK_ERR_MEMORY;
    }
    if (failed) {
        // The first thread may already run when the second fails, so it has to be stopped. That
        // wait releases mu_, and a callback may close the port meanwhile; the state is set only if
        // the source is still the same.
        const uint64_t source = source_serial_;
        stop_threads(lk);
        if (!closing_ && source_serial_ == source) state_ = State::kStopped;
        return failed;
    }
    return 0;
}

// Ends the playing threads: stop_ for those waiting on cv_, the abort flags for work done without
// the lock. They stay set until start_threads clears them, so a worker that called this from a
// callback still finds stop_ when it returns. May release mu_.
void Port::stop_threads(Lock& lk) {
    if (play_workers_ > 0) {
        stop_ = true;
        abort_.store(true, std::memory_order_relaxed);
        if (stream_) stream_->set_abort(true);
        cv_.notify_all();
        wait_for_workers(lk, true);
    }
    // Cleared after the wait, when no decode thread can add to it any more.
    queue_.clear();
    refresh_pending_ = false;
}

// ---- sources ----------------------------------------------------------------------------

int Port::open_file(const char* path) {
    Lock lk(mu_);
    if (state_ != State::kClosed || closing_) return PLAYSDK_ERR_ORDER;
    std::unique_ptr<Media> media;
    // Opened into a local first: on failure no member has changed and the port is still closed.
    // mu_ is held throughout, so other calls on this port wait for the open.
    if (const int rc = Media::open_file(path, &media)) return rc;
    media_ = std::move(media);
    path_ = path;
    speed_level_ = 0;  // each source starts at normal speed
    is_stream_ = false;
    index_.reset();
    index_abort_.store(false, std::memory_order_relaxed);
    shown_.reset();
    restart_from_.reset();
    at_end_ = false;
    creation_time_ = media_->creation_time();
    opened_time_ = static_cast<int64_t>(std::time(nullptr));
    file_fps_ = media_->fps();
    estimated_total_ = media_->estimated_total();
    duration_ms_ = media_->duration_ms();
    tb_num_ = media_->time_base_num();
    tb_den_ = media_->time_base_den();
    linear_ = media_->linear();
    width_ = media_->width();
    height_ = media_->height();
    state_ = State::kOpened;
    int failed = 0;
    try {
        spawn(&Port::index_main, false);
    } catch (const std::system_error&) {
        failed = PLAYSDK_ERR_THREAD;
    } catch (const std::bad_alloc&) {
        failed = PLAYSDK_ERR_MEMORY;
    }
    // A file without its index thread is not kept: the port goes back to closed and can be opened
    // again.
    if (failed) {
        media_.reset();
        state_ = State::kClosed;
        return failed;
    }
    return 0;
}

int Port::open_stream(uint32_t buffer_size) {
    Lock lk(mu_);
    if (state_ != State::kClosed || closing_) return PLAYSDK_ERR_ORDER;
    // Sizes out of range are moved to the nearest limit rather than refused.
    const size_t capacity = std::clamp<uint32_t>(buffer_size, PLAYSDK_MIN_STREAM_BUFFER, kMaxStreamBuffer);
    try {
        stream_ = std::make_shared<StreamBuffer>(capacity);
    } catch (const std::bad_alloc&) {
        return PLAYSDK_ERR_PARAM;
    }
    is_stream_ = true;
    speed_level_ = 0;
    index_.reset();
    shown_.reset();
    restart_from_.reset();
    at_end_ = false;
    // Marks the creation time as unknown, so query_time counts from the moment of opening.
    creation_time_ = -1;
    opened_time_ = static_cast<int64_t>(std::time(nullptr));
    stream_fps_ = 0;
    frames_decoded_ = 0;
    // Nothing is known of the picture yet: the stream is probed by decode_main once playing
    // starts, and picture_size reports no frame until then.
    width_ = height_ = 0;
    linear_ = false;
    state_ = State::kOpened;
    return 0;
}

int Port::close(bool want_stream) {
    Lock lk(mu_);
    (void)want_stream;  // either close call ends whatever is open
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    // The waits below release mu_; this flag makes a second close, a play or a seek fail meanwhile
    // instead of working on a source that is going away.
    closing_ = true;
    stop_threads(lk);
    index_abort_.store(true, std::memory_order_relaxed);
    wait_for_workers(lk, false);
    // The decode thread uses the file's media_ without the lock, so it is freed only after that
    // thread has ended or is itself inside the callback that called close.
    media_.reset();
    stream_.reset();
    index_.reset();
    shown_.reset();
    restart_from_.reset();
    at_end_ = false;
    width_ = height_ = 0;
    frames_decoded_ = 0;
    state_ = State::kClosed;
    // Lets a call that was waiting see that its source is gone, even if another one has been
    // opened since.
    ++source_serial_;
    closing_ = false;
    return 0;
}

void Port::shut_down() {
    close(false);
}

// Takes its own reference under mu_ and pushes without the lock, so a close in the meantime cannot
// free the buffer under the push and the playing threads are not held up. A size of 0 marks the
// end of the stream, whatever data is.
int Port::input(const uint8_t* data, uint32_t size) {
    std::shared_ptr<StreamBuffer> stream;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!is_open() || !is_stream_) return PLAYSDK_ERR_ORDER;
        stream = stream_;
    }
    if (size == 0) {
        stream->mark_end();
        return 0;
    }
    // A block larger than the whole buffer could never fit: refusing it as full would have
    // the host retry for ever.
    if (!data || size > stream->capacity()) return PLAYSDK_ERR_PARAM;
    return stream->push(data, size);
}

int Port::reset_buffer() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!is_open() || !is_stream_) return PLAYSDK_ERR_ORDER;
    // Nothing pushed before shows after: the decode thread sees the new generation (its
    // frames in flight are dropped) and the reset count (it probes the stream anew).
    ++seek_gen_;
    queue_.clear();
    at_end_ = false;
    stream_->reset();
    cv_.notify_all();
    return 0;
}

// Mode 0 shows the newest frame as soon as it can; mode 1 paces frames by their timestamps.
int Port::set_stream_mode(uint32_t mode) {
    std::lock_guard<std::mutex> lock(mu_);
    if (mode > 1) return PLAYSDK_ERR_PARAM;
    stream_mode_ = mode;
    return 0;
}

// ---- playback ---------------------------------------------------------------------------

int Port::play(void* window) {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    window_ = window;
    switch (state_) {
    case State::kPlaying:
        return 0;
    case State::kPaused:
    case State::kStepping:
        state_ = State::kPlaying;
        // The next frame sets a new time base; with the old one, the time spent paused would count
        // as delay and the frames after it would rush by.
        clock_valid_ = false;
        step_budget_ = 0;
        cv_.notify_all();
        return 0;
    // Opened or stopped: there is no run to resume, so a new one is started.
    default:
        return start_threads(lk, State::kPlaying);
    }
}

int Port::stop() {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    if (state_ == State::kStopped) return 0;
    const uint64_t source = source_serial_;
    stop_threads(lk);
    // The wait let go of mu_: a callback may have closed the port meanwhile (and the host may
    // even have opened it again). Then there is nothing left to stop.
    if (closing_ || source_serial_ != source) return PLAYSDK_ERR_ORDER;
    // Makes the next run of a file begin with a seek to frame 0, unless a seek while stopped picks
    // another place first.
    if (!is_stream_) restart_from_ = 0;
    shown_.reset();
    at_end_ = false;
    state_ = State::kStopped;
    return 0;
}

int Port::pause(bool pause) {
    Lock lk(mu_);
    if (!threads_running() || closing_) return PLAYSDK_ERR_ORDER;
    if (pause) {
        state_ = State::kPaused;
    } else {
        // Also the way out of stepping: clearing the budget drops steps that were asked for but
        // not shown.
        state_ = State::kPlaying;
        clock_valid_ = false;
        step_budget_ = 0;
    }
    cv_.notify_all();
    return 0;
}

// Each level doubles or halves the speed. A level out of range is refused and the old one stays.
int Port::change_speed(int delta) {
    Lock lk(mu_);
    if (!is_open()) return PLAYSDK_ERR_ORDER;
    const int level = speed_level_ + delta;
    if (level < -kSpeedLevels || level > kSpeedLevels) return PLAYSDK_ERR_ORDER;
    speed_level_ = level;
    // Due times are counted from the clock's base at the current speed. With the old base, 10 s
    // already played at normal speed would, at double speed, have been due after 5 s, and playback
    // would race to catch up.
    clock_valid_ = false;
    cv_.notify_all();
    return 0;
}

// On a port without running threads this starts a run in stepping state, whose first frame is the
// step. Otherwise it adds one frame to the budget that present_main spends, and waits until a
// frame has been presented.
int Port::step_forward() {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    if (!threads_running()) {
        if (const int rc = start_threads(lk, State::kStepping)) return rc;
        // Still this run's generation, as start_threads has kept the lock.
        const uint64_t gen = seek_gen_;
        const int rc = wait_presented(lk, [&] { return presented_gen_ == gen || at_end_ || stop_; });
        // Ended by a stop or close, nothing was stepped to.
        if (rc == 0 && stop_ && presented_gen_ != gen) return PLAYSDK_ERR_ORDER;
        return rc;
    }
    state_ = State::kStepping;
    if (at_end_) return PLAYSDK_ERR_SEEK;
    const uint64_t serial = presented_serial_;
    ++step_budget_;
    cv_.notify_all();
    const int rc = wait_presented(lk, [&] { return presented_serial_ > serial || at_end_ || stop_; });
    if (rc != 0 || presented_serial_ > serial) return rc;
    if (stop_) return PLAYSDK_ERR_ORDER;
    // Neither a new frame nor the end: the call came from a worker, which did not wait, and the
    // step follows once its callback returns.
    return at_end_ ? PLAYSDK_ERR_SEEK : 0;
}

int Port::step_backward() {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    if (is_stream_) return PLAYSDK_ERR_NOT_FILE;
    if (!index_) return PLAYSDK_ERR_NOT_INDEXED;
    if (!shown_ || shown_->number == 0) return PLAYSDK_ERR_SEEK;
    // Goes by the number of the frame on display, not by how far the decoder has read ahead.
    const uint32_t target = shown_->number - 1;
    if (!threads_running()) return seek_now(lk, target);
    state_ = State::kStepping;
    // Unspent forward steps would carry on past the target. The target itself needs no budget,
    // being the first frame of a new generation.
    step_budget_ = 0;
    return request_seek(lk, target);
}

// Hands the seek to the decode thread and waits for its frame. The new generation makes
// decode_main pick up seek_target_ and tag the frame with it; present_main shows that frame even
// when paused and sets presented_gen_. A newer seek ends the wait with 0, since this target will
// no longer be shown. After a timeout the request still stands.
int Port::request_seek(Lock& lk, uint32_t number) {
    seek_target_ = number;
    const uint64_t gen = ++seek_gen_;
    queue_.clear();
    at_end_ = false;
    clock_valid_ = false;
    cv_.notify_all();
    const int rc = wait_presented(lk, [&] {
        return presented_gen_ == gen || seek_failed_gen_ == gen || stop_ || seek_gen_ != gen;
    });
    if (seek_failed_gen_ == gen) return seek_error_;
    if (rc == 0 && stop_ && presented_gen_ != gen) return PLAYSDK_ERR_ORDER;
    return rc;
}

// For a file without running threads: decodes the frame on the caller's thread under mu_ and makes
// it the shown one, without any display callback. If the seek fails, the frame shown before stays.
int Port::seek_now(Lock& lk, uint32_t number) {
    (void)lk;
    auto frame = std::make_shared<VideoFrame>();
    media_->set_index(index_);
    if (const int rc = media_->seek(number, frame.get())) return rc;
    shown_ = std::move(frame);
    // Drops the rewind left by stop, so that the next play does not jump back to frame 0.
    restart_from_.reset();
    at_end_ = false;
    return 0;
}

int Port::seek_frame(uint32_t number) {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    if (is_stream_) return PLAYSDK_ERR_NOT_FILE;
    const uint32_t total = total_locked();
    // A total of 0 means the length is unknown, so the number is left for the seek itself to
    // judge.
    if (total > 0 && number >= total) return PLAYSDK_ERR_SEEK;
    return threads_running() ? request_seek(lk, number) : seek_now(lk, number);
}

int Port::seek_fraction(float fraction) {
    // Written as a negated test so that NaN, which fails both comparisons, is refused too.
    if (!(fraction >= 0.0f && fraction <= 1.0f)) return PLAYSDK_ERR_PARAM;
    uint32_t total;
    {
        // Locked just for this read: seek_frame takes mu_ itself, which cannot be locked twice by
        // one thread.
        std::lock_guard<std::mutex> lock(mu_);
        total = total_locked();
    }
    const double wanted = std::floor(static_cast<double>(fraction) * total);
    // With 100 frames, 0.5 gives frame 50; 1.0 gives 100 and is brought down to the last one, 99.
    return seek_frame(total ? std::min<uint32_t>(static_cast<uint32_t>(wanted), total - 1) : 0);
}

int Port::seek_time(uint32_t ms) {
    uint32_t number;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!is_open()) return PLAYSDK_ERR_ORDER;
        if (is_stream_) return PLAYSDK_ERR_NOT_FILE;
        // With timestamps in the index the time is looked up from the first one: at a time base of
        // 1/90000, 1000 ms is an offset of 90000. A time past the last timestamp is refused.
        // Without them the number comes from the frame rate: 2000 ms at 25 fps is frame 50.
        if (index_ && !index_->linear && !index_->pts.empty()) {
            const int64_t offset = av_rescale(ms, tb_den_, 1000LL * tb_num_);
            number = index_->number_of(index_->pts.front() + offset);
            if (index_->pts.front() + offset > index_->pts.back()) return PLAYSDK_ERR_SEEK;
        } else {
            number = static_cast<uint32_t>(std::llround(ms * fps_locked() / 1000.0));
        }
    }
    return seek_frame(number);
}

// Only leaves a request and does not wait for it. Several calls before present_main gets to it
// show the picture once.
int Port::refresh() {
    Lock lk(mu_);
    if (!threads_running()) return PLAYSDK_ERR_ORDER;
    if (!shown_) return PLAYSDK_ERR_NO_FRAME;
    refresh_pending_ = true;
    cv_.notify_all();
    return 0;
}

// ---- values -----------------------------------------------------------------------------

uint32_t Port::total_locked() const {
    // The caller holds mu_. The index has the exact count; until it is there a file gives its
    // estimate, and a stream counts what has been decoded so far.
    if (index_) return index_->total;
    if (is_stream_) return static_cast<uint32_t>(frames_decoded_);
    return estimated_total_;
}

double Port::fps_locked() const {
    // A stream that names no usable rate is taken as 25 fps, which also keeps the divisions by
    // this value from dividing by zero.
    if (is_stream_) return stream_fps_ > 0 ? stream_fps_ : 25.0;
    return file_fps_;
}

int64_t Port::jump_limit_ms() const {
    // A few frame durations, at least a second: more between two frames is a jump. A rate
    // read from a damaged stream may be absurd, so one frame counts for 2.5 s at most.
    const double fps = fps_locked();
    const double frame_ms = fps > 0.4 ? 1000.0 / fps : 2500.0;
    // At 25 fps four frames are 160 ms, so the second applies; at 2 fps the limit is 2000 ms; at
    // 0.4 fps or less it is 10 s.
    return std::max<int64_t>(1000, std::llround(4 * frame_ms));
}

// Expands inside the calling method, so the lock is held until that method returns. err is written
// only on failure; a returned 0 alone does not tell an error from a real zero.
#define PLAYSDK_NEED_OPEN()                 \
    std::lock_guard<std::mutex> lock(mu_); \
    if (!is_open()) {                      \
        *err = PLAYSDK_ERR_ORDER;          \
        return 0;                          \
    }

uint32_t Port::file_time(int* err) {
    PLAYSDK_NEED_OPEN();
    // A stream has no known length, so this is the time of the shown frame. For a file, the
    // duration is rounded to the nearest second: 1500 ms gives 2.
    if (is_stream_) return shown_ ? static_cast<uint32_t>(shown_->pts_ms / 1000) : 0;
    if (duration_ms_ > 0) return static_cast<uint32_t>((duration_ms_ + 500) / 1000);
    return static_cast<uint32_t>(std::lround(total_locked() / fps_locked()));
}

uint32_t Port::played_time(int* err) {
    PLAYSDK_NEED_OPEN();
    return shown_ ? static_cast<uint32_t>(std::max<int64_t>(0, shown_->pts_ms)) : 0;
}

uint32_t Port::total_frames(int* err) {
    PLAYSDK_NEED_OPEN();
    return total_locked();
}

uint32_t Port::frame_rate(int* err) {
    PLAYSDK_NEED_OPEN();
    return static_cast<uint32_t>(std::lround(fps_locked()));
}

uint32_t Port::current_frame(int* err) {
    PLAYSDK_NEED_OPEN();
    return shown_ ? shown_->number : 0;
}

float Port::play_pos(int* err) {
    PLAYSDK_NEED_OPEN();
    // Set apart because frame numbers start at 0: the last of 100 frames would give only 0.99.
    if (at_end_) return 1.0f;
    const uint32_t total = total_locked();
    if (!shown_ || total == 0) return 0.0f;
    // Limited to 1 because an estimated total may be lower than the frame number.
    return std::min(1.0f, static_cast<float>(shown_->number) / static_cast<float>(total));
}

uint32_t Port::buffer_remain(int* err) {
    PLAYSDK_NEED_OPEN();
    return stream_ ? static_cast<uint32_t>(stream_->buffered()) : 0;
}

// Kinds 0 and 2 are bytes, waiting in the stream buffer and its capacity; kind 1 is decoded frames
// waiting to be shown.
uint32_t Port::buffer_value(int kind, int* err) {
    PLAYSDK_NEED_OPEN();
    switch (kind) {
    case 0:
        return stream_ ? static_cast<uint32_t>(stream_->buffered()) : 0;
    case 1:
        return static_cast<uint32_t>(queue_.size());
    case 2:
        return stream_ ? static_cast<uint32_t>(stream_->capacity()) : 0;
    default:
        *err = PLAYSDK_ERR_PARAM;
        return 0;
    }
}

#undef PLAYSDK_NEED_OPEN

int Port::picture_size(int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!is_open()) return PLAYSDK_ERR_ORDER;
    if (width_ <= 0 || height_ <= 0) return PLAYSDK_ERR_NO_FRAME;
    *width = width_;
    *height = height_;
    return 0;
}

// ---- pictures ---------------------------------------------------------------------------

int Port::capture(const char* path, int32_t format) {
    if (format != 0 && format != 1) return PLAYSDK_ERR_PARAM;
    std::shared_ptr<const VideoFrame> frame;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!is_open()) return PLAYSDK_ERR_ORDER;
        // The reference keeps the frame alive while it is encoded without the lock, so playback
        // goes on and may show other frames meanwhile.
        frame = shown_;
    }
    if (!frame) return PLAYSDK_ERR_NO_FRAME;
    if (format == 1)
        return write_jpeg_i420(frame->data.data(), frame->width, frame->height, kJpegCaptureQuality, path);
    // Both formats save the frame as decoded; colour settings are applied to a copy in present and
    // do not appear here.
    return write_bmp_i420(frame->data.data(), frame->width, frame->height, path);
}

int Port::query_time(char* buffer, int32_t size, int32_t* returned) {
    int64_t base, offset_ms;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!is_open()) return PLAYSDK_ERR_ORDER;
        if (!shown_) return PLAYSDK_ERR_NO_FRAME;
        // The wall-clock time of the shown frame: the file's creation time, or else the time of
        // opening, plus the position in whole seconds. A position of 61500 ms adds 61 s.
        base = creation_time_ >= 0 ? creation_time_ : opened_time_;
        offset_ms = std::max<int64_t>(0, shown_->pts_ms);
    }
    if (size < 24) return PLAYSDK_ERR_PARAM;
    const std::time_t t = static_cast<std::time_t>(base + offset_ms / 1000);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return PLAYSDK_ERR_PARAM;
    const uint32_t fields[6] = {static_cast<uint32_t>(tm.tm_year + 1900), static_cast<uint32_t>(tm.tm_mon + 1),
                                static_cast<uint32_t>(tm.tm_mday), static_cast<uint32_t>(tm.tm_hour),
                                static_cast<uint32_t>(tm.tm_min), static_cast<uint32_t>(tm.tm_sec)};
    // Six 32-bit values in UTC, year to second, make the 24 bytes checked above. Copied as bytes,
    // so the buffer needs no alignment.
    std::memcpy(buffer, fields, sizeof fields);
    if (returned) *returned = static_cast<int32_t>(sizeof fields);
    return 0;
}

// ---- stored settings --------------------------------------------------------------------

int Port::set_colour(uint32_t region, const int values[4]) {
    if (region > 1) return PLAYSDK_ERR_PARAM;
    // All four are checked before any is stored, so a refused call changes nothing.
    for (int i = 0; i < 4; ++i)
        if (values[i] < 0 || values[i] > kColourMax) return PLAYSDK_ERR_PARAM;
    std::lock_guard<std::mutex> lock(mu_);
    std::copy(values, values + 4, colour_[region]);
    return 0;
}

int Port::get_colour(uint32_t region, int values[4]) {
    if (region > 1) return PLAYSDK_ERR_PARAM;
    std::lock_guard<std::mutex> lock(mu_);
    std::copy(colour_[region], colour_[region] + 4, values);
    return 0;
}

int Port::set_region(uint32_t region, const PlaysdkRect* rect, void* window, bool enable) {
    if (region > 1) return PLAYSDK_ERR_PARAM;
    if (rect && (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top))
        return PLAYSDK_ERR_PARAM;
    std::lock_guard<std::mutex> lock(mu_);
    Region& r = regions_[region];
    r.has_rect = rect != nullptr;
    if (rect) {
        r.rect = *rect;
        // Cut to the picture once its size is known. Right and bottom go first, so that left and
        // top can be held to them: on a 640 wide picture, 700..800 becomes the empty 640..640.
        if (width_ > 0 && height_ > 0) {
            r.rect.right = std::min(r.rect.right, width_);
            r.rect.bottom = std::min(r.rect.bottom, height_);
            r.rect.left = std::min(r.rect.left, r.rect.right);
            r.rect.top = std::min(r.rect.top, r.rect.bottom);
        }
    }
    r.window = window;
    r.enabled = enable;
    return 0;
}

int Port::set_volume(uint16_t volume) {
    std::lock_guard<std::mutex> lock(mu_);
    volume_ = volume;
    return 0;
}

uint16_t Port::volume() {
    std::lock_guard<std::mutex> lock(mu_);
    return volume_;
}

int Port::set_sound(bool exclusive, bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    (exclusive ? sound_exclusive_ : sound_shared_) = on;
    return 0;
}

// ---- threads ----------------------------------------------------------------------------

void Port::index_main() {
    // Runs on its own thread so that opening does not wait for the whole file to be indexed; only
    // the path and the result are touched under the lock.
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mu_);
        path = path_;
    }
    std::shared_ptr<const FrameIndex> index;
    try {
        index = build_frame_index(path, index_abort_);
    } catch (const std::bad_alloc&) {
        return;  // no index: what needs one keeps failing with NOT_INDEXED
    }
    Lock lk(mu_);
    // close sets the flag and waits for this thread before it clears the source, so an index
    // finished late is not put on a closed port.
    if (!index || index_abort_.load(std::memory_order_relaxed)) return;
    index_ = std::move(index);
    const playsdk_file_index_cb cb = callbacks_.file_index;
    void* const user = callbacks_.file_index_user;
    // The index is in place before the host hears of it, and the lock is free, so the callback may
    // step backward or seek at once.
    lk.unlock();
    if (cb) cb(id_, 1, user);
}

void Port::decode_main() {
    Lock lk(mu_);
    Media* media = media_.get();
    // A stream's demuxer belongs to this thread and lasts for one run; a file's stays in media_
    // across runs.
    std::unique_ptr<Media> own;
    const std::shared_ptr<StreamBuffer> stream = stream_;
    // Fixed for the run: a later set_stream_mode changes the display at once, but decoding only
    // from the next start.
    const bool low_latency = is_stream_ && stream_mode_ == 0;
    // The generation this run began with, not the current one: a seek made before this thread
    // first got the lock then shows up as a difference below.
    uint64_t gen = run_gen_;
    bool pending_seek = restart_from_.has_value();
    uint32_t target = restart_from_.value_or(0);
    restart_from_.reset();
    // Streams are probed here, and probed again when what was found turns out to be garbage.
    // After a change of codec the stream is opened again where the change began, going on
    // from the old one's numbers and stamps.
    auto open_stream = [&](bool changed) -> bool {
        // Entered and left with the lock held, but released while probing. The old demuxer is kept
        // until the new one is open, because the new one takes over its unread bytes, numbers and
        // stamps.
        std::unique_ptr<Media> before = std::move(own);
        lk.unlock();
        int rc;
        try {
            std::vector<uint8_t> replay;
            uint64_t resets = stream->resets();
            if (changed) {
                replay = before->take_replay();
                resets = before->buffer_resets();
            }
            rc = Media::open_stream(stream.get(), &abort_, low_latency, &own, resets, std::move(replay));
            // A reset while probing: probe what is pushed after it.
            while (rc != 0 && !abort_.load(std::memory_order_relaxed) && stream->resets() != resets) {
                resets = stream->resets();
                // What was to be carried over comes from before the reset, so the stream starts
                // afresh.
                changed = false;
                rc = Media::open_stream(stream.get(), &abort_, low_latency, &own, resets);
            }
            if (rc == 0 && changed) own->continue_from(*before);
        } catch (const std::bad_alloc&) {
            rc = PLAYSDK_ERR_MEMORY;
        }
        before.reset();
        lk.lock();
        if (rc != 0 || stop_) {
            own.reset();
            // Reported like the end of the source, so present_main tells the host and waiting
            // calls return.
            end_gen_ = gen;
            cv_.notify_all();
            return false;
        }
        media = own.get();
        stream_fps_ = media->fps();
        width_ = media->width();
        height_ = media->height();
        return true;
    };
    if (stream && !open_stream(false)) {
        lk.unlock();
        return;
    }
    std::shared_ptr<const FrameIndex> applied_index;
    AudioBlock audio;
    for (;;) {
        if (stop_) break;
        if (stream && media->buffer_resets() != stream->resets()) {
            // The buffer was reset: what the demuxer and decoders hold is from before.
            gen = seek_gen_;
            if (!open_stream(false)) break;
            continue;
        }
        // The index may arrive during playback. It is handed over here, between frames, because
        // the decoder is used without the lock.
        if (index_ != applied_index) {
            applied_index = index_;
            media->set_index(applied_index);
        }
        // If several seeks came in during one frame, only the latest target is carried out. A
        // stream has no target; its generation changes through reset_buffer.
        if (seek_gen_ != gen) {
            gen = seek_gen_;
            target = seek_target_;
            pending_seek = !stream;
        }
        // Nothing more to decode in this generation: sleep until a seek, reset or stop, and let
        // the loop look again after any wake-up.
        if (!pending_seek && end_gen_ == gen) {
            cv_.wait(lk);
            continue;
        }
        const bool want_audio = callbacks_.decode != nullptr;
        lk.unlock();

        std::shared_ptr<VideoFrame> frame;
        Media::Next got = Media::Next::kVideo;
        int seek_rc = 0;
        bool out_of_memory = false;
        const bool seeking = pending_seek;
        // Cleared before the attempt, so a seek that fails is not tried for ever.
        pending_seek = false;
        try {
            frame = std::make_shared<VideoFrame>();
            if (seeking) seek_rc = media->seek(target, frame.get());
            else got = media->next(frame.get(), &audio, want_audio);
        } catch (const std::bad_alloc&) {
            // Counted like a frame that cannot be decoded; a seek fails.
            out_of_memory = true;
            if (seeking) seek_rc = PLAYSDK_ERR_MEMORY;
        }
        lk.lock();
        if (stop_) break;
        // Decoded from what was pushed before a reset of the buffer.
        if (stream && seek_gen_ != gen) continue;
        if (out_of_memory && !seeking) {
            // Give the memory a moment to come back rather than spin.
            cv_.wait_for(lk, std::chrono::milliseconds(10));
            continue;
        }
        if (seek_rc != 0) {
            // Kept with its generation, so request_seek knows whether the failure is its own.
            // Marking the end too lets this thread rest, and present_main does not report a failed
            // seek as the end of the file.
            seek_failed_gen_ = gen;
            seek_error_ = seek_rc;
            end_gen_ = gen;
            cv_.notify_all();
            continue;
        }
        if (got == Media::Next::kChanged) {
            if (!open_stream(true)) break;
            continue;
        }
        if (got == Media::Next::kEnd) {
            if (stream && media->lost()) {
                if (!open_stream(false)) break;
                continue;
            }
            end_gen_ = gen;
            cv_.notify_all();
            continue;
        }
        // Copied under the lock and called without it, so that the host may call back into the
        // port.
        const playsdk_decode_cb decode_cb = callbacks_.decode;
        void* const decode_user = callbacks_.decode_user;
        if (got == Media::Next::kAudio) {
            lk.unlock();
            if (decode_cb) {
                PlaysdkFrameInfo info{audio.channels, audio.rate, static_cast<int32_t>(audio.pts_ms), 1, 0};
                decode_cb(id_, reinterpret_cast<char*>(audio.data.data()),
                          static_cast<int32_t>(audio.data.size()), &info, decode_user);
            }
            lk.lock();
            continue;
        }
        // Size follows each frame, as it can change in the middle of a source. The change callback
        // runs before the decode callback of the same frame.
        ++frames_decoded_;
        width_ = frame->width;
        height_ = frame->height;
        const playsdk_notify_cb change_cb = callbacks_.encode_change;
        void* const change_user = callbacks_.encode_change_user;
        lk.unlock();
        if ((frame->size_changed || frame->codec_changed) && change_cb) change_cb(id_, change_user);
        if (decode_cb) {
            PlaysdkFrameInfo info{frame->width, frame->height, static_cast<int32_t>(frame->pts_ms), 3,
                                  frame->number};
            decode_cb(id_, reinterpret_cast<char*>(frame->data.data()),
                      static_cast<int32_t>(frame->data.size()), &info, decode_user);
        }
        lk.lock();
        // Keeps decoding at most kQueueDepth frames ahead of the display. A stop or a new
        // generation ends the wait too, and then this frame is dropped.
        cv_.wait(lk, [&] { return stop_ || seek_gen_ != gen || queue_.size() < kQueueDepth; });
        if (stop_) break;
        if (seek_gen_ != gen) continue;
        try {
            queue_.push_back({std::move(frame), gen});
        } catch (const std::bad_alloc&) {
            continue;  // dropped, like a frame that cannot be decoded
        }
        cv_.notify_all();
    }
    // The stream's demuxer reads the buffer: end it before the buffer can go.
    lk.unlock();
    own.reset();
}

// Called and left with mu_ held, released around the callbacks. The frame becomes shown_ first, so
// a callback that asks for the current frame gets this one; presented_gen_ and presented_serial_
// move last, so a waiting step or seek returns only after the host has had the picture.
void Port::present(Lock& lk, const std::shared_ptr<const VideoFrame>& frame, uint64_t gen,
                   std::vector<uint8_t>& scratch) {
    shown_ = frame;
    shown_gen_ = gen;
    at_end_ = false;
    const Callbacks cb = callbacks_;
    int colour[4];
    std::copy(colour_[0], colour_[0] + 4, colour);
    bool region_on[2] = {regions_[0].enabled, regions_[1].enabled};
    lk.unlock();

    if (cb.display) {
        const uint8_t* data = frame->data.data();
        if (!colour_is_neutral(colour)) {
            try {
                // Worked on in a copy: the frame may be captured or shown again, and a refresh
                // would otherwise apply the settings a second time.
                scratch.assign(frame->data.begin(), frame->data.end());
                apply_colour(scratch.data(), frame->width, frame->height, colour);
                data = scratch.data();
            } catch (const std::bad_alloc&) {
                data = nullptr;  // no picture to hand over this time
            }
        }
        if (data) {
            cb.display(id_, reinterpret_cast<char*>(const_cast<uint8_t*>(data)),
                       static_cast<int32_t>(frame->data.size()), frame->width, frame->height,
                       static_cast<int32_t>(frame->pts_ms), 3, cb.display_user);
        }
    }
    // Headless: there is no drawing context yet.
    if (cb.draw) cb.draw(id_, nullptr, cb.draw_user);
    for (uint32_t r = 0; r < 2; ++r)
        if (region_on[r] && cb.region_draw[r]) cb.region_draw[r](id_, r, nullptr, cb.region_user[r]);

    lk.lock();
    presented_gen_ = gen;
    ++presented_serial_;
    cv_.notify_all();
}

// Each round looks for work in a fixed order: a refresh, frames to drop, the end of the source,
// then the next frame if it is due. After every wait or callback the round starts again, since
// anything may have changed.
void Port::present_main() {
    // Not thread_local: a thread-local destructor in a library loaded with dlopen runs after
    // ThreadSanitizer has let go of the exiting detached thread, and is reported as a race
    // with the reuse of its TLS block.
    std::vector<uint8_t> scratch;
    Lock lk(mu_);
    while (!stop_) {
        // Comes before the pause check, so a paused picture can be refreshed too.
        if (refresh_pending_) {
            refresh_pending_ = false;
            if (shown_) {
                // Its own reference, since stop may clear shown_ while present has released the
                // lock.
                const std::shared_ptr<const VideoFrame> again = shown_;
                present(lk, again, shown_gen_, scratch);
            }
            continue;
        }
        while (!queue_.empty() && queue_.front().gen != seek_gen_) {
            queue_.pop_front();
            // The decode thread may be waiting for room in the queue.
            cv_.notify_all();
        }
        if (queue_.empty()) {
            // Reached only with an empty queue, so the last frame has been shown before the end is
            // reported. Done once per generation: a seek back into the file lets the end be
            // reported again.
            if (end_gen_ == seek_gen_ && end_reported_gen_ != seek_gen_ && seek_failed_gen_ != seek_gen_) {
                end_reported_gen_ = seek_gen_;
                at_end_ = true;
                step_budget_ = 0;
                cv_.notify_all();
                const playsdk_notify_cb cb = callbacks_.file_end;
                void* const user = callbacks_.file_end_user;
                if (cb) {
                    lk.unlock();
                    cb(id_, user);
                    lk.lock();
                }
                continue;
            }
            cv_.wait(lk);
            continue;
        }
        // The first frame of a generation is shown whatever the state, budget or clock. This is
        // how a seek shows its picture while paused.
        const bool forced = shown_gen_ != queue_.front().gen;
        if (!forced) {
            if (state_ == State::kPaused || (state_ == State::kStepping && step_budget_ == 0)) {
                cv_.wait(lk);
                continue;
            }
            if (state_ == State::kPlaying) {
                if (is_stream_ && stream_mode_ == 0) {
                    // Real time: show the newest, drop what queued up behind the display.
                    while (queue_.size() > 1) queue_.pop_front();
                    cv_.notify_all();
                } else if (clock_valid_) {
                    const int64_t pts = queue_.front().frame->pts_ms;
                    // Measured from the last frame shown, not from the clock's base, which may lie
                    // minutes back.
                    const int64_t step = pts - clock_last_pts_;
                    if (step < 0 || step > jump_limit_ms()) {
                        // A timestamp jump (recordings joined, a damaged stream): keeping the
                        // clock would freeze for the gap or rush through what follows.
                        clock_valid_ = false;
                    } else {
                        // Level 1 is speed 2 and level -1 is 0.5: a frame 400 ms after the base is
                        // due after 200 ms or 800 ms.
                        const double speed = std::ldexp(1.0, speed_level_);
                        const auto due = clock_wall_ + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double, std::milli>(
                                                               (pts - clock_pts_) / speed));
                        if (Clock::now() < due) {
                            // A seek, pause or speed change wakes this early, so the frame is
                            // judged again from the top.
                            cv_.wait_until(lk, due);
                            continue;
                        }
                    }
                }
            }
        }
        // Taken off the queue before present releases the lock, as others may clear the queue
        // meanwhile.
        const Queued next = queue_.front();
        queue_.pop_front();
        cv_.notify_all();
        // A forced frame is not paid for from the budget, so a seek does not use up a step the
        // host asked for.
        if (state_ == State::kStepping && !forced && step_budget_ > 0) --step_budget_;
        if (state_ == State::kPlaying) {
            // The first frame after a start, resume, seek, speed change or jump is shown at once
            // and becomes the base for those that follow.
            if (!clock_valid_ || forced) {
                clock_wall_ = Clock::now();
                clock_pts_ = next.frame->pts_ms;
                clock_valid_ = true;
            }
            clock_last_pts_ = next.frame->pts_ms;
        } else {
            clock_valid_ = false;
        }
        present(lk, next.frame, next.gen, scratch);
    }
}

}  // namespace playsdk
