// A watchdog for a test program: ends the program when a test hangs, so the suite fails in
// seconds rather than at ctest's timeout, and says which test it was. Children made with
// PulseSink die with the program.
#ifndef ENGINE_TESTS_WATCHDOG_H
#define ENGINE_TESTS_WATCHDOG_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace engine_test {

// Ends the program when a test hangs, so the suite fails in seconds rather than at ctest's
// timeout, and says which test it was. Children die with the program (see PulseSink).
class Watchdog {
public:
    explicit Watchdog(int seconds) : deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mu_);
            if (cv_.wait_until(lock, deadline_, [this] { return done_; })) return;
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            std::fprintf(stderr, "watchdog: %s.%s still running after its time; ending the program\n",
                         test ? test->test_suite_name() : "?", test ? test->name() : "?");
            std::_Exit(3);
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    const std::chrono::steady_clock::time_point deadline_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace engine_test

#endif
