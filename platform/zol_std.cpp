// The runtime library over the C++ standard library (Linux and other POSIX systems).
#include "zol.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Events are a flag guarded by a mutex, with a condition variable that wakes the waiters; threads
// are a std::thread behind a heap-allocated handle; ZOL_Mutex keeps a std::recursive_mutex built
// in place inside its own bytes. Handles leave as void* and are cast back without a type check, so
// each must come from the matching create function. ZOL_CloseEvent and ZOL_Thread_Wait free the
// handle, which must not be used afterwards.
struct Event {
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;
};

struct Thread {
    std::thread thread;
};

// The mutex exists in these bytes only between the constructor's placement new and the explicit
// destructor call; std::launder makes the byte pointer valid for reaching it.
std::recursive_mutex& native(unsigned char* storage) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}

}  // namespace

ZOL_EVENT ZOL_CreateEvent(int32_t) {
    return new (std::nothrow) Event;
}

int32_t ZOL_ResetEvent(ZOL_EVENT handle) {
    auto* event = static_cast<Event*>(handle);
    if (!event) return -1;
    std::lock_guard<std::mutex> hold(event->lock);
    event->signalled = false;
    return 0;
}

int32_t ZOL_SetEvent(ZOL_EVENT handle) {
    auto* event = static_cast<Event*>(handle);
    if (!event) return -1;
    {
        // The flag changes under the lock, so a waiter that has tested it but is not yet asleep
        // cannot miss the change.
        std::lock_guard<std::mutex> hold(event->lock);
        event->signalled = true;
    }
    event->changed.notify_all();
    return 0;
}

int32_t ZOL_WaitForSingleObject(ZOL_EVENT handle, int32_t timeout_ms) {
    auto* event = static_cast<Event*>(handle);
    if (!event) return -1;
    std::unique_lock<std::mutex> hold(event->lock);
    // The flag decides, not the wake-up: a spurious wake-up goes back to waiting, and an event
    // already set returns 0 at once, even with a timeout of 0. Waiting does not clear the flag.
    auto signalled = [event] { return event->signalled; };
    if (timeout_ms < 0) {
        event->changed.wait(hold, signalled);
        return 0;
    }
    return event->changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), signalled) ? 0
                                                                                           : 1;
}

int32_t ZOL_CloseEvent(ZOL_EVENT handle) {
    delete static_cast<Event*>(handle);
    return 0;
}

ZOL_THREAD ZOL_Thread_Create(ZOL_THREAD_ROUTINE routine, void* arg, int32_t, int32_t, int32_t,
                             int32_t) {
    if (!routine) return nullptr;
    auto* handle = new (std::nothrow) Thread;
    if (!handle) return nullptr;
    // The std::thread constructor throws when the system cannot start a thread; the catch frees
    // the handle and turns that into the null result callers test for.
    try {
        handle->thread = std::thread([routine, arg] { routine(arg); });
    } catch (...) {
        delete handle;
        return nullptr;
    }
    return handle;
}

int32_t ZOL_Thread_Wait(ZOL_THREAD thread) {
    auto* handle = static_cast<Thread*>(thread);
    if (!handle) return -1;
    if (handle->thread.joinable()) {
        if (handle->thread.get_id() == std::this_thread::get_id()) {
            // Waiting for oneself would never return; let the thread end on its own.
            handle->thread.detach();
        } else {
            handle->thread.join();
        }
    }
    delete handle;
    return 0;
}

void ZOL_Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ZOL_ZeroMemory(void* buffer, size_t size) {
    if (buffer) std::memset(buffer, 0, size);
}

void ZOL_OutputDebug(const char* text) {
    if (text) std::fprintf(stderr, "%s\n", text);
}

void ZOL_OutputDebugString(const char* text) {
    ZOL_OutputDebug(text);
}

// The header reserves fixed bytes without naming the platform's type, so a library whose mutex is
// larger or more strictly aligned must stop the build here.
static_assert(sizeof(std::recursive_mutex) <= 64 && alignof(std::recursive_mutex) <= 16,
              "ZOL_Mutex storage too small");

ZOL_Mutex::ZOL_Mutex() {
    new (m_storage) std::recursive_mutex;
}

ZOL_Mutex::~ZOL_Mutex() {
    native(m_storage).~recursive_mutex();
}

int32_t ZOL_Mutex::Lock() {
    native(m_storage).lock();
    return 0;
}

int32_t ZOL_Mutex::Unlock() {
    native(m_storage).unlock();
    return 0;
}
