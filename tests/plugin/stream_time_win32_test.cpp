// The stream time query's structured-exception guard in the built playplugin.dll, with a real
// fault inside playsdk.dll (the double): an integer division by zero becomes result 0 and
// error 8099 on the calling thread, and the host goes on; every other exception passes the
// plug-in untouched and reaches the host's own handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

struct ThreadQuery {
    PLAY_HANDLE h;
    HostCall call;
    int32_t error;
};

DWORD WINAPI query_on_thread(void* arg) {
    auto* q = static_cast<ThreadQuery*>(arg);
    q->call = query_as_host(q->h);
    q->error = Play_GetLastError(q->h);
    return 0;
}

TEST_F(SehGuard, TheCodeIsRecordedForTheThreadThatQueried) {
    dbl_set_query_mode(DBL_QUERY_DIVIDE_BY_ZERO);
    ThreadQuery q{h, {1, 1}, -1};
    HANDLE thread = CreateThread(nullptr, 0, &query_on_thread, &q, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(q.call.code, 0u);
    EXPECT_EQ(q.call.result, 0u);
    EXPECT_EQ(q.error, PLUGIN_ERR_EXCEPTION);
    EXPECT_EQ(last_error(), 0);  // not this thread's
}

}  // namespace

HARNESS_MAIN(60)
