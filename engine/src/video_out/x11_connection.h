// The process's one X connection (xcb; a process gets only ~255 of them and the engine serves
// 512 ports), opened from $DISPLAY when the first output needs it and closed with the last
// one, and its event thread, which routes events to the outputs by window.
//
// Nothing here changes process-wide state: no Xlib, no error handler, no XInitThreads. Errors
// of requests nobody checks arrive as events and are routed like them. A dead server marks
// the connection dead; every output on it goes quiet.
#ifndef PLAYSDK_X11_CONNECTION_H
#define PLAYSDK_X11_CONNECTION_H

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace playsdk::x11 {

// Writing to the socket of a server that went away raises SIGPIPE, whose default ends the
// process. libxcb does not ask the kernel to spare it, and the handler belongs to the host, so
// the calling thread blocks it around every stretch of xcb calls and takes back a SIGPIPE
// that its own write raised.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool blocked_ = false;
    bool was_pending_ = false;
};

// What the event thread and one output share about the output's windows.
struct WindowState {
    uint32_t parent = 0;          // the host's window
    uint32_t child = 0;           // ours, inside it
    std::function<void()> wake;   // set before the state is added, never changed after
    std::atomic<uint64_t> size{0};   // the parent's width << 32 | height
    std::atomic<bool> gone{false};   // either window was destroyed
    std::atomic<bool> redraw{false}; // exposed or resized since the presenter last looked
    std::atomic<uint32_t> waited{0}; // sequence number of the request the presenter waits for
    std::mutex mu;
    std::condition_variable cv;
    uint32_t done = 0;               // under mu: sequence of the last completed put
};

class Connection {
public:
    // The connection, opened if there is none or the last one died; nullptr when $DISPLAY is
    // unset or the server cannot be reached.
    static std::shared_ptr<Connection> get();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* xcb() const { return c_; }
    bool dead() const { return dead_.load(std::memory_order_acquire) || xcb_connection_has_error(c_); }
    bool has_shm() const { return shm_event_ != 0; }
    // Bytes one request may carry (with BIG-REQUESTS when the server has it).
    uint32_t max_request_bytes() const { return max_request_bytes_; }

    // Routes the events of state's windows to it from now on. remove() returns once the event
    // thread no longer touches the state; wake is never called after it. wake runs on the
    // event thread without the routing lock, but remove() waits for a wake under way: wake
    // must not open or close an output, and no output may be opened or closed under a lock
    // that wake takes.
    void add(const std::shared_ptr<WindowState>& state);
    void remove(const WindowState* state);

private:
    Connection() = default;
    bool start();
    void event_main();
    void route(const xcb_generic_event_t* ev);
    void route_error(const xcb_generic_error_t* e);
    // Calls f on the states of window under the routing lock; those for which it returns
    // true are woken after it, without the lock.
    template <class F>
    void for_window(uint32_t window, F&& f);
    void wake_marked();

    xcb_connection_t* c_ = nullptr;
    int fd_ = -1;
    uint8_t shm_event_ = 0;  // first event number of MIT-SHM, 0 without it
    uint32_t max_request_bytes_ = 0;
    std::atomic<bool> dead_{false};
    std::mutex mu_;  // the routing table
    std::vector<std::shared_ptr<WindowState>> states_;
    // The states for_window marked, woken by the event thread with the lock let go of;
    // waking_ (under mu_) is set from the marking until the last wake returned.
    std::vector<std::shared_ptr<WindowState>> to_wake_;
    bool waking_ = false;
    std::condition_variable woken_;
    std::thread thread_;
};

// Wakes whoever waits for the put with this sequence number (a completion, or its error).
void complete(WindowState& state, uint32_t sequence);

}  // namespace playsdk::x11

#endif
