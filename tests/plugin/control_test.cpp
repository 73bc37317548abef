// Playback control: play, stop, pause and resume, speed, stepping both ways, repaint, played
// time and frame rate; which flags each needs and changes, which failures are recorded, and
// the call sequences the library sees.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "harness.h"

namespace {

using harness::call;
using harness::full_ops;
using harness::ops;

// Drives the plug-in's exported control calls against a scripted double of the play library, then
// compares the return code, the logged library calls and the last error. A test first brings the
// channel to a state (no port, opened, playing, indexed file, stopped), clears the log, and makes
// the call it is about. Play_Fast serves as the probe for the playing state, which has no getter
// here: it reaches the library while the channel plays and returns -1 without a library call once
// it does not. Results and error codes are scripted before the call that consumes them, and
// reading the last error resets it, so the order of these steps matters.
void* window(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Adds two opening states to the base fixture, which supplies the channel h and its port. Both
// helpers clear the log last, so a test's expected call sequence starts with its own first call.
class Control : public harness::PluginTest {
protected:
    // Opens a stream without playing it; the log is cleared afterwards.
    void open_stream_only() {
        ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
        // The port is taken from the logged open_stream call, so this must run before the log is
        // cleared; later checks compare it with the port other calls receive.
        port = static_cast<int32_t>(call("open_stream").args[0]);
        dbl_clear_log();
    }
    // A file whose index the library has reported complete; the log is cleared afterwards.
    void open_indexed_file() {
        open_file();
        ASSERT_EQ(dbl_fire_file_index(port, 1), 1);
        dbl_clear_log();
    }
    // Leaves a code as the thread's last error, to show that a call records nothing.
    void seed_unsupported() {
        // Reverse play fails with PLUGIN_ERR_UNSUPPORTED and makes no library call, so it leaves
        // the log as it was. If a later call fails and this code is still there, that call
        // recorded nothing of its own.
        ASSERT_EQ(Play_ReversePlay(h), -1);
    }
};

// ---- play ------------------------------------------------------------------------------------

TEST_F(Control, PlayStartsAStreamIntoTheWindow) {
    open_stream_only();
    EXPECT_EQ(Play_Play(h, window(0x1234)), 0);
    EXPECT_EQ(ops(), "play");
    EXPECT_EQ(call("play").args[0], port);
    EXPECT_EQ(call("play").args[1], 0x1234);
    EXPECT_EQ(last_error(), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_Fast(h), 0);  // playing now
    EXPECT_EQ(ops(), "fast");
}

// The window is stored before the port is checked. That is visible only later, because resume
// takes its window from the channel and not from an argument.
TEST_F(Control, PlayWithoutAPortFailsButKeepsTheWindow) {
    EXPECT_EQ(Play_Play(h, window(0xAAA1)), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(dbl_call_count(nullptr), 0u) << ops();
    // Resuming plays into the window stored by the failed call.
    open_file();
    // No Play_Play is needed between the open and the pause, since an opened file already counts
    // as playing.
    ASSERT_EQ(Play_Pause(h, 1), 0);
    ASSERT_EQ(Play_Pause(h, 0), 0);
    EXPECT_EQ(ops(), "pause pause play");
    EXPECT_EQ(call("play").args[1], 0xAAA1);
}

// One row per kind of source, so that the same checks run on a stream and on a file; they differ
// in how they are opened and in the library call that closes them.
struct Source {
    const char* name;
    bool file;
    const char* close_op;
};
const Source kSources[] = {{"stream", false, "close_stream"}, {"file", true, "close_file"}};

// The error is asked for after the close, so the code recorded is whatever the library reports for
// the port at that point. Swapping the two calls would change the expected sequence.
TEST_F(Control, RefusedPlayClosesTheSourceAndRecordsTheErrorAskedAfterTheClose) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        if (source.file) {
            open_file();
        } else {
            open_stream_only();
        }
        // Only 1 counts as success here, so 2 is a refusal just like 0. The second round plays a
        // source the first one already closed, and the play still reaches the library.
        for (int64_t refusal : {0, 2}) {
            SCOPED_TRACE(refusal);
            dbl_clear_log();
            dbl_set_result_once("play", refusal);
            // The library's 3 reads as 8002 in the host's numbering.
            dbl_set_result_once("get_last_error", 3);
            EXPECT_EQ(Play_Play(h, window(0x55)), -1);
            EXPECT_EQ(full_ops(), std::string("play ") + source.close_op + " get_last_error");
            EXPECT_EQ(call(source.close_op).args[0], port);
            EXPECT_EQ(call("get_last_error").args[0], port);
            EXPECT_EQ(last_error(), 8002);
        }
        // Returns 0 for both sources: the file still counts as playing after its refused plays,
        // while the stream never played and has nothing to stop.
        EXPECT_EQ(Play_Stop(h), 0);
    }
}

TEST_F(Control, ARefusedPlayDoesNotChangeThePlayingState) {
    // A file plays from its open and still counts as playing after a refused play.
    open_file();
    dbl_set_result_once("play", 0);
    ASSERT_EQ(Play_Play(h, nullptr), -1);
    // Reads the refusal's code only to reset it, so that it cannot leak into a later check.
    last_error();
    dbl_clear_log();
    EXPECT_EQ(Play_Fast(h), 0);
    EXPECT_EQ(ops(), "fast");
    // A stream never played stays not playing.
    PLAY_HANDLE c = Play_GetPlayHandle();
    ASSERT_EQ(Play_OpenStream(c, nullptr, 0, 409600), 0);
    dbl_set_result_once("play", 0);
    ASSERT_EQ(Play_Play(c, nullptr), -1);
    // Clears the refused play's error; the 0 expected below then shows that Play_Fast on a channel
    // that is not playing fails without recording anything.
    Play_GetLastError(c);
    dbl_clear_log();
    EXPECT_EQ(Play_Fast(c), -1);
    EXPECT_EQ(ops(), "");
    EXPECT_EQ(Play_GetLastError(c), 0);
    Play_FreePlayHandle(c);
}

// ---- stop ------------------------------------------------------------------------------------

TEST_F(Control, StopRemovesTheDisplayDispatchStopsClosesAndKeepsThePort) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        if (source.file) {
            open_file();
        } else {
            play_stream();
        }
        EXPECT_EQ(Play_Stop(h), 0);
        EXPECT_EQ(ops(), std::string("set_display_callback stop ") + source.close_op);
        // The two zeros after the port are what takes the display dispatch out of the library. It
        // goes first, ahead of the stop and the close.
        const DblCall display = call("set_display_callback");
        EXPECT_EQ(display.args[0], port);
        EXPECT_EQ(display.args[1], 0);
        EXPECT_EQ(display.args[2], 0);
        EXPECT_EQ(call("stop").args[0], port);
        EXPECT_EQ(call(source.close_op).args[0], port);
        EXPECT_EQ(last_error(), 0);
        // The display dispatch is gone, the draw bridge stays.
        EXPECT_EQ(dbl_fire_display(port, 1, 16, 16, 0), 0);
        EXPECT_EQ(dbl_fire_draw(port, nullptr), 1);
        // Not playing any more; the port stays with the channel.
        dbl_clear_log();
        EXPECT_EQ(Play_Fast(h), -1);
        EXPECT_EQ(Play_Stop(h), 0);  // a second stop: no library call
        EXPECT_EQ(ops(), "");
        EXPECT_EQ(last_error(), 0);
    }
    EXPECT_EQ(dbl_call_count("release_port"), 0u);
    // Reopening finds the port the channel kept, so the library is not asked for a free one.
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    EXPECT_EQ(dbl_call_count("get_free_port"), 0u);
}

// Stop acts on the playing flag and not on the source being open: it returns 0, leaves the stream
// open and does not touch the seeded error.
TEST_F(Control, StopOfANeverPlayedStreamDoesNothing) {
    open_stream_only();
    seed_unsupported();
    EXPECT_EQ(Play_Stop(h), 0);
    EXPECT_EQ(ops(), "");
    EXPECT_EQ(last_error(), PLUGIN_ERR_UNSUPPORTED);
    // The stream is still open: playing it needs no new open.
    EXPECT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(ops(), "play");
}

TEST_F(Control, StopWithoutAPort) {
    EXPECT_EQ(Play_Stop(h), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(dbl_call_count(nullptr), 0u);
}

// Neither refusal cuts the stop short. With {0, 0} the stop records 3 as 8002, then the close
// records 41 as 8006 and replaces it; with {0, 1} nothing follows the first code, so 8002 remains.
TEST_F(Control, StopGoesOnWhenTheLibraryRefusesAndStillReturnsZero) {
    const struct {
        int64_t stop, close;
        int32_t error;  // the last one recorded wins
    } rows[] = {{0, 1, 8002}, {2, 1, 8002}, {1, 0, 8006}, {0, 0, 8006}, {1, 1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.stop) + "/" + std::to_string(row.close));
        play_stream();
        dbl_set_result_once("stop", row.stop);
        dbl_set_result_once("close_stream", row.close);
        // Scripted codes are used up in the order they are asked for. Each is queued only if its
        // call is refused, otherwise the close's query could receive the stop's code.
        if (row.stop != 1) dbl_set_result_once("get_last_error", 3);
        if (row.close != 1) dbl_set_result_once("get_last_error", 41);
        EXPECT_EQ(Play_Stop(h), 0);
        std::string expected = "set_display_callback stop";
        if (row.stop != 1) expected += " get_last_error";
        expected += " close_stream";
        if (row.close != 1) expected += " get_last_error";
        EXPECT_EQ(full_ops(), expected);
        EXPECT_EQ(last_error(), row.error);
        EXPECT_EQ(Play_Fast(h), -1);  // not playing, whatever the library said
        EXPECT_EQ(last_error(), 0);
    }
}

// ---- pause and resume ----------------------------------------------------------------------

TEST_F(Control, PauseThenResumeCallsPauseTwiceThenPlayIntoTheStoredWindow) {
    // Opened and played by hand because the test needs a window value of its own to recognise in
    // the resuming play.
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    ASSERT_EQ(Play_Play(h, window(0xBEE)), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_Pause(h, 1), 0);
    EXPECT_EQ(Play_Pause(h, 0), 0);
    EXPECT_EQ(ops(), "pause pause play");
    EXPECT_EQ(call("pause", 0).args[1], 1);
    EXPECT_EQ(call("pause", 1).args[1], 0);
    EXPECT_EQ(call("play").args[1], 0xBEE);
    EXPECT_EQ(last_error(), 0);
}

// 255 must arrive as 255; a sign-extended flag byte would show up as -1.
TEST_F(Control, PauseFlagIsZeroExtended) {
    play_stream();
    EXPECT_EQ(Play_Pause(h, 255), 0);
    EXPECT_EQ(call("pause").args[1], 255);
    EXPECT_EQ(ops(), "pause");  // any nonzero flag pauses: no resume
}

// While the channel plays, a refused pause is told to the host only through the last error:
// library code 8 reads as 8007, yet the result stays 0.
TEST_F(Control, PauseReturnsZeroWhilePlayingWhateverTheLibrarySays) {
    play_stream();
    dbl_set_result_once("pause", 0);
    dbl_set_result_once("get_last_error", 8);
    EXPECT_EQ(Play_Pause(h, 1), 0);
    EXPECT_EQ(last_error(), 8007);
    // A refused resume still plays on; the play's own answer is not looked at.
    dbl_clear_log();
    dbl_set_result_once("pause", 0);
    dbl_set_result_once("get_last_error", 40);
    dbl_set_result_once("play", 0);
    EXPECT_EQ(Play_Pause(h, 0), 0);
    // No error query follows the play, so the 8011 read next is the refused pause's code 40 and
    // the failed play goes unrecorded.
    EXPECT_EQ(full_ops(), "pause get_last_error play");
    EXPECT_EQ(last_error(), 8011);
}

// The port is checked before the playing state. Without a port the call records
// PLUGIN_ERR_NOT_OPEN; with a port but not playing it returns -1 and leaves the last error alone.
TEST_F(Control, PauseNeedsAPlayingChannel) {
    EXPECT_EQ(Play_Pause(h, 1), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    open_stream_only();
    seed_unsupported();
    EXPECT_EQ(Play_Pause(h, 1), -1);
    EXPECT_EQ(Play_Pause(h, 0), -1);
    EXPECT_EQ(ops(), "");
    EXPECT_EQ(last_error(), PLUGIN_ERR_UNSUPPORTED);
}

// ---- fast, slow, refresh, single step ------------------------------------------------------

struct Simple {
    const char* name;
    int32_t (*call)(PLAY_HANDLE);
    const char* op;
};
// These four share one contract: take the channel alone, make one library call on its port, and
// return 0 or -1. A new operation with that contract can be covered by adding a row.
const Simple kSimple[] = {{"Play_Fast", Play_Fast, "fast"},
                          {"Play_Slow", Play_Slow, "slow"},
                          {"Play_RefreshPlay", Play_RefreshPlay, "refresh"},
                          {"Play_OneByOne", Play_OneByOne, "step_forward"}};

TEST_F(Control, SimpleOperationsOnAPlayingChannel) {
    for (const Simple& s : kSimple) {
        SCOPED_TRACE(s.name);
        play_stream();
        EXPECT_EQ(s.call(h), 0);
        EXPECT_EQ(ops(), s.op);
        EXPECT_EQ(call(s.op).args[0], port);
        EXPECT_EQ(last_error(), 0);
        // Success means exactly 1, so 2 and -1 are refusals as well. A refusal does not end the
        // playing state: each later round still reaches the library and gets its code 41 back as
        // 8006.
        for (int64_t refusal : {0, 2, -1}) {
            dbl_set_result_once(s.op, refusal);
            dbl_set_result_once("get_last_error", 41);
            EXPECT_EQ(s.call(h), -1) << refusal;
            EXPECT_EQ(last_error(), 8006) << refusal;
        }
        Play_Stop(h);
    }
}

TEST_F(Control, SimpleOperationsNeedAPortAndThePlayingState) {
    for (const Simple& s : kSimple) {
        SCOPED_TRACE(s.name);
        // A fresh handle for each operation, because h would hold on to its port after the first
        // row and the case without a port could not be repeated.
        PLAY_HANDLE c = Play_GetPlayHandle();
        EXPECT_EQ(s.call(c), -1);
        EXPECT_EQ(Play_GetLastError(c), PLUGIN_ERR_NOT_OPEN);
        ASSERT_EQ(Play_OpenStream(c, nullptr, 0, 409600), 0);  // opened, not played
        // Seeds the last error for both silent failures that follow, the one before playing and
        // the one after the stop; the code is not read until the end, so it must survive both.
        ASSERT_EQ(Play_ReversePlay(c), -1);
        dbl_clear_log();
        EXPECT_EQ(s.call(c), -1);
        ASSERT_EQ(Play_Play(c, nullptr), 0);
        ASSERT_EQ(Play_Stop(c), 0);  // stopped
        dbl_clear_log();
        EXPECT_EQ(s.call(c), -1);
        EXPECT_EQ(ops(), "");
        EXPECT_EQ(Play_GetLastError(c), PLUGIN_ERR_UNSUPPORTED);
        Play_FreePlayHandle(c);
    }
}

// ---- stepping backward -------------------------------------------------------------------

TEST_F(Control, BackwardStepThenPlayStepsForwardOnceFirst) {
    open_indexed_file();
    EXPECT_EQ(Play_FileOneByOneBack(h), 0);
    EXPECT_EQ(ops(), "step_backward");
    EXPECT_EQ(call("step_backward").args[0], port);
    dbl_clear_log();
    EXPECT_EQ(Play_Play(h, window(0x9)), 0);
    EXPECT_EQ(ops(), "step_forward play");
    EXPECT_EQ(call("step_forward").args[0], port);
    dbl_clear_log();
    // The first play left backward stepping, so a second one sends no forward step.
    EXPECT_EQ(Play_Play(h, window(0x9)), 0);
    EXPECT_EQ(ops(), "play");
}

// The forward step's refusal is neither returned nor asked about: full_ops shows no get_last_error
// between the two calls. The backward state is cleared whatever the step answers, so it is not
// tried again on the next play.
TEST_F(Control, LeavingBackwardSteppingIgnoresTheStepsAnswer) {
    open_indexed_file();
    ASSERT_EQ(Play_FileOneByOneBack(h), 0);
    dbl_clear_log();
    dbl_set_result_once("step_forward", 0);
    EXPECT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(full_ops(), "step_forward play");
    EXPECT_EQ(last_error(), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(ops(), "play");  // left all the same
}

// Pausing keeps the backward state; resuming leaves it, with the forward step placed between the
// library's resume and the play. The second pause and resume shows that this happens once.
TEST_F(Control, ResumeLeavesBackwardSteppingToo) {
    open_indexed_file();
    ASSERT_EQ(Play_FileOneByOneBack(h), 0);
    ASSERT_EQ(Play_Pause(h, 1), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_Pause(h, 0), 0);
    EXPECT_EQ(ops(), "pause step_forward play");
    dbl_clear_log();
    ASSERT_EQ(Play_Pause(h, 1), 0);
    ASSERT_EQ(Play_Pause(h, 0), 0);
    EXPECT_EQ(ops(), "pause pause play");
}

// Play_OneByOne sends the same step_forward call but does not clear the backward state, so the
// following play still sends a step of its own.
TEST_F(Control, SingleStepForwardDoesNotLeaveBackwardStepping) {
    open_indexed_file();
    ASSERT_EQ(Play_FileOneByOneBack(h), 0);
    ASSERT_EQ(Play_OneByOne(h), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(ops(), "step_forward play");
}

// The backward state is entered only when the library accepts the step. Entering it on a refusal
// would make the next play skip forward one frame for no reason.
TEST_F(Control, RefusedBackwardStepRecordsAndIsNotLeftLater) {
    open_indexed_file();
    dbl_set_result_once("step_backward", 0);
    dbl_set_result_once("get_last_error", 40);
    EXPECT_EQ(Play_FileOneByOneBack(h), -1);
    EXPECT_EQ(last_error(), 8011);
    dbl_clear_log();
    EXPECT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(ops(), "play");
}

TEST_F(Control, BackwardSteppingSurvivesStopAndAStreamOpenButNotAFileOpen) {
    open_indexed_file();
    ASSERT_EQ(Play_FileOneByOneBack(h), 0);
    ASSERT_EQ(Play_Stop(h), 0);
    // The backward state belongs to the channel, not to the source: stopping the file and opening
    // a stream keeps it, so even this stream's first play begins with a forward step.
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(ops(), "step_forward play");

    ASSERT_EQ(Play_Stop(h), 0);
    open_indexed_file();
    ASSERT_EQ(Play_FileOneByOneBack(h), 0);
    // Opening another file while the first still plays resets the backward state, so the play
    // below goes out alone.
    ASSERT_EQ(Play_OpenFile(h, "next.mp4"), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(ops(), "play");
}

TEST_F(Control, BackwardStepNeedsAPlayingFileWithACompleteIndex) {
    // No port.
    EXPECT_EQ(Play_FileOneByOneBack(h), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    // Seeded once for the three refusals below. They have a port, so unlike the call above they
    // must return -1 without replacing this code.
    seed_unsupported();
    // A playing stream.
    play_stream();
    EXPECT_EQ(Play_FileOneByOneBack(h), -1);
    // A file whose index is not complete.
    open_file();
    EXPECT_EQ(Play_FileOneByOneBack(h), -1);
    // A stopped file whose index was complete.
    ASSERT_EQ(dbl_fire_file_index(port, 1), 1);
    ASSERT_EQ(Play_Stop(h), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_FileOneByOneBack(h), -1);
    EXPECT_EQ(ops(), "");
    EXPECT_EQ(dbl_call_count("step_backward"), 0u);
    EXPECT_EQ(last_error(), PLUGIN_ERR_UNSUPPORTED);
    // None of them entered backward stepping.
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    dbl_clear_log();
    EXPECT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(ops(), "play");
}

// ---- played time and frame rate -------------------------------------------------------------

TEST_F(Control, PlayedTimePassesItsLow32Bits) {
    // The host passes 64 bits and the library gets the low 32, taken as unsigned: 0x100000005
    // arrives as 5, and 0xFFFFFFFF arrives as 4294967295, not -1.
    play_stream();
    const struct {
        uint64_t host;
        int64_t library;
    } rows[] = {{0, 0}, {1000, 1000}, {0xFFFFFFFFull, 0xFFFFFFFFll}, {0x100000000ull, 0},
                {0x100000005ull, 5}};
    for (const auto& row : rows) {
        dbl_clear_log();
        EXPECT_EQ(Play_SetPlayedTimeEx(h, row.host), 0);
        EXPECT_EQ(ops(), "set_played_time");
        EXPECT_EQ(call("set_played_time").args[1], row.library) << row.host;
    }
    dbl_set_result_once("set_played_time", 0);
    // 77 has no translation in the host's numbering and comes back unchanged.
    dbl_set_result_once("get_last_error", 77);
    EXPECT_EQ(Play_SetPlayedTimeEx(h, 5), -1);
    EXPECT_EQ(last_error(), 77);
}

TEST_F(Control, PlayedTimeNeedsAPortAndThePlayingState) {
    EXPECT_EQ(Play_SetPlayedTimeEx(h, 5), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    open_stream_only();
    seed_unsupported();
    EXPECT_EQ(Play_SetPlayedTimeEx(h, 5), -1);
    EXPECT_EQ(ops(), "");
    EXPECT_EQ(last_error(), PLUGIN_ERR_UNSUPPORTED);
    // A file plays from its open.
    open_file();
    EXPECT_EQ(Play_SetPlayedTimeEx(h, 5), 0);
}

// A result of 0 is ambiguous: it can mean no port, not playing, or a rate of 0 from the library.
// Only the missing port leaves an error to tell it apart.
TEST_F(Control, FrameRateIsTheLibrarysValueZeroExtended) {
    // No port: 0 with 8034.
    EXPECT_EQ(Play_GetCurrentFrameRate(h), 0u);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    // Not playing: 0, nothing recorded.
    open_stream_only();
    seed_unsupported();
    EXPECT_EQ(Play_GetCurrentFrameRate(h), 0u);
    EXPECT_EQ(ops(), "");
    EXPECT_EQ(last_error(), PLUGIN_ERR_UNSUPPORTED);
    // Playing.
    ASSERT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(Play_GetCurrentFrameRate(h), 25u);  // the double's default
    EXPECT_EQ(call("get_frame_rate").args[0], port);
    // The values with the top bit set guard against sign extension: 0x80000000 must come back as
    // 2147483648 in the 64-bit result. A rate of 0 is an ordinary answer, so the last error is
    // still 0 after the loop.
    for (uint32_t rate : {0u, 30u, 0x80000000u, 0xFFFFFFFFu}) {
        dbl_set_result_once("get_frame_rate", rate);
        EXPECT_EQ(Play_GetCurrentFrameRate(h), uint64_t{rate});
    }
    EXPECT_EQ(last_error(), 0);
}

}  // namespace

HARNESS_MAIN(120)
