// The error registry seen from the host: library codes translated into the host's numbering,
// one last error per calling thread, read-and-reset. Every code here comes from a real
// library refusal scripted in the double, or from the plug-in's own failure paths.
// Play_Fini empties the registry for the rest of the process: its cases are in
// fini_first_test.cpp and fini_test.cpp.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using harness::PluginTest;

class ErrorRegistry : public PluginTest {
protected:
    // A refused fast on the playing channel h, the library reporting code for its port.
    void refuse_with(uint32_t code) {
        dbl_set_result("fast", 0);
        dbl_set_last_error(port, code);
        ASSERT_EQ(Play_Fast(h), -1);
    }
};

struct Translation {
    uint32_t library;  // what the library's get last error answers
    int32_t host;      // what Play_GetLastError gives
};

TEST_F(ErrorRegistry, LibraryCodesReadInTheHostsNumbering) {
    const Translation rows[] = {
        {3, 8002}, {41, 8006}, {8, 8007}, {40, 8011}, {0, PLUGIN_ERR_NONE},
        {8034, PLUGIN_ERR_NOT_OPEN}, {8037, PLUGIN_ERR_UNSUPPORTED},
        // not in the table: passed through as they stand
        {77, 77}, {2, 2}, {42, 42}, {8000, 8000}, {8001, 8001}, {8099, 8099},
        // an already translated code is not translated a second time
        {8002, 8002}, {8006, 8006},
        // the library's codes are signed 32-bit values
        {0xFFFFFFFFu, -1}, {0x80000000u, INT32_MIN},
    };
    play_stream();
    for (const Translation& row : rows) {
        SCOPED_TRACE(row.library);
        refuse_with(row.library);
        EXPECT_EQ(last_error(), row.host);
        EXPECT_EQ(last_error(), 0);  // the read reset it
    }
}

TEST_F(ErrorRegistry, TheCodeIsAskedForTheFailingChannelsPort) {
    play_stream();
    const int32_t port_a = port;
    PLAY_HANDLE b = Play_GetPlayHandle();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Play_OpenStream(b, nullptr, 0, 409600), 0);
    ASSERT_EQ(Play_Play(b, nullptr), 0);
    const int32_t port_b = static_cast<int32_t>(harness::call("open_stream", 0).args[0]);
    ASSERT_NE(port_a, port_b);

    dbl_set_result("fast", 0);
    dbl_set_last_error(port_a, 3);
    dbl_set_last_error(port_b, 41);
    dbl_clear_log();
    EXPECT_EQ(Play_Fast(b), -1);
    EXPECT_EQ(harness::call("get_last_error").args[0], port_b);
    EXPECT_EQ(last_error(), 8006);
    EXPECT_EQ(Play_Fast(h), -1);
    EXPECT_EQ(last_error(), 8002);
    Play_FreePlayHandle(b);
}

TEST_F(ErrorRegistry, ASecondFailureBeforeTheReadReplacesTheFirst) {
    play_stream();
    refuse_with(3);
    refuse_with(41);
    EXPECT_EQ(last_error(), 8006);
    EXPECT_EQ(last_error(), 0);

    // The plug-in's own code replaces a library one, and the other way round.
    refuse_with(40);
    PLAY_HANDLE unopened = Play_GetPlayHandle();
    ASSERT_NE(unopened, nullptr);
    EXPECT_EQ(Play_Fast(unopened), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(Play_Fast(unopened), -1);
    refuse_with(8);
    EXPECT_EQ(last_error(), 8007);
    Play_FreePlayHandle(unopened);
}

TEST_F(ErrorRegistry, AThreadThatNeverFailedReadsZero) {
    play_stream();
    refuse_with(3);  // this thread has an error; the new one must not see it
    int32_t first = -2, second = -2;
    std::thread([&] {
        first = Play_GetLastError(h);
        second = Play_GetLastError(h);
    }).join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(last_error(), 8002);
}

#ifndef _WIN32
// A forked child's thread is a new thread to the registry: it does not read the error its
// parent thread left unread (which stays the parent's).
TEST_F(ErrorRegistry, AForkedChildReadsNoneOfItsParentThreadsError) {
    play_stream();
    refuse_with(3);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(Play_GetLastError(h) == 0 && Play_GetLastError(h) == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(last_error(), 8002);
}
#endif

// Two host threads fail on their own channels at the same time; each reads only its own
// code, and the main thread reads nothing.
TEST_F(ErrorRegistry, EachThreadReadsItsOwnLastError) {
    PLAY_HANDLE channels[2];
    int32_t ports[2];
    for (int i = 0; i < 2; ++i) {
        channels[i] = Play_GetPlayHandle();
        ASSERT_NE(channels[i], nullptr);
        ASSERT_EQ(Play_OpenStream(channels[i], nullptr, 0, 409600), 0);
        ASSERT_EQ(Play_Play(channels[i], nullptr), 0);
        ports[i] = static_cast<int32_t>(harness::call("open_stream", i).args[0]);
    }
    dbl_set_result("fast", 0);
    dbl_set_last_error(ports[0], 3);
    dbl_set_last_error(ports[1], 41);
    const int32_t expected[2] = {8002, 8006};

    constexpr int kRounds = 200;
    std::mutex mu;
    std::condition_variable cv;
    int recorded = 0;  // both threads record before either reads, in every round
    int generation = 0;
    std::atomic<int> mismatches{0};
    auto rendezvous = [&] {
        std::unique_lock<std::mutex> lock(mu);
        const int gen = generation;
        if (++recorded == 2) {
            recorded = 0;
            ++generation;
            cv.notify_all();
        } else {
            cv.wait(lock, [&] { return generation != gen; });
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                if (Play_Fast(channels[i]) != -1) mismatches.fetch_add(1);
                rendezvous();
                if (Play_GetLastError(channels[i]) != expected[i]) mismatches.fetch_add(1);
                if (Play_GetLastError(channels[1 - i]) != 0) mismatches.fetch_add(1);
                rendezvous();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(last_error(), 0);
    for (PLAY_HANDLE c : channels) Play_FreePlayHandle(c);
}

// A failure inside a host callback, on the library's own thread, stays in that thread's
// entry: the host's thread does not see it.
struct CallbackProbe {
    PLAY_HANDLE unopened = nullptr;
    bool read_back = false;
    int32_t failed = 0;
    int32_t read_there = -2;
};

void failing_display_cb(int64_t, DisplayFrameInfo*, void* user) {
    auto* probe = static_cast<CallbackProbe*>(user);
    probe->failed = Play_Fast(probe->unopened);
    if (probe->read_back) probe->read_there = Play_GetLastError(probe->unopened);
}

TEST_F(ErrorRegistry, AFailureOnTheLibrarysThreadStaysThere) {
    play_stream();
    CallbackProbe probe;
    probe.unopened = Play_GetPlayHandle();
    ASSERT_NE(probe.unopened, nullptr);
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, failing_display_cb, &probe), 1);

    // The worker thread fails and leaves its error unread.
    ASSERT_EQ(dbl_fire_display(port, 1, 16, 16, 0), 1);
    EXPECT_EQ(probe.failed, -1);
    EXPECT_EQ(last_error(), 0);

    // This thread's own error does not reach the worker's entry either.
    refuse_with(3);
    probe.read_back = true;
    ASSERT_EQ(dbl_fire_display(port, 1, 16, 16, 0), 1);
    EXPECT_EQ(probe.read_there, PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(last_error(), 8002);

    Play_SetDisPlayInfoCallback(h, nullptr, nullptr);
    Play_FreePlayHandle(probe.unopened);
}

}  // namespace

HARNESS_MAIN(120)
