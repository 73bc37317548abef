/*
 * Opens and shares one X connection, and runs the thread that reads its events and passes them to
 * the outputs' window states. Data flows one way: event_main reads an event, route picks the
 * states by window, and these either get a flag and a wake (expose, resize) or have a waiting
 * thread released (completion, error, destroyed window). Two locks nest in a fixed order: the
 * connection's mu_ outside, a state's mu inside. Wakes run with neither held.
 */
#include "video_out/x11_connection.h"

#include <pthread.h>
#include <sys/socket.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <ctime>
#include <system_error>

namespace playsdk::x11 {

SigpipeGuard::SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // Asked before blocking, so that the destructor can tell a SIGPIPE that was already pending,
    // which it must leave alone, from one raised under the guard.
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
}

SigpipeGuard::~SigpipeGuard() {
    if (!blocked_) return;
    if (!was_pending_) {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            // A zero timeout takes the pending signal without waiting. This has to precede
            // restoring the mask, since unblocking would deliver the signal.
            const timespec zero{};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void complete(WindowState& state, uint32_t sequence) {
    std::lock_guard<std::mutex> lock(state.mu);
    state.done = sequence;
    state.cv.notify_all();
}

namespace {

void mark_gone(WindowState& state) {
    std::lock_guard<std::mutex> lock(state.mu);
    // Stored under mu although atomic: a waiter between testing gone and going to sleep would
    // otherwise miss the notify.
    state.gone.store(true);
    state.cv.notify_all();
}

// The port is woken after the routing lock is let go of (for_window).
bool ask_redraw(WindowState& state) {
    state.redraw.store(true);
    // False without a wake function, so wake_marked never calls an empty one.
    return static_cast<bool>(state.wake);
}

}  // namespace

// Held weakly, so the outputs alone keep the connection open. The lock spans the whole connect, so
// two first callers cannot open two; a dead connection is replaced here while its remaining
// holders keep the old one.
std::shared_ptr<Connection> Connection::get() {
    static std::mutex mu;
    static std::weak_ptr<Connection> current;
    std::lock_guard<std::mutex> lock(mu);
    std::shared_ptr<Connection> conn = current.lock();
    if (conn && !conn->dead()) return conn;
    conn.reset(new Connection());
    if (!conn->start()) return nullptr;
    current = conn;
    return conn;
}

bool Connection::start() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    SigpipeGuard guard;
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return false;
    fd_ = xcb_get_file_descriptor(c_);
    // Both queries are sent ahead, so their round trips overlap instead of adding up.
    xcb_prefetch_extension_data(c_, &xcb_shm_id);
    xcb_prefetch_maximum_request_length(c_);
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_shm_id);
    if (ext && ext->present) {
        xcb_shm_query_version_reply_t* version =
            xcb_shm_query_version_reply(c_, xcb_shm_query_version(c_), nullptr);
        if (version) shm_event_ = ext->first_event;
        std::free(version);
    }
    // xcb counts in units of four bytes: 65535 units give 262140 bytes.
    max_request_bytes_ = xcb_get_maximum_request_length(c_) * 4u;
    if (xcb_connection_has_error(c_)) return false;
    try {
        // Started last, because the thread reads c_ and shm_event_ without a lock.
        thread_ = std::thread(&Connection::event_main, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

Connection::~Connection() {
    if (thread_.joinable()) {
        // Ends the event thread's read: the socket reports its end and xcb gives up.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
    }
    // Also needed after a failed start: xcb_connect returns an object even on error. The join
    // comes first because the thread uses c_.
    if (c_) xcb_disconnect(c_);
}

void Connection::add(const std::shared_ptr<WindowState>& state) {
    std::lock_guard<std::mutex> lock(mu_);
    states_.push_back(state);
}

void Connection::remove(const WindowState* state) {
    std::unique_lock<std::mutex> lock(mu_);
    for (size_t i = 0; i < states_.size(); ++i) {
        if (states_[i].get() == state) {
            states_[i] = std::move(states_.back());
            states_.pop_back();
            break;
        }
    }
    // A wake marked before the removal may still be on its way to the port.
    woken_.wait(lock, [&] { return !waking_; });
}

void Connection::event_main() {
    // The thread is ours: SIGPIPE stays blocked here for good.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (xcb_generic_event_t* ev = xcb_wait_for_event(c_)) {
        route(ev);
        std::free(ev);
    }
    // Set before the states are marked, so whoever sees gone for this reason also finds the
    // connection dead.
    dead_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& state : states_) mark_gone(*state);
}

template <class F>
void Connection::for_window(uint32_t window, F&& f) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& state : states_)
            if ((state->parent == window || state->child == window) && f(*state)) to_wake_.push_back(state);
        if (to_wake_.empty()) return;
        // Set under the same lock as the marking: a remove() that comes later sees it and waits,
        // an earlier one has already taken its state out of the table.
        waking_ = true;
    }
    wake_marked();
}

void Connection::wake_marked() {
    // A port's wake takes the port's lock, under which the port may close one of its outputs
    // (remove): with the routing lock held here that would be a lock-order inversion.
    for (const auto& state : to_wake_) state->wake();
    // Emptied before waking_ falls, so the event thread holds no reference to a state once
    // remove() returns.
    to_wake_.clear();
    std::lock_guard<std::mutex> lock(mu_);
    waking_ = false;
    woken_.notify_all();
}

void Connection::route(const xcb_generic_event_t* ev) {
    // The top bit marks events sent by a client: a sent client message arrives as 161 and is
    // routed as 33.
    const uint8_t type = ev->response_type & 0x7f;
    switch (type) {
    case 0:
        route_error(reinterpret_cast<const xcb_generic_error_t*>(ev));
        return;
    case XCB_EXPOSE: {
        const auto* e = reinterpret_cast<const xcb_expose_event_t*>(ev);
        if (e->count != 0) return;  // more of the same exposure follows
        for_window(e->window, [&](WindowState& s) { return s.child == e->window && ask_redraw(s); });
        return;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(ev);
        // Keeps only a window's report about itself, not one delivered through its parent.
        if (e->event != e->window) return;
        const uint64_t size = uint64_t{e->width} << 32 | e->height;
        bool resized = false;
        for_window(e->window, [&](WindowState& s) {
            // A move without a resize leaves the packed size equal and stops here, with no redraw.
            if (s.parent != e->window || s.size.exchange(size) == size) return false;
            const uint32_t values[2] = {e->width, e->height};
            xcb_configure_window(c_, s.child, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
            resized = true;
            return ask_redraw(s);
        });
        // The configure requests only sit in xcb's buffer until this.
        if (resized) xcb_flush(c_);
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(ev);
        for_window(e->window, [](WindowState& s) {
            mark_gone(s);
            return false;
        });
        return;
    }
    case XCB_CLIENT_MESSAGE: {
        // The fence a put without shared memory sends itself.
        const auto* e = reinterpret_cast<const xcb_client_message_event_t*>(ev);
        for_window(e->window, [&](WindowState& s) {
            if (s.child == e->window) complete(s, ev->full_sequence);
            return false;
        });
        return;
    }
    default:
        break;
    }
    // The server assigns extension event numbers at run time, so this cannot be a case label.
    if (shm_event_ && type == shm_event_ + XCB_SHM_COMPLETION) {
        const auto* e = reinterpret_cast<const xcb_shm_completion_event_t*>(ev);
        for_window(e->drawable, [&](WindowState& s) {
            if (s.child == e->drawable) complete(s, ev->full_sequence);
            return false;
        });
    }
}

void Connection::route_error(const xcb_generic_error_t* e) {
    const bool bad_window = e->error_code == XCB_WINDOW || e->error_code == XCB_DRAWABLE;
    std::lock_guard<std::mutex> lock(mu_);
    // An error is matched by request number as well as by window, so each state is tried rather
    // than going through for_window.
    for (const auto& state : states_) {
        // A put that failed sends no completion: its error ends the wait instead.
        if (state->waited.load() == e->full_sequence) complete(*state, e->full_sequence);
        if (bad_window && (e->resource_id == state->child || e->resource_id == state->parent))
            mark_gone(*state);
    }
}

}  // namespace playsdk::x11
