// The stream time query's structured-exception guard in the built playplugin.dll, with a real
// fault inside playsdk.dll (the double): an integer division by zero becomes result 0 and
// error 8099 on the calling thread, and the host goes on; every other exception passes the
// plug-in untouched and reaches the host's own handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/windows/debug_output_win32.h"
#include "harness.h"

namespace {

constexpr const char* kCaughtText = "QPLAY: GetSpecialData with playctrl catch exception!";
constexpr DWORD kForeignCode = 0xE0000001;  // what the double raises in its foreign-fault mode

struct HostCall {
    uint64_t result;
    DWORD code;  // the exception that reached the host's handler, 0 for none
};

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wlanguage-extension-token"
// The host's side: the query inside a handler of its own that takes every exception.
HostCall query_as_host(PLAY_HANDLE h) {
    uint64_t result = 0xDEAD;
    DWORD code = 0;
    __try {
        result = Play_GetSpecialData(h);
    } __except (code = GetExceptionCode(), EXCEPTION_EXECUTE_HANDLER) {
        result = 0xDEAD;
    }
    return HostCall{result, code};
}
#pragma clang diagnostic pop

size_t count_of(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

uint64_t packed(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                uint32_t second) {
    return (uint64_t{year - 2000} << 26) | (month << 22) | (day << 17) | (hour << 12) |
           (minute << 6) | second;
}

class SehGuard : public harness::PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        play_stream();
        dbl_set_query_time(2020, 6, 15, 12, 30, 45);
    }
};

TEST_F(SehGuard, DivisionByZeroInTheLibraryGives0And8099AndTheHostGoesOn) {
    testwin::DebugOutputCapture debug;
    dbl_set_query_mode(DBL_QUERY_DIVIDE_BY_ZERO);
    const HostCall call = query_as_host(h);
    EXPECT_EQ(call.code, 0u) << "the fault escaped the plug-in";
    EXPECT_EQ(call.result, 0u);
    EXPECT_EQ(last_error(), PLUGIN_ERR_EXCEPTION);
    EXPECT_EQ(last_error(), 0);  // read once, then reset
    EXPECT_EQ(count_of(debug.texts_seen(), kCaughtText), 1u);
    EXPECT_EQ(dbl_call_count("PLAY_QueryInfo"), 1u);

    // Nothing is left locked or broken: the next queries answer normally, and the guard
    // catches again.
    dbl_set_query_mode(DBL_QUERY_FILL);
    EXPECT_EQ(query_as_host(h).result, packed(2020, 6, 15, 12, 30, 45));
    EXPECT_EQ(last_error(), 0);
    dbl_set_query_mode(DBL_QUERY_DIVIDE_BY_ZERO);
    EXPECT_EQ(query_as_host(h).result, 0u);
    EXPECT_EQ(last_error(), PLUGIN_ERR_EXCEPTION);
    EXPECT_EQ(count_of(debug.texts_seen(), kCaughtText), 2u);
}

TEST_F(SehGuard, OtherExceptionsReachTheHostsHandlerUntouched) {
    testwin::DebugOutputCapture debug;
    dbl_set_query_mode(DBL_QUERY_FOREIGN_FAULT);
    const HostCall call = query_as_host(h);
    EXPECT_EQ(call.code, kForeignCode);
    EXPECT_EQ(last_error(), 0);  // the plug-in recorded nothing
    EXPECT_EQ(count_of(debug.texts_seen(), kCaughtText), 0u);

    dbl_set_query_mode(DBL_QUERY_FILL);
    EXPECT_EQ(query_as_host(h).result, packed(2020, 6, 15, 12, 30, 45));
}

TEST_F(SehGuard, EachThreadCatchesItsOwnFaultAndOthersKeepTheirErrors) {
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

    testwin::DebugOutputCapture debug;
    dbl_set_query_mode(DBL_QUERY_DIVIDE_BY_ZERO);
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&bad] {
            PLAY_HANDLE ch = Play_GetPlayHandle();
            if (Play_OpenStream(ch, nullptr, 0, 409600) != 0 || Play_Play(ch, nullptr) != 0) {
                bad.fetch_add(1);
            } else {
                for (int i = 0; i < kRounds; ++i) {
                    const HostCall call = query_as_host(ch);
                    if (call.code != 0 || call.result != 0) bad.fetch_add(1);
                    if (Play_GetLastError(ch) != PLUGIN_ERR_EXCEPTION) bad.fetch_add(1);
                }
            }
            Play_FreePlayHandle(ch);
        });
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(count_of(debug.texts_seen(), kCaughtText), size_t{kThreads * kRounds});
    EXPECT_EQ(last_error(), 0) << "the test thread made no query";

    phase.store(2);
    bystander.join();
    EXPECT_EQ(bystander_error.load(), PLUGIN_ERR_PARAM);
}

}  // namespace

HARNESS_MAIN(60)
