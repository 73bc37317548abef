// Shared fixture of the plug-in tests: the built module, reached as a host reaches it, over
// the play library double (a real libplaysdk.so / playsdk.dll that records every call).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "playplugin.h"
#include "playsdk_double.h"
#if defined(_WIN32)
#  include "tests/windows/debug_output_win32.h"
#endif

namespace harness {

// The plug-in's debug output from construction until text(): standard error on Linux, the
// texts given to OutputDebugStringA on Windows (one per line).
class DebugOutput {
public:
    DebugOutput() {
#if !defined(_WIN32)
        ::testing::internal::CaptureStderr();
#endif
    }
    ~DebugOutput() {
        if (!m_done) text();
    }
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;
    // Ends the capture; later calls return the same text.
    std::string text() {
        if (!m_done) {
            m_done = true;
#if defined(_WIN32)
            for (const std::string& t : m_capture.texts_seen()) m_text += t + "\n";
#else
            m_text = ::testing::internal::GetCapturedStderr();
#endif
        }
        return m_text;
    }

private:
#if defined(_WIN32)
    testwin::DebugOutputCapture m_capture;
#endif
    bool m_done = false;
    std::string m_text;
};

// Fails the whole program instead of hanging CI when a test deadlocks.
class Watchdog : public ::testing::Environment {
public:
    explicit Watchdog(int seconds) : m_seconds(seconds) {}
    void SetUp() override {
        std::thread([s = m_seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(s));
            std::fprintf(stderr, "watchdog: test program still running after %d s\n", s);
            std::fflush(stderr);
            std::_Exit(3);
        }).detach();
    }

private:
    int m_seconds;
};

// The library's call log as op names, e.g. "get_free_port set_stream_open_mode open_stream".
inline std::string ops() {
    char text[8192];
    dbl_ops(text, sizeof text);
    return text;
}

// The whole log, the error queries included, as op names without the "playsdk_" prefix.
inline std::string full_ops() {
    std::string text;
    DblCall c;
    for (size_t i = 0; dbl_get_call(i, &c); ++i) {
        const char* name = c.op;
        if (std::strncmp(name, "playsdk_", 8) == 0) name += 8;
        if (!text.empty()) text += ' ';
        text += name;
    }
    return text;
}

inline DblCall call(const char* op, int nth = 0) {
    DblCall c{};
    EXPECT_TRUE(dbl_find_call(op, nth, &c)) << op << " #" << nth << " not called; log: " << ops();
    return c;
}

// A fresh double and one channel for each test; the thread's last error is drained first.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        h = Play_GetPlayHandle();
        ASSERT_NE(h, nullptr);
        Play_GetLastError(h);
    }
    void TearDown() override {
        if (h) Play_FreePlayHandle(h);
        dbl_reset();
    }

    int32_t last_error() { return Play_GetLastError(h); }

    // Opens a stream and plays it; the log is cleared afterwards.
    void play_stream() {
        ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
        ASSERT_EQ(Play_Play(h, nullptr), 0);
        port = static_cast<int32_t>(call("open_stream").args[0]);
        dbl_clear_log();
    }
    // Opens a file (which counts as playing at once); the log is cleared afterwards.
    void open_file(const char* path = "clip.mp4") {
        ASSERT_EQ(Play_OpenFile(h, path), 0);
        port = static_cast<int32_t>(call("open_file").args[0]);
        dbl_clear_log();
    }
    PLAY_HANDLE h = nullptr;
    int32_t port = -1;  // the library port after play_stream / open_file
};

}  // namespace harness

// Each test program: a watchdog of 120 s by default.
#define HARNESS_MAIN(seconds)                                              \
    int main(int argc, char** argv) {                                      \
        ::testing::InitGoogleTest(&argc, argv);                            \
        ::testing::AddGlobalTestEnvironment(new harness::Watchdog(seconds)); \
        return RUN_ALL_TESTS();                                            \
    }
