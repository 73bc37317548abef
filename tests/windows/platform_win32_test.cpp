// The Windows platform layer on its own: the runtime library over Win32, the OS seam and the
// structured-exception guard, each against what its callers rely on.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/fault_guard.h"
#include "platform/os.h"
#include "platform/zol.h"
#include "watchdog_win32.h"

namespace {

// Checks the platform code by calling it and, where Win32 gives an independent answer, comparing
// the two. Tests with a second thread put a small record on the stack, pass its address to
// ZOL_Thread_Create and read the record's atomics, so the thread must end before the test returns.
// The exception tests run a fault under the guard, or beside it on another thread, and record
// which handler saw it. The watchdog starts before main and its 60 seconds cover the whole run;
// the 30000 ms waits are half of that, leaving time for a lost signal to fail as a test.
const testwin::Watchdog watchdog(60);

// ---- runtime library -------------------------------------------------------------------

TEST(ZolEvent, ManualResetAndTimeouts) {
    ZOL_EVENT event = ZOL_CreateEvent(0);
    ASSERT_NE(event, nullptr);
    // A wait gives 0 once the event is signalled and 1 on timeout, so a new event must start
    // unsignalled. A limit of 0 only polls, while 20 makes the call really block.
    EXPECT_EQ(ZOL_WaitForSingleObject(event, 0), 1);
    EXPECT_EQ(ZOL_WaitForSingleObject(event, 20), 1);
    EXPECT_EQ(ZOL_SetEvent(event), 0);
    // Manual reset: it stays signalled for every later wait until reset.
    EXPECT_EQ(ZOL_WaitForSingleObject(event, 0), 0);
    EXPECT_EQ(ZOL_WaitForSingleObject(event, 20), 0);
    // -1 waits without limit, so it is tried only while the event is set; on an unset event this
    // line would hang until the watchdog fires.
    EXPECT_EQ(ZOL_WaitForSingleObject(event, -1), 0);
    EXPECT_EQ(ZOL_ResetEvent(event), 0);
    EXPECT_EQ(ZOL_WaitForSingleObject(event, 0), 1);
    EXPECT_EQ(ZOL_CloseEvent(event), 0);
}

// Only a nonzero result is required, for the polling wait and the timed wait alike; the exact
// error value is left open.
TEST(ZolEvent, NullEventIsRefused) {
    EXPECT_NE(ZOL_SetEvent(nullptr), 0);
    EXPECT_NE(ZOL_ResetEvent(nullptr), 0);
    EXPECT_NE(ZOL_WaitForSingleObject(nullptr, 0), 0);
    EXPECT_NE(ZOL_WaitForSingleObject(nullptr, 10), 0);
}

struct Waiter {
    ZOL_EVENT event;
    // -100 is neither the 0 of a signalled wait nor the 1 of a timeout, so it shows that the wait
    // has not returned yet.
    std::atomic<int32_t> result{-100};
};

uint32_t wait_for_event(void* arg) {
    auto* w = static_cast<Waiter*>(arg);
    // The wait is bounded, so a wake-up that never comes stores 1 and fails the test's check for 0
    // instead of blocking the join.
    w->result.store(ZOL_WaitForSingleObject(w->event, 30000));
    return 0;
}

TEST(ZolEvent, SetWakesAPendingWait) {
    Waiter w;
    w.event = ZOL_CreateEvent(0);
    ZOL_THREAD thread = ZOL_Thread_Create(&wait_for_event, &w, 0, 0, 0, 0);
    ASSERT_NE(thread, nullptr);
    // Gives the new thread time to reach its wait; without the pause the event could be set first,
    // and the test would not exercise waking a blocked thread.
    ZOL_Sleep(50);
    EXPECT_EQ(w.result.load(), -100);  // still waiting
    ZOL_SetEvent(w.event);
    ZOL_Thread_Wait(thread);
    EXPECT_EQ(w.result.load(), 0);
    ZOL_CloseEvent(w.event);
}

struct RunRecord {
    std::atomic<uint32_t> thread_id{0};
    std::atomic<void*> seen{nullptr};
};

uint32_t record_run(void* arg) {
    auto* r = static_cast<RunRecord*>(arg);
    ZOL_Sleep(30);  // still running when the creator starts waiting
    // Storing the argument lets the test compare it with the address of its own record, which
    // proves that the pointer arrived unchanged.
    r->seen.store(arg);
    r->thread_id.store(GetCurrentThreadId());
    return 0;
}

TEST(ZolThread, RunsTheRoutineOnANewThreadAndWaitReturnsAfterIt) {
    RunRecord r;
    ZOL_THREAD thread = ZOL_Thread_Create(&record_run, &r, 0, 0, 0, 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(ZOL_Thread_Wait(thread), 0);
    EXPECT_EQ(r.seen.load(), &r);
    EXPECT_NE(r.thread_id.load(), 0u);
    // Differing from the caller's id rules out a routine that was simply called in place.
    EXPECT_NE(r.thread_id.load(), GetCurrentThreadId());
    EXPECT_EQ(ZOL_Thread_Create(nullptr, &r, 0, 0, 0, 0), nullptr);
}

struct SelfWait {
    // Written by the creating thread once ZOL_Thread_Create returns, which may be after the new
    // thread has begun; the started event keeps the thread from reading it too early.
    ZOL_THREAD handle = nullptr;
    ZOL_EVENT started;
    std::atomic<int32_t> result{-100};
};

uint32_t wait_for_self(void* arg) {
    auto* s = static_cast<SelfWait*>(arg);
    ZOL_WaitForSingleObject(s->started, -1);
    // A join on one's own handle would normally never finish, because the thread cannot end while
    // it waits. The test expects 0 here and a thread that then ends.
    s->result.store(ZOL_Thread_Wait(s->handle));
    return 0;
}

TEST(ZolThread, WaitingForItselfReturns) {
    SelfWait s;
    s.started = ZOL_CreateEvent(0);
    s.handle = ZOL_Thread_Create(&wait_for_self, &s, 0, 0, 0, 0);
    ASSERT_NE(s.handle, nullptr);
    // Keep our own handle to know when it ends: the thread frees s.handle itself.
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), s.handle, GetCurrentProcess(), &copy, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    // Set only after the handle is stored and duplicated: from here on the thread may free
    // s.handle at any moment.
    ZOL_SetEvent(s.started);
    // Waiting on the copy also keeps s alive on this stack until the thread has stopped using it.
    EXPECT_EQ(WaitForSingleObject(copy, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(s.result.load(), 0);
    CloseHandle(copy);
    ZOL_CloseEvent(s.started);
}

struct Contender {
    ZOL_Mutex* mutex;
    std::atomic<bool> locked{false};
};

uint32_t lock_and_release(void* arg) {
    auto* c = static_cast<Contender*>(arg);
    // Blocks until the test's thread has given up its last hold, so locked turns true only when
    // the mutex was really free.
    ZOL_Guard hold(c->mutex);
    c->locked.store(true);
    return 0;
}

TEST(ZolMutex, RecursiveForItsHolderExclusiveForOthers) {
    ZOL_Mutex mutex;
    Contender c;
    c.mutex = &mutex;
    ZOL_THREAD thread = nullptr;
    {
        ZOL_Guard outer(&mutex);
        ZOL_Guard inner(&mutex);  // the holder locks again without blocking
        // Started while the mutex is held twice, so the contender has to block. The handle is
        // declared outside the block because the join must come after outer is destroyed; joining
        // inside would deadlock.
        thread = ZOL_Thread_Create(&lock_and_release, &c, 0, 0, 0, 0);
        ASSERT_NE(thread, nullptr);
        // Takes the hold count from 2 to 1. If the second Release below also counted, it would
        // drop to 0 and the contender would get in during the 20 ms sleep.
        inner.Release();
        ZOL_Sleep(50);
        EXPECT_FALSE(c.locked.load());  // still held once by this thread
        inner.Release();                // a second Release does nothing
        ZOL_Sleep(20);
        EXPECT_FALSE(c.locked.load());
    }
    ZOL_Thread_Wait(thread);
    EXPECT_TRUE(c.locked.load());
}

TEST(ZolMemory, ZeroesExactlyTheGivenBytes) {
    unsigned char bytes[32];
    std::memset(bytes, 0xAB, sizeof bytes);
    // Clears bytes 4 to 27 and leaves four marked bytes on each side, so a write that starts early
    // or runs long shows up as a lost 0xAB.
    ZOL_ZeroMemory(bytes + 4, 24);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        EXPECT_EQ(bytes[i], (i >= 4 && i < 28) ? 0 : 0xAB) << i;
    }
    ZOL_ZeroMemory(nullptr, 24);  // nothing to do, and no fault
}

// ---- OS seam ---------------------------------------------------------------------------

class OsSeam : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
        // GetTempPathA ends its result with a backslash, so none is added. The process id keeps
        // test programs running at the same time out of each other's folder.
        root = std::string(temp) + "playplugin_os_" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    }
    void TearDown() override {
        // Children go before parents, since RemoveDirectoryA removes only empty directories. Calls
        // for entries a test never made just fail, and the results are ignored.
        DeleteFileA((root + "\\file").c_str());
        RemoveDirectoryA((root + "\\a\\b").c_str());
        RemoveDirectoryA((root + "\\a").c_str());
        RemoveDirectoryA(root.c_str());
    }
    std::string root;
};

TEST_F(OsSeam, PathExistsForDirectoriesAndFilesOnly) {
    FILE* f = std::fopen((root + "\\file").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(plat::path_exists(root.c_str()));
    EXPECT_TRUE(plat::path_exists((root + "\\file").c_str()));
    EXPECT_TRUE(plat::path_exists((root + "/file").c_str()));
    EXPECT_FALSE(plat::path_exists((root + "\\missing").c_str()));
    EXPECT_FALSE(plat::path_exists(""));
    EXPECT_FALSE(plat::path_exists(nullptr));
}

TEST_F(OsSeam, CreateDirectoryMakesOneLevel) {
    const std::string a = root + "\\a";
    const std::string b = root + "/a/b";
    EXPECT_FALSE(plat::create_directory(b.c_str()));  // its parent is missing
    EXPECT_TRUE(plat::create_directory(a.c_str()));
    EXPECT_FALSE(plat::create_directory(a.c_str()));  // exists already
    // The same call that failed above succeeds now that its parent exists, so the earlier refusal
    // was about the parent and not the forward slashes.
    EXPECT_TRUE(plat::create_directory(b.c_str()));
    EXPECT_TRUE(plat::path_exists((root + "\\a\\b").c_str()));
    EXPECT_FALSE(plat::create_directory(""));
    EXPECT_FALSE(plat::create_directory(nullptr));
}

uint32_t store_thread_id(void* arg) {
    static_cast<std::atomic<uint32_t>*>(arg)->store(plat::current_thread_id());
    return 0;
}

TEST(OsSeamThreads, ThreadIdIsTheWin32One) {
    EXPECT_EQ(plat::current_thread_id(), GetCurrentThreadId());
    std::atomic<uint32_t> other{0};
    ZOL_Thread_Wait(ZOL_Thread_Create(&store_thread_id, &other, 0, 0, 0, 0));
    EXPECT_NE(other.load(), 0u);
    EXPECT_NE(other.load(), GetCurrentThreadId());
}

TEST(OsSeamTime, SecondsSinceTheUnixEpoch) {
    // Bracketing the call with two readings allows for the second changing in between: before 100,
    // now 101 and after 101 still passes.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = plat::time_seconds();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_GT(now, 1600000000);  // after September 2020: seconds, not milliseconds or ticks
}

TEST(OsSeamConstants, WindowsPathConventions) {
    EXPECT_STREQ(plat::kPathSeparator, "\\");
    EXPECT_STREQ(plat::kDefaultFolder, ".\\");
    EXPECT_FALSE(plat::kLeadingSeparatorIsRoot);
}

// ---- structured-exception guard --------------------------------------------------------

__attribute__((noinline)) int32_t divide(int32_t a, int32_t b) {
    int32_t quotient = a;
    // idivl divides the 64-bit value in edx:eax, so the upper half must repeat the sign of a: 0
    // for a = 1, -1 for a = -1. Written as assembly, a zero divisor reaches the processor instead
    // of being undefined behaviour the compiler may reshape.
    int32_t high = a < 0 ? -1 : 0;
    __asm__ volatile("idivl %2" : "+a"(quotient), "+d"(high) : "r"(b) : "cc");
    return quotient;
}

// The outer volatile hides from the compiler that the pointer is null, and the inner one stops it
// from dropping the unused read.
volatile int32_t* volatile g_null = nullptr;

struct Work {
    int kind;  // 0 returns, 1 divides by zero, 2 reads null, 3 raises the exception `code`
    DWORD code = 0;
    std::atomic<bool> finished{false};
};

void do_work(void* context) {
    auto* w = static_cast<Work*>(context);
    switch (w->kind) {
    case 1: divide(1, 0); break;
    case 2: (void)*g_null; break;
    case 3: RaiseException(w->code, 0, 0, nullptr); break;
    default: break;
    }
    // Reached only if the switch returns normally; a handler further out unwinds past this store,
    // which leaves finished false.
    w->finished.store(true);
}

struct GuardOutcome {
    bool caught;     // the guard reported a division fault
    DWORD outer;     // the code that reached the handler outside the guard, or 0
    bool finished;   // the work ran to its end
};

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wlanguage-extension-token"
// Runs the work under the guard and the guard under a handler that accepts everything. An
// exception the guard refuses goes on to the outer filter, which notes its code and takes it. With
// kind 1 the guard returns true and outer stays 0; with kind 3 and 0xE0001234 the call never
// returns and outer becomes 0xE0001234.
GuardOutcome guard_inside_host_handler(int kind, DWORD code) {
    Work w;
    w.kind = kind;
    w.code = code;
    // Plain locals in the handler: clang 14 crashes on some aggregates written from a filter.
    bool caught = false;
    DWORD outer = 0;
    __try {
        caught = plat::run_catching_int_divide(&do_work, &w);
    } __except (outer = GetExceptionCode(), EXCEPTION_EXECUTE_HANDLER) {
        caught = false;
    }
    return GuardOutcome{caught, outer, w.finished.load()};
}
#pragma clang diagnostic pop

TEST(SehGuard, CatchesOnlyIntegerDivisionByZero) {
    struct Case {
        const char* name;
        int kind;
        DWORD code;
        GuardOutcome expected;
    } const cases[] = {
        {"returns normally", 0, 0, {false, 0, true}},
        {"integer division by zero", 1, 0, {true, 0, false}},
        {"access violation", 2, 0, {false, EXCEPTION_ACCESS_VIOLATION, false}},
        {"software exception", 3, 0xE0001234, {false, 0xE0001234, false}},
        // The neighbours of the accepted code: integer overflow and the float faults.
        {"integer overflow", 3, EXCEPTION_INT_OVERFLOW, {false, EXCEPTION_INT_OVERFLOW, false}},
        {"float division by zero", 3, EXCEPTION_FLT_DIVIDE_BY_ZERO,
         {false, EXCEPTION_FLT_DIVIDE_BY_ZERO, false}},
        {"float invalid operation", 3, EXCEPTION_FLT_INVALID_OPERATION,
         {false, EXCEPTION_FLT_INVALID_OPERATION, false}},
    };
    // A second round would expose state left behind by a caught or a passed-on fault.
    for (int round = 0; round < 2; ++round) {  // the guard works again after each outcome
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const GuardOutcome out = guard_inside_host_handler(c.kind, c.code);
            EXPECT_EQ(out.caught, c.expected.caught);
            EXPECT_EQ(out.outer, c.expected.outer);
            EXPECT_EQ(out.finished, c.expected.finished);
        }
    }
}

// Two events order the threads: the fault starts only after guard_entered, and the guarded call
// returns only after fault_done, so the guard is active for the whole life of the other thread's
// fault.
struct Parallel {
    ZOL_EVENT guard_entered;
    ZOL_EVENT fault_done;
    std::atomic<DWORD> other_thread_code{0};
    std::atomic<bool> fault_seen{false};
};

void wait_inside_guard(void* context) {
    auto* p = static_cast<Parallel*>(context);
    ZOL_SetEvent(p->guard_entered);
    ZOL_WaitForSingleObject(p->fault_done, 30000);
}

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wlanguage-extension-token"
uint32_t divide_on_other_thread(void* arg) {
    auto* p = static_cast<Parallel*>(arg);
    ZOL_WaitForSingleObject(p->guard_entered, 30000);
    __try {
        divide(1, 0);
    } __except (p->other_thread_code.store(GetExceptionCode()), EXCEPTION_EXECUTE_HANDLER) {
        p->fault_seen.store(true);
    }
    // Set after the handler has finished, which releases the thread still waiting inside the
    // guard.
    ZOL_SetEvent(p->fault_done);
    return 0;
}
#pragma clang diagnostic pop

TEST(SehGuard, AFaultOnAnotherThreadIsThatThreadsOwn) {
    Parallel p;
    p.guard_entered = ZOL_CreateEvent(0);
    p.fault_done = ZOL_CreateEvent(0);
    ZOL_THREAD thread = ZOL_Thread_Create(&divide_on_other_thread, &p, 0, 0, 0, 0);
    ASSERT_NE(thread, nullptr);
    // Must be false: the work itself only waited, and the division fault belongs to the other
    // thread, whose own handler records it.
    EXPECT_FALSE(plat::run_catching_int_divide(&wait_inside_guard, &p));
    ZOL_Thread_Wait(thread);
    EXPECT_TRUE(p.fault_seen.load());
    EXPECT_EQ(p.other_thread_code.load(), static_cast<DWORD>(EXCEPTION_INT_DIVIDE_BY_ZERO));
    ZOL_CloseEvent(p.guard_entered);
    ZOL_CloseEvent(p.fault_done);
}

}  // namespace
