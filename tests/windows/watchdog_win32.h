// A watchdog for Windows test programs: a process that is still running after the limit
// prints a line and ends with exit code 124, so a deadlock fails fast instead of hanging CI.
#pragma once

#include <windows.h>

#include <cstdio>

namespace testwin {

class Watchdog {
public:
    explicit Watchdog(DWORD seconds) : limit_ms_(seconds * 1000) {
        thread_ = CreateThread(nullptr, 0, &Watchdog::run, this, 0, nullptr);
    }
    ~Watchdog() {
        // The thread never ends by itself; the process's exit ends it.
        if (thread_) CloseHandle(thread_);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static DWORD WINAPI run(void* self) {
        Sleep(static_cast<Watchdog*>(self)->limit_ms_);
        std::fprintf(stderr, "watchdog: time limit reached, ending the test program\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 124);
        return 0;
    }
    DWORD limit_ms_;
    HANDLE thread_ = nullptr;
};

}  // namespace testwin
