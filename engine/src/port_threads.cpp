// The port's threads: starting and ending a run, and the index thread.
#include <new>
#include <system_error>
#include <thread>

#include "port.h"

namespace playsdk {
namespace {

// Which port's worker the current thread is, so that waits never wait for themselves.
thread_local const Port* tls_worker = nullptr;
thread_local bool tls_play_worker = false;

}  // namespace

bool Port::caller_is_worker() const { return tls_worker == this; }

void Port::spawn(void (Port::*body)(), bool play_thread) {
    ++workers_;
    if (play_thread) ++play_workers_;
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

void Port::wait_for_workers(Lock& lk, bool play_only) {
    const bool self = caller_is_worker();
    const bool self_play = self && tls_play_worker;
    if (self) {
        ++waiting_workers_;
        if (self_play) ++waiting_play_workers_;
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

void Port::wake_presenter() {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
}

int Port::start_run(Lock& lk, State state) {
    if (play_workers_ > 0) return PLAYSDK_ERR_BUSY;  // the last run's threads are still in a callback
    // Opening an output may talk to a display server: not under the lock.
    void* const windows[2] = {window_, regions_[1].enabled ? regions_[1].window : nullptr};
    const bool want[2] = {true, regions_[1].enabled};
    const bool need_audio = !audio_;
    const uint64_t source = source_serial_;
    const uint64_t outputs = outputs_serial_;
    lk.unlock();
    std::unique_ptr<VideoOutput> video[2];
    int rc = 0;
    for (int r = 0; r < 2 && rc == 0; ++r)
        if (want[r]) rc = open_video_output(windows[r], [this] { wake_presenter(); }, &video[r]);
    std::unique_ptr<AudioOutput> audio;
    if (rc == 0 && need_audio && !(audio = open_audio_output(id_))) rc = PLAYSDK_ERR_MEMORY;
    lk.lock();
    if (rc != 0) return rc;
    // The host's calls on one port come one at a time; a callback of the port may still have
    // closed it or started it meanwhile.
    if (closing_ || source_serial_ != source || !is_open()) return PLAYSDK_ERR_ORDER;
    if (threads_running()) return 0;
    if (play_workers_ > 0) return PLAYSDK_ERR_BUSY;
    if (!audio_ && audio) {
        audio->set_volume(volume_);
        audio_ = std::move(audio);
    }
    if (outputs == outputs_serial_) {
        for (int r = 0; r < 2; ++r) {
            handed_output_[r] = std::move(video[r]);
            handed_window_[r] = windows[r];
        }
    }
    return start_threads(lk, state);
}

int Port::start_threads(Lock& lk, State state) {
    if (play_workers_ > 0) return PLAYSDK_ERR_BUSY;  // the last run's threads are still in a callback
    stop_ = false;
    abort_.store(false, std::memory_order_relaxed);
    if (stream_) stream_->set_abort(false);
    queue_.clear();
    audio_queue_.clear();
    run_gen_ = ++seek_gen_;  // a new run: its first frame is shown whatever the state
    end_gen_ = UINT64_MAX;
    at_end_ = false;
    clock_.invalidate();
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
        const uint64_t source = source_serial_;
        stop_threads(lk);
        if (!closing_ && source_serial_ == source) state_ = State::kStopped;
        return failed;
    }
    return 0;
}

void Port::stop_threads(Lock& lk) {
    if (play_workers_ > 0) {
        stop_ = true;
        abort_.store(true, std::memory_order_relaxed);
        if (stream_) stream_->set_abort(true);
        cv_.notify_all();
        wait_for_workers(lk, true);
    }
    queue_.clear();
    audio_queue_.clear();
    refresh_pending_ = false;
    // Outputs the presenter never took (it did not start, or ended first).
    std::unique_ptr<VideoOutput> unused[2] = {std::move(handed_output_[0]), std::move(handed_output_[1])};
    if (unused[0] || unused[1]) {
        lk.unlock();
        unused[0].reset();
        unused[1].reset();
        lk.lock();
    }
}

void Port::index_main() {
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
    if (!index || index_abort_.load(std::memory_order_relaxed)) return;
    index_ = std::move(index);
    const playsdk_file_index_cb cb = callbacks_.file_index;
    void* const user = callbacks_.file_index_user;
    lk.unlock();
    if (cb) cb(id_, 1, user);
}

}  // namespace playsdk
