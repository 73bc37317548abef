// Picture size, colour adjustment, sound on and off, volume.
#include <cstdint>
#include <string>

#include "harness.h"

namespace {

// Most cases here tell two kinds of failure apart: a call that returns -1 and records an error,
// and one that returns -1 and leaves the record as it was. Only a value seeded beforehand shows
// the second kind, because a successful call does not clear the record either.
class PictureSoundTest : public harness::PluginTest {
protected:
    // Leaves PLUGIN_ERR_PARAM as the thread's last error (a null output pointer is refused
    // before anything else), to see that a call records nothing.
    void seed_error() {
        // The width pointer is valid and the height pointer is null, which is enough to be
        // refused. No port is needed, so this works in whatever state the channel is.
        int32_t w = 0;
        ASSERT_EQ(Play_GetPictureSize(h, &w, nullptr), -1);
    }
    // A channel that holds a port and plays nothing: a stream opened, not played.
    void open_stream_only() {
        ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
        // The port is known only from the logged open_stream call, so it has to be read before the
        // log is cleared.
        port = static_cast<int32_t>(harness::call("open_stream").args[0]);
        dbl_clear_log();
    }
    void fresh_channel() {
        // The old channel goes first, so that whatever its release does to the double is wiped by
        // the reset and cannot show up in the new channel's checks.
        Play_FreePlayHandle(h);
        dbl_reset();
        h = Play_GetPlayHandle();
        port = -1;
    }
};

// The exports with their check columns: null output pointer, no port, not playing.
struct Row {
    const char* name;
    const char* library_op;  // nullptr: none
    // Brings every export to one signature. The arguments are fixed and the pointers non-null, so
    // only the port and playing checks can refuse the call.
    int32_t (*call)(PLAY_HANDLE h);
    // Without a port such an export returns -1, records PLUGIN_ERR_NOT_OPEN and never reaches the
    // library.
    bool needs_port;
    // With a port but nothing playing, such an export returns -1 silently: no error is recorded
    // and the library is not called. Each row that needs playing also needs a port.
    bool needs_playing;
};

// The lambdas below must capture nothing to convert to plain function pointers, so their output
// variables live here. The values written are not checked.
int32_t g_w, g_h, g_c[4];

// The order of the rows matters to the tests that run them all on one channel. Each sound start is
// followed by its stop, so the flag goes 1, 0, 1, 0 and Play_GetSoundStatus, which comes after
// them, finds the 0 that the tests expect.
const Row kExports[] = {
    {"Play_GetPictureSize", "get_picture_size",
     [](PLAY_HANDLE h) { return Play_GetPictureSize(h, &g_w, &g_h); }, true, true},
    {"Play_GetColorParam", "get_colour",
     [](PLAY_HANDLE h) { return Play_GetColorParam(h, &g_c[0], &g_c[1], &g_c[2], &g_c[3]); }, true, true},
    {"Play_SetColorParam", "set_colour", [](PLAY_HANDLE h) { return Play_SetColorParam(h, 1, 2, 3, 4); },
     true, true},
    {"Play_PlaySound", "play_sound", Play_PlaySound, true, false},
    {"Play_StopSound", "stop_sound", Play_StopSound, false, false},
    {"Play_PlaySoundShare", "play_shared_sound", Play_PlaySoundShare, true, false},
    {"Play_StopSoundShare", "stop_shared_sound", Play_StopSoundShare, true, false},
    {"Play_GetSoundStatus", nullptr, [](PLAY_HANDLE h) { return int32_t{Play_GetSoundStatus(h)}; }, false,
     false},
    {"Play_GetVolume", "get_volume", Play_GetVolume, true, true},
    {"Play_SetVolume", "set_volume", [](PLAY_HANDLE h) { return Play_SetVolume(h, 40); }, true, true},
};

// If the port were checked first, the round without one would report PLUGIN_ERR_NOT_OPEN instead
// of PLUGIN_ERR_PARAM. Reading the last error also empties it, so each expectation needs a refusal
// of its own and cannot pass on the one before.
TEST_F(PictureSoundTest, NullOutputPointerIsRefusedBeforeThePortIsLookedAt) {
    int32_t w = 111, ht = 222;
    int32_t c[4] = {5, 6, 7, 8};
    for (bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing stream" : "no port");
        if (playing) play_stream();
        EXPECT_EQ(Play_GetPictureSize(h, nullptr, &ht), -1);
        EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
        EXPECT_EQ(Play_GetPictureSize(h, &w, nullptr), -1);
        EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
        EXPECT_EQ(Play_GetPictureSize(h, nullptr, nullptr), -1);
        EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
        // One pointer is null at a time, so a check that skipped any of the four would be noticed.
        for (int missing = 0; missing < 4; ++missing) {
            SCOPED_TRACE("colour pointer " + std::to_string(missing) + " null");
            int32_t* p[4] = {&c[0], &c[1], &c[2], &c[3]};
            p[missing] = nullptr;
            EXPECT_EQ(Play_GetColorParam(h, p[0], p[1], p[2], p[3]), -1);
            EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
        }
        // In the second round this also relies on play_stream leaving an empty log behind, since
        // opening and playing do call the library.
        EXPECT_EQ(dbl_call_count(nullptr), 0u) << harness::ops();
        EXPECT_EQ(w, 111);
        EXPECT_EQ(ht, 222);
        // 5 + 6 + 7 + 8 = 26: the three valid pointers of each refused call were not written
        // through.
        EXPECT_EQ(c[0] + c[1] + c[2] + c[3], 26);
    }
}

TEST_F(PictureSoundTest, WithoutPortOnlyStopSoundAndTheStatusGoAhead) {
    for (const Row& r : kExports) {
        SCOPED_TRACE(r.name);
        // Seeded anew for each row, because the last_error() check of the previous row has emptied
        // the record.
        seed_error();
        dbl_clear_log();
        const int32_t result = r.call(h);
        if (r.needs_port) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
            EXPECT_EQ(dbl_call_count(nullptr), 0u) << harness::ops();
        } else {
            // Stop sound succeeds because the double accepts it by default; the status is 0
            // because no sound was ever switched on.
            EXPECT_EQ(result, 0);
            EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM) << "nothing recorded";
            EXPECT_EQ(harness::ops(), r.library_op ? r.library_op : "");
            // Stop sound takes no argument at all.
            if (r.library_op) {
                EXPECT_EQ(harness::call(r.library_op).nargs, 0);
            }
        }
    }
}

// The channel holds a port throughout, so the port check passes and only the playing check can
// refuse. That refusal must not overwrite the seeded error, unlike the refusal for a missing port.
TEST_F(PictureSoundTest, NotPlayingStopsTheQueriesAndSettersButNotTheSound) {
    open_stream_only();
    for (const Row& r : kExports) {
        SCOPED_TRACE(r.name);
        seed_error();
        dbl_clear_log();
        const int32_t result = r.call(h);
        EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM) << "nothing recorded";
        if (r.needs_playing) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(dbl_call_count(nullptr), 0u) << harness::ops();
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(harness::ops(), r.library_op ? r.library_op : "");
        }
    }
}

TEST_F(PictureSoundTest, LibraryRefusalRecordsItsTranslatedError) {
    const struct {
        uint32_t library;
        // What the host should read for the library's code: 41 becomes 8006 and 8 becomes 8007,
        // while 99 has no translation and arrives unchanged.
        int32_t host;
    } kCodes[] = {{41, 8006}, {8, 8007}, {0, PLUGIN_ERR_NONE}, {99, 99}};
    play_stream();
    for (const Row& r : kExports) {
        // Get volume's result is the volume itself; the status calls nothing.
        if (!r.library_op || std::string(r.library_op) == "get_volume") continue;
        for (const auto& code : kCodes) {
            // Only a result of exactly 1 counts as success. The 2 catches a check that merely
            // tests for non-zero.
            for (int64_t refusal : {int64_t{0}, int64_t{2}}) {
                SCOPED_TRACE(std::string(r.name) + " code " + std::to_string(code.library) + " result " +
                             std::to_string(refusal));
                dbl_clear_log();
                dbl_set_last_error(port, code.library);
                dbl_set_result_once(r.library_op, refusal);
                EXPECT_EQ(r.call(h), -1);
                EXPECT_EQ(last_error(), code.host);
                // The library keeps its error per port, so asking for another port would fetch the
                // wrong code.
                EXPECT_EQ(harness::call("get_last_error").args[0], port);
            }
        }
    }
}

// Stop sound is the one library call that goes ahead without a port, so on refusal the plug-in has
// only -1 to ask the error for. The double's code 40 for that port must come back as 8011.
TEST_F(PictureSoundTest, StopSoundWithoutPortAsksTheErrorForPortMinusOne) {
    dbl_set_last_error(-1, 40);
    dbl_set_result_once("stop_sound", 0);
    EXPECT_EQ(Play_StopSound(h), -1);
    EXPECT_EQ(last_error(), 8011);
    EXPECT_EQ(harness::call("get_last_error").args[0], -1);
}

TEST_F(PictureSoundTest, PictureSizeIsCopiedOutOnlyOnSuccess) {
    dbl_set_picture_size(1280, 720);
    int32_t w = 111, ht = 222;
    // No port, not playing, refused: the host's variables stay as they were.
    EXPECT_EQ(Play_GetPictureSize(h, &w, &ht), -1);
    open_stream_only();
    EXPECT_EQ(Play_GetPictureSize(h, &w, &ht), -1);
    ASSERT_EQ(Play_Play(h, nullptr), 0);
    // Refused with 0 and then with 2, since a non-zero result other than 1 must not release the
    // size to the host either.
    dbl_set_result_once("get_picture_size", 0);
    EXPECT_EQ(Play_GetPictureSize(h, &w, &ht), -1);
    dbl_set_result_once("get_picture_size", 2);
    EXPECT_EQ(Play_GetPictureSize(h, &w, &ht), -1);
    EXPECT_EQ(w, 111);
    EXPECT_EQ(ht, 222);

    // Drops the two refused calls, so the port checked below belongs to the successful one.
    dbl_clear_log();
    EXPECT_EQ(Play_GetPictureSize(h, &w, &ht), 0);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(ht, 720);
    EXPECT_EQ(harness::call("get_picture_size").args[0], port);
}

TEST_F(PictureSoundTest, ColourValuesTravelInTheHostsOrderForRegionZero) {
    play_stream();
    // Four different values that include both ends of the range, so a swapped pair, a clamp or a
    // narrower type in between would show.
    const int32_t kValues[4] = {-7, INT32_MIN, 0, INT32_MAX};
    EXPECT_EQ(Play_SetColorParam(h, kValues[0], kValues[1], kValues[2], kValues[3]), 0);
    const DblCall set = harness::call("set_colour");
    EXPECT_EQ(set.args[0], port);
    EXPECT_EQ(set.args[1], 0) << "display region";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(set.args[2 + i], kValues[i]) << i;

    int32_t c[4] = {1, 1, 1, 1};
    EXPECT_EQ(Play_GetColorParam(h, &c[0], &c[1], &c[2], &c[3]), 0);
    const DblCall get = harness::call("get_colour");
    EXPECT_EQ(get.args[0], port);
    EXPECT_EQ(get.args[1], 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c[i], kValues[i]) << i;
        // The library is handed the host's own pointers and writes straight into them, with no
        // copy in between as there is for the picture size.
        EXPECT_EQ(get.args[2 + i], reinterpret_cast<int64_t>(&c[i])) << i;
    }
}

// A host volume outside 0 to 100 is neither refused nor clamped. 101 * 655 = 66155, less 65536
// leaves 619, so one step above the maximum is almost silent.
TEST_F(PictureSoundTest, SetVolumePassesTheLow16BitsOfTimes655) {
    const struct {
        int32_t host;
        int64_t library;
    } kRows[] = {{50, 32750},  {100, 65500}, {101, 619}, {-1, 64881 /* low 16 bits of -655 */},
                 {0, 0},       {1, 655},     {200, 65464 /* 131000 - 65536 */},
                 {INT32_MIN, 0 /* -2^31 * 655 keeps no low bits */}};
    play_stream();
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.host);
        dbl_clear_log();
        EXPECT_EQ(Play_SetVolume(h, r.host), 0);
        const DblCall c = harness::call("set_volume");
        EXPECT_EQ(c.args[0], port);
        EXPECT_EQ(c.args[1], r.library);
    }
}

// The division truncates: 1309 / 655 gives 1 although it is one short of 2, and 654 gives 0. The
// library's largest value, 65535, still reads as 100.
TEST_F(PictureSoundTest, GetVolumeDividesBy655DroppingTheRemainder) {
    const struct {
        uint16_t library;
        int32_t host;
    } kRows[] = {{65535, 100}, {654, 0}, {655, 1}, {65500, 100}, {0, 0}, {32750, 50}, {1309, 1}};
    play_stream();
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.library);
        dbl_clear_log();
        // Set for one call only. A lasting result would also answer the read-back loop below,
        // which needs the volume the double was given.
        dbl_set_result_once("get_volume", r.library);
        EXPECT_EQ(Play_GetVolume(h), r.host);
        EXPECT_EQ(harness::call("get_volume").args[0], port);
    }
    // A library that keeps what it was given reads every host volume back unchanged.
    for (int32_t v = 0; v <= 100; ++v) {
        ASSERT_EQ(Play_SetVolume(h, v), 0);
        ASSERT_EQ(Play_GetVolume(h), v);
    }
}

TEST_F(PictureSoundTest, SoundFlagFollowsTheSuccessfulSwitches) {
    EXPECT_EQ(Play_GetSoundStatus(h), 0) << "a new channel";
    play_stream();
    EXPECT_EQ(Play_GetSoundStatus(h), 0);

    // A refused start keeps the flag, whichever value it had.
    dbl_set_result_once("play_sound", 0);
    EXPECT_EQ(Play_PlaySound(h), -1);
    EXPECT_EQ(Play_GetSoundStatus(h), 0);
    EXPECT_EQ(Play_PlaySound(h), 0);
    EXPECT_EQ(Play_GetSoundStatus(h), 1);
    dbl_set_result_once("play_shared_sound", 0);
    EXPECT_EQ(Play_PlaySoundShare(h), -1);
    EXPECT_EQ(Play_GetSoundStatus(h), 1);

    // The stops clear it even when the library refuses.
    dbl_set_result_once("stop_sound", 0);
    EXPECT_EQ(Play_StopSound(h), -1);
    EXPECT_EQ(Play_GetSoundStatus(h), 0);
    EXPECT_EQ(Play_PlaySoundShare(h), 0);
    EXPECT_EQ(Play_GetSoundStatus(h), 1);
    dbl_set_result_once("stop_shared_sound", 0);
    EXPECT_EQ(Play_StopSoundShare(h), -1);
    EXPECT_EQ(Play_GetSoundStatus(h), 0);
    EXPECT_EQ(Play_PlaySound(h), 0);
    EXPECT_EQ(Play_StopSoundShare(h), 0);
    EXPECT_EQ(Play_GetSoundStatus(h), 0);
    EXPECT_EQ(Play_PlaySoundShare(h), 0);
    EXPECT_EQ(Play_StopSound(h), 0);
    EXPECT_EQ(Play_GetSoundStatus(h), 0);
    Play_GetLastError(h);

    // Stop, open and play leave the flag alone: it tells what the host last switched.
    EXPECT_EQ(Play_PlaySound(h), 0);
    ASSERT_EQ(Play_Stop(h), 0);
    EXPECT_EQ(Play_GetSoundStatus(h), 1);
    ASSERT_EQ(Play_OpenFile(h, "clip.mp4"), 0);
    ASSERT_EQ(Play_Play(h, nullptr), 0);
    EXPECT_EQ(Play_GetSoundStatus(h), 1);

    // The status itself calls nothing and records nothing.
    seed_error();
    dbl_clear_log();
    EXPECT_EQ(Play_GetSoundStatus(h), 1);
    // A null handle reads as sound off, although the channel's own flag is 1 at this point.
    EXPECT_EQ(Play_GetSoundStatus(nullptr), 0);
    EXPECT_EQ(dbl_call_count(nullptr), 0u);
    EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
}

// A channel can lose its port while its flag is still 1. Play_StopSound then clears the flag, but
// Play_StopSoundShare gives up at the port check and leaves it set.
TEST_F(PictureSoundTest, WithoutPortStopSoundClearsTheFlagAndStopSoundShareLeavesIt) {
    for (bool share_first : {true, false}) {
        SCOPED_TRACE(share_first ? "stop shared sound first" : "stop sound only");
        fresh_channel();
        // Sound on, then the port is given back by a reopen whose stream open mode fails.
        open_stream_only();
        ASSERT_EQ(Play_PlaySound(h), 0);
        dbl_set_result_once("set_stream_open_mode", 0);
        ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), -1);
        // Confirms that the failed reopen really gave the port back; otherwise the checks below
        // would run on a channel that still has one.
        ASSERT_EQ(dbl_call_count("release_port"), 1u);
        // Reading discards whatever error the failed reopen left, so that the 0 expected at the
        // end of the round means the stop recorded nothing.
        Play_GetLastError(h);
        dbl_clear_log();
        ASSERT_EQ(Play_GetSoundStatus(h), 1);

        // The second round skips this, to show that Play_StopSound clears the flag without a
        // shared stop before it.
        if (share_first) {
            EXPECT_EQ(Play_StopSoundShare(h), -1);
            EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
            EXPECT_EQ(Play_GetSoundStatus(h), 1) << "the port check comes before the flag";
            EXPECT_EQ(dbl_call_count(nullptr), 0u);
        }
        EXPECT_EQ(Play_StopSound(h), 0);
        EXPECT_EQ(Play_GetSoundStatus(h), 0);
        EXPECT_EQ(harness::ops(), "stop_sound");
        EXPECT_EQ(last_error(), 0);
    }
}

}  // namespace

HARNESS_MAIN(60)
