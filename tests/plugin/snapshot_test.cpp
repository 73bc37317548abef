// Snapshot jobs through Play_StartSnapShot / Play_StopSnapShot: the start's refusals, the
// single shot, the burst worker, frame mode in the display path, callbacks that call back
// into the plug-in, and freeing a channel while a job runs.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "snap_support.h"

using namespace snaptest;

namespace {

// Common ground of the snapshot tests: jobs started through start() on channel h write into dir
// and report to rec. Both are members, so they are still alive when TearDown stops the job.
class Snapshot : public harness::PluginTest {
protected:
    // A test that frees the channel itself sets h to null afterwards; the guard then skips the
    // stop.
    void TearDown() override {
        // Ends every job while the recorder and the scratch folder still exist.
        if (h) Play_StopSnapShot(h);
        harness::PluginTest::TearDown();
    }

    // The record is a by-value copy that dies when start() returns, though a burst or frame job
    // runs on. Tests that check later callbacks therefore depend on the plug-in having taken its
    // own copy.
    int32_t start(SnapParam p) { return Play_StartSnapShot(h, &p, &Recorder::callback, &rec); }
    SnapParam param(int32_t mode, int32_t format = kJpeg, int32_t count = 1, uint32_t interval = 0,
                    const std::string& prefix = "cam") {
        // The folder ends in a slash because a single shot joins folder and prefix as they are;
        // without it the picture would land beside the scratch folder, not in it.
        return make_param(mode, format, count, interval, dir.rel() + "/", prefix);
    }

    // Leaves `code` as this thread's last error, to show that a later call records nothing.
    void mark_last_error() {
        // A second channel without a port refuses the start and records 8034 on the calling
        // thread. The error is kept per thread, not per channel, which is why last_error() can
        // still find it after a call on h.
        PLAY_HANDLE other = Play_GetPlayHandle();
        SnapParam p = param(kSingle);
        ASSERT_EQ(Play_StartSnapShot(other, &p, nullptr, nullptr), -1);  // no port: 8034
        Play_FreePlayHandle(other);
    }

    ScratchDir dir;
    Recorder rec;
};

// ---- the start's refusals, in their order -------------------------------------------------

TEST_F(Snapshot, WithoutPortFailsWithNotOpenBeforeLookingAtTheRecord) {
    SnapParam p = param(kSingle);
    EXPECT_EQ(start(p), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    // A null record gives the same error as a good one, so the port is checked before the record;
    // the other order would give PLUGIN_ERR_PARAM.
    EXPECT_EQ(Play_StartSnapShot(h, nullptr, &Recorder::callback, &rec), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(harness::ops(), "");
    EXPECT_EQ(rec.size(), 0u);
}

TEST_F(Snapshot, NotPlayingFailsAndRecordsNothing) {
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);  // a port, but no Play_Play
    dbl_clear_log();
    // The play and stop at the end of the body prepare the next pass: pass 0 sees a channel that
    // was opened but not played, pass 1 one that was played and stopped.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "opened, never played" : "after Play_Stop");
        SnapParam p = param(kSingle);
        mark_last_error();
        EXPECT_EQ(start(p), -1);
        EXPECT_EQ(Play_StartSnapShot(h, nullptr, &Recorder::callback, &rec), -1);
        // Both refusals above ran after the marker was set. Had either recorded an error of its
        // own, such as PLUGIN_ERR_PARAM for the null record, 8034 would be gone.
        EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN) << "the marker must survive";
        EXPECT_EQ(dbl_call_count("capture_picture"), 0u);
        ASSERT_EQ(Play_Play(h, nullptr), 0);
        ASSERT_EQ(Play_Stop(h), 0);
    }
    EXPECT_EQ(rec.size(), 0u);
}

TEST_F(Snapshot, NullRecordFailsWithParam) {
    play_stream();
    EXPECT_EQ(Play_StartSnapShot(h, nullptr, &Recorder::callback, &rec), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
    EXPECT_EQ(harness::ops(), "");
    // Not left busy.
    EXPECT_EQ(start(param(kSingle)), 0);
}

TEST_F(Snapshot, BusyWithBurstFailsWithParamAndTheBurstGoesOn) {
    play_stream();
    // The interval of 200 leaves a gap between the two pictures in which the refused starts below
    // meet a running job.
    ASSERT_EQ(start(param(kBurst, kJpeg, 2, 200, "first")), 0);
    ASSERT_TRUE(rec.wait_for(1));
    Recorder other;
    SnapParam p = param(kSingle, kJpeg, 1, 0, "second");
    EXPECT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &other), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
    // Busy and null record share one error code, so this call shows that a null record does not
    // disturb the burst, not which of the two checks came first.
    EXPECT_EQ(Play_StartSnapShot(h, nullptr, &Recorder::callback, &other), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
    ASSERT_TRUE(wait_idle(h));
    const auto shots = rec.shots();
    ASSERT_EQ(shots.size(), 2u) << "the burst took its second picture after the refusal";
    for (const Shot& s : shots) EXPECT_NE(s.path.find("/first_"), std::string::npos) << s.path;
    EXPECT_EQ(other.size(), 0u);
    EXPECT_EQ(dbl_call_count("capture_picture"), 2u);
}

TEST_F(Snapshot, UnknownModeFailsWithNothingRecordedAndLeavesTheChannelIdle) {
    play_stream();
    // 4 and -1 lie just outside the known modes 0 to 3; the extremes catch a range check that does
    // arithmetic on the mode.
    for (int32_t mode : {4, -1, 5, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(mode);
        // Set again in each pass, so that the check below does not depend on what an earlier pass
        // left or read.
        mark_last_error();
        EXPECT_EQ(start(param(mode)), -1);
        EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN) << "nothing recorded";
        EXPECT_EQ(harness::ops(), "");
        EXPECT_EQ(rec.size(), 0u);
    }
    // Not busy afterwards.
    EXPECT_EQ(start(param(kSingle)), 0);
    EXPECT_EQ(rec.size(), 1u);
}

// ---- single shot --------------------------------------------------------------------------

struct SingleCase {
    int32_t mode;
    int32_t format;
    // Value expected in the capture call. It runs opposite to the record's format: the record has
    // 0 for JPEG and 1 for BMP, the library 1 for JPEG and 0 for BMP.
    int32_t library_format;
    const char* extension;
};

// Runs the one test body below with each SingleCase listed in the instantiation.
class SingleShot : public Snapshot, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleShot, TakesOnePictureOnTheCallersThreadAndReportsIt) {
    const SingleCase c = GetParam();
    play_stream();
    SnapParam p = param(c.mode, c.format);
    // Distinct values in the host's own words, and a quality above 100, have to come back
    // unchanged: the callback's record is compared byte for byte with what was passed.
    p.hostWord0 = 0x11111111;
    p.hostWord1 = -2;
    p.hostWord2 = 0x7eadbeef;
    p.quality = 150;
    EXPECT_EQ(start(p), 0);
    SnapParam host_copy = p;
    std::memset(&p, 0xEE, sizeof p);  // the host may reuse its record at once

    EXPECT_EQ(harness::ops(), "capture_picture");
    const DblCall capture = harness::call("capture_picture");
    EXPECT_EQ(capture.args[0], port);
    EXPECT_EQ(capture.args[2], c.library_format);
    // A single shot's name has one field between prefix and extension, as in cam_12345.jpg, where
    // the fields of a burst or frame name are thread, handle and time stamp.
    const auto fields = name_fields(capture.text, dir.rel() + "/cam", c.extension);
    ASSERT_EQ(fields.size(), 1u) << capture.text;
    EXPECT_TRUE(all_digits(fields[0])) << capture.text;
    EXPECT_TRUE(fs::is_regular_file(capture.text));

    // Read without waiting: a single shot runs its callback on the calling thread before the start
    // returns.
    const auto shots = rec.shots();
    ASSERT_EQ(shots.size(), 1u);
    const Shot& s = shots[0];
    EXPECT_EQ(s.reserved, 0);
    EXPECT_EQ(s.path, capture.text);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.user, &rec);
    EXPECT_EQ(s.thread, std::this_thread::get_id());
    ASSERT_NE(s.param, nullptr);
    EXPECT_NE(s.param, &p) << "the callback gets the channel's copy, not the host's record";
    EXPECT_EQ(std::memcmp(&s.copy, &host_copy, sizeof host_copy), 0);
    // Reads through the pointer after the callback has returned, so the channel's copy must stay
    // in place and unmodified once the job is over.
    EXPECT_EQ(std::memcmp(s.param, &host_copy, sizeof host_copy), 0) << "copy outlives the call";
    EXPECT_EQ(last_error(), 0);
}

// Mode 3 behaves like mode 0. Formats 1, 2 and -1 all give a BMP: 0 alone selects JPEG.
INSTANTIATE_TEST_SUITE_P(Modes, SingleShot,
                         ::testing::Values(SingleCase{kSingle, kJpeg, 1, ".jpg"},
                                           SingleCase{kSingleAlias, kJpeg, 1, ".jpg"},
                                           SingleCase{kSingle, kBmp, 0, ".bmp"},
                                           SingleCase{kSingleAlias, 2, 0, ".bmp"},
                                           SingleCase{kSingle, -1, 0, ".bmp"}));

TEST_F(Snapshot, SingleShotRunsFolderAndPrefixTogetherAndCreatesNoFolder) {
    play_stream();
    // The count of 0 does not matter here; a single shot takes its picture regardless.
    SnapParam p = make_param(kSingle, kJpeg, 0, 0, dir / "snap", "cam");
    ASSERT_EQ(start(p), 0);
    const std::string path = harness::call("capture_picture").text;
    // Folder "snap" and prefix "cam" become the file name start "snapcam" inside the scratch
    // folder, with no separator put between them.
    const auto fields = name_fields(path, dir / "snapcam", ".jpg");
    ASSERT_EQ(fields.size(), 1u) << path;
    EXPECT_TRUE(all_digits(fields[0])) << path;
    EXPECT_FALSE(fs::exists(dir.path() / "snap"));
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(Snapshot, SingleShotWithEmptyFolderNamesTheFileRelativeToTheWorkingDirectory) {
    play_stream();
    // The picture lands beside the scratch folder, out of reach of ScratchDir's cleanup, so the
    // test removes it itself at the end.
    const std::string prefix = dir.rel() + "_loose";  // unique to this test
    SnapParam p = make_param(kSingle, kBmp, 0, 0, "", prefix);
    ASSERT_EQ(start(p), 0);
    const std::string path = harness::call("capture_picture").text;
    const auto fields = name_fields(path, prefix, ".bmp");
    ASSERT_EQ(fields.size(), 1u) << path;
    EXPECT_TRUE(all_digits(fields[0])) << path;
    EXPECT_TRUE(fs::is_regular_file(path));
    fs::remove(path);
}

// The plug-in never seeds rand (that is the host's business), so every process's first single
// shot draws the name of the previous run's: the earlier picture must stay.
TEST_F(Snapshot, SingleShotNeverOverwritesAnEarlierPicture) {
    play_stream();
    // Seeding, drawing once and seeding again tells the test which number the plug-in will draw
    // first. A file under that name is already there when the shot starts.
    std::srand(7);  // as the host left it
    const int first = std::rand();
    std::srand(7);
    const std::string earlier = dir.rel() + "/cam_" + std::to_string(first) + ".jpg";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the shot.
    std::ofstream(earlier) << "earlier";
    ASSERT_EQ(start(make_param(kSingle, kJpeg, 0, 0, dir.rel() + "/", "cam")), 0);
    const auto shots = rec.shots();
    ASSERT_EQ(shots.size(), 1u);
    // The shot has to settle on another name, and the callback has to report that final name
    // rather than the first one drawn.
    EXPECT_NE(shots[0].path, earlier);
    EXPECT_TRUE(shots[0].file_existed);
    EXPECT_EQ(shots[0].path, harness::call("capture_picture").text);
    std::string text;
    std::getline(std::ifstream(earlier), text);
    EXPECT_EQ(text, "earlier");
}

struct SingleFailure {
    const char* what;
    // Chooses between two ways to fail: the library call told to return 0, or a folder that a
    // single shot will not create.
    bool scripted;            // capture_picture scripted to fail (else: the folder is missing)
    uint32_t global_error;    // the library's global last error when scripted
    int32_t expected_code;    // in the callback
    int32_t expected_error;   // the host thread's last error afterwards
};

class SingleShotFailure : public Snapshot, public ::testing::WithParamInterface<SingleFailure> {};

TEST_P(SingleShotFailure, IsReportedAndFailsTheStart) {
    const SingleFailure c = GetParam();
    play_stream();
    SnapParam p = param(kSingle);
    if (c.scripted) {
        // This result stays in force for later calls, unlike dbl_set_result_once, so it is set
        // back to 1 before the closing start.
        dbl_set_result("capture_picture", 0);
        dbl_set_global_last_error(c.global_error);
    } else {
        p = make_param(kSingle, kJpeg, 0, 0, dir / "missing/", "cam");
    }
    EXPECT_EQ(start(p), -1);
    const auto shots = rec.shots();
    ASSERT_EQ(shots.size(), 1u);
    // A failure with library error 0 is reported as -1, since 0 would read as success; 77 passes
    // through. The host's last error keeps the library's value in both cases, 0 or 77.
    EXPECT_EQ(shots[0].code, c.expected_code);
    EXPECT_EQ(shots[0].path, harness::call("capture_picture").text);
    EXPECT_FALSE(shots[0].file_existed);
    EXPECT_EQ(last_error(), c.expected_error);
    // The job is over: the next start is not refused as busy.
    dbl_set_result("capture_picture", 1);
    EXPECT_EQ(start(param(kSingle)), 0);
}

// The lambda names the cases Scripted0, Scripted77 and Missing0; googletest needs the names to be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Codes, SingleShotFailure,
    ::testing::Values(SingleFailure{"library reports 0", true, 0, -1, PLUGIN_ERR_NONE},
                      SingleFailure{"library reports 77", true, 77, 77, 77},
                      SingleFailure{"folder missing", false, 0, int32_t{DBL_ERR_CREATE_FILE},
                                    int32_t{DBL_ERR_CREATE_FILE}}),
    [](const auto& case_info) { return std::string(case_info.param.scripted ? "Scripted" : "Missing") +
                                  std::to_string(case_info.param.global_error); });

TEST_F(Snapshot, SingleShotWithoutCallbackStillTakesThePicture) {
    play_stream();
    SnapParam p = param(kSingle);
    // The user value is passed without a callback and must simply go unused.
    EXPECT_EQ(Play_StartSnapShot(h, &p, nullptr, &rec), 0);
    EXPECT_TRUE(fs::is_regular_file(harness::call("capture_picture").text));
    EXPECT_EQ(rec.size(), 0u);
}

TEST_F(Snapshot, SingleShotNameThatDoesNotFitIsReportedWithMinusOneAndNothingIsWritten) {
    play_stream();
    // Folder and prefix together exceed the 255 characters of the name.
    const std::string folder = dir.rel() + "/" + std::string(200 - dir.rel().size(), 'f');
    // The folder comes to 201 characters whatever the scratch name's length, as long as that is at
    // most 200; with 100 for the prefix the name needs 301, well past 255.
    SnapParam p = make_param(kSingle, kJpeg, 0, 0, folder, std::string(100, 'p'));
    EXPECT_EQ(start(p), -1);
    EXPECT_EQ(dbl_call_count("capture_picture"), 0u);
    const auto shots = rec.shots();
    // The refusal still reaches the host through the callback, with a path that was cut to fit.
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].code, -1);
    EXPECT_LT(shots[0].path.size(), 256u);
    EXPECT_EQ(start(param(kSingle)), 0) << "not left busy";
}

TEST_F(Snapshot, StringsWithoutTerminatorAreReadOnlyWithinTheirFields) {
    play_stream();
    // Both fields full to their last byte, no NUL: the name cannot fit, and under ASan any
    // read past the record would fault.
    auto* p = new SnapParam(param(kSingle));
    // Overwrites the terminator that make_param left in the last byte of each field.
    std::memset(p->folder, 'f', sizeof p->folder);
    std::memset(p->prefix, 'p', sizeof p->prefix);
    // Called directly because start() would pass a stack copy instead of this heap record, whose
    // end ASan guards.
    EXPECT_EQ(Play_StartSnapShot(h, p, &Recorder::callback, &rec), -1);
    delete p;
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec.shots()[0].code, -1);

    // Burst names are built from the whole field: exactly 260 prefix bytes reach the path.
    p = new SnapParam(param(kBurst));
    std::memset(p->prefix, 'q', sizeof p->prefix);
    ASSERT_EQ(Play_StartSnapShot(h, p, &Recorder::callback, &rec), 0);
    // The record goes away while the burst may still be running, so the worker has to live on the
    // channel's copy.
    delete p;
    ASSERT_TRUE(wait_idle(h));
    const std::string path = harness::call("capture_picture").text;
    // The underscore right after the 260th q shows that nothing of the field was dropped and
    // nothing behind it was read.
    const std::string expected = dir.rel() + "/" + std::string(260, 'q') + "_";
    EXPECT_EQ(path.substr(0, expected.size()), expected);
    EXPECT_EQ(path.find('q', expected.size()), std::string::npos) << path;
}

// ---- burst --------------------------------------------------------------------------------

TEST_F(Snapshot, BurstTakesCountPicturesOnItsWorkerThread) {
    play_stream();
    for (int32_t format : {kJpeg, kBmp}) {
        SCOPED_TRACE(format);
        dbl_clear_log();
        // The recorder keeps its shots across both formats while the library log is cleared, so
        // this pass's shots start at index before.
        const size_t before = rec.size();
        ASSERT_EQ(start(param(kBurst, format, 4, 0)), 0);
        // Once the channel is idle the worker has delivered its last callback, and log and
        // recorder can be compared entry by entry.
        ASSERT_TRUE(wait_idle(h));
        const auto captures = calls_of("capture_picture");
        ASSERT_EQ(captures.size(), 4u);
        const auto shots = rec.shots();
        ASSERT_EQ(shots.size(), before + 4);
        for (size_t i = 0; i < 4; ++i) {
            const Shot& s = shots[before + i];
            EXPECT_EQ(captures[i].args[0], port);
            EXPECT_EQ(captures[i].args[2], format == kJpeg ? 1 : 0);
            EXPECT_EQ(s.reserved, 0);
            EXPECT_EQ(s.path, captures[i].text);
            EXPECT_EQ(s.code, 0);
            EXPECT_TRUE(s.file_existed);
            EXPECT_EQ(s.user, &rec);
            // A burst leaves count as the host set it in all four callbacks; frame mode is the one
            // that counts it down.
            EXPECT_EQ(s.copy.count, 4);
            EXPECT_NE(s.thread, std::this_thread::get_id());
            EXPECT_EQ(s.thread, shots[before].thread) << "one worker for the burst";
            EXPECT_EQ(captures[i].thread, captures[0].thread);
        }
    }
}

TEST_F(Snapshot, BurstWithCountZeroOrLessTakesNothingYetStarts) {
    play_stream();
    // INT_MIN catches a loop that lowers the count before testing it and so wraps round to a huge
    // positive number.
    for (int32_t count : {0, -1, INT_MIN}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(start(param(kBurst, kJpeg, count, 0)), 0);
        ASSERT_TRUE(wait_idle(h)) << "the job ends by itself";
    }
    EXPECT_EQ(dbl_call_count("capture_picture"), 0u);
    EXPECT_EQ(rec.size(), 0u);
}

TEST_F(Snapshot, BurstOfOneNeverWaits) {
    play_stream();
    // Were the interval waited for, the job would outlive the watchdog.
    ASSERT_EQ(start(param(kBurst, kJpeg, 1, 1000000)), 0);
    ASSERT_TRUE(wait_idle(h, 20000));
    EXPECT_EQ(dbl_call_count("capture_picture"), 1u);
    EXPECT_EQ(rec.size(), 1u);
}

TEST_F(Snapshot, BurstStoppedDuringItsIntervalTakesNoFurtherPicture) {
    play_stream();
    ASSERT_EQ(start(param(kBurst, kJpeg, 5, 1000000)), 0);
    ASSERT_TRUE(rec.wait_for(1));
    // The stop has to wake the worker out of its interval and wait for it to end, which is why the
    // counts below can be checked at once.
    EXPECT_EQ(Play_StopSnapShot(h), 0);  // would block for the interval if the wait missed it
    EXPECT_EQ(rec.size(), 1u);
    EXPECT_EQ(dbl_call_count("capture_picture"), 1u);
    EXPECT_TRUE(wait_idle(h));
}

TEST_F(Snapshot, BurstHeldByPauseGoesOnWhenResumed) {
    play_stream();
    // Pausing before the start makes the outcome certain: the first picture is taken even so, and
    // the hold begins between pictures.
    ASSERT_EQ(Play_Pause(h, 1), 0);
    ASSERT_EQ(start(param(kBurst, kJpeg, 3, 0)), 0);
    ASSERT_TRUE(rec.wait_for(1));
    // With an interval of 0, a worker that ignored the pause would have taken the other two
    // pictures well within 60 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(rec.size(), 1u) << "held after the picture under way";
    ASSERT_EQ(Play_Pause(h, 0), 0);
    ASSERT_TRUE(wait_idle(h));
    EXPECT_EQ(rec.size(), 3u);
}

TEST_F(Snapshot, BurstHeldByPauseGoesOnWhenPlaybackStops) {
    play_stream();
    ASSERT_EQ(Play_Pause(h, 1), 0);
    ASSERT_EQ(start(param(kBurst, kJpeg, 2, 0)), 0);
    ASSERT_TRUE(rec.wait_for(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rec.size(), 1u);
    ASSERT_EQ(Play_Stop(h), 0);
    // Waits on the recorder rather than with wait_idle: playback has stopped, so a probe would be
    // refused without a record and look like an idle channel even while the burst ran.
    ASSERT_TRUE(rec.wait_for(2));
    EXPECT_EQ(Play_StopSnapShot(h), 0);
    EXPECT_EQ(rec.size(), 2u);
}

TEST_F(Snapshot, StopDuringPauseDoesNotBlockAndEndsTheBurst) {
    play_stream();
    ASSERT_EQ(Play_Pause(h, 1), 0);
    ASSERT_EQ(start(param(kBurst, kJpeg, 3, 0)), 0);
    ASSERT_TRUE(rec.wait_for(1));
    EXPECT_EQ(Play_StopSnapShot(h), 0);  // a hold that missed the stop would never end
    EXPECT_EQ(rec.size(), 1u);
    // Resuming must not bring the stopped burst back to life; two of its three pictures were still
    // to come.
    ASSERT_EQ(Play_Pause(h, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rec.size(), 1u);
}

TEST_F(Snapshot, BurstPassesTheLibraryCodeUnchangedAndGoesOn) {
    play_stream();
    // Unlike a single shot, a burst does not turn error 0 into -1: the callback reports 0 even
    // though no file was written.
    for (uint32_t global : {0u, 77u}) {
        SCOPED_TRACE(global);
        dbl_clear_log();
        const size_t before = rec.size();
        dbl_set_global_last_error(global);
        // Just the first of the three captures fails; the other two show that the burst went on.
        dbl_set_result_once("capture_picture", 0);
        ASSERT_EQ(start(param(kBurst, kJpeg, 3, 0)), 0);
        ASSERT_TRUE(rec.wait_for(before + 3));
        // Recorded on the worker's thread, not on the host's.
        EXPECT_EQ(last_error(), 0);
        ASSERT_TRUE(wait_idle(h));
        const auto shots = rec.shots();
        ASSERT_EQ(shots.size(), before + 3);
        EXPECT_EQ(shots[before].code, static_cast<int32_t>(global)) << "0 included";
        EXPECT_FALSE(shots[before].file_existed);
        for (size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(shots[before + i].code, 0);
            EXPECT_TRUE(shots[before + i].file_existed);
        }
    }
}

TEST_F(Snapshot, BurstWithoutCallbackTakesItsPictures) {
    play_stream();
    SnapParam p = param(kBurst, kBmp, 3, 0);
    ASSERT_EQ(Play_StartSnapShot(h, &p, nullptr, nullptr), 0);
    ASSERT_TRUE(wait_idle(h));
    // With no callback, the library's log is the one place where the paths can be found.
    const auto captures = calls_of("capture_picture");
    ASSERT_EQ(captures.size(), 3u);
    for (const DblCall& c : captures) EXPECT_TRUE(fs::is_regular_file(c.text)) << c.text;
}

TEST_F(Snapshot, BurstStartedAgainAfterItEndedRunsAFreshWorker) {
    play_stream();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(start(param(kBurst, kJpeg, 2, 0)), 0);
        ASSERT_TRUE(wait_idle(h));
    }
    // Three rounds of two pictures: a worker left over from an earlier round would add to the six.
    EXPECT_EQ(rec.size(), 6u);
}

// ---- frame mode ---------------------------------------------------------------------------

struct DisplayCounter {
    static void callback(int64_t, DisplayFrameInfo* info, void* user) {
        auto* self = static_cast<DisplayCounter*>(user);
        // Runs on the display thread while the test thread reads the counters, hence the atomics.
        self->frames.fetch_add(1);
        if (info) self->last_stamp.store(info->stamp);
    }
    std::atomic<int> frames{0};
    // -1 means that no frame has arrived yet; fire() uses the frame's index, from 0 up, as its
    // stamp.
    std::atomic<int> last_stamp{-1};
};

// Adds a display-info callback and twelve raw frames. While capture is armed the plug-in withholds
// display-info, so display.frames tells the tests whether it is armed, and the address of a frame
// tells which one was converted.
class FrameMode : public Snapshot {
protected:
    void SetUp() override {
        Snapshot::SetUp();
        // This setter reports success as 1, where the other Play_ calls used here return 0.
        ASSERT_EQ(Play_SetDisPlayInfoCallback(h, &DisplayCounter::callback, &display), 1);
        play_stream();
        // 64 * 48 * 3 / 2 is 4608 bytes, one and a half per pixel. Each buffer is filled with its
        // own index.
        for (size_t i = 0; i < frames.size(); ++i) frames[i].assign(64 * 48 * 3 / 2, char(i));
    }
    // Frame i of our own, so that a conversion shows which frame it took.
    int fire(size_t i, int32_t type = 0) {
        // Returns the number of frames delivered: 1 as a rule, 0 once the port has been released.
        // The index doubles as the stamp.
        return dbl_fire_display_raw(port, frames[i].data(), static_cast<int32_t>(frames[i].size()),
                                    64, 48, static_cast<int32_t>(i), type);
    }
    // Fires frames from up to but not including to. The tests read their counters straight
    // afterwards, so they count on a frame having been handled when fire() returns.
    void fire_range(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) ASSERT_EQ(fire(i), 1);
    }
    DisplayCounter display;
    // Filled once in SetUp and not resized later, so the data() addresses that the tests compare
    // stay valid.
    std::vector<std::vector<char>> frames = std::vector<std::vector<char>>(12);
};

TEST_F(FrameMode, TakesExactlyTheNextNFramesCountingDown) {
    // Two frames before the start show that display-info works, and that the job does not reach
    // back to earlier frames.
    fire_range(0, 2);
    ASSERT_EQ(display.frames.load(), 2);
    SnapParam p = param(kFrames, kJpeg, 3);
    p.quality = 55;
    p.hostWord1 = 1234;
    ASSERT_EQ(start(p), 0);
    EXPECT_EQ(harness::ops(), "") << "frame mode takes nothing at the start";
    // Six frames for a job of three: frames 2, 3 and 4 are taken, 5, 6 and 7 are not.
    fire_range(2, 8);
    const auto converts = calls_of("convert_to_jpeg_file");
    ASSERT_EQ(converts.size(), 3u);
    const auto shots = rec.shots();
    ASSERT_EQ(shots.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const DblCall& c = converts[k];
        EXPECT_EQ(c.args[0], reinterpret_cast<intptr_t>(frames[2 + k].data())) << "frame " << k;
        EXPECT_EQ(c.args[1], 64);
        EXPECT_EQ(c.args[2], 48);
        EXPECT_EQ(c.args[3], 0);
        EXPECT_EQ(c.args[4], 55);
        EXPECT_EQ(c.thread, dbl_worker_thread_id()) << "taken on the display thread";
        const Shot& s = shots[k];
        EXPECT_EQ(s.reserved, 0);
        EXPECT_EQ(s.path, c.text);
        EXPECT_TRUE(s.file_existed);
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(s.user, &rec);
        // The count is lowered before the callback runs, so the three callbacks see 2, 1 and 0.
        EXPECT_EQ(s.copy.count, int32_t(3 - (k + 1))) << "the k-th callback sees N - k";
        EXPECT_EQ(s.copy.hostWord1, 1234);
        EXPECT_EQ(s.param, shots[0].param);
        EXPECT_NE(s.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(dbl_call_count("convert_to_bmp_file"), 0u);
    // Frames 5 to 7 came after the third picture and still did not reach display-info: a finished
    // job stays armed until it is stopped or replaced, or a stream is opened.
    EXPECT_EQ(display.frames.load(), 2) << "display-info silent while capture is armed";

    EXPECT_EQ(Play_StopSnapShot(h), 0);
    fire_range(8, 9);
    EXPECT_EQ(display.frames.load(), 3);
    EXPECT_EQ(display.last_stamp.load(), 8);
    EXPECT_EQ(rec.size(), 3u);
}

TEST_F(FrameMode, DisplayInfoReturnsWhenAStreamIsOpenedAfterTheJob) {
    ASSERT_EQ(start(param(kFrames, kJpeg, 1)), 0);
    // Frame 0 completes the job; frames 1 and 2 go neither to a file nor to display-info.
    fire_range(0, 3);
    EXPECT_EQ(rec.size(), 1u);
    EXPECT_EQ(display.frames.load(), 0);
    ASSERT_EQ(Play_Stop(h), 0);
    // No snapshot stop is issued anywhere in this test, so it must be the new stream that disarms
    // capture.
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    ASSERT_EQ(Play_Play(h, nullptr), 0);
    fire_range(3, 5);
    EXPECT_EQ(display.frames.load(), 2);
    EXPECT_EQ(rec.size(), 1u);
}

TEST_F(FrameMode, QualityIsClamped) {
    // Values and bounds of the range 0 to 100 stay as they are; those outside move to the nearer
    // bound, 150 to 100 and -5 to 0.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {150, 100}, {-5, 0}, {100, 100}, {0, 0}, {80, 80}, {INT_MAX, 100}, {INT_MIN, 0}};
    for (const auto& [given, used] : cases) {
        SCOPED_TRACE(given);
        dbl_clear_log();
        SnapParam p = param(kFrames, kJpeg, 1);
        p.quality = given;
        // The previous pass's job is complete but still armed; this start replaces it without a
        // stop in between.
        ASSERT_EQ(start(p), 0);
        fire_range(0, 1);
        ASSERT_EQ(dbl_call_count("convert_to_jpeg_file"), 1u);
        EXPECT_EQ(harness::call("convert_to_jpeg_file").args[4], used);
    }
}

TEST_F(FrameMode, OtherFormatsWriteBmp) {
    // As with single shots, any format other than 0 in this list gives a BMP, negative numbers
    // included.
    for (int32_t format : {1, 2, -7}) {
        SCOPED_TRACE(format);
        dbl_clear_log();
        SnapParam p = param(kFrames, format, 1);
        p.quality = 150;
        ASSERT_EQ(start(p), 0);
        fire_range(3, 4);
        EXPECT_EQ(dbl_call_count("convert_to_jpeg_file"), 0u);
        ASSERT_EQ(dbl_call_count("convert_to_bmp_file"), 1u);
        const DblCall c = harness::call("convert_to_bmp_file");
        EXPECT_EQ(c.args[0], reinterpret_cast<intptr_t>(frames[3].data()));
        // The BMP conversion takes the buffer size, here 4608, before width and height, so its
        // arguments sit one place further on than in the JPEG call, and quality has no place among
        // them.
        EXPECT_EQ(c.args[1], static_cast<int64_t>(frames[3].size()));
        EXPECT_EQ(c.args[2], 64);
        EXPECT_EQ(c.args[3], 48);
        EXPECT_EQ(c.args[4], 0);
        const std::string path = c.text;
        EXPECT_EQ(path.substr(path.size() - 4), ".bmp");
        EXPECT_TRUE(fs::is_regular_file(path));
    }
}

TEST_F(FrameMode, FrameTypeReachesTheConversion) {
    ASSERT_EQ(start(param(kFrames, kJpeg, 1)), 0);
    // Type 3 instead of the default 0 shows that the frame's own type is passed on and not a fixed
    // one.
    ASSERT_EQ(fire(0, 3), 1);
    EXPECT_EQ(harness::call("convert_to_jpeg_file").args[3], 3);
}

TEST_F(FrameMode, FailedConversionIsReportedWithTheLibraryCodeAndTheJobGoesOn) {
    for (uint32_t global : {0u, 41u}) {
        SCOPED_TRACE(global);
        dbl_clear_log();
        const size_t before = rec.size();
        dbl_set_global_last_error(global);
        dbl_set_result_once("convert_to_jpeg_file", 0);
        ASSERT_EQ(start(param(kFrames, kJpeg, 2)), 0);
        // Three frames for a job of two: the failed conversion uses up a count like a good one, so
        // frame 2 is not taken as a replacement.
        fire_range(0, 3);
        const auto shots = rec.shots();
        ASSERT_EQ(shots.size(), before + 2);
        // The library's error goes out as it is, so a failure with error 0 looks like success in
        // code; file_existed tells the two apart.
        EXPECT_EQ(shots[before].code, static_cast<int32_t>(global)) << "0 included";
        EXPECT_EQ(shots[before].copy.count, 1);
        EXPECT_FALSE(shots[before].file_existed);
        EXPECT_EQ(shots[before + 1].code, 0);
        EXPECT_TRUE(shots[before + 1].file_existed);
        EXPECT_EQ(last_error(), 0) << "recorded on the display thread";
    }
}

// A library that fails after writing part of a picture: what it left at the picture's name
// goes, in every mode, and the failure is reported as before. A file that was at the name
// before the call stays: frame mode's names can be foreseen (display thread, handle, seconds,
// the channel's first counter value), so one is put there first.
struct PartialCase {
    // Becomes the test's name suffix, so it has to be unique among the cases and made of letters
    // and digits.
    const char* what;
    int32_t mode;
    bool there_before;
};

// Builds on FrameMode so that the frame cases have frames to fire; the single and burst cases just
// use the playing channel.
class PartialPicture : public FrameMode, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialPicture, IsRemovedUnlessTheFileWasThereBefore) {
    const PartialCase c = GetParam();
    std::vector<std::string> earlier;
    if (c.there_before) {
        const long long now = std::time(nullptr);
        // Two names are prepared, for this second and the next, in case the clock ticks before the
        // frame is taken. The 1 after the seconds is the counter: second 1700000000 gives
        // 17000000001.jpg.
        for (long long seconds = now; seconds <= now + 1; ++seconds) {
            earlier.push_back(dir.rel() + "/cam_" + std::to_string(dbl_worker_thread_id()) + "_" +
                              handle_hex(h) + "_" + std::to_string(seconds) + "1.jpg");
            std::ofstream(earlier.back()) << "earlier";
        }
    }
    const char* op = c.mode == kFrames ? "convert_to_jpeg_file" : "capture_picture";
    // Makes a failing library call leave a partial file behind, the state that the plug-in has to
    // clear up.
    dbl_set_failed_pictures_left(1);
    dbl_set_global_last_error(41);
    dbl_set_result(op, 0);
    const int32_t started = start(param(c.mode, kJpeg, 1));
    // A single shot fails within the start itself. The other two modes have merely been set going
    // by then and report the failure through the callback.
    EXPECT_EQ(started, c.mode == kSingle ? -1 : 0);
    if (c.mode == kFrames) {
        ASSERT_EQ(fire(0), 1);
    }
    // Needed for the burst, whose callback comes from its worker at a time of its own.
    ASSERT_TRUE(rec.wait_for(1));
    const Shot s = rec.shots()[0];
    EXPECT_EQ(s.code, 41);
    EXPECT_EQ(s.path, harness::call(op).text) << "the library wrote at the reported name";
    const bool foreseen = std::find(earlier.begin(), earlier.end(), s.path) != earlier.end();
    // Stops the test if the name was guessed wrongly, since the checks below would then say
    // nothing about an earlier file.
    ASSERT_EQ(foreseen, c.there_before) << s.path;
    EXPECT_EQ(fs::exists(s.path), c.there_before) << s.path;
    EXPECT_EQ(s.file_existed, c.there_before) << "removed before the host heard of it";
}

INSTANTIATE_TEST_SUITE_P(Modes, PartialPicture,
                         ::testing::Values(PartialCase{"Single", kSingle, false},
                                           PartialCase{"Burst", kBurst, false},
                                           PartialCase{"Frames", kFrames, false},
                                           PartialCase{"FramesOverAnEarlierFile", kFrames, true}),
                         [](const auto& case_info) { return std::string(case_info.param.what); });

TEST_F(FrameMode, CountZeroOrLessTakesNothing) {
    for (int32_t count : {0, -1, INT_MIN}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(start(param(kFrames, kJpeg, count)), 0);
        fire_range(0, 4);
        EXPECT_EQ(dbl_call_count("convert_to_jpeg_file"), 0u);
        EXPECT_EQ(rec.size(), 0u);
        // A count of 0 or less takes no picture yet still arms capture, so display-info stays
        // silent for all four frames.
        EXPECT_EQ(display.frames.load(), 0) << "still armed";
    }
    // The job is replaced by the next start.
    ASSERT_EQ(start(param(kFrames, kJpeg, 1)), 0);
    // Frame 4 is the first after the replacing start and is taken; frame 5 exceeds the count of 1.
    fire_range(4, 6);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(harness::call("convert_to_jpeg_file").args[0],
              reinterpret_cast<intptr_t>(frames[4].data()));
}

TEST_F(FrameMode, AStartDuringAFrameJobReplacesIt) {
    Recorder old_job;
    SnapParam p = param(kFrames, kJpeg, 5, 0, "old");
    ASSERT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &old_job), 0);
    // Takes two of the five frames, leaving three outstanding when the next start comes.
    fire_range(0, 2);
    ASSERT_EQ(old_job.size(), 2u);

    ASSERT_EQ(start(param(kFrames, kBmp, 2, 0, "new")), 0);
    // Frames 2 and 3 go to the new job with its count of 2; 4 and 5 must not fall back to the old
    // one.
    fire_range(2, 6);
    EXPECT_EQ(old_job.size(), 2u) << "the old job calls back no more";
    const auto shots = rec.shots();
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0].copy.count, 1);
    EXPECT_EQ(shots[1].copy.count, 0);
    for (const Shot& s : shots) EXPECT_NE(s.path.find("/new_"), std::string::npos) << s.path;
    EXPECT_EQ(dbl_call_count("convert_to_bmp_file"), 2u);
    EXPECT_EQ(harness::call("convert_to_bmp_file", 0).args[0],
              reinterpret_cast<intptr_t>(frames[2].data()));

    // A burst over a running frame job replaces it as well, and disarms capture.
    Recorder burst;
    ASSERT_EQ(start(param(kFrames, kJpeg, 5, 0, "again")), 0);
    fire_range(6, 7);
    p = param(kBurst, kJpeg, 1, 0, "burst");
    ASSERT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &burst), 0);
    // Usable here because the frame job is gone: while the burst runs, a probe is refused as busy
    // instead of replacing it.
    ASSERT_TRUE(wait_idle(h));
    fire_range(7, 9);
    // Two shots from "new" and one from "again"; frames 7 and 8 went to display-info instead.
    EXPECT_EQ(rec.size(), 3u);
    EXPECT_EQ(burst.size(), 1u);
    EXPECT_EQ(display.frames.load(), 2) << "display-info back once the frame job was replaced";
}

TEST_F(FrameMode, ASingleShotOverAnEndedFrameJobLeavesCaptureArmed) {
    ASSERT_EQ(start(param(kFrames, kJpeg, 1)), 0);
    fire_range(0, 1);
    // The frame job has had its one picture, so there is nothing left to replace. The shot runs
    // and, unlike the burst over an unfinished job, does not disarm capture.
    ASSERT_EQ(start(param(kSingle)), 0);
    fire_range(1, 3);
    EXPECT_EQ(display.frames.load(), 0);
    // One shot from the frame job and one from the single shot; frames 1 and 2 gave neither a
    // picture nor display-info.
    EXPECT_EQ(rec.size(), 2u);
    EXPECT_EQ(dbl_call_count("convert_to_jpeg_file"), 1u);
}

// ---- callbacks that call back into the plug-in ---------------------------------------------

TEST_F(Snapshot, SingleShotCallbackMayStopOrStart) {
    play_stream();
    std::atomic<int32_t> inner_stop{99}, inner_start{99};
    // The recorder runs the hook after letting go of its own lock, on the thread of the callback;
    // for a single shot that is the test's thread, inside start().
    rec.set_hook([&](const Shot&) {
        inner_stop = Play_StopSnapShot(h);
        SnapParam p = param(kSingle, kJpeg, 1, 0, "inner");
        // Passes no callback, otherwise the inner shot would run the hook again and start yet
        // another.
        inner_start = Play_StartSnapShot(h, &p, nullptr, nullptr);
    });
    EXPECT_EQ(start(param(kSingle)), 0);
    EXPECT_EQ(inner_stop.load(), 0);
    // The stop ended the job, so the inner start ran a shot of its own.
    EXPECT_EQ(inner_start.load(), 0);
    EXPECT_EQ(dbl_call_count("capture_picture"), 2u);
    // The hook refers to this test's locals and would stop and start again, so it goes before the
    // plain closing shot.
    rec.set_hook(nullptr);
    EXPECT_EQ(start(param(kSingle)), 0);
}

TEST_F(Snapshot, SingleShotCallbackStartingWhileTheShotRunsIsRefused) {
    play_stream();
    std::atomic<int32_t> inner{99}, inner_error{0};
    rec.set_hook([&](const Shot&) {
        SnapParam p = param(kSingle);
        // Without a stop beforehand the outer shot still counts as running during its callback, so
        // this start meets a busy channel.
        inner = Play_StartSnapShot(h, &p, nullptr, nullptr);
        // Read inside the hook, straight after the refusal, before the outer start can change this
        // thread's error.
        inner_error = Play_GetLastError(h);
    });
    EXPECT_EQ(start(param(kSingle)), 0);
    EXPECT_EQ(inner.load(), -1);
    EXPECT_EQ(inner_error.load(), PLUGIN_ERR_PARAM);
    EXPECT_EQ(rec.size(), 1u);
}

TEST_F(Snapshot, BurstCallbackStartingIsRefusedAndTheBurstGoesOn) {
    play_stream();
    std::atomic<int> refused{0};
    rec.set_hook([&](const Shot&) {
        SnapParam p = param(kSingle);
        // The refusal happens on the worker, and the error is kept per thread, so it has to be
        // read there as well.
        if (Play_StartSnapShot(h, &p, nullptr, nullptr) == -1 &&
            Play_GetLastError(h) == PLUGIN_ERR_PARAM)
            refused.fetch_add(1);
    });
    ASSERT_EQ(start(param(kBurst, kJpeg, 3, 0)), 0);
    ASSERT_TRUE(wait_idle(h));
    EXPECT_EQ(rec.size(), 3u);
    EXPECT_EQ(refused.load(), 3);
}

TEST_F(Snapshot, BurstCallbackStoppingEndsTheBurstAndTheChannelCanBeFreed) {
    play_stream();
    // Set on the worker and polled by the test thread; the test goes on while the worker is still
    // asleep inside the hook.
    std::atomic<bool> stopped{false};
    rec.set_hook([&](const Shot&) {
        if (stopped) return;
        EXPECT_EQ(Play_StopSnapShot(h), 0);  // on the worker itself: must not wait for itself
        stopped = true;
        // Give the host time to free the channel while this worker is still on its way out.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    ASSERT_EQ(start(param(kBurst, kJpeg, 5, 0)), 0);
    while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The host ends the job as it must and frees the channel at once; the worker still runs.
    EXPECT_EQ(Play_StopSnapShot(h), 0);
    EXPECT_EQ(rec.size(), 1u) << "no picture after the stop";
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    // The channel is gone; TearDown must not stop it again.
    h = nullptr;
    // 80 ms outlasts the 50 ms sleep in the hook, so a worker that still went on would show up in
    // the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(rec.size(), 1u);
}

TEST_F(Snapshot, BurstCallbackStoppingThenStartingIsRefusedWhileItsWorkerRuns) {
    play_stream();
    std::atomic<int> calls{0};
    std::atomic<int32_t> inner{99}, inner_error{0};
    rec.set_hook([&](const Shot&) {
        // Acts in the first callback alone; the later burst that reuses this recorder must run
        // undisturbed.
        if (calls.fetch_add(1) != 0) return;
        Play_StopSnapShot(h);
        SnapParam p = param(kBurst, kJpeg, 3, 0, "inner");
        // The stop has ended the job but not the thread this runs on, so a new burst cannot have
        // its worker yet and is refused.
        inner = Play_StartSnapShot(h, &p, &Recorder::callback, &rec);
        inner_error = Play_GetLastError(h);
    });
    ASSERT_EQ(start(param(kBurst, kJpeg, 3, 0)), 0);
    ASSERT_TRUE(rec.wait_for(1));
    // Waiting for the worker here also makes inner and inner_error final before they are read.
    EXPECT_EQ(Play_StopSnapShot(h), 0);  // joins the worker
    EXPECT_EQ(inner.load(), -1);
    EXPECT_EQ(inner_error.load(), PLUGIN_ERR_PARAM);
    EXPECT_EQ(rec.size(), 1u);
    // Once the worker has ended, the host starts again as usual.
    ASSERT_EQ(start(param(kBurst, kJpeg, 2, 0)), 0);
    ASSERT_TRUE(wait_idle(h));
    // One picture from the stopped burst and two from the new one.
    EXPECT_EQ(rec.size(), 3u);
}

TEST_F(Snapshot, BurstStoppedFromItsCallbackNeverRunsOnIntoTheNextJob) {
    play_stream();
    std::atomic<bool> stopped{false};
    rec.set_hook([&](const Shot&) {
        if (stopped) return;
        EXPECT_EQ(Play_StopSnapShot(h), 0);
        stopped = true;
        // The host starts its next job while this worker is still on its way out.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    ASSERT_EQ(start(param(kBurst, kJpeg, 5, 0)), 0);
    while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A recorder of its own keeps the frame job's shots apart from any that the old burst might
    // still deliver to rec.
    Recorder frames;
    SnapParam p = param(kFrames, kBmp, 3, 0, "frames");
    ASSERT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &frames), 0);
    // One frame of three is taken at once, so the frame job is still unfinished when the old
    // worker leaves its hook.
    EXPECT_EQ(dbl_fire_display(port, 1, 16, 16, 3), 1);
    // The old burst took its one picture and no more: a stray worker would take its next
    // within this wait, and its end would end the frame job too.
    EXPECT_EQ(dbl_wait_calls("capture_picture", 2, 300), 0);
    // Three more frames are delivered, but the job has room for two: with the one from before that
    // makes its three pictures.
    EXPECT_EQ(dbl_fire_display(port, 3, 16, 16, 3), 3);
    EXPECT_EQ(dbl_call_count("capture_picture"), 1u);
    EXPECT_EQ(rec.size(), 1u);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames.shots()[2].copy.count, 0);
}

TEST_F(FrameMode, CallbackMayStopTheJob) {
    // The stop comes from the display thread, in the middle of the frame it would have to wait
    // for, so it must not wait.
    rec.set_hook([&](const Shot&) { EXPECT_EQ(Play_StopSnapShot(h), 0); });
    ASSERT_EQ(start(param(kFrames, kJpeg, 3)), 0);
    fire_range(0, 4);
    EXPECT_EQ(rec.size(), 1u);
    // Frame 0 was taken; frames 1, 2 and 3 reached display-info.
    EXPECT_EQ(display.frames.load(), 3) << "disarmed from inside the callback";
}

TEST_F(FrameMode, CallbackMayStartAnotherFrameJob) {
    Recorder second;
    rec.set_hook([&](const Shot& s) {
        // A count of 2 marks the first callback of a job of three, so the second job is started
        // once.
        if (s.copy.count != 2) return;
        SnapParam p = param(kFrames, kBmp, 2, 0, "second");
        EXPECT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &second), 0);
    });
    ASSERT_EQ(start(param(kFrames, kJpeg, 3)), 0);
    fire_range(0, 5);
    // The old job keeps its one shot from frame 0; frames 1 and 2 belong to the job started inside
    // the callback.
    EXPECT_EQ(rec.size(), 1u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second.shots()[1].copy.count, 0);
    EXPECT_EQ(calls_of("convert_to_bmp_file").at(0).args[0],
              reinterpret_cast<intptr_t>(frames[1].data()));
}

TEST_F(FrameMode, CallbackMayTakeASingleJpegShot) {
    // The shot's port capture takes the global capture lock that the frame capture holds.
    std::atomic<int32_t> inner{99};
    rec.set_hook([&](const Shot& s) {
        // A count of 1 is the first callback of a job of two, with one frame still outstanding.
        if (s.copy.count != 1) return;
        SnapParam p = param(kSingle, kJpeg, 1, 0, "single");
        // Runs on the display thread; if that thread could not get past the capture lock it
        // already holds, the test would hang here.
        inner = Play_StartSnapShot(h, &p, nullptr, nullptr);
    });
    ASSERT_EQ(start(param(kFrames, kJpeg, 2)), 0);
    fire_range(0, 3);
    EXPECT_EQ(inner.load(), 0);
    EXPECT_EQ(dbl_call_count("capture_picture"), 1u);
    EXPECT_EQ(rec.size(), 1u) << "the single shot replaced the frame job";
}

// ---- freeing a channel while a job runs -----------------------------------------------------

TEST_F(Snapshot, FreeingDuringABurstEndsItFirst) {
    play_stream();
    // Far more pictures than the test lets happen, so the burst is certain to be running when the
    // channel is freed.
    ASSERT_EQ(start(param(kBurst, kJpeg, 100000, 1)), 0);
    ASSERT_TRUE(rec.wait_for(2));
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    h = nullptr;
    // Read once the free has returned: from then on the number must stand still, and the recorder
    // must have had a callback for each capture.
    const size_t taken = dbl_call_count("capture_picture");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(dbl_call_count("capture_picture"), taken);
    EXPECT_EQ(rec.size(), taken);
}

TEST_F(Snapshot, FreeingDuringAPausedBurstDoesNotBlock) {
    play_stream();
    ASSERT_EQ(Play_Pause(h, 1), 0);
    ASSERT_EQ(start(param(kBurst, kJpeg, 3, 0)), 0);
    ASSERT_TRUE(rec.wait_for(1));
    // The worker is held by the pause at this point; freeing has to release it, or this call would
    // wait for good.
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    h = nullptr;
    EXPECT_EQ(rec.size(), 1u);
}

TEST_F(FrameMode, FreeingWhileCaptureIsArmedIsSafe) {
    ASSERT_EQ(start(param(kFrames, kJpeg, 10)), 0);
    fire_range(0, 2);
    // Kept so that the release can be checked against the port the channel had before it was
    // freed.
    const int32_t old_port = port;
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    h = nullptr;
    // The port went back to the library, which delivers nothing more for it.
    EXPECT_EQ(fire(2), 0);
    EXPECT_EQ(dbl_call_count("release_port"), 1u);
    EXPECT_EQ(harness::call("release_port").args[0], old_port);
    // Frames 0 and 1 of a job of ten; the frame fired after the free added nothing.
    EXPECT_EQ(rec.size(), 2u);
}

}  // namespace

HARNESS_MAIN(120)
