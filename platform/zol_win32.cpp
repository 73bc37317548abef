// The runtime library over Win32: manual-reset events, CRT threads, a critical section (which
// is recursive, as ZOL_Mutex must be) and the debugger output.
#include "zol.h"

#include <windows.h>

#include <process.h>
#include <string.h>

#include <new>

namespace {

// Events and threads are kernel handles passed through as void*, with Win32 results translated to
// 0, 1 and -1. A new thread receives its routine and argument in a small heap block, because the
// CRT entry point takes a single pointer; thread_entry frees the block once the thread runs, and
// ZOL_Thread_Create frees it when no thread starts. ZOL_Mutex builds a CRITICAL_SECTION inside its
// own bytes.
struct ThreadStart {
    ZOL_THREAD_ROUTINE routine;
    void* arg;
};

unsigned __stdcall thread_entry(void* param) {
    // Copied to the stack so that the block can be freed before the routine runs, however long
    // that takes.
    const ThreadStart start = *static_cast<ThreadStart*>(param);
    delete static_cast<ThreadStart*>(param);
    return start.routine(start.arg);
}

CRITICAL_SECTION& native(unsigned char* storage) {
    return *std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

ZOL_EVENT ZOL_CreateEvent(int32_t) {
    // TRUE makes the event manual-reset whatever the caller passed; FALSE starts it unsignalled.
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

int32_t ZOL_ResetEvent(ZOL_EVENT event) {
    return event && ResetEvent(event) ? 0 : -1;
}

int32_t ZOL_SetEvent(ZOL_EVENT event) {
    return event && SetEvent(event) ? 0 : -1;
}

int32_t ZOL_WaitForSingleObject(ZOL_EVENT event, int32_t timeout_ms) {
    if (!event) return -1;
    // Without the test for negatives, -5 would become a limit of 4294967291 ms, about 49.7 days,
    // instead of no limit.
    const DWORD limit = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    switch (WaitForSingleObject(event, limit)) {
    case WAIT_OBJECT_0: return 0;
    case WAIT_TIMEOUT: return 1;
    default: return -1;
    }
}

int32_t ZOL_CloseEvent(ZOL_EVENT event) {
    return event && CloseHandle(event) ? 0 : -1;
}

ZOL_THREAD ZOL_Thread_Create(ZOL_THREAD_ROUTINE routine, void* arg, int32_t, int32_t, int32_t,
                             int32_t) {
    if (!routine) return nullptr;
    auto* start = new (std::nothrow) ThreadStart{routine, arg};
    if (!start) return nullptr;
    // _beginthreadex rather than CreateThread: the routine uses the C runtime.
    const uintptr_t thread = _beginthreadex(nullptr, 0, &thread_entry, start, 0, nullptr);
    // Zero means that no thread was started, so thread_entry will never free the block.
    if (!thread) {
        delete start;
        return nullptr;
    }
    return reinterpret_cast<ZOL_THREAD>(thread);
}

int32_t ZOL_Thread_Wait(ZOL_THREAD thread) {
    if (!thread) return -1;
    // Waiting for oneself would never return; the thread ends on its own.
    if (GetThreadId(thread) != GetCurrentThreadId()) WaitForSingleObject(thread, INFINITE);
    // Closing the handle does not end the thread: one that waited for itself runs on to its normal
    // end.
    CloseHandle(thread);
    return 0;
}

void ZOL_Sleep(uint32_t ms) {
    Sleep(ms);
}

void ZOL_ZeroMemory(void* buffer, size_t size) {
    if (buffer) memset(buffer, 0, size);
}

void ZOL_OutputDebug(const char* text) {
    if (text) OutputDebugStringA(text);
}

void ZOL_OutputDebugString(const char* text) {
    ZOL_OutputDebug(text);
}

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 16,
              "ZOL_Mutex storage too small");

ZOL_Mutex::ZOL_Mutex() {
    InitializeCriticalSection(new (m_storage) CRITICAL_SECTION);
}

ZOL_Mutex::~ZOL_Mutex() {
    DeleteCriticalSection(&native(m_storage));
}

int32_t ZOL_Mutex::Lock() {
    // A critical section counts nested entries by its owner, so each Lock needs its own Unlock on
    // the same thread.
    EnterCriticalSection(&native(m_storage));
    return 0;
}

int32_t ZOL_Mutex::Unlock() {
    LeaveCriticalSection(&native(m_storage));
    return 0;
}
