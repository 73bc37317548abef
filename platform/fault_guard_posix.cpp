// SIGFPE guard: a thread-local jump target armed only during the guarded call. The handler
// is (re)installed at each guarded call when someone else replaced it, and chains every
// signal it does not own to the handler that was in place before it.
#include "fault_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <mutex>

namespace {

thread_local sigjmp_buf* t_jump = nullptr;

std::mutex g_install_lock;
struct sigaction g_previous;           // the host's handler when ours went in
std::atomic<bool> g_have_previous{false};

void chain_to_previous(int sig, siginfo_t* info, void* uctx) {
    struct sigaction previous = g_previous;
    if (!g_have_previous.load(std::memory_order_acquire)) {
        previous.sa_handler = SIG_DFL;
        previous.sa_flags = 0;
    }
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(sig, info, uctx);
        return;
    }
    const bool fault = info && info->si_code > 0;  // raised by the processor, not sent
    if (previous.sa_handler == SIG_IGN) {
        // The kernel does not let a real fault be ignored: returning would re-execute the
        // faulting instruction for ever. Take the default action, as without this handler.
        if (fault) signal(sig, SIG_DFL);
        return;
    }
    if (previous.sa_handler == SIG_DFL) {
        // Restore the default action and let the fault (or the raised signal) take it.
        signal(sig, SIG_DFL);
        if (!fault) raise(sig);  // sent signal: send it again
        return;  // a real fault re-executes the faulting instruction and now ends the process
    }
    previous.sa_handler(sig);
}

void on_sigfpe(int sig, siginfo_t* info, void* uctx) {
    sigjmp_buf* jump = t_jump;
    if (jump && info && info->si_code == FPE_INTDIV) {
        t_jump = nullptr;
        siglongjmp(*jump, 1);
    }
    chain_to_previous(sig, info, uctx);
}

void ensure_installed() {
    std::lock_guard<std::mutex> hold(g_install_lock);
    struct sigaction current;
    if (sigaction(SIGFPE, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_sigfpe) return;
    struct sigaction ours;
    memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = on_sigfpe;
    ours.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&ours.sa_mask);
    g_previous = current;
    g_have_previous.store(true, std::memory_order_release);
    sigaction(SIGFPE, &ours, nullptr);
}

}  // namespace

namespace plat {

bool run_catching_int_divide(void (*fn)(void* context), void* context) {
    ensure_installed();
    sigjmp_buf jump;
    // savemask 1: the signal is blocked while its handler runs; the jump restores the mask.
    if (sigsetjmp(jump, 1) != 0) return true;
    t_jump = &jump;
    fn(context);
    t_jump = nullptr;
    return false;
}

}  // namespace plat
