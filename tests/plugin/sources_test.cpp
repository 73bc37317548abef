// Stream and file sources: port acquisition and reuse, the two opens with their callback
// installation, stream data, the buffer queries and the buffer reset, seen through the
// library call log of the double.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "harness.h"

namespace {

using harness::call;
using harness::full_ops;
using harness::ops;

// The double logs call arguments as 64-bit integers, so a pointer has to take the same form before
// a test can compare it with a logged one.
int64_t address(const void* p) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
}

// Tail of the log after a successful stream open, in call order. Tests put the expected earlier
// calls in front, ending in a space, and compare the whole string, so a swapped or missing step
// fails them.
const char kStreamInstall[] = "open_stream set_draw_callback set_display_callback";
// The file tail has the file-end callback as an additional step. The file-index callback is not in
// it: it is registered before open_file and so stands in the prefix the tests add.
const char kFileInstall[] =
    "open_file set_file_end_callback set_draw_callback set_display_callback";

// The try_ helpers return the plain result instead of asserting it, so a test can also expect a
// refusal. They do not set the fixture's port; tests that use them read the port from the log or
// through held_port.
class Sources : public harness::PluginTest {
protected:
    int32_t try_open_stream() { return Play_OpenStream(h, nullptr, 0, 409600); }
    int32_t try_open_file() { return Play_OpenFile(h, "clip.mp4"); }
    // The channel must already hold a port, since without one the query only records
    // PLUGIN_ERR_NOT_OPEN. The call also wipes the log, so anything a test still needs from
    // earlier calls must be read before it.
    int32_t held_port() {
        // The port the channel uses now, read from a harmless query.
        dbl_clear_log();
        Play_GetSourceBufferRemain(h);
        return static_cast<int32_t>(call("get_source_buffer_remain").args[0]);
    }
};

// ---- opening a stream ------------------------------------------------------------------

TEST_F(Sources, OpenStreamTakesAPortOpensAndInstallsTheBridges) {
    ASSERT_EQ(try_open_stream(), 0);
    EXPECT_EQ(ops(), std::string("get_free_port set_stream_open_mode ") + kStreamInstall);
    // The port number is the library's choice, so the test takes it from the open and holds the
    // other calls against it.
    const int64_t p = call("open_stream").args[0];
    EXPECT_EQ(call("set_stream_open_mode").args[0], p);
    const DblCall draw = call("set_draw_callback"), display = call("set_display_callback");
    EXPECT_EQ(draw.args[0], p);
    // The bridge's address is not known here, so the test only asks for a non-null function. The
    // user value next to it must be the channel handle, because that is how a bridge finds its
    // channel.
    EXPECT_NE(draw.args[1], 0);
    EXPECT_EQ(draw.args[2], address(h));
    EXPECT_EQ(display.args[0], p);
    EXPECT_NE(display.args[1], 0);
    EXPECT_EQ(display.args[2], address(h));
    EXPECT_EQ(last_error(), 0);
}

// Whatever header the host passes, the library sees pointer 0 and length 0, and the open still
// succeeds. The rows cover a real header, a pointer without a length, a length without a pointer
// and a negative length; {header, 40} must come out as (0, 0) just like {nullptr, 0}.
TEST_F(Sources, OpenStreamGivesTheLibraryANullHeaderOfLengthZero) {
    unsigned char header[40];
    std::memset(header, 0xab, sizeof header);
    struct {
        void* pointer;
        int32_t length;
    } const rows[] = {{header, 40}, {header, 0}, {nullptr, 40}, {header, -1}, {nullptr, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        dbl_clear_log();
        ASSERT_EQ(Play_OpenStream(h, row.pointer, row.length, 409600), 0);
        const DblCall open = call("open_stream");
        EXPECT_EQ(open.args[1], 0);
        EXPECT_EQ(open.args[2], 0);
    }
}

// The upper half of the host's 64-bit size is dropped without an error: 0x100001000 becomes
// 0x1000, and 0x100000000 becomes 0 and still opens. The result is unsigned, so 0xFFFFFFFF is
// logged as 4294967295 and not as -1.
TEST_F(Sources, OpenStreamPassesTheLow32BitsOfTheBufferSize) {
    const struct {
        uint64_t host;
        int64_t library;
    } rows[] = {{409600, 409600},
                {0xFFFFFFFFull, 0xFFFFFFFFll},
                {0x100000000ull, 0},
                {0x100001000ull, 0x1000},
                {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFll},
                {0x8000000000061A80ull, 0x61A80}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        dbl_clear_log();
        ASSERT_EQ(Play_OpenStream(h, nullptr, 0, row.host), 0);
        EXPECT_EQ(call("open_stream").args[3], row.library);
    }
}

TEST_F(Sources, OpenStreamRefusedRecordsTheErrorClosesAndKeepsThePort) {
    // These answers serve one call each and must be set before the open. That is why the second
    // open further down succeeds without any clean-up.
    dbl_set_result_once("open_stream", 0);
    dbl_set_result_once("get_last_error", 41);
    ASSERT_EQ(try_open_stream(), -1);
    // The error is asked for before the close, for the port of the refused open.
    EXPECT_EQ(full_ops(),
              "get_free_port set_stream_open_mode open_stream get_last_error close_stream");
    const int64_t p = call("open_stream").args[0];
    EXPECT_EQ(call("get_last_error").args[0], p);
    EXPECT_EQ(call("close_stream").args[0], p);
    // The library's 41 reaches the host as 8006. Reading an error also resets it, so the second
    // read gives 0.
    EXPECT_EQ(last_error(), 8006);
    EXPECT_EQ(last_error(), 0);
    // Not playing, and the port stays: the next open needs no new one.
    EXPECT_EQ(Play_Fast(h), -1);
    // A channel that holds a port but is not playing refuses without recording an error. With no
    // port, the same call would record PLUGIN_ERR_NOT_OPEN, so the 0 here also shows that the port
    // was kept.
    EXPECT_EQ(last_error(), 0);
    dbl_clear_log();
    ASSERT_EQ(try_open_stream(), 0);
    EXPECT_EQ(ops(), std::string("set_stream_open_mode ") + kStreamInstall);
    EXPECT_EQ(call("open_stream").args[0], p);
}

// For these two calls only 0 is a refusal, so 2 and -1 count as success. Opening a file is
// stricter and accepts nothing but 1.
TEST_F(Sources, OpenStreamAndSetStreamOpenModeSucceedOnAnyNonzeroAnswer) {
    for (int64_t answer : {2, -1, 0x7fffffff}) {
        SCOPED_TRACE(answer);
        dbl_clear_log();
        dbl_set_result_once("set_stream_open_mode", answer);
        dbl_set_result_once("open_stream", answer);
        EXPECT_EQ(try_open_stream(), 0);
        // The display callback is the last step of an open, so one call to it shows that the open
        // ran to its end.
        EXPECT_EQ(dbl_call_count("set_display_callback"), 1u) << ops();
        EXPECT_EQ(dbl_call_count("release_port") + dbl_call_count("close_stream"), 0u) << ops();
    }
    EXPECT_EQ(last_error(), 0);
}

// ---- the port ------------------------------------------------------------------------------

TEST_F(Sources, OnePortPerChannelIsTakenOnceAndReusedByEveryOpen) {
    ASSERT_EQ(try_open_stream(), 0);
    const int64_t p = call("open_stream").args[0];
    dbl_clear_log();
    ASSERT_EQ(try_open_stream(), 0);
    EXPECT_EQ(ops(), std::string("set_stream_open_mode ") + kStreamInstall);
    dbl_clear_log();
    ASSERT_EQ(try_open_file(), 0);  // a file after a stream: no close of the stream first
    EXPECT_EQ(ops(), std::string("set_file_index_callback ") + kFileInstall);
    EXPECT_EQ(call("set_file_index_callback").args[0], p);
    EXPECT_EQ(call("open_file").args[0], p);
    dbl_clear_log();
    ASSERT_EQ(Play_Stop(h), 0);  // the port survives a stop
    ASSERT_EQ(try_open_stream(), 0);
    EXPECT_EQ(call("open_stream").args[0], p);
    EXPECT_EQ(dbl_call_count("get_free_port"), 0u);
    // Both counts cover the stop and the open after it, because the log was last cleared before
    // the stop. The earlier opens are covered by their exact call lists.
    EXPECT_EQ(dbl_call_count("release_port"), 0u);
}

// A failed row leaves the channel without a port, so the file row starts from the same state as
// the stream row and one channel serves both.
TEST_F(Sources, WithoutAFreePortBothOpensFailWith8034) {
    const struct {
        const char* name;
        std::function<int32_t(PLAY_HANDLE)> open;
    } rows[] = {{"stream", [](PLAY_HANDLE c) { return Play_OpenStream(c, nullptr, 0, 409600); }},
                {"file", [](PLAY_HANDLE c) { return Play_OpenFile(c, "clip.mp4"); }}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dbl_clear_log();
        dbl_set_result_once("get_free_port", 0);
        EXPECT_EQ(row.open(h), -1);
        // With no port there is nothing to configure, open or give back, so the sequence ends at
        // the first call.
        EXPECT_EQ(ops(), "get_free_port");
        EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
        EXPECT_EQ(Play_Fast(h), -1);  // still no port
        EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    }
    // Once the library has a port again, the next open asks for it.
    dbl_clear_log();
    ASSERT_EQ(try_open_file(), 0);
    EXPECT_EQ(dbl_call_count("get_free_port"), 1u);
}

// A refused mode is handled differently from a refused open: the port is released, no close is
// made, and the host reads PLUGIN_ERR_NOT_OPEN. The next open therefore has to take a port again.
TEST_F(Sources, RefusedStreamOpenModeGivesANewPortBack) {
    dbl_set_result_once("set_stream_open_mode", 0);
    EXPECT_EQ(try_open_stream(), -1);
    EXPECT_EQ(ops(), "get_free_port set_stream_open_mode release_port");
    EXPECT_EQ(call("release_port").args[0], call("set_stream_open_mode").args[0]);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    dbl_clear_log();
    ASSERT_EQ(try_open_stream(), 0);
    EXPECT_EQ(dbl_call_count("get_free_port"), 1u);
}

// The release does not depend on who took the port. Even one held since an earlier file open is
// given back, so a refused stream open can cost the channel a port that was in use.
TEST_F(Sources, RefusedStreamOpenModeGivesAHeldPortBackToo) {
    ASSERT_EQ(try_open_file(), 0);
    const int64_t p = call("open_file").args[0];
    dbl_clear_log();
    dbl_set_result_once("set_stream_open_mode", 0);
    EXPECT_EQ(try_open_stream(), -1);
    EXPECT_EQ(ops(), "set_stream_open_mode release_port");
    EXPECT_EQ(call("release_port").args[0], p);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    // The channel holds no port now.
    EXPECT_EQ(Play_GetSourceBufferRemain(h), 0u);
    // A count of 0 is also a valid answer from the library, so only the recorded error tells a
    // missing port from an empty buffer.
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    dbl_clear_log();
    ASSERT_EQ(try_open_stream(), 0);
    EXPECT_EQ(ops(), std::string("get_free_port set_stream_open_mode ") + kStreamInstall);
}

// ---- opening a file ------------------------------------------------------------------------

TEST_F(Sources, OpenFileTakesAPortRegistersTheBridgesAndPlaysAtOnce) {
    // The log is not cleared after this call, so the list expected below also shows that no
    // set_stream_open_mode was logged, neither by this call nor by the file open.
    EXPECT_EQ(Play_SetStreamOpenMode(h, 1), 0);  // streams only
    static const char path[] = "media/clip one.mp4";
    ASSERT_EQ(Play_OpenFile(h, path), 0);
    EXPECT_EQ(ops(), std::string("get_free_port set_file_index_callback ") + kFileInstall);
    const DblCall open = call("open_file");
    const int64_t p = open.args[0];
    EXPECT_EQ(open.args[1], address(path));  // the host's pointer, unchanged
    // The address check shows that the pointer was handed on without a copy or conversion; the
    // text check shows that the double saw the same characters through it.
    EXPECT_STREQ(open.text, path);
    // The index callback is registered before open_file and the other three after it, yet all four
    // must carry the same port and the channel as user value.
    for (const char* op : {"set_file_index_callback", "set_file_end_callback",
                           "set_draw_callback", "set_display_callback"}) {
        SCOPED_TRACE(op);
        const DblCall c = call(op);
        EXPECT_EQ(c.args[0], p);
        EXPECT_NE(c.args[1], 0);
        EXPECT_EQ(c.args[2], address(h));
    }
    EXPECT_EQ(last_error(), 0);
    // Playing from the open, without Play_Play.
    dbl_clear_log();
    EXPECT_EQ(Play_Fast(h), 0);
    EXPECT_EQ(ops(), "fast");
}

TEST_F(Sources, OpenFileLeavesThePathToTheLibrary) {
    // Not read by the plug-in, not even a null one: the library answers for it.
    dbl_set_result_once("open_file", 0);
    EXPECT_EQ(Play_OpenFile(h, nullptr), -1);
    EXPECT_EQ(call("open_file").args[1], 0);
    // Reads the refusal's error only to reset it; its value does not matter here.
    last_error();
    // The double accepts a null path this time, so the open succeeds. A null check inside the
    // plug-in would make this fail.
    EXPECT_EQ(Play_OpenFile(h, nullptr), 0);
}

// Only 1 means success for open_file, so 2 and -1 take the same error path as 0. The error is
// fetched before the close, and the draw, display and file-end callbacks are not installed.
TEST_F(Sources, OpenFileRefusedRecordsTheErrorAndClosesOnAnyAnswerButOne) {
    for (int64_t answer : {0, 2, -1}) {
        SCOPED_TRACE(answer);
        // A new channel for each answer keeps the rows equal: get_free_port appears in every list,
        // and the channel is not playing beforehand. On a playing channel Play_Fast would still
        // succeed after a failed open.
        PLAY_HANDLE c = Play_GetPlayHandle();
        ASSERT_NE(c, nullptr);
        dbl_clear_log();
        dbl_set_result_once("open_file", answer);
        dbl_set_result_once("get_last_error", 3);
        EXPECT_EQ(Play_OpenFile(c, "broken.mp4"), -1);
        EXPECT_EQ(full_ops(),
                  "get_free_port set_file_index_callback open_file get_last_error close_file");
        EXPECT_EQ(call("close_file").args[0], call("open_file").args[0]);
        EXPECT_EQ(Play_GetLastError(c), 8002);
        // Not playing: a playing-only operation refuses without recording.
        EXPECT_EQ(Play_Fast(c), -1);
        EXPECT_EQ(Play_GetLastError(c), 0);
        EXPECT_EQ(Play_FreePlayHandle(c), 0);
    }
}

// The index flag: incomplete from each file open until the library reports status 1
// through the file-index bridge, on the double's own thread.
TEST_F(Sources, BackwardSteppingWaitsForTheFileIndex) {
    open_file();
    EXPECT_EQ(Play_FileOneByOneBack(h), -1);
    // Only status 1 completes the index; neither 0 nor other nonzero values do.
    for (uint32_t status : {0u, 2u, 0xFFFFFFFFu}) {
        ASSERT_EQ(dbl_fire_file_index(port, status), 1);
        EXPECT_EQ(Play_FileOneByOneBack(h), -1) << status;
    }
    // Without the channel as user value the bridge does nothing.
    dbl_set_user_override(1, nullptr);
    ASSERT_EQ(dbl_fire_file_index(port, 1), 1);
    dbl_set_user_override(0, nullptr);
    EXPECT_EQ(Play_FileOneByOneBack(h), -1);
    // All refusals so far came from the plug-in itself: the library was never asked to step, and
    // no error was recorded.
    EXPECT_EQ(dbl_call_count("step_backward"), 0u) << ops();
    EXPECT_EQ(last_error(), 0);

    ASSERT_EQ(dbl_fire_file_index(port, 1), 1);
    EXPECT_EQ(Play_FileOneByOneBack(h), 0);
    EXPECT_EQ(dbl_call_count("step_backward"), 1u);

    // The next file open makes the index incomplete again.
    ASSERT_EQ(Play_OpenFile(h, "next.mp4"), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_FileOneByOneBack(h), -1);
    EXPECT_EQ(ops(), "");
}

// A file open drops the index flag even when the library refuses the file, but leaves the playing
// state alone. The channel can therefore still go fast afterwards while stepping back is refused.
TEST_F(Sources, AFailedFileOpenKeepsPlayingButLeavesTheIndexIncomplete) {
    open_file();
    ASSERT_EQ(dbl_fire_file_index(port, 1), 1);
    // Proves that the index was complete before the failed open, so the later refusal can only
    // come from that open.
    ASSERT_EQ(Play_FileOneByOneBack(h), 0);
    dbl_set_result_once("open_file", 0);
    ASSERT_EQ(Play_OpenFile(h, "broken.mp4"), -1);
    last_error();
    dbl_clear_log();
    EXPECT_EQ(Play_FileOneByOneBack(h), -1);
    EXPECT_EQ(ops(), "");
    EXPECT_EQ(Play_Fast(h), 0);  // a failed open does not change the playing state
    EXPECT_EQ(last_error(), 0);
}

// ---- frame capture is disarmed by every open -----------------------------------------------

struct DisplayCount {
    int frames = 0;
};

// The user pointer must be the DisplayCount given at registration, and it must stay alive for as
// long as the callback is registered.
void count_display(int64_t, DisplayFrameInfo*, void* user) {
    static_cast<DisplayCount*>(user)->frames += 1;
}

// Gives each test a folder of its own name under the working directory. SetUp only removes what an
// earlier run left and does not create the folder. TearDown lets the base class finish first and
// then deletes it; the error_code overloads keep a failed removal from throwing.
class SourcesCapture : public Sources {
protected:
    void SetUp() override {
        Sources::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = std::filesystem::current_path() /
                   (std::string("sources_test_") + info->name());
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    void TearDown() override {
        Sources::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::filesystem::path m_folder;
};

TEST_F(SourcesCapture, AnOpenDisarmsFrameCapture) {
    const struct {
        const char* name;
        std::function<int32_t(PLAY_HANDLE)> reopen;
    } rows[] = {{"stream", [](PLAY_HANDLE c) { return Play_OpenStream(c, nullptr, 0, 409600); }},
                {"file", [](PLAY_HANDLE c) { return Play_OpenFile(c, "clip.mp4"); }}};
    DisplayCount seen;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        play_stream();
        ASSERT_EQ(Play_SetDisPlayInfoCallback(h, count_display, &seen), 1);
        // Zeroing the struct matters for the strncpy calls below: they copy at most size - 1
        // characters, so the last byte stays 0 and ends the string.
        SnapParam param{};
        param.format = 0;
        param.quality = 80;
        param.mode = 2;
        // Only one frame is fired before the reopen, fewer than this count, so it is the open that
        // ends the capture and not a reached count.
        param.count = 5;
        const std::string folder = m_folder.string() + "/";
        std::strncpy(param.folder, folder.c_str(), sizeof param.folder - 1);
        std::strncpy(param.prefix, "cap", sizeof param.prefix - 1);
        ASSERT_EQ(Play_StartSnapShot(h, &param, nullptr, nullptr), 0);

        // Armed: the frame goes to capture, not to the host.
        seen.frames = 0;
        ASSERT_EQ(dbl_fire_display(port, 1, 16, 16, 0), 1);
        EXPECT_EQ(dbl_call_count("convert_to_jpeg_file"), 1u) << ops();
        EXPECT_EQ(seen.frames, 0);

        ASSERT_EQ(row.reopen(h), 0);
        // The port is read again from the callback installation of the reopen, so the frames go to
        // the port now in use.
        const int32_t p = static_cast<int32_t>(call("set_display_callback").args[0]);
        ASSERT_EQ(dbl_fire_display(p, 2, 16, 16, 0), 2);
        // Both frames reach the host's callback, which was registered before the reopen and so
        // survives it. The JPEG count stays at 1, which shows that neither frame was captured.
        EXPECT_EQ(seen.frames, 2);
        EXPECT_EQ(dbl_call_count("convert_to_jpeg_file"), 1u) << ops();
        // Stopping succeeds even though the open has already disarmed the capture.
        EXPECT_EQ(Play_StopSnapShot(h), 0);
        // The callback points at a local variable, while the channel lives on into TearDown, so it
        // has to be removed before the test body ends.
        Play_SetDisPlayInfoCallback(h, nullptr, nullptr);
        Play_Stop(h);
    }
}

// ---- stream data -----------------------------------------------------------------------------

TEST_F(Sources, StreamDataGoesToTheLibraryOnlyWhilePlaying) {
    unsigned char data[32] = {};
    // No port.
    EXPECT_EQ(Play_InputStreamData(h, data, sizeof data), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    // Opened, not played: refused, nothing recorded (the earlier error stays).
    ASSERT_EQ(try_open_stream(), 0);
    EXPECT_EQ(Play_Fast(h), -1);
    EXPECT_EQ(Play_ReversePlay(h), -1);  // 8037 as the thread's last error
    dbl_clear_log();
    EXPECT_EQ(Play_InputStreamData(h, data, sizeof data), -1);
    EXPECT_EQ(ops(), "");
    // The error planted by Play_ReversePlay is still there, so the refused input neither recorded
    // an error of its own nor reset the old one.
    EXPECT_EQ(last_error(), PLUGIN_ERR_UNSUPPORTED);
    // Played: passed on.
    ASSERT_EQ(Play_Play(h, nullptr), 0);
    port = static_cast<int32_t>(call("play").args[0]);
    dbl_clear_log();
    EXPECT_EQ(Play_InputStreamData(h, data, sizeof data), 0);
    const DblCall input = call("input_data");
    EXPECT_EQ(input.args[0], port);
    EXPECT_EQ(input.args[1], address(data));
    EXPECT_EQ(input.args[2], 32);
    // Stopped: refused again, nothing recorded.
    ASSERT_EQ(Play_Stop(h), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_InputStreamData(h, data, sizeof data), -1);
    EXPECT_EQ(ops(), "");
    EXPECT_EQ(last_error(), 0);
}

TEST_F(Sources, StreamDataLengthAndAnswers) {
    play_stream();
    unsigned char data[16] = {};
    const uint64_t lengths[] = {16, 0, 0xFFFFFFFFull};
    for (uint64_t length : lengths) {
        dbl_clear_log();
        EXPECT_EQ(Play_InputStreamData(h, data, length), 0);
        EXPECT_EQ(call("input_data").args[2], static_cast<int64_t>(length)) << length;
    }
    // A length the library cannot take whole is refused: cut to 32 bits, 2^32 + 16 would pass
    // as 16 bytes and 2^32 as the end of the stream.
    for (uint64_t length : {0x100000000ull, 0x100000010ull, 0xFFFFFFFFFFFFFFFFull}) {
        dbl_clear_log();
        EXPECT_EQ(Play_InputStreamData(h, data, length), -1) << length;
        EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM) << length;
        EXPECT_EQ(ops(), "") << length;
    }
    for (int64_t accepted : {2, -1}) {
        dbl_set_result_once("input_data", accepted);
        EXPECT_EQ(Play_InputStreamData(h, data, sizeof data), 0) << accepted;
    }
    EXPECT_EQ(last_error(), 0);
    dbl_set_last_error(port, 8);
    dbl_set_result_once("input_data", 0);
    EXPECT_EQ(Play_InputStreamData(h, data, sizeof data), -1);
    EXPECT_EQ(last_error(), 8007);
}

// ---- buffer queries and reset --------------------------------------------------------------

TEST_F(Sources, BufferQueriesPassTheLibrarysValueZeroExtended) {
    const struct {
        const char* op;
        std::function<uint64_t(PLAY_HANDLE)> query;
    } rows[] = {{"get_source_buffer_remain", [](PLAY_HANDLE c) { return Play_GetSourceBufferRemain(c); }},
                {"get_buffer_value", [](PLAY_HANDLE c) { return Play_GetBufferValue(c, 3); }}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.op);
        // The first check needs a channel without a port, so each query gets a new one.
        PLAY_HANDLE c = Play_GetPlayHandle();
        ASSERT_NE(c, nullptr);
        // No port: 0 and 8034.
        EXPECT_EQ(row.query(c), 0u);
        EXPECT_EQ(Play_GetLastError(c), PLUGIN_ERR_NOT_OPEN);
        // Opened, not played: answered.
        dbl_clear_log();
        ASSERT_EQ(Play_OpenStream(c, nullptr, 0, 409600), 0);
        const int64_t p = call("open_stream").args[0];
        for (uint32_t value : {0u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
            dbl_clear_log();
            dbl_set_result_once(row.op, value);
            EXPECT_EQ(row.query(c), uint64_t{value});
            EXPECT_EQ(call(row.op).args[0], p);
        }
        EXPECT_EQ(Play_GetLastError(c), 0);
        Play_FreePlayHandle(c);
    }
}

// The kind is not checked for range and keeps its sign, so -5 arrives at the library as -5.
TEST_F(Sources, BufferValuePassesTheKind) {
    ASSERT_EQ(try_open_stream(), 0);
    for (int32_t kind : {0, 1, 3, -5, INT32_MAX}) {
        dbl_clear_log();
        Play_GetBufferValue(h, kind);
        EXPECT_EQ(call("get_buffer_value").args[1], kind);
    }
}

TEST_F(Sources, ResetSourceBuffer) {
    EXPECT_EQ(Play_ResetSourceBuffer(h), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    ASSERT_EQ(try_open_stream(), 0);  // not played: a reset needs only the port
    port = held_port();
    dbl_clear_log();
    EXPECT_EQ(Play_ResetSourceBuffer(h), 0);
    EXPECT_EQ(ops(), "reset_source_buffer");
    EXPECT_EQ(call("reset_source_buffer").args[0], port);
    EXPECT_EQ(last_error(), 0);
    // This error stays set for the port, so it serves all three refusals, while the refusing
    // answer is used up by one call and has to be set in each round.
    dbl_set_last_error(port, 40);
    // A reset succeeds only on 1, as with open_file, so 2 and -1 are failures too. Reading the
    // error resets it, so each round shows a newly recorded 8011.
    for (int64_t refusal : {0, 2, -1}) {
        dbl_set_result_once("reset_source_buffer", refusal);
        EXPECT_EQ(Play_ResetSourceBuffer(h), -1) << refusal;
        EXPECT_EQ(last_error(), 8011) << refusal;
    }
}

}  // namespace

HARNESS_MAIN(120)
