#include "port/port.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <system_error>

#include "ffmpeg/ffmpeg.h"

namespace playsdk {
namespace {

constexpr uint32_t kMaxStreamBuffer = 256u << 20;

}  // namespace

Port::Port(int32_t id) : id_(id), values_(&published_values(id)) { values_->reset(); }

Port::~Port() { hand_over_threads(); }

template <class Pred>
int Port::wait_presented(Lock& lk, Pred pred) {
    if (caller_is_worker()) return 0;
    if (!cv_.wait_for(lk, std::chrono::milliseconds(PLAYSDK_WAIT_MS), pred)) return PLAYSDK_ERR_TIMEOUT;
    return 0;
}

void Port::flush_audio() {
    audio_queue_.clear();
    ++audio_flushes_;
    // Silent when the call returns, not when the presenter next comes round (it may be inside
    // a callback); the presenter flushes again for a block it was handing meanwhile.
    if (audio_) audio_->flush();
}

// ---- sources ----------------------------------------------------------------------------

int Port::open_file(const char* path) {
    Lock lk(mu_);
    if (state_ != State::kClosed || closing_ || opening_) return PLAYSDK_ERR_ORDER;
    // Opening and probing read the file: without the lock, cancelled by a close or release.
    opening_ = true;
    open_cancelled_ = false;
    abort_.store(false, std::memory_order_relaxed);
    lk.unlock();
    std::unique_ptr<Media> media;
    int rc;
    struct stat st {};
    if (::stat(path, &st) != 0) {
        rc = PLAYSDK_ERR_OPEN;
    } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        // A FIFO or a terminal would block the read for as long as its writer pleases.
        rc = PLAYSDK_ERR_FILE_TYPE;
    } else {
        rc = Media::open_file(path, &abort_, &media);
    }
    lk.lock();
    opening_ = false;
    cv_.notify_all();
    if (rc == 0 && open_cancelled_) rc = PLAYSDK_ERR_OPEN;
    if (rc != 0) {
        lk.unlock();
        media.reset();
        return rc;
    }
    media_ = std::move(media);
    path_ = path;
    clock_.set_speed_level(0);  // each source starts at normal speed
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
    const size_t capacity = std::clamp<uint32_t>(buffer_size, PLAYSDK_MIN_STREAM_BUFFER, kMaxStreamBuffer);
    try {
        stream_ = std::make_shared<StreamBuffer>(capacity);
    } catch (const std::bad_alloc&) {
        return PLAYSDK_ERR_PARAM;
    }
    is_stream_ = true;
    clock_.set_speed_level(0);
    index_.reset();
    shown_.reset();
    restart_from_.reset();
    at_end_ = false;
    creation_time_ = -1;
    opened_time_ = static_cast<int64_t>(std::time(nullptr));
    stream_fps_ = 0;
    frames_decoded_ = 0;
    width_ = height_ = 0;
    linear_ = false;
    state_ = State::kOpened;
    return 0;
}

int Port::close(bool want_stream) {
    Lock lk(mu_);
    (void)want_stream;  // either close call ends whatever is open
    if (opening_ && !closing_) {
        // An open on another thread: cancel it; the port stays closed.
        open_cancelled_ = true;
        abort_.store(true, std::memory_order_relaxed);
        cv_.wait(lk, [&] { return !opening_; });
        return 0;
    }
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    closing_ = true;
    // A seek on the caller's thread of another call reads the file: cancel it, wait for it.
    abort_.store(true, std::memory_order_relaxed);
    cv_.wait(lk, [&] { return !media_busy_; });
    stop_threads(lk);
    index_abort_.store(true, std::memory_order_relaxed);
    wait_for_workers(lk, false);
    join_finished(lk);
    std::unique_ptr<Media> media = std::move(media_);
    stream_.reset();
    index_.reset();
    shown_.reset();
    restart_from_.reset();
    at_end_ = false;
    width_ = height_ = 0;
    frames_decoded_ = 0;
    state_ = State::kClosed;
    ++source_serial_;
    closing_ = false;
    lk.unlock();
    media.reset();  // FFmpeg closes the file and ends its decoder threads: not under the lock
    return 0;
}

void Port::shut_down() {
    close(false);
    audio_release(id_);
    Lock lk(mu_);
    join_finished(lk);
    lk.unlock();
    hand_over_threads();
}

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
    flush_audio();
    at_end_ = false;
    stream_->reset();
    cv_.notify_all();
    return 0;
}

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
    if (window_ != window) {
        window_ = window;
        ++outputs_serial_;
    }
    switch (state_) {
    case State::kPlaying:
        return 0;
    case State::kPaused:
    case State::kStepping:
        state_ = State::kPlaying;
        clock_.invalidate();
        step_budget_ = 0;
        cv_.notify_all();
        return 0;
    default:
        return start_run(lk, State::kPlaying);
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
        flush_audio();
    } else {
        state_ = State::kPlaying;
        clock_.invalidate();
        step_budget_ = 0;
    }
    cv_.notify_all();
    return 0;
}

int Port::change_speed(int delta) {
    Lock lk(mu_);
    if (!is_open()) return PLAYSDK_ERR_ORDER;
    if (!clock_.set_speed_level(clock_.speed_level() + delta)) return PLAYSDK_ERR_ORDER;
    flush_audio();
    cv_.notify_all();
    return 0;
}

int Port::step_forward() {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    if (!threads_running()) {
        if (const int rc = start_run(lk, State::kStepping)) return rc;
        const uint64_t gen = seek_gen_;
        const int rc = wait_presented(lk, [&] { return presented_gen_ == gen || at_end_ || stop_; });
        // Ended by a stop or close, nothing was stepped to.
        if (rc == 0 && stop_ && presented_gen_ != gen) return PLAYSDK_ERR_ORDER;
        return rc;
    }
    if (state_ == State::kPlaying) flush_audio();  // sound plays at normal speed only
    state_ = State::kStepping;
    if (at_end_) return PLAYSDK_ERR_SEEK;
    if (presented_gen_ != seek_gen_ && seek_failed_gen_ != seek_gen_) {
        // The run's or a seek's first frame is yet to be shown, whatever the state: it is the
        // step's frame, and the presenter holds after it.
        const uint64_t gen = seek_gen_;
        step_budget_ = 0;
        const int rc = wait_presented(
            lk, [&] { return presented_gen_ == gen || seek_failed_gen_ == gen || at_end_ || stop_; });
        if (seek_failed_gen_ == gen) return seek_error_;
        if (rc == 0 && stop_ && presented_gen_ != gen) return PLAYSDK_ERR_ORDER;
        return rc;
    }
    // A frame taken while playing may still be on its way to the window: the step's frame
    // is the one after it.
    const uint64_t serial = presented_serial_ + (showing_ ? 1 : 0);
    ++step_budget_;
    cv_.notify_all();
    const int rc = wait_presented(lk, [&] { return presented_serial_ > serial || at_end_ || stop_; });
    if (rc != 0 || presented_serial_ > serial) return rc;
    if (stop_) return PLAYSDK_ERR_ORDER;
    return at_end_ ? PLAYSDK_ERR_SEEK : 0;
}

int Port::step_backward() {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    if (is_stream_) return PLAYSDK_ERR_NOT_FILE;
    if (!index_) return PLAYSDK_ERR_NOT_INDEXED;
    if (!shown_ || shown_->number == 0) return PLAYSDK_ERR_SEEK;
    const uint32_t target = shown_->number - 1;
    if (!threads_running()) return seek_now(lk, target);
    state_ = State::kStepping;
    step_budget_ = 0;
    return request_seek(lk, target);
}

int Port::request_seek(Lock& lk, uint32_t number) {
    seek_target_ = number;
    const uint64_t gen = ++seek_gen_;
    queue_.clear();
    flush_audio();
    at_end_ = false;
    clock_.invalidate();
    cv_.notify_all();
    const int rc = wait_presented(lk, [&] {
        return presented_gen_ == gen || seek_failed_gen_ == gen || stop_ || seek_gen_ != gen;
    });
    if (seek_failed_gen_ == gen) return seek_error_;
    if (rc == 0 && stop_ && presented_gen_ != gen) return PLAYSDK_ERR_ORDER;
    return rc;
}

int Port::seek_now(Lock& lk, uint32_t number) {
    if (media_busy_) return PLAYSDK_ERR_ORDER;  // another call's seek (from a callback)
    auto frame = std::make_shared<VideoFrame>();
    // Decoding reads the file: without the lock. The source stays while media_busy_ is set.
    media_busy_ = true;
    Media* const media = media_.get();
    const std::shared_ptr<const FrameIndex> index = index_;
    const uint64_t source = source_serial_;
    lk.unlock();
    int rc;
    try {
        media->set_index(index);
        rc = media->seek(number, frame.get());
    } catch (const std::bad_alloc&) {
        rc = PLAYSDK_ERR_MEMORY;
    }
    lk.lock();
    media_busy_ = false;
    cv_.notify_all();
    if (closing_ || source_serial_ != source) return PLAYSDK_ERR_ORDER;
    if (rc != 0) return rc;
    shown_ = std::move(frame);
    restart_from_.reset();
    at_end_ = false;
    return 0;
}

int Port::seek_frame(uint32_t number) {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    if (is_stream_) return PLAYSDK_ERR_NOT_FILE;
    const uint32_t total = total_locked();
    if (total > 0 && number >= total) return PLAYSDK_ERR_SEEK;
    return threads_running() ? request_seek(lk, number) : seek_now(lk, number);
}

int Port::seek_fraction(float fraction) {
    if (!(fraction >= 0.0f && fraction <= 1.0f)) return PLAYSDK_ERR_PARAM;
    uint32_t total;
    {
        std::lock_guard<std::mutex> lock(mu_);
        total = total_locked();
    }
    const double wanted = std::floor(static_cast<double>(fraction) * total);
    return seek_frame(total ? std::min<uint32_t>(static_cast<uint32_t>(wanted), total - 1) : 0);
}

int Port::seek_time(uint32_t ms) {
    uint32_t number;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!is_open()) return PLAYSDK_ERR_ORDER;
        if (is_stream_) return PLAYSDK_ERR_NOT_FILE;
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

int Port::refresh() {
    Lock lk(mu_);
    if (!threads_running()) return PLAYSDK_ERR_ORDER;
    if (!shown_) return PLAYSDK_ERR_NO_FRAME;
    refresh_pending_ = true;
    cv_.notify_all();
    return 0;
}

}  // namespace playsdk
