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

int open_media(const char* path, const std::atomic<bool>* abort, std::unique_ptr<Media>* media) {
    struct stat st {};
    if (::stat(path, &st) != 0) return PLAYSDK_ERR_OPEN;
    // A FIFO or a terminal would block the read for as long as its writer pleases.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return PLAYSDK_ERR_FILE_TYPE;
    return Media::open_file(path, abort, media);
}

}  // namespace

Port::Port(int32_t id) : id_(id), values_(&published_values(id)) { values_->reset(); }

Port::~Port() { hand_over_threads(); }

template <class Pred>
int Port::wait_presented(Lock& lk, Pred pred) {
    if (caller_is_worker()) return 0;
    if (!cv_.wait_for(lk, std::chrono::milliseconds(PLAYSDK_WAIT_MS), pred)) return PLAYSDK_ERR_TIMEOUT;
    return 0;
}

void Port::flush_audio(bool keep_decoded) {
    // Decoded sound stays valid across a pause or a change of speed: the presenter fills the
    // ring again from it, from the picture play resumes with.
    if (!keep_decoded) playback_.audio.clear();
    playback_.live_sound.reset();
    ++counters_.audio_flushes;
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
    int rc = open_media(path, &abort_, &media);
    lk.lock();
    opening_ = false;
    cv_.notify_all();
    if (rc == 0 && open_cancelled_) rc = PLAYSDK_ERR_OPEN;
    if (rc != 0) {
        lk.unlock();
        media.reset();
        return rc;
    }
    opened_.media = std::move(media);
    opened_.path = path;
    playback_.clock.set_speed_level(0);  // each source starts at normal speed
    opened_.is_stream = false;
    opened_.index.reset();
    index_abort_.store(false, std::memory_order_relaxed);
    playback_.shown.reset();
    opened_.restart_from.reset();
    playback_.at_end = false;
    facts_.creation_time = opened_.media->creation_time();
    facts_.opened_time = static_cast<int64_t>(std::time(nullptr));
    facts_.file_fps = opened_.media->fps();
    facts_.estimated_total = opened_.media->estimated_total();
    facts_.duration_ms = opened_.media->duration_ms();
    facts_.tb_num = opened_.media->time_base_num();
    facts_.tb_den = opened_.media->time_base_den();
    facts_.linear = opened_.media->linear();
    facts_.sound_undecodable = opened_.media->sound_undecodable();
    facts_.width = opened_.media->width();
    facts_.height = opened_.media->height();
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
        opened_.media.reset();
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
        opened_.stream = std::make_shared<StreamBuffer>(capacity);
    } catch (const std::bad_alloc&) {
        return PLAYSDK_ERR_PARAM;
    }
    opened_.is_stream = true;
    playback_.clock.set_speed_level(0);
    opened_.index.reset();
    playback_.shown.reset();
    opened_.restart_from.reset();
    playback_.at_end = false;
    facts_.creation_time = -1;
    facts_.opened_time = static_cast<int64_t>(std::time(nullptr));
    facts_.stream_fps = 0;
    facts_.sound_undecodable = false;  // a stream's track is known once it is probed: the calls succeed
    facts_.frames_decoded = 0;
    facts_.width = facts_.height = 0;
    facts_.linear = false;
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
    std::unique_ptr<Media> media = std::move(opened_.media);
    opened_.stream.reset();
    opened_.index.reset();
    playback_.shown.reset();
    opened_.restart_from.reset();
    playback_.at_end = false;
    facts_.width = facts_.height = 0;
    facts_.frames_decoded = 0;
    state_ = State::kClosed;
    ++counters_.source_serial;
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
        if (!is_open() || !opened_.is_stream) return PLAYSDK_ERR_ORDER;
        stream = opened_.stream;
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
    if (!is_open() || !opened_.is_stream) return PLAYSDK_ERR_ORDER;
    // Nothing pushed before shows after: the decode thread sees the new generation (its
    // frames in flight are dropped) and the reset count (it probes the stream anew).
    ++counters_.seek_gen;
    playback_.video.clear();
    flush_audio();
    playback_.at_end = false;
    opened_.stream->reset();
    cv_.notify_all();
    return 0;
}

int Port::set_stream_mode(uint32_t mode) {
    std::lock_guard<std::mutex> lock(mu_);
    if (mode > 1) return PLAYSDK_ERR_PARAM;
    settings_.stream_mode = mode;
    return 0;
}

// ---- playback ---------------------------------------------------------------------------

int Port::play(void* window) {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    if (settings_.window != window) {
        settings_.window = window;
        ++counters_.outputs_serial;
    }
    switch (state_) {
    case State::kPlaying:
        return 0;
    case State::kPaused:
    case State::kStepping:
        state_ = State::kPlaying;
        playback_.clock.invalidate();
        playback_.step_budget = 0;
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
    const uint64_t source = counters_.source_serial;
    stop_threads(lk);
    // The wait let go of mu_: a callback may have closed the port meanwhile (and the host may
    // even have opened it again). Then there is nothing left to stop.
    if (closing_ || counters_.source_serial != source) return PLAYSDK_ERR_ORDER;
    if (!opened_.is_stream) opened_.restart_from = 0;
    playback_.shown.reset();
    playback_.at_end = false;
    state_ = State::kStopped;
    return 0;
}

int Port::pause(bool pause) {
    Lock lk(mu_);
    if (!threads_running() || closing_) return PLAYSDK_ERR_ORDER;
    if (pause) {
        state_ = State::kPaused;
        flush_audio(true);
    } else {
        state_ = State::kPlaying;
        playback_.clock.invalidate();
        playback_.step_budget = 0;
    }
    cv_.notify_all();
    return 0;
}

int Port::change_speed(int delta) {
    Lock lk(mu_);
    if (!is_open()) return PLAYSDK_ERR_ORDER;
    if (!playback_.clock.set_speed_level(playback_.clock.speed_level() + delta)) return PLAYSDK_ERR_ORDER;
    flush_audio(true);
    cv_.notify_all();
    return 0;
}

int Port::step_forward() {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    // A stream's first picture comes when the host pushes it, which may be long after: a step
    // before it would only wait out its time and leave the port stepping.
    if (opened_.is_stream && facts_.frames_decoded == 0) return PLAYSDK_ERR_NO_FRAME;
    if (!threads_running()) return step_into_run(lk);
    if (state_ == State::kPlaying) flush_audio(true);  // sound plays at normal speed only
    state_ = State::kStepping;
    if (playback_.at_end) return PLAYSDK_ERR_SEEK;
    if (counters_.seek_failed_gen == counters_.seek_gen) return step_past_failed_seek(lk);
    if (counters_.presented_gen != counters_.seek_gen) return step_to_first(lk);
    return step_to_next(lk);
}

int Port::step_past_failed_seek(Lock& lk) {
    // The source decodes nothing after a seek it failed: the step goes on from the frame on
    // display, through a seek to the one after it (as a step back does to the one before).
    if (!playback_.shown || opened_.is_stream) return playback_.seek_error;
    const uint32_t next = playback_.shown->number + 1;
    const uint32_t total = total_locked();
    if (total > 0 && next >= total) return PLAYSDK_ERR_SEEK;
    playback_.step_budget = 0;
    return request_seek(lk, next);
}

int Port::step_into_run(Lock& lk) {
    if (const int rc = start_run(lk, State::kStepping)) return rc;
    const uint64_t gen = counters_.seek_gen;
    const int rc =
        wait_presented(lk, [&] { return counters_.presented_gen == gen || playback_.at_end || workers_.stop; });
    // Ended by a stop or close, nothing was stepped to.
    if (rc == 0 && workers_.stop && counters_.presented_gen != gen) return PLAYSDK_ERR_ORDER;
    return rc;
}

int Port::step_to_first(Lock& lk) {
    // The run's or a seek's first frame is yet to be shown, whatever the state: it is the
    // step's frame, and the presenter holds after it.
    const uint64_t gen = counters_.seek_gen;
    playback_.step_budget = 0;
    const int rc = wait_presented(lk, [&] {
        return counters_.presented_gen == gen || counters_.seek_failed_gen == gen || playback_.at_end ||
               workers_.stop;
    });
    if (counters_.seek_failed_gen == gen) return playback_.seek_error;
    if (rc == 0 && workers_.stop && counters_.presented_gen != gen) return PLAYSDK_ERR_ORDER;
    return rc;
}

int Port::step_to_next(Lock& lk) {
    // A frame taken while playing may still be on its way to the window: the step's frame
    // is the one after it.
    const uint64_t serial = counters_.presented_serial + (playback_.showing ? 1 : 0);
    ++playback_.step_budget;
    cv_.notify_all();
    const int rc = wait_presented(
        lk, [&] { return counters_.presented_serial > serial || playback_.at_end || workers_.stop; });
    if (rc != 0 || counters_.presented_serial > serial) return rc;
    if (workers_.stop) return PLAYSDK_ERR_ORDER;
    return playback_.at_end ? PLAYSDK_ERR_SEEK : 0;
}

int Port::step_backward() {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    if (opened_.is_stream) return PLAYSDK_ERR_NOT_FILE;
    if (!opened_.index) return PLAYSDK_ERR_NOT_INDEXED;
    if (!playback_.shown || playback_.shown->number == 0) return PLAYSDK_ERR_SEEK;
    const uint32_t target = playback_.shown->number - 1;
    if (!threads_running()) return seek_now(lk, target);
    state_ = State::kStepping;
    playback_.step_budget = 0;
    return request_seek(lk, target);
}

int Port::request_seek(Lock& lk, uint32_t number) {
    playback_.seek_target = number;
    const uint64_t gen = ++counters_.seek_gen;
    playback_.video.clear();
    flush_audio();
    playback_.at_end = false;
    playback_.clock.invalidate();
    cv_.notify_all();
    const int rc = wait_presented(lk, [&] {
        return counters_.presented_gen == gen || counters_.seek_failed_gen == gen || workers_.stop ||
               counters_.seek_gen != gen;
    });
    if (counters_.seek_failed_gen == gen) return playback_.seek_error;
    if (rc == 0 && workers_.stop && counters_.presented_gen != gen) return PLAYSDK_ERR_ORDER;
    return rc;
}

int Port::seek_now(Lock& lk, uint32_t number) {
    if (media_busy_) return PLAYSDK_ERR_ORDER;  // another call's seek (from a callback)
    auto frame = std::make_shared<VideoFrame>();
    // Decoding reads the file: without the lock. The source stays while media_busy_ is set.
    media_busy_ = true;
    Media* const media = opened_.media.get();
    const std::shared_ptr<const FrameIndex> index = opened_.index;
    const uint64_t source = counters_.source_serial;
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
    if (closing_ || counters_.source_serial != source) return PLAYSDK_ERR_ORDER;
    if (rc != 0) return rc;
    playback_.shown = std::move(frame);
    opened_.restart_from.reset();
    playback_.at_end = false;
    return 0;
}

int Port::seek_frame(uint32_t number) {
    Lock lk(mu_);
    if (!is_open() || closing_) return PLAYSDK_ERR_ORDER;
    if (opened_.is_stream) return PLAYSDK_ERR_NOT_FILE;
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
        if (opened_.is_stream) return PLAYSDK_ERR_NOT_FILE;
        if (opened_.index && !opened_.index->linear && !opened_.index->pts.empty()) {
            const int64_t offset = av_rescale(ms, facts_.tb_den, 1000LL * facts_.tb_num);
            number = opened_.index->number_of(opened_.index->pts.front() + offset);
            if (opened_.index->pts.front() + offset > opened_.index->pts.back()) return PLAYSDK_ERR_SEEK;
        } else {
            number = static_cast<uint32_t>(std::llround(ms * fps_locked() / 1000.0));
        }
    }
    return seek_frame(number);
}

int Port::refresh() {
    Lock lk(mu_);
    if (!threads_running()) return PLAYSDK_ERR_ORDER;
    if (!playback_.shown) return PLAYSDK_ERR_NO_FRAME;
    playback_.refresh_pending = true;
    cv_.notify_all();
    return 0;
}

}  // namespace playsdk
