// The port's threads: starting and ending a run, joining, and the index thread.
//
// Every thread a port starts is joined: by the call that ends it (stop, close, release), or,
// when that call runs on the thread itself (a callback stopping or releasing its own port) or
// the thread is inside a callback of the host meanwhile, by a later call once it has ended,
// and at the latest when the library is unloaded.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>

#include "port/port.h"

namespace playsdk {

struct ThreadRecord {
    std::thread thread;
    bool finished = false;            // under the port's mu_: it touches the port no more
    std::atomic<bool> exited{false};  // the very last thing the thread does
};

namespace {

// Which port's worker the current thread is, so that waits never wait for themselves.
thread_local const Port* tls_worker = nullptr;
thread_local bool tls_play_worker = false;

using Records = std::list<std::shared_ptr<ThreadRecord>>;

// Threads whose port let go of them before they ended.
struct Reaper {
    std::mutex mu;  // taken under a Port::mu_ (spawn reaps); joins and takes nothing under it
    Records records;
};

Reaper& reaper() {
    // Never destroyed: ports may hand threads over during static destruction.
    static Reaper* const r = new Reaper;
    return *r;
}

void join_all(Records& records) {
    for (const auto& r : records)
        if (r->thread.joinable() && r->thread.get_id() != std::this_thread::get_id()) r->thread.join();
}

// Joins the handed-over threads that have ended, or all of them.
void reap(bool all) {
    Reaper& rp = reaper();
    Records done;
    {
        std::lock_guard<std::mutex> lock(rp.mu);
        for (auto it = rp.records.begin(); it != rp.records.end();) {
            const auto next = std::next(it);
            if (all || (*it)->exited.load(std::memory_order_acquire)) done.splice(done.end(), rp.records, it);
            it = next;
        }
    }
    join_all(done);
    // A thread cannot join itself: it stays for the next look.
    std::lock_guard<std::mutex> lock(rp.mu);
    for (auto it = done.begin(); it != done.end();) {
        const auto next = std::next(it);
        if ((*it)->thread.joinable()) rp.records.splice(rp.records.end(), done, it);
        it = next;
    }
}

struct ReapAtUnload {
    ~ReapAtUnload() { reap(true); }
} g_reap_at_unload;

}  // namespace

bool Port::caller_is_worker() const { return tls_worker == this; }

void Port::spawn(void (Port::*body)(), bool play_thread) {
    reap(false);
    auto record = std::make_shared<ThreadRecord>();
    workers_.threads.push_back(record);
    ++workers_.live;
    if (play_thread) ++workers_.play;
    // The thread keeps its port alive: a callback may release the port it runs for.
    std::shared_ptr<Port> self = shared_from_this();
    try {
        record->thread = std::thread([self, body, play_thread, record]() mutable {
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
                --self->workers_.live;
                if (play_thread) --self->workers_.play;
                record->finished = true;
                self->cv_.notify_all();
            }
            tls_worker = nullptr;
            self.reset();  // may be the port's last owner
            record->exited.store(true, std::memory_order_release);
        });
    } catch (...) {
        workers_.threads.pop_back();
        --workers_.live;
        if (play_thread) --workers_.play;
        throw;
    }
}

void Port::join_finished(Lock& lk) {
    Records done;
    for (auto it = workers_.threads.begin(); it != workers_.threads.end();) {
        const auto next = std::next(it);
        if ((*it)->finished && (*it)->thread.get_id() != std::this_thread::get_id())
            done.splice(done.end(), workers_.threads, it);
        it = next;
    }
    if (done.empty()) return;
    lk.unlock();
    join_all(done);
    lk.lock();
}

void Port::hand_over_threads() {
    Records rest;
    {
        std::lock_guard<std::mutex> lock(mu_);
        rest.splice(rest.end(), workers_.threads);
    }
    if (rest.empty()) return;
    {
        std::lock_guard<std::mutex> lock(reaper().mu);
        reaper().records.splice(reaper().records.end(), rest);
    }
    reap(false);
}

void Port::wait_for_workers(Lock& lk, bool play_only) {
    const bool self = caller_is_worker();
    const bool self_play = self && tls_play_worker;
    if (self) {
        ++workers_.waiting;
        if (self_play) ++workers_.waiting_play;
        cv_.notify_all();
    }
    // Workers that are themselves blocked here (inside a callback) count as gone: they
    // check the stop flag before touching anything once they return.
    cv_.wait(lk, [&] {
        return play_only ? workers_.play == workers_.waiting_play : workers_.live == workers_.waiting;
    });
    if (self) {
        --workers_.waiting;
        if (self_play) --workers_.waiting_play;
    }
}

void Port::wake_presenter() {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
}

namespace {

// The outputs start_run opened and did not hand to the presenter, closed without the port's
// lock when it returns: closing a window's output waits for the X event thread, which may be
// waking this very port.
struct UnusedOutputs {
    explicit UnusedOutputs(std::unique_lock<std::mutex>& lock) : lk(lock) {}
    ~UnusedOutputs() {
        if (!video[0] && !video[1] && !audio) return;
        const bool locked = lk.owns_lock();
        if (locked) lk.unlock();
        video[0].reset();
        video[1].reset();
        audio.reset();
        if (locked) lk.lock();
    }
    UnusedOutputs(const UnusedOutputs&) = delete;
    UnusedOutputs& operator=(const UnusedOutputs&) = delete;

    std::unique_lock<std::mutex>& lk;
    std::unique_ptr<VideoOutput> video[2];
    std::unique_ptr<AudioOutput> audio;
};

}  // namespace

int Port::start_run(Lock& lk, State state) {
    join_finished(lk);
    // Opening an output may talk to a display server: not under the lock.
    void* const windows[2] = {settings_.window, settings_.regions[1].enabled ? settings_.regions[1].window : nullptr};
    const bool want[2] = {true, settings_.regions[1].enabled};
    const bool need_audio = !audio_;
    const uint64_t source = counters_.source_serial;
    const uint64_t outputs = counters_.outputs_serial;
    lk.unlock();
    UnusedOutputs opened(lk);
    auto& video = opened.video;
    auto& audio = opened.audio;
    int rc = 0;
    for (int r = 0; r < 2 && rc == 0; ++r)
        if (want[r]) rc = open_video_output(windows[r], [this] { wake_presenter(); }, &video[r]);
    if (rc == 0 && need_audio && !(audio = open_audio_output(id_))) rc = PLAYSDK_ERR_MEMORY;
    lk.lock();
    if (rc != 0) return rc;
    cv_.wait(lk, [&] { return !media_busy_; });  // the decode thread takes the source over
    // The host's calls on one port come one at a time; a callback of the port may still have
    // closed it or started it meanwhile.
    if (closing_ || counters_.source_serial != source || !is_open()) return PLAYSDK_ERR_ORDER;
    if (threads_running()) return 0;
    if (!audio_ && audio) {
        audio->set_volume(settings_.volume);
        audio_ = std::move(audio);
    }
    if (outputs == counters_.outputs_serial) {
        for (int r = 0; r < 2; ++r) {
            std::swap(playback_.handed_output[r], video[r]);  // one never taken closes with the rest
            playback_.handed_window[r] = windows[r];
        }
    }
    return start_threads(lk, state);
}

int Port::start_threads(Lock& lk, State state) {
    // Threads of an earlier run may still be inside a callback (one that stopped the port and
    // plays it again): the new run number tells them their run is over.
    ++counters_.run;
    workers_.stop = false;
    abort_.store(false, std::memory_order_relaxed);
    if (opened_.stream) opened_.stream->set_abort(false);
    playback_.video.clear();
    playback_.audio.clear();
    playback_.live_sound.reset();
    counters_.run_gen = ++counters_.seek_gen;  // a new run: its first frame is shown whatever the state
    counters_.end_gen = UINT64_MAX;
    playback_.at_end = false;
    playback_.clock.invalidate();
    playback_.step_budget = 0;
    playback_.refresh_pending = false;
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
        const uint64_t source = counters_.source_serial;
        stop_threads(lk);
        if (!closing_ && counters_.source_serial == source) state_ = State::kStopped;
        return failed;
    }
    return 0;
}

void Port::stop_threads(Lock& lk) {
    if (workers_.play > 0) {
        workers_.stop = true;
        abort_.store(true, std::memory_order_relaxed);
        if (opened_.stream) opened_.stream->set_abort(true);
        cv_.notify_all();
        wait_for_workers(lk, true);
    }
    // Reads on the caller's thread (seeks while stopped) go on uninterrupted.
    abort_.store(false, std::memory_order_relaxed);
    playback_.video.clear();
    playback_.audio.clear();
    playback_.refresh_pending = false;
    // No thread feeds the audio output now (one still inside a callback will not again).
    AudioOutput* const audio = audio_.get();
    // Outputs the presenter never took (it did not start, or ended first).
    std::unique_ptr<VideoOutput> unused[2] = {std::move(playback_.handed_output[0]),
                                              std::move(playback_.handed_output[1])};
    lk.unlock();
    if (audio) audio->flush();
    unused[0].reset();
    unused[1].reset();
    lk.lock();
    join_finished(lk);
}

namespace {

// Full-file scans run a few at a time across the engine, below playback's priority: a host
// that opens a hundred files at once still plays them all in real time while they are
// indexed in turn.
class ScanGate {
public:
    // false: abort was set while waiting for a turn.
    bool enter(const std::atomic<bool>& abort) {
        std::unique_lock<std::mutex> lock(mu_);
        // A waiting scan looks at its abort flag now and then; closing waits that long at most.
        while (running_ >= limit()) {
            if (abort.load(std::memory_order_relaxed)) return false;
            cv_.wait_for(lock, std::chrono::milliseconds(20));
        }
        ++running_;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mu_);
        --running_;
        cv_.notify_one();
    }

private:
    static int limit() { return std::max(2, static_cast<int>(std::thread::hardware_concurrency()) / 4); }

    std::mutex mu_;
    std::condition_variable cv_;
    int running_ = 0;  // -- protected by mu_
};

ScanGate& scan_gate() {
    static ScanGate* const gate = new ScanGate;  // never destroyed, like the reaper
    return *gate;
}

}  // namespace

void Port::index_main() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mu_);
        path = opened_.path;
    }
    // This thread only; the decode and presentation threads keep their priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    if (!scan_gate().enter(index_abort_)) return;
    std::shared_ptr<const FrameIndex> index;
    try {
        index = build_frame_index(path, index_abort_);
    } catch (const std::bad_alloc&) {
        scan_gate().leave();
        return;  // no index: what needs one keeps failing with NOT_INDEXED
    }
    scan_gate().leave();
    Lock lk(mu_);
    if (!index || index_abort_.load(std::memory_order_relaxed)) return;
    opened_.index = std::move(index);
    const playsdk_file_index_cb cb = settings_.callbacks.file_index;
    void* const user = settings_.callbacks.file_index_user;
    lk.unlock();
    if (cb) cb(id_, 1, user);
}

}  // namespace playsdk
