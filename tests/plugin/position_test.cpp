// File position and progress: the eight exports that only a playing file answers.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "harness.h"

namespace {

// Floats are compared as bit patterns because == would call -0.0 and 0.0 equal and a NaN different
// from itself. The copy through memcpy is the well-defined way to get at the bits.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
// The inverse of bits(), needed for values such as a particular NaN that have no literal.
float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Every export of the group, its result read as a double (exact for all values used here).
struct FileExport {
    const char* name;
    // The operation the export ends in. Two exports share get_current_frame, as the played frames
    // are worked out from it.
    const char* library_op;
    double (*call)(PLAY_HANDLE h);
    // Differs from the failure column only for Play_GetFilePlayPos, which gives -1.0 for a null
    // handle and 0.0 for a channel that cannot answer.
    double null_result;
    double failure;  // no port, or not a playing file
};

// The float result is converted with braces and the integer ones with parentheses, because a
// braced conversion from an integer variable to double is narrowing and does not compile.
const FileExport kExports[] = {
    {"Play_GetFilePlayPos", "get_play_pos", [](PLAY_HANDLE h) { return double{Play_GetFilePlayPos(h)}; },
     -1.0, 0.0},
    {"Play_SetFilePlayPos", "set_play_pos",
     [](PLAY_HANDLE h) { return double(Play_SetFilePlayPos(h, 0.25f)); }, -1.0, -1.0},
    {"Play_GetFileTime", "get_file_time", [](PLAY_HANDLE h) { return double(Play_GetFileTime(h)); },
     0.0, 0.0},
    {"Play_GetFileTotalFrames", "get_total_frames",
     [](PLAY_HANDLE h) { return double(Play_GetFileTotalFrames(h)); }, 0.0, 0.0},
    {"Play_GetFilePlayedFrames", "get_current_frame",
     [](PLAY_HANDLE h) { return double(Play_GetFilePlayedFrames(h)); }, 0.0, 0.0},
    {"Play_GetFilePlayedTime", "get_played_time",
     [](PLAY_HANDLE h) { return double(Play_GetFilePlayedTime(h)); }, 0.0, 0.0},
    {"Play_GetFileCurrentFrame", "get_current_frame",
     [](PLAY_HANDLE h) { return double(Play_GetFileCurrentFrame(h)); }, 0.0, 0.0},
    {"Play_SetFileCurrentFrame", "set_current_frame",
     [](PLAY_HANDLE h) { return double(Play_SetFileCurrentFrame(h, 5)); }, -1.0, -1.0},
};

// The seeding call is refused for its null pointers before the channel's state is looked at, so it
// works the same with no port, a stream or a file.
class PositionTest : public harness::PluginTest {
protected:
    // Leaves PLUGIN_ERR_PARAM as the thread's last error, to see that a call records nothing.
    void seed_error() { ASSERT_EQ(Play_GetPictureSize(h, nullptr, nullptr), -1); }
};

TEST_F(PositionTest, NullHandleGivesTheNullResultAndRecordsNothing) {
    // Seeding once is enough: no call in the loop may record anything, and the value is read only
    // after the last one.
    seed_error();
    for (const FileExport& e : kExports) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.call(nullptr), e.null_result);
    }
    EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
    EXPECT_EQ(dbl_call_count(nullptr), 0u);
}

// Unlike a null handle, a channel without a port does leave an error. For the time and frame
// queries this is what tells the failure from a genuine 0.
TEST_F(PositionTest, WithoutPortEachRecordsNotOpenAndCallsNothing) {
    for (const FileExport& e : kExports) {
        SCOPED_TRACE(e.name);
        const double r = e.call(h);
        EXPECT_EQ(r, e.failure) << "0.0 for the position, not the null handle's -1.0";
        EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    }
    EXPECT_EQ(dbl_call_count(nullptr), 0u);
}

TEST_F(PositionTest, StreamsAndStoppedFilesGetTheFailureResultWithNothingRecorded) {
    struct Situation {
        const char* name;
        // Returns void because the ASSERT macros need it. A failed ASSERT leaves only the lambda,
        // so the test itself carries on and reports the later mismatches too.
        void (*enter)(PLAY_HANDLE h);
    };
    const Situation kSituations[] = {
        {"stream opened, not played",
         [](PLAY_HANDLE ch) { ASSERT_EQ(Play_OpenStream(ch, nullptr, 0, 409600), 0); }},
        {"stream playing",
         [](PLAY_HANDLE ch) {
             ASSERT_EQ(Play_OpenStream(ch, nullptr, 0, 409600), 0);
             ASSERT_EQ(Play_Play(ch, nullptr), 0);
         }},
        {"file stopped",
         [](PLAY_HANDLE ch) {
             ASSERT_EQ(Play_OpenFile(ch, "clip.mp4"), 0);
             ASSERT_EQ(Play_Play(ch, nullptr), 0);
             ASSERT_EQ(Play_Stop(ch), 0);
         }},
        {"file stopped, stream opened after it",
         [](PLAY_HANDLE ch) {
             // The channel has held a file before its stream, so a file mark that outlived the
             // stop and the new open would let the exports through here.
             ASSERT_EQ(Play_OpenFile(ch, "clip.mp4"), 0);
             ASSERT_EQ(Play_Stop(ch), 0);
             ASSERT_EQ(Play_OpenStream(ch, nullptr, 0, 409600), 0);
             ASSERT_EQ(Play_Play(ch, nullptr), 0);
         }},
    };
    for (const Situation& s : kSituations) {
        SCOPED_TRACE(s.name);
        // Every situation starts from a new channel and a reset double, so nothing the previous
        // one opened can influence the result.
        Play_FreePlayHandle(h);
        dbl_reset();
        h = Play_GetPlayHandle();
        s.enter(h);
        // The opens and plays above were logged; from here on the log belongs to the exports
        // alone.
        dbl_clear_log();
        for (const FileExport& e : kExports) {
            SCOPED_TRACE(e.name);
            seed_error();
            EXPECT_EQ(e.call(h), e.failure);
            EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM) << "the last error must keep its value";
            EXPECT_EQ(dbl_call_count(e.library_op), 0u);
        }
    }
}

// The library's 32-bit value must fill the 64-bit result without its sign: 0x80000000 has to stay
// 2147483648 and not become 0xFFFFFFFF80000000. Play_GetFilePlayedFrames is left out because it
// adds one, which the next test covers.
TEST_F(PositionTest, FileQueriesPassTheLibrarysValueZeroExtended) {
    struct Query {
        const char* name;
        const char* library_op;
        uint64_t (*call)(PLAY_HANDLE h);
    };
    const Query kQueries[] = {
        {"Play_GetFileTime", "get_file_time", Play_GetFileTime},
        {"Play_GetFileTotalFrames", "get_total_frames", Play_GetFileTotalFrames},
        {"Play_GetFilePlayedTime", "get_played_time", Play_GetFilePlayedTime},
        {"Play_GetFileCurrentFrame", "get_current_frame", Play_GetFileCurrentFrame},
    };
    const uint32_t kValues[] = {0, 1, 123456, 0x80000000u, 0xFFFFFFFFu};
    // Opening a file already qualifies; playing it changes nothing.
    for (bool played : {false, true}) {
        SCOPED_TRACE(played ? "after Play_Play" : "between open and play");
        if (played) {
            ASSERT_EQ(Play_Play(h, nullptr), 0);
        } else {
            open_file();
        }
        for (const Query& q : kQueries) {
            for (uint32_t v : kValues) {
                SCOPED_TRACE(std::string(q.name) + " " + std::to_string(v));
                seed_error();
                dbl_clear_log();
                dbl_set_result_once(q.library_op, v);
                EXPECT_EQ(q.call(h), uint64_t{v});
                // Exactly one library call, whatever the value: neither 0 nor 0xFFFFFFFF is taken
                // for a refusal that would lead to asking for the last error.
                EXPECT_EQ(harness::ops(), q.library_op);
                EXPECT_EQ(harness::call(q.library_op).args[0], port);
                EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM) << "a query records nothing";
            }
        }
    }
}

// The one is added before the value is widened, so 0xFFFFFFFF wraps to 0 instead of giving
// 0x100000000, while 0x7FFFFFFF goes on to 0x80000000 as an unsigned number.
TEST_F(PositionTest, PlayedFramesIsTheCurrentFramePlusOneIn32Bits) {
    open_file();
    const struct {
        uint32_t current;
        uint64_t played;
    } kRows[] = {{0, 1}, {41, 42}, {0x7FFFFFFFu, 0x80000000u}, {0xFFFFFFFEu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0}};
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.current);
        dbl_clear_log();
        // A lasting result rather than a single one, because both exports below read it.
        dbl_set_result("get_current_frame", r.current);
        EXPECT_EQ(Play_GetFilePlayedFrames(h), r.played);
        EXPECT_EQ(Play_GetFileCurrentFrame(h), uint64_t{r.current});
        EXPECT_EQ(harness::ops(), "get_current_frame get_current_frame");
    }
    // The library's own count, as a set current frame leaves it.
    dbl_reset();
    Play_FreePlayHandle(h);
    h = Play_GetPlayHandle();
    open_file();
    ASSERT_EQ(Play_SetFileCurrentFrame(h, 99), 0);
    EXPECT_EQ(Play_GetFileCurrentFrame(h), 99u);
    EXPECT_EQ(Play_GetFilePlayedFrames(h), 100u);
}

TEST_F(PositionTest, PositionTravelsAsThe32BitFloatBothWays) {
    const uint32_t kBits[] = {
        bits(0.1f),           // not a double's 0.1
        bits(1.0f / 3.0f),
        bits(0.5f) + 1,       // one unit above 0.5
        bits(1.5f),           // no range test: beyond the end goes to the library as it is
        bits(-0.25f),
        0x80000000u,          // -0.0
        0x00000001u,          // the smallest subnormal
        bits(std::numeric_limits<float>::max()),
        0x7F812345u,          // a signalling NaN: a trip through double would set its quiet bit
    };
    open_file();
    for (uint32_t b : kBits) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << b);
        dbl_clear_log();
        EXPECT_EQ(Play_SetFilePlayPos(h, from_bits(b)), 0);
        const DblCall c = harness::call("set_play_pos");
        EXPECT_EQ(c.args[0], port);
        EXPECT_EQ(bits(c.farg), b) << "the library got another float";
        // The double answers get play position with the float it was last given.
        EXPECT_EQ(bits(Play_GetFilePlayPos(h)), b);
        // And a float the library makes up itself.
        dbl_set_float_result("get_play_pos", from_bits(b ^ 0x00000010u));
        EXPECT_EQ(bits(Play_GetFilePlayPos(h)), b ^ 0x00000010u);
        // The made-up float would otherwise still answer the getter for the next value in the
        // list.
        dbl_reset();
        Play_FreePlayHandle(h);
        h = Play_GetPlayHandle();
        open_file();
    }
}

// The upper half of the host's number is dropped without an error, so 4294967297, which is 2^32 +
// 1, sets frame 1 and the call still returns 0. The row with 0xFFFFFFFF shows that the low half
// arrives as an unsigned number and not as -1.
TEST_F(PositionTest, FrameNumberReachesTheLibraryAsItsLow32Bits) {
    const struct {
        uint64_t host;
        int64_t library;
    } kRows[] = {{12, 12},
                 {0xFFFFFFFFull, 0xFFFFFFFFll},
                 {4294967296ull, 0},
                 {4294967297ull, 1},
                 {0xFFFFFFFF00000007ull, 7}};
    open_file();
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.host);
        dbl_clear_log();
        EXPECT_EQ(Play_SetFileCurrentFrame(h, r.host), 0);
        const DblCall c = harness::call("set_current_frame");
        EXPECT_EQ(c.args[0], port);
        EXPECT_EQ(c.args[1], r.library);
    }
}

TEST_F(PositionTest, RefusedSetterRecordsTheLibrarysTranslatedError) {
    struct Setter {
        const char* name;
        const char* library_op;
        int32_t (*call)(PLAY_HANDLE h);
    };
    const Setter kSetters[] = {
        {"Play_SetFilePlayPos", "set_play_pos", [](PLAY_HANDLE ch) { return Play_SetFilePlayPos(ch, 0.75f); }},
        {"Play_SetFileCurrentFrame", "set_current_frame",
         [](PLAY_HANDLE ch) { return Play_SetFileCurrentFrame(ch, 3); }},
    };
    // 3 becomes 8002 and 40 becomes 8011; 1234 has no translation and reaches the host as it is.
    const struct {
        uint32_t library;
        int32_t host;
    } kCodes[] = {{3, 8002}, {40, 8011}, {0, PLUGIN_ERR_NONE}, {1234, 1234}};
    const int64_t kRefusals[] = {0, 2, -1};  // anything but exactly 1
    // One open file serves all rounds, because a refused setter leaves the channel able to answer
    // the next call.
    open_file();
    for (const Setter& s : kSetters) {
        for (const auto& code : kCodes) {
            for (int64_t refusal : kRefusals) {
                SCOPED_TRACE(std::string(s.name) + " code " + std::to_string(code.library) + " result " +
                             std::to_string(refusal));
                dbl_clear_log();
                dbl_set_last_error(port, code.library);
                dbl_set_result_once(s.library_op, refusal);
                EXPECT_EQ(s.call(h), -1);
                EXPECT_EQ(last_error(), code.host);
                EXPECT_EQ(harness::call("get_last_error").args[0], port);
            }
        }
        // Accepted: 0 and nothing recorded.
        SCOPED_TRACE(s.name);
        seed_error();
        // The library has an error waiting that would read as 8002. The seeded value surviving
        // shows that an accepted call does not fetch it.
        dbl_set_last_error(port, 3);
        EXPECT_EQ(s.call(h), 0);
        EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
    }
}

}  // namespace

HARNESS_MAIN(60)
