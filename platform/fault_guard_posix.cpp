// SIGFPE guard: a thread-local jump target armed only during the guarded call. The handler
// is (re)installed at each guarded call when someone else replaced it, and chains every
// signal it does not own to the handler that was in place before it, run as the kernel
// would have run it (its mask, its flags).
#include "fault_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

namespace {

// Initial-exec TLS: the handler may be the first code to touch these on a host thread, and a
// loaded module's dynamic TLS may allocate on first access, which a signal handler must not.
#define GUARD_TLS __attribute__((tls_model("initial-exec")))
thread_local sigjmp_buf* t_jump GUARD_TLS = nullptr;
// Set while this thread runs the chained handler, so that a handler that hands the signal
// back to us (it found ours when it went in) cannot bounce it between the two for ever.
thread_local int t_chaining GUARD_TLS = 0;

std::mutex g_install_lock;
// The handler that was in place when ours went in. Published whole and never freed, so the
// handler on any thread always reads a complete record.
std::atomic<const struct sigaction*> g_previous{nullptr};
struct sigaction g_default_action;  // SIG_DFL, for a previous handler with SA_RESETHAND

void take_default_action(int sig, bool fault) {
    signal(sig, SIG_DFL);
    // A sent signal is sent again; a real fault re-executes the faulting instruction, which
    // now takes the default action.
    if (!fault) raise(sig);
}

void chain_to_previous(int sig, siginfo_t* info, void* uctx) {
    const bool fault = info && info->si_code > 0;  // raised by the processor, not sent
    const struct sigaction* previous = g_previous.load(std::memory_order_acquire);
    const bool siginfo = previous && (previous->sa_flags & SA_SIGINFO);
    if (!previous || t_chaining || (!siginfo && previous->sa_handler == SIG_DFL)) {
        take_default_action(sig, fault);
        return;
    }
    if (!siginfo && previous->sa_handler == SIG_IGN) {
        // The kernel does not let a real fault be ignored: returning would re-execute the
        // faulting instruction for ever.
        if (fault) signal(sig, SIG_DFL);
        return;
    }
    if (previous->sa_flags & SA_RESETHAND) g_previous.store(&g_default_action);
    sigset_t mask = previous->sa_mask;
    if (!(previous->sa_flags & SA_NODEFER)) sigaddset(&mask, sig);
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &mask, &saved);
    t_chaining = 1;
    if (siginfo)
        previous->sa_sigaction(sig, info, uctx);
    else
        previous->sa_handler(sig);
    t_chaining = 0;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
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
    auto* previous = new (std::nothrow) struct sigaction(current);
    if (!previous) return;  // unguarded this time rather than chaining to nothing
    g_default_action.sa_handler = SIG_DFL;
    g_previous.store(previous, std::memory_order_release);
    struct sigaction ours;
    memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = on_sigfpe;
    // SA_NODEFER: a fault inside the chained host handler is delivered, not held pending;
    // the chain applies the host's own mask. SA_ONSTACK as the host asked for it.
    ours.sa_flags = SA_SIGINFO | SA_NODEFER | (current.sa_flags & SA_ONSTACK);
    sigemptyset(&ours.sa_mask);
    sigaction(SIGFPE, &ours, nullptr);
}

}  // namespace

namespace plat {

bool run_catching_int_divide(void (*fn)(void* context), void* context) {
    ensure_installed();
    t_chaining = 0;  // a host handler that left by a jump never cleared it
    // A guarded call may run inside another on the same thread (the library calling back
    // into the host, which queries again): the outer one stays guarded afterwards.
    sigjmp_buf* const outer = t_jump;
    sigjmp_buf jump;
    // savemask 1: the jump restores this thread's signal mask as it was here.
    if (sigsetjmp(jump, 1) != 0) {
        t_jump = outer;
        return true;
    }
    t_jump = &jump;
    fn(context);
    t_jump = outer;
    return false;
}

}  // namespace plat
