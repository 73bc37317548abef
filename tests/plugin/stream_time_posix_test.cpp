// The stream time query's guard against an integer division by zero inside the library,
// with the double's real idiv (SIGFPE, FPE_INTDIV), and its neighbourliness towards the
// host's own SIGFPE handling. The fatal cases run in death-test children.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

// Under a sanitizer, its own SIGFPE handler would report a deadly signal and exit with a
// status of its own; the cases here are about the process's real SIGFPE dispositions, so the
// sanitizers leave SIGFPE alone. (Unused in a build without sanitizers.)
extern "C" const char* __asan_default_options() { return "handle_sigfpe=0"; }
extern "C" const char* __tsan_default_options() { return "handle_sigfpe=0"; }
extern "C" const char* __ubsan_default_options() { return "handle_sigfpe=0"; }

namespace {

const char kCaughtText[] = "QPLAY: GetSpecialData with playctrl catch exception!";

// A real integer division by zero in the test's own code, outside any guarded call.
void divide_by_zero_here() {
#if defined(__x86_64__)
    int32_t quotient = 1;
    const int32_t divisor = 0;
    __asm__ __volatile__("cltd\n\tidivl %[divisor]"
                         : "+a"(quotient)
                         : [divisor] "r"(divisor)
                         : "edx", "cc", "memory");
#else
#  error "the division fault of this test is written for x86-64"
#endif
}

bool sigfpe_blocked() {
    sigset_t now;
    sigemptyset(&now);
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGFPE) == 1;
}

class GuardTest : public harness::PluginTest {
protected:
    void SetUp() override {
        harness::PluginTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(GuardTest, DivisionByZeroInsideTheQueryBecomesAnErrorResult) {
    play_stream();
    dbl_set_query_mode(DBL_QUERY_DIVIDE_BY_ZERO);
    for (int i = 0; i < 3; ++i) {  // the same thread again and again
        SCOPED_TRACE(i);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Play_GetSpecialData(h), 0u);
        const std::string debug = testing::internal::GetCapturedStderr();
        EXPECT_NE(debug.find(kCaughtText), std::string::npos) << debug;
        EXPECT_EQ(debug.find("PLAY_QueryInfo failed"), std::string::npos) << debug;
        EXPECT_EQ(last_error(), PLUGIN_ERR_EXCEPTION);
        EXPECT_EQ(last_error(), 0) << "read once, then reset";
        EXPECT_FALSE(sigfpe_blocked()) << "the jump out of the handler left SIGFPE blocked";
    }
    // Afterwards the thread queries as before.
    dbl_set_query_mode(DBL_QUERY_FILL);
    dbl_set_query_time(2020, 6, 15, 12, 30, 45);
    EXPECT_EQ(Play_GetSpecialData(h), 0x519EC7ADull);
    EXPECT_EQ(last_error(), 0);
}

TEST_F(GuardTest, EachThreadCatchesItsOwnFaultAndOthersKeepTheirErrors) {
    // A bystander thread with an error of its own, read after the others faulted.
    std::atomic<int> phase{0};
    std::atomic<int32_t> bystander_error{-1};
    std::thread bystander([&] {
        Play_GetPictureSize(h, nullptr, nullptr);  // records PLUGIN_ERR_PARAM on this thread
        phase.store(1);
        while (phase.load() != 2) std::this_thread::yield();
        bystander_error.store(Play_GetLastError(h));
    });
    while (phase.load() != 1) std::this_thread::yield();

    dbl_set_query_mode(DBL_QUERY_DIVIDE_BY_ZERO);
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    testing::internal::CaptureStderr();
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&bad] {
            PLAY_HANDLE ch = Play_GetPlayHandle();
            if (Play_OpenStream(ch, nullptr, 0, 409600) != 0 || Play_Play(ch, nullptr) != 0) {
                bad.fetch_add(1);
            } else {
                for (int i = 0; i < kRounds; ++i) {
                    if (Play_GetSpecialData(ch) != 0) bad.fetch_add(1);
                    if (Play_GetLastError(ch) != PLUGIN_ERR_EXCEPTION) bad.fetch_add(1);
                }
            }
            Play_FreePlayHandle(ch);
        });
    }
    for (std::thread& w : workers) w.join();
    const std::string debug = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad.load(), 0);
    size_t texts = 0;
    for (size_t at = debug.find(kCaughtText); at != std::string::npos; at = debug.find(kCaughtText, at + 1))
        ++texts;
    EXPECT_EQ(texts, size_t{kThreads * kRounds});
    EXPECT_EQ(last_error(), 0) << "the test thread made no query";

    phase.store(2);
    bystander.join();
    EXPECT_EQ(bystander_error.load(), PLUGIN_ERR_PARAM);
}

// ---- the host's own SIGFPE handling (death-test children) ------------------------------

// Fails the child with a message and the line as exit code; gtest prints the message.
#define CHILD_CHECK(cond)                                                          \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #cond); \
            std::fflush(stderr);                                                   \
            _exit(1);                                                              \
        }                                                                          \
    } while (0)

volatile sig_atomic_t g_host_signals = 0;
volatile sig_atomic_t g_host_code = 0;
volatile sig_atomic_t g_host_jump_armed = 0;
sigjmp_buf g_host_jump;

void host_handler_info(int, siginfo_t* info, void*) {
    g_host_signals = g_host_signals + 1;
    g_host_code = info ? info->si_code : -999;
    // The host's own recovery from a real division fault of its own code.
    if (g_host_jump_armed && info && info->si_code == FPE_INTDIV) {
        g_host_jump_armed = 0;
        siglongjmp(g_host_jump, 1);
    }
}

void host_handler_plain(int) {
    g_host_signals = g_host_signals + 1;
    if (g_host_jump_armed) {
        g_host_jump_armed = 0;
        siglongjmp(g_host_jump, 1);
    }
}

void install_host_handler(bool with_info) {
    struct sigaction sa;
    sigemptyset(&sa.sa_mask);
    if (with_info) {
        sa.sa_flags = SA_SIGINFO;
        sa.sa_sigaction = host_handler_info;
    } else {
        sa.sa_flags = 0;
        sa.sa_handler = host_handler_plain;
    }
    CHILD_CHECK(sigaction(SIGFPE, &sa, nullptr) == 0);
}

void ignore_sigfpe() {
    struct sigaction sa;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sa.sa_handler = SIG_IGN;
    CHILD_CHECK(sigaction(SIGFPE, &sa, nullptr) == 0);
}

// The host divides by zero in its own code; true when its handler recovered.
bool host_recovers_from_own_division() {
    g_host_jump_armed = 1;
    if (sigsetjmp(g_host_jump, 1) == 0) {
        divide_by_zero_here();
        g_host_jump_armed = 0;
        return false;
    }
    return true;
}

PLAY_HANDLE playing_channel() {
    PLAY_HANDLE ch = Play_GetPlayHandle();
    CHILD_CHECK(ch != nullptr);
    CHILD_CHECK(Play_OpenStream(ch, nullptr, 0, 409600) == 0);
    CHILD_CHECK(Play_Play(ch, nullptr) == 0);
    return ch;
}

void guarded_division_is_caught(PLAY_HANDLE ch) {
    dbl_set_query_mode(DBL_QUERY_DIVIDE_BY_ZERO);
    CHILD_CHECK(Play_GetSpecialData(ch) == 0);
    CHILD_CHECK(Play_GetLastError(ch) == PLUGIN_ERR_EXCEPTION);
}

// The host's handler, installed before or after the plug-in's first guarded call, sees
// every SIGFPE but the division fault inside the guarded call.
void host_handler_scenario(bool install_before, bool with_info) {
    alarm(10);  // a hang must not pass as anything
    PLAY_HANDLE ch = playing_channel();
    if (install_before) {
        install_host_handler(with_info);
    } else {
        guarded_division_is_caught(ch);  // the plug-in's handler goes in first
        install_host_handler(with_info);
    }

    raise(SIGFPE);  // outside the guarded call
    CHILD_CHECK(g_host_signals == 1);
    if (with_info) CHILD_CHECK(g_host_code == SI_TKILL);

    guarded_division_is_caught(ch);
    CHILD_CHECK(g_host_signals == 1);

    raise(SIGFPE);
    CHILD_CHECK(g_host_signals == 2);

    // A SIGFPE inside the guarded call that is not a division fault is the host's.
    dbl_set_query_mode(DBL_QUERY_FOREIGN_FAULT);
    CHILD_CHECK(Play_GetSpecialData(ch) == 0);  // the query then returns 0: no time
    CHILD_CHECK(g_host_signals == 3);
    if (with_info) CHILD_CHECK(g_host_code == SI_TKILL);
    CHILD_CHECK(Play_GetLastError(ch) == 0);

    // A real division fault of the host's own code reaches the host's handler.
    CHILD_CHECK(host_recovers_from_own_division());
    CHILD_CHECK(g_host_signals == 4);
    if (with_info) CHILD_CHECK(g_host_code == FPE_INTDIV);

    // And the guard still works after all that.
    guarded_division_is_caught(ch);
    CHILD_CHECK(g_host_signals == 4);
    Play_FreePlayHandle(ch);
    _exit(0);
}

TEST_F(GuardTest, HostHandlerInstalledBeforeTheFirstGuardedCallStillGetsItsSignals) {
    EXPECT_EXIT(host_handler_scenario(true, true), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(host_handler_scenario(true, false), testing::ExitedWithCode(0), "");
}

TEST_F(GuardTest, HostHandlerInstalledAfterTheFirstGuardedCallStillGetsItsSignals) {
    EXPECT_EXIT(host_handler_scenario(false, true), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(host_handler_scenario(false, false), testing::ExitedWithCode(0), "");
}

// With SIGFPE ignored by the host, sent signals stay ignored.
void ignored_sigfpe_scenario() {
    alarm(10);
    ignore_sigfpe();
    PLAY_HANDLE ch = playing_channel();
    guarded_division_is_caught(ch);
    raise(SIGFPE);
    dbl_set_query_mode(DBL_QUERY_FOREIGN_FAULT);
    CHILD_CHECK(Play_GetSpecialData(ch) == 0);
    CHILD_CHECK(Play_GetLastError(ch) == 0);
    guarded_division_is_caught(ch);
    Play_FreePlayHandle(ch);
    _exit(0);
}

TEST_F(GuardTest, IgnoredSigfpeStaysIgnoredForSentSignals) {
    EXPECT_EXIT(ignored_sigfpe_scenario(), testing::ExitedWithCode(0), "");
}

// ---- faults that still end the process -------------------------------------------------

enum class Fatal {
    RealDivisionOutside,
    RealDivisionAfterAnOrdinaryQuery,
    RaiseOutside,
    ForeignFaultInside,
    RealDivisionWhileIgnored
};

void fatal_scenario(Fatal what) {
    alarm(10);  // a hang ends with SIGALRM, which the test does not accept
    if (what == Fatal::RealDivisionWhileIgnored) ignore_sigfpe();
    PLAY_HANDLE ch = playing_channel();
    guarded_division_is_caught(ch);  // the plug-in's handler is in place from here on
    switch (what) {
    case Fatal::RealDivisionAfterAnOrdinaryQuery:
        // A guarded call that returns normally leaves no jump target behind.
        dbl_set_query_mode(DBL_QUERY_FILL);
        CHILD_CHECK(Play_GetSpecialData(ch) != 0);
        divide_by_zero_here();
        break;
    case Fatal::RealDivisionOutside:
    case Fatal::RealDivisionWhileIgnored:
        divide_by_zero_here();
        break;
    case Fatal::RaiseOutside:
        raise(SIGFPE);
        break;
    case Fatal::ForeignFaultInside:
        dbl_set_query_mode(DBL_QUERY_FOREIGN_FAULT);
        Play_GetSpecialData(ch);
        break;
    }
    std::fprintf(stderr, "survived\n");
    _exit(0);
}

TEST_F(GuardTest, FaultsOutsideTheGuardOrOfAnotherKindStillEndTheProcess) {
    EXPECT_EXIT(fatal_scenario(Fatal::RealDivisionOutside), testing::KilledBySignal(SIGFPE), "");
    EXPECT_EXIT(fatal_scenario(Fatal::RealDivisionAfterAnOrdinaryQuery), testing::KilledBySignal(SIGFPE),
                "");
    EXPECT_EXIT(fatal_scenario(Fatal::RaiseOutside), testing::KilledBySignal(SIGFPE), "");
    EXPECT_EXIT(fatal_scenario(Fatal::ForeignFaultInside), testing::KilledBySignal(SIGFPE), "");
    // An ignored SIGFPE does not hold back a real division fault: the kernel ends the process.
    EXPECT_EXIT(fatal_scenario(Fatal::RealDivisionWhileIgnored), testing::KilledBySignal(SIGFPE), "");
}

}  // namespace

HARNESS_MAIN(60)
