// Play_Fini after the registry has been in use: the errors recorded before it are gone on
// every thread, the translation is gone for good, and channels are left as they were.
// Its own program, because nothing can bring the translation back once it is gone.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "harness.h"

namespace {

class Fini : public harness::PluginTest {
protected:
    void refuse_with(uint32_t code) {
        dbl_set_result("fast", 0);
        dbl_set_last_error(port, code);
        ASSERT_EQ(Play_Fast(h), -1);
    }
};

// Runs first (declaration order): the translation is still in force when it starts.
TEST_F(Fini, EmptiesBothTablesForEveryThread) {
    play_stream();
    refuse_with(3);
    ASSERT_EQ(last_error(), 8002);  // translating before Fini

    // An error left unread here and one on a second thread that stays alive across Fini.
    refuse_with(41);
    std::mutex mu;
    std::condition_variable cv;
    int step = 0;
    int32_t after_fini = -2, recorded_after = -2;
    std::thread other([&] {
        PLAY_HANDLE unopened = Play_GetPlayHandle();
        Play_Fast(unopened);  // 8034 in this thread's entry
        {
            std::unique_lock<std::mutex> lock(mu);
            step = 1;
            cv.notify_all();
            cv.wait(lock, [&] { return step == 2; });
        }
        after_fini = Play_GetLastError(unopened);  // its 8034 went with Fini
        Play_ReversePlay(unopened);
        recorded_after = Play_GetLastError(unopened);
        Play_FreePlayHandle(unopened);
    });
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return step == 1; });
    }
    dbl_clear_log();
    EXPECT_EQ(Play_Fini(), 0);
    EXPECT_EQ(dbl_call_count(nullptr), 0u) << harness::ops();
    {
        std::lock_guard<std::mutex> lock(mu);
        step = 2;
    }
    cv.notify_all();
    other.join();
    EXPECT_EQ(after_fini, 0);
    EXPECT_EQ(recorded_after, PLUGIN_ERR_UNSUPPORTED);
    EXPECT_EQ(last_error(), 0);  // the unread 8006 went with the table

    // No translation any more: library codes read back as the library gave them.
    refuse_with(3);
    EXPECT_EQ(last_error(), 3);
    refuse_with(41);
    EXPECT_EQ(last_error(), 41);
    refuse_with(77);
    refuse_with(0);
    EXPECT_EQ(last_error(), 0);  // stored as 0, not 8000
    refuse_with(8034);
    EXPECT_EQ(last_error(), 8034);

    // A second Fini changes nothing of that.
    EXPECT_EQ(Play_Fini(), 0);
    refuse_with(40);
    EXPECT_EQ(last_error(), 40);
}

TEST_F(Fini, LeavesChannelsAsTheyWere) {
    play_stream();
    EXPECT_EQ(Play_Fini(), 0);
    EXPECT_EQ(dbl_call_count(nullptr), 0u) << harness::ops();
    // Still playing on the same port: data is taken, and a reopen needs no new port.
    unsigned char data[16] = {};
    EXPECT_EQ(Play_InputStreamData(h, data, sizeof data), 0);
    EXPECT_EQ(Play_Fast(h), 0);
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    EXPECT_EQ(dbl_call_count("get_free_port"), 0u);
    EXPECT_EQ(harness::call("open_stream").args[0], port);
    // A channel created after Fini works too.
    PLAY_HANDLE later = Play_GetPlayHandle();
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(Play_OpenFile(later, "clip.mp4"), 0);
    EXPECT_EQ(Play_FreePlayHandle(later), 0);
}

}  // namespace

HARNESS_MAIN(120)
