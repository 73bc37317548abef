// The runtime library: events, threads, a recursive mutex with a scoped guard, sleeping,
// memory zeroing and debug output. One implementation per platform (zol_std.cpp over the
// C++ standard library, zol_win32.cpp over Win32).
#pragma once

#include <cstddef>
#include <cstdint>

typedef void* ZOL_EVENT;   // null when no event could be made
typedef void* ZOL_THREAD;  // null when no thread could be started
typedef uint32_t (*ZOL_THREAD_ROUTINE)(void* arg);

// A manual-reset event: once set it stays signalled until reset. manual_reset is accepted
// for the callers' sake; every event is manual-reset.
ZOL_EVENT ZOL_CreateEvent(int32_t manual_reset);
int32_t ZOL_ResetEvent(ZOL_EVENT event);
int32_t ZOL_SetEvent(ZOL_EVENT event);
// 0 when the event is (or becomes) signalled within timeout_ms, 1 when the time ran out,
// -1 for a null event. A negative timeout waits without limit.
int32_t ZOL_WaitForSingleObject(ZOL_EVENT event, int32_t timeout_ms);
int32_t ZOL_CloseEvent(ZOL_EVENT event);

// Runs routine(arg) on a new thread. The four trailing arguments are reserved (pass 0).
ZOL_THREAD ZOL_Thread_Create(ZOL_THREAD_ROUTINE routine, void* arg, int32_t, int32_t, int32_t,
                             int32_t);
// Returns once the thread has ended and frees its handle; the handle is invalid afterwards.
int32_t ZOL_Thread_Wait(ZOL_THREAD thread);

void ZOL_Sleep(uint32_t ms);
void ZOL_ZeroMemory(void* buffer, size_t size);
// Debug output: standard error on Linux, the debugger output on Windows.
void ZOL_OutputDebug(const char* text);
void ZOL_OutputDebugString(const char* text);

// A recursive mutex: the thread that holds it may lock it again (a host callback that
// calls back into the plug-in on the same thread must not lock against itself).
class ZOL_Mutex {
public:
    ZOL_Mutex();
    ~ZOL_Mutex();
    ZOL_Mutex(const ZOL_Mutex&) = delete;
    ZOL_Mutex& operator=(const ZOL_Mutex&) = delete;
    int32_t Lock();
    int32_t Unlock();

private:
    // Storage for the platform's lock object (std::recursive_mutex or CRITICAL_SECTION).
    alignas(16) unsigned char m_storage[64];
};

// Scoped lock: locks on construction, unlocks once on Release or destruction.
class ZOL_Guard {
public:
    explicit ZOL_Guard(ZOL_Mutex* mutex) : m_mutex(mutex) {
        if (m_mutex) m_mutex->Lock();
    }
    ~ZOL_Guard() { Release(); }
    ZOL_Guard(const ZOL_Guard&) = delete;
    ZOL_Guard& operator=(const ZOL_Guard&) = delete;
    void Release() {
        if (m_mutex) {
            m_mutex->Unlock();
            m_mutex = nullptr;
        }
    }

private:
    ZOL_Mutex* m_mutex;
};
