// The stream time query: the packed date and time, and its no-time results.
#include <cstdint>
#include <string>

#include "harness.h"

namespace {

// Checks the number Play_GetSpecialData returns, against a double of the play library whose time,
// fill mode and result the tests set beforehand. To show that a query records no error, a test
// calls seed_error() first, then clears the log, then queries: the seed still being there
// afterwards proves that nothing overwrote it. Reading the error resets it, so the loops seed
// again on every pass.
class StreamTimeTest : public harness::PluginTest {
protected:
    // Leaves PLUGIN_ERR_PARAM as the thread's last error, to see that a call records nothing.
    void seed_error() { ASSERT_EQ(Play_GetPictureSize(h, nullptr, nullptr), -1); }
};

struct Packing {
    const char* name;
    uint32_t year, month, day, hour, minute, second;
    uint64_t packed;
};

// The year less 2000 is shifted left by 26, the month by 22, the day by 17, the hour by 12 and the
// minute by 6, then all are ORed with the second. In the first row 20 << 26 is 0x50000000, 6 << 22
// is 0x01800000 and 15 << 17 is 0x001E0000. In the row for 2001, month 17 gives 0x04400000, which
// already contains the year's bit 26; adding would give 0x08400000.
const Packing kPackings[] = {
    // Fields from the top: 20, 6, 15, 12, 30, 45.
    {"2020-06-15 12:30:45", 2020, 6, 15, 12, 30, 45, 0x519EC7ADull},
    {"the library's default 2000-01-01 00:00:00", 2000, 1, 1, 0, 0, 0, 0x00420000ull},
    // Bit 31 set: zero-extended, never sign-extended.
    {"1999-12-31 23:59:59: the year before 2000 wraps to 63", 1999, 12, 31, 23, 59, 59, 0xFF3F7EFBull},
    {"2063: the largest year that fits", 2063, 1, 1, 0, 0, 0, 0xFC420000ull},
    // Shifted in 32 bits: 64 << 26 leaves nothing, and nothing reaches bit 32.
    {"2064: the year shifts out of 32 bits", 2064, 0, 0, 0, 0, 1, 0x00000001ull},
    {"month 16 spills into the year", 2000, 16, 0, 0, 0, 0, 0x04000000ull},
    {"spills are ORed, not added", 2001, 17, 0, 0, 0, 0, 0x04400000ull},
    {"day 32 spills into the month", 2000, 0, 32, 0, 0, 0, 0x00400000ull},
    {"hour 32 spills into the day", 2000, 0, 0, 32, 0, 0, 0x00020000ull},
    {"minute 64 spills into the hour", 2000, 0, 0, 0, 64, 0, 0x00001000ull},
    {"second 64 spills into the minute", 2000, 0, 0, 0, 0, 64, 0x00000040ull},
    {"an all-ones second covers everything", 2000, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFull},
};

TEST_F(StreamTimeTest, PacksTheLibrarysTimeWithoutMasking) {
    play_stream();
    for (const Packing& p : kPackings) {
        SCOPED_TRACE(p.name);
        dbl_set_query_time(p.year, p.month, p.day, p.hour, p.minute, p.second);
        seed_error();
        dbl_clear_log();
        harness::DebugOutput output;
        EXPECT_EQ(Play_GetSpecialData(h), p.packed);
        const std::string debug = output.text();
        EXPECT_EQ(debug.find("PLAY_QueryInfo failed"), std::string::npos);
        EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM) << "a success records nothing";
        EXPECT_EQ(harness::ops(), "PLAY_QueryInfo");
    }
}

TEST_F(StreamTimeTest, TheQueryAsksForType1IntoA24ByteRecord) {
    play_stream();
    ASSERT_NE(Play_GetSpecialData(h), 0u);
    const DblCall c = harness::call("PLAY_QueryInfo");
    ASSERT_EQ(c.nargs, 5);
    EXPECT_EQ(c.args[0], port);
    EXPECT_EQ(c.args[1], 1);
    EXPECT_NE(c.args[2], 0);
    EXPECT_EQ(c.args[3], 24);
    EXPECT_NE(c.args[4], 0);
}

// The query succeeds but the year stays 0. Of 0 - 2000 only the low six bits survive the shift,
// and they are 48; 48 << 26 is 0xC0000000. A success without data is therefore not 0.
TEST_F(StreamTimeTest, ARecordLeftClearedGivesOnlyBits31And30) {
    play_stream();
    dbl_set_query_time(2020, 6, 15, 12, 30, 45);
    dbl_set_query_mode(DBL_QUERY_EMPTY_SUCCESS);
    EXPECT_EQ(Play_GetSpecialData(h), 0xC0000000ull);
}

TEST_F(StreamTimeTest, AnySourceThatPlaysQualifies) {
    dbl_set_query_time(2020, 6, 15, 12, 30, 45);
    open_file();  // a file plays from its open
    EXPECT_EQ(Play_GetSpecialData(h), 0x519EC7ADull);
    ASSERT_EQ(Play_Stop(h), 0);
    play_stream();
    EXPECT_EQ(Play_GetSpecialData(h), 0x519EC7ADull);
}

// Without a port the query records PLUGIN_ERR_NOT_OPEN; with a port that is not playing it returns
// the same 0 but leaves the error alone.
TEST_F(StreamTimeTest, WithoutPortOrPlayingThereIsNoTimeAndNoQuery) {
    EXPECT_EQ(Play_GetSpecialData(h), 0u);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(dbl_call_count(nullptr), 0u);

    struct Situation {
        const char* name;
        void (*enter)(PLAY_HANDLE h);
    };
    // The order matters, because all entries run on the one handle: the second plays the stream
    // that the first opened, and the third opens its file after that stream was stopped.
    const Situation kSituations[] = {
        {"stream opened, not played",
         [](PLAY_HANDLE ch) { ASSERT_EQ(Play_OpenStream(ch, nullptr, 0, 409600), 0); }},
        {"stream stopped",
         [](PLAY_HANDLE ch) {
             ASSERT_EQ(Play_Play(ch, nullptr), 0);
             ASSERT_EQ(Play_Stop(ch), 0);
         }},
        {"file stopped",
         [](PLAY_HANDLE ch) {
             ASSERT_EQ(Play_OpenFile(ch, "clip.mp4"), 0);
             ASSERT_EQ(Play_Stop(ch), 0);
         }},
    };
    for (const Situation& s : kSituations) {
        SCOPED_TRACE(s.name);
        s.enter(h);
        seed_error();
        dbl_clear_log();
        EXPECT_EQ(Play_GetSpecialData(h), 0u);
        EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM) << "nothing recorded";
        EXPECT_EQ(dbl_call_count("PLAY_QueryInfo"), 0u);
    }
}

// The result is cut to a signed 32-bit value and widened, so -5 becomes 0xFFFFFFFFFFFFFFFB. A
// result of 2 counts as a failure too, so nonzero is not enough for success. By its value alone, a
// returned 2 cannot be told from a packed time with second 2.
TEST_F(StreamTimeTest, AFailedQueryReturnsItsResultSignExtendedWithOnlyADebugText) {
    const struct {
        int64_t library;
        uint64_t result;
    } kRows[] = {{0, 0},
                 {-5, 0xFFFFFFFFFFFFFFFBull},
                 {-1, 0xFFFFFFFFFFFFFFFFull},
                 {2, 2},
                 {INT32_MIN, 0xFFFFFFFF80000000ull},
                 {INT32_MAX, 0x7FFFFFFFull}};
    play_stream();
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.library);
        seed_error();
        dbl_set_result_once("PLAY_QueryInfo", r.library);
        harness::DebugOutput output;
        EXPECT_EQ(Play_GetSpecialData(h), r.result);
        const std::string debug = output.text();
        EXPECT_NE(debug.find("PLAY_QueryInfo failed"), std::string::npos) << debug;
        EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM) << "no error is recorded";
    }
}

}  // namespace

HARNESS_MAIN(60)
