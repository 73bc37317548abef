// Digital zoom: Play_EnterDigitalZoom, Play_SetDisplayZoom and Play_LeaveDigitalZoom, seen
// through the rectangles the library is given for its display regions.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Rect = std::array<int32_t, 4>;

// The two values are never used as windows by the tests, only compared with what reaches the
// library. They differ so that a region sent to the wrong window is noticed.
void* const kWindow = reinterpret_cast<void*>(0x5150);      // given to Play_Play
void* const kZoomWindow = reinterpret_cast<void*>(0x7777);  // the host's second window
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The two flags choose how the record is read: absolute replaces the current region, relative is
// measured inside it, and with neither set the record is a reverse one, which zooms back out.
ZoomRect zoom(float x, float y, float w, float h, uint8_t relative, uint8_t absolute) {
    ZoomRect r;
    std::memset(&r, 0, sizeof r);
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.relative = relative;
    r.absolute = absolute;
    return r;
}
ZoomRect absolute(float x, float y, float w, float h) { return zoom(x, y, w, h, 0, 1); }
ZoomRect relative(float x, float y, float w, float h) { return zoom(x, y, w, h, 1, 0); }
// A reverse record divides the current size by w and h. Its x and y stay at 0.9 in these tests,
// yet the expected origins are 0.
ZoomRect reverse(float w, float h, float x = 0.9f, float y = 0.9f) { return zoom(x, y, w, h, 0, 0); }

// Keeps the arguments of the last draw callback and counts the calls. The user pointer must be the
// address of the DrawSeen itself, since the static callback has no other way to find it.
struct DrawSeen {
    static void callback(int64_t reserved, void* context, void* user) {
        auto* self = static_cast<DrawSeen*>(user);
        self->calls++;
        self->reserved = reserved;
        self->context = context;
        self->user = user;
    }
    int calls = 0;
    int64_t reserved = -1;
    void* context = nullptr;
    void* user = nullptr;
};

// Every test starts with a stream that already plays in kWindow and with an empty call log. The
// plug-in keeps the region as fractions of the picture, and the tests see it only as the pixel
// rectangle (left, top, right, bottom) passed to set_display_region.
class Zoom : public harness::PluginTest {
protected:
    void SetUp() override {
        harness::PluginTest::SetUp();
        ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
        ASSERT_EQ(Play_Play(h, kWindow), 0);
        // The port is read from the logged open_stream call, so this has to come before the log is
        // cleared.
        port = static_cast<int32_t>(harness::call("open_stream").args[0]);
        dbl_clear_log();
    }

    int32_t set(ZoomRect r) { return Play_SetDisplayZoom(h, &r); }

    // The last region call: region, rectangle (or none), window, enable.
    void expect_last_region(uint32_t region, const Rect* rect, void* window, int32_t enable,
                            int nth = -1) {
        const size_t n = dbl_call_count("set_display_region");
        // Stops here when there was no such call; otherwise n - 1 would wrap around in the next
        // line.
        ASSERT_GT(n, 0u) << harness::ops();
        const DblCall c = harness::call("set_display_region", nth < 0 ? int(n - 1) : nth);
        EXPECT_EQ(c.args[0], port);
        EXPECT_EQ(c.args[1], int64_t{region});
        if (rect) {
            EXPECT_NE(c.args[2], 0);
            EXPECT_EQ((Rect{c.rect[0], c.rect[1], c.rect[2], c.rect[3]}), *rect);
        } else {
            EXPECT_EQ(c.args[2], 0) << "no rectangle";
        }
        EXPECT_EQ(c.args[3], reinterpret_cast<intptr_t>(window));
        EXPECT_EQ(c.args[4], enable);
    }
    void expect_main(const Rect& rect) { expect_last_region(0, &rect, kWindow, 1); }

    // The current region, read back as the rectangle a do-nothing relative record gives.
    void expect_current(const Rect& rect) {
        // Reading back is itself a zoom call: it empties the log and adds its own entries, so a
        // test must check its operations before it. With origin 0 and size 1 the relative record
        // maps the region onto itself and leaves it unchanged.
        dbl_clear_log();
        ASSERT_EQ(set(relative(0, 0, 1, 1)), 0);
        expect_main(rect);
    }

    // Leaves PLUGIN_ERR_NOT_OPEN as this thread's last error.
    void mark_last_error() {
        // Uses a second handle without a port, so the handle under test keeps its state and the
        // library sees no call. It works because the last error belongs to the thread and not to
        // the handle.
        PLAY_HANDLE other = Play_GetPlayHandle();
        ASSERT_EQ(Play_LeaveDigitalZoom(other), -1);
        Play_FreePlayHandle(other);
    }
};

// ---- the region and its rectangle -----------------------------------------------------------

TEST_F(Zoom, WorkedExample) {
    // Fractions of a 704 x 576 picture: 0.25 to 0.75 gives 176 to 528 across and 144 to 432 down.
    // The second record is taken inside that region: origin 0.25 + 0.5 * 0.5 = 0.5, size 0.5 * 0.5
    // = 0.25, so 352 to 528 across. The reverse record then divides 0.25 by 0.5, and the size 0.5
    // gives 352 x 288 pixels.
    ASSERT_EQ(set(relative(0.25f, 0.25f, 0.5f, 0.5f)), 0);
    EXPECT_EQ(harness::ops(), "get_picture_size set_display_region");
    expect_main({176, 144, 528, 432});
    ASSERT_EQ(set(relative(0.5f, 0.5f, 0.5f, 0.5f)), 0);
    expect_main({352, 288, 528, 432});
    ASSERT_EQ(set(reverse(0.5f, 0.5f)), 0);
    expect_main({0, 0, 352, 288});
    EXPECT_EQ(last_error(), 0);
}

// From size 0.5 a reverse record of 0.5 gives exactly 1, the whole picture. The region is then
// whole again, so the same relative record can set up the second case from the same start.
TEST_F(Zoom, ReverseBoundsTheOriginsBelowAndTheSizesAbove) {
    ASSERT_EQ(set(relative(0.25f, 0.25f, 0.5f, 0.5f)), 0);
    ASSERT_EQ(set(reverse(0.5f, 0.5f)), 0);
    expect_main({0, 0, 704, 576});
    // A zero size divides to infinity: origin 0, size 1.
    ASSERT_EQ(set(relative(0.25f, 0.25f, 0.5f, 0.5f)), 0);
    ASSERT_EQ(set(reverse(0.0f, 0.0f)), 0);
    expect_main({0, 0, 704, 576});
}

// Read as relative, this record would start at the same 0.5 but have size 0.25 * 0.5 = 0.125 and
// end at 440 and 360. Only the right and bottom edges tell the two readings apart.
TEST_F(Zoom, AbsoluteTakesPrecedenceOverRelative) {
    ASSERT_EQ(set(relative(0.25f, 0.25f, 0.5f, 0.5f)), 0);
    ASSERT_EQ(set(zoom(0.5f, 0.5f, 0.25f, 0.25f, 1, 1)), 0);
    expect_main({352, 288, 528, 432});
}

// On a picture 1000 pixels wide, 0.3333 is 333.3 and rounds down to 333, while 0.3336 is 333.6 and
// rounds up to 334; cutting off the fraction would give 333 for both.
TEST_F(Zoom, PixelsAreRoundedFromFloatProducts) {
    dbl_set_picture_size(1000, 1000);
    struct Case {
        float x, w;
        Rect rect;
    };
    const std::vector<Case> cases = {
        {0.3333f, 0.5f, {333, 0, 833, 1000}},
        {0.3336f, 0.5f, {334, 0, 834, 1000}},
        {0.5f, 0.00075f, {500, 0, 501, 1000}},  // three quarters of a pixel: one pixel
        {0.0f, 1.0f, {0, 0, 1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        ASSERT_EQ(set(absolute(c.x, 0.0f, c.w, 1.0f)), 0);
        expect_main(c.rect);
        // The same numbers on the other axis, so the expected rectangle has its pairs swapped.
        ASSERT_EQ(set(absolute(0.0f, c.x, 1.0f, c.w)), 0);
        expect_main({c.rect[1], c.rect[0], c.rect[3], c.rect[2]});
    }
}

// ---- refusals -------------------------------------------------------------------------------

struct Refusal {
    const char* name;
    ZoomRect record;
    // Tells which of two tests refuses the record. The fraction test comes first and needs no
    // library call; only a record that passes it makes the plug-in ask for the picture size.
    bool asks_picture_size;  // passes the fraction test, fails on the pixels
    int32_t width = 704;
    int32_t height = 576;
};

class ZoomRefusal : public Zoom, public ::testing::WithParamInterface<Refusal> {};

// A refusal must leave three things alone: the last error, the library's display region and the
// stored region. The region is set to a quarter origin and half size first, so that a reset or a
// partly stored record would show.
TEST_P(ZoomRefusal, IsRefusedWithNothingRecordedAndTheRegionKept) {
    const Refusal c = GetParam();
    ASSERT_EQ(set(relative(0.25f, 0.25f, 0.5f, 0.5f)), 0);
    dbl_clear_log();
    dbl_set_picture_size(c.width, c.height);
    mark_last_error();
    EXPECT_EQ(set(c.record), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN) << "nothing recorded";
    EXPECT_EQ(harness::ops(), c.asks_picture_size ? "get_picture_size" : "");
    // The region is stored in fractions, so the usual size has to be back before its pixels can be
    // compared.
    dbl_set_picture_size(704, 576);
    expect_current({176, 144, 528, 432});
}

// The fraction test looks at the origin and the far edge, so a negative width passes it: 0.5 -
// 0.25 is still inside, and minus infinity is not above 1. Those rows fail later because the right
// edge lies left of the origin. NaN has to be refused although every ordered comparison with it is
// false. INT32_MAX as a float becomes 2147483648, one more than int32_t holds; with x 0.5 the left
// edge, 1073741824, still fits and only the right edge does not.
INSTANTIATE_TEST_SUITE_P(
    Records, ZoomRefusal,
    ::testing::Values(
        Refusal{"XBelowZero", absolute(-0.1f, 0, 0.5f, 0.5f), false},
        Refusal{"XAboveOne", absolute(1.1f, 0, 0, 0.5f), false},
        Refusal{"YBelowZero", absolute(0, -0.1f, 0.5f, 0.5f), false},
        Refusal{"YAboveOne", absolute(0, 1.1f, 0.5f, 0), false},
        Refusal{"RightEdgeOutside", absolute(0.6f, 0, 0.5f, 1.0f), false},
        Refusal{"BottomEdgeOutside", absolute(0, 0.6f, 1.0f, 0.5f), false},
        // Relative to (0.25, 0.25, 0.5, 0.5): x 0.7, width 0.4.
        Refusal{"RelativeOutside", relative(0.9f, 0, 0.8f, 1), false},
        Refusal{"XNaN", absolute(kNaN, 0, 0.5f, 0.5f), false},
        Refusal{"YNaN", absolute(0, kNaN, 0.5f, 0.5f), false},
        Refusal{"WidthNaN", absolute(0, 0, kNaN, 0.5f), false},
        Refusal{"HeightNaN", absolute(0, 0, 0.5f, kNaN), false},
        Refusal{"RelativeNaN", relative(0, 0, kNaN, 1), false},
        Refusal{"ReverseNaN", reverse(kNaN, 0.5f), false},
        Refusal{"InfiniteWidth", absolute(0, 0, kInf, 0.5f), false},
        Refusal{"XOneWidthZero", absolute(1.0f, 0, 0, 0.5f), true},
        Refusal{"QuarterPixel", absolute(0.5f, 0, 0.00025f, 0.5f), true, 1000, 1000},
        Refusal{"NegativeWidth", absolute(0.5f, 0, -0.25f, 0.5f), true},
        Refusal{"MinusInfiniteWidth", absolute(0.5f, 0, -kInf, 0.5f), true},
        Refusal{"PictureTooWide", absolute(0, 0, 1, 1), true, INT32_MAX, 576},
        Refusal{"PictureTooHigh", absolute(0, 0, 1, 1), true, 704, INT32_MAX},
        Refusal{"RightEdgeOverflows", absolute(0.5f, 0, 0.5f, 1), true, INT32_MAX, 576},
        Refusal{"NegativePicture", relative(0, 0, 1, 1), true, -704, 576},
        Refusal{"EmptyPicture", relative(0, 0, 1, 1), true, 0, 0}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(Zoom, SetDisplayZoomWithNullRecordFailsWithParam) {
    EXPECT_EQ(Play_SetDisplayZoom(h, nullptr), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
    EXPECT_EQ(harness::ops(), "");
}

// The library's code 77 is ready to be fetched, but the zoom call does not record it.
// Play_EnterDigitalZoom differs: it records the library's error when the same picture size call
// fails.
TEST_F(Zoom, SetDisplayZoomPictureSizeFailureRecordsNothing) {
    dbl_set_result("get_picture_size", 0);
    dbl_set_last_error(port, 77);
    mark_last_error();
    EXPECT_EQ(set(relative(0.25f, 0.25f, 0.5f, 0.5f)), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(harness::ops(), "get_picture_size");
}

// The new region may be stored only after the library has accepted the rectangle. Stored earlier,
// it would read back here as 352, 288, 528, 432. The failure is set for one call only, so the
// read-back succeeds.
TEST_F(Zoom, SetDisplayZoomRefusedByTheLibraryRecordsItsErrorAndKeepsTheRegion) {
    ASSERT_EQ(set(relative(0.25f, 0.25f, 0.5f, 0.5f)), 0);
    dbl_set_last_error(port, 3);
    dbl_set_result_once("set_display_region", 0);
    EXPECT_EQ(set(relative(0.5f, 0.5f, 0.5f, 0.5f)), -1);
    EXPECT_EQ(last_error(), 8002) << "library code 3, translated";
    expect_current({176, 144, 528, 432});
}

// The checks run in a fixed order: port, then playback, then the record. Only a missing port
// records an error of its own. Reading the error resets it, so each PLUGIN_ERR_NOT_OPEN for the
// fresh handle comes from the call just before it.
TEST_F(Zoom, EveryCallNeedsAPortAndPlayback) {
    ZoomRect r = relative(0.25f, 0.25f, 0.5f, 0.5f);
    PLAY_HANDLE fresh = Play_GetPlayHandle();
    dbl_clear_log();
    EXPECT_EQ(Play_EnterDigitalZoom(fresh, kZoomWindow, &DrawSeen::callback, nullptr), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(Play_SetDisplayZoom(fresh, &r), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(Play_SetDisplayZoom(fresh, nullptr), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN) << "the port is tested before the record";
    EXPECT_EQ(Play_LeaveDigitalZoom(fresh), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(harness::ops(), "");
    Play_FreePlayHandle(fresh);

    ASSERT_EQ(Play_Stop(h), 0);
    dbl_clear_log();
    mark_last_error();
    EXPECT_EQ(Play_EnterDigitalZoom(h, kZoomWindow, &DrawSeen::callback, nullptr), -1);
    EXPECT_EQ(Play_SetDisplayZoom(h, &r), -1);
    // A null record on a stopped handle must not record PLUGIN_ERR_PARAM, which shows that
    // playback is tested before the record.
    EXPECT_EQ(Play_SetDisplayZoom(h, nullptr), -1);
    EXPECT_EQ(Play_LeaveDigitalZoom(h), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN) << "not playing: nothing recorded";
    EXPECT_EQ(harness::ops(), "");
}

// ---- entering and leaving ---------------------------------------------------------------------

TEST_F(Zoom, EnterShowsTheWholePictureInRegionOneAndResetsTheRegion) {
    ASSERT_EQ(set(relative(0.25f, 0.25f, 0.5f, 0.5f)), 0);
    dbl_clear_log();
    DrawSeen seen;
    ASSERT_EQ(Play_EnterDigitalZoom(h, kZoomWindow, &DrawSeen::callback, &seen), 0);
    EXPECT_EQ(harness::ops(), "get_picture_size set_display_region set_region_draw_callback");
    const Rect whole{0, 0, 704, 576};
    expect_last_region(1, &whole, kZoomWindow, 1);
    const DblCall reg = harness::call("set_region_draw_callback");
    EXPECT_EQ(reg.args[0], port);
    EXPECT_EQ(reg.args[1], 1);
    EXPECT_NE(reg.args[2], 0) << "the bridge";
    // The handle is registered as the user value, not the host's own pointer; the bridge takes the
    // host's callback and pointer from what the plug-in stored.
    EXPECT_EQ(reg.args[3], reinterpret_cast<intptr_t>(h));
    expect_current({0, 0, 704, 576});

    // Again while on: region 1 afresh, region 0 untouched.
    ASSERT_EQ(set(relative(0.5f, 0.5f, 0.5f, 0.5f)), 0);
    dbl_clear_log();
    ASSERT_EQ(Play_EnterDigitalZoom(h, kZoomWindow, &DrawSeen::callback, &seen), 0);
    EXPECT_EQ(dbl_call_count("set_display_region"), 1u);
    expect_last_region(1, &whole, kZoomWindow, 1);
}

// dbl_fire_region_draw returns 1 while a callback is registered with the library and 0 once it is
// removed. With a null host callback it still returns 1 and the count stays the same, so the
// bridge itself has to test for null.
TEST_F(Zoom, ZoomDrawBridgeCallsTheHostsCallback) {
    DrawSeen seen;
    ASSERT_EQ(Play_EnterDigitalZoom(h, kZoomWindow, &DrawSeen::callback, &seen), 0);
    int context = 0;
    ASSERT_EQ(dbl_fire_region_draw(port, 1, &context), 1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.reserved, 0);
    EXPECT_EQ(seen.context, &context);
    EXPECT_EQ(seen.user, &seen);

    // A null callback: the bridge is registered all the same and calls nobody.
    ASSERT_EQ(Play_EnterDigitalZoom(h, kZoomWindow, nullptr, &seen), 0);
    EXPECT_EQ(dbl_fire_region_draw(port, 1, &context), 1);
    EXPECT_EQ(seen.calls, 1);

    ASSERT_EQ(Play_EnterDigitalZoom(h, kZoomWindow, &DrawSeen::callback, &seen), 0);
    ASSERT_EQ(Play_LeaveDigitalZoom(h), 0);
    EXPECT_EQ(dbl_fire_region_draw(port, 1, &context), 0) << "removed by the leave";
    EXPECT_EQ(seen.calls, 1);
}

struct EnterFailure {
    const char* name;
    const char* failing_op;
    const char* ops;
};

class ZoomEnterFailure : public Zoom, public ::testing::WithParamInterface<EnterFailure> {};

// The callback is stored before the first library call, and the region is reset only after the
// last one succeeds. So after a failure at any step the old bridge already calls the second
// DrawSeen, while the region is still the one set before.
TEST_P(ZoomEnterFailure, RecordsTheLibraryErrorKeepsTheCallbackAndUndoesNothing) {
    const EnterFailure c = GetParam();
    DrawSeen first, second;
    ASSERT_EQ(Play_EnterDigitalZoom(h, kZoomWindow, &DrawSeen::callback, &first), 0);
    ASSERT_EQ(set(relative(0.25f, 0.25f, 0.5f, 0.5f)), 0);
    dbl_clear_log();
    dbl_set_last_error(port, 77);
    dbl_set_result_once(c.failing_op, 0);
    EXPECT_EQ(Play_EnterDigitalZoom(h, kZoomWindow, &DrawSeen::callback, &second), -1);
    EXPECT_EQ(last_error(), 77);
    EXPECT_EQ(harness::ops(), c.ops);
    // The new callback stayed stored: the bridge registered before now reaches it.
    int context = 0;
    ASSERT_EQ(dbl_fire_region_draw(port, 1, &context), 1);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    // The region was not reset.
    expect_current({176, 144, 528, 432});
}

// Each list of operations ends with the one that fails: the plug-in stops there and makes no call
// to take back the earlier steps.
INSTANTIATE_TEST_SUITE_P(
    Steps, ZoomEnterFailure,
    ::testing::Values(
        EnterFailure{"PictureSize", "get_picture_size", "get_picture_size"},
        EnterFailure{"RegionOne", "set_display_region", "get_picture_size set_display_region"},
        EnterFailure{"DrawCallback", "set_region_draw_callback",
                     "get_picture_size set_display_region set_region_draw_callback"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Region 1 is switched off first, then region 0 goes back to the main window without a rectangle,
// and the draw callback is removed last.
TEST_F(Zoom, LeaveDisablesRegionOneResetsRegionZeroAndKeepsTheRegion) {
    ASSERT_EQ(Play_EnterDigitalZoom(h, kZoomWindow, &DrawSeen::callback, nullptr), 0);
    ASSERT_EQ(set(relative(0.25f, 0.25f, 0.5f, 0.5f)), 0);
    dbl_clear_log();
    ASSERT_EQ(Play_LeaveDigitalZoom(h), 0);
    EXPECT_EQ(harness::ops(), "set_display_region set_display_region set_region_draw_callback");
    expect_last_region(1, nullptr, nullptr, 0, 0);
    expect_last_region(0, nullptr, kWindow, 1, 1);
    const DblCall reg = harness::call("set_region_draw_callback");
    EXPECT_EQ(reg.args[0], port);
    EXPECT_EQ(reg.args[1], 1);
    EXPECT_EQ(reg.args[2], 0);
    EXPECT_EQ(reg.args[3], 0);
    // Leaving does not reset the region: a relative record works from it.
    dbl_clear_log();
    // Taken from the kept region, the origin is 0.5 and the far edge 0.75, or 528. Had leaving
    // reset the region to the whole picture, the far edge would be 1, or 704.
    ASSERT_EQ(set(relative(0.5f, 0.5f, 0.5f, 0.5f)), 0);
    expect_main({352, 288, 528, 432});
}

// Leaving stops at the first failing call, and the host's callback is cleared only once all three
// have succeeded. Entering again works after each failed leave, so the cases can share one handle.
TEST_F(Zoom, LeaveFailuresAreNotUndone) {
    struct Case {
        int succeeding_regions;  // set_display_region calls that succeed before the failure
        bool draw_fails;
        const char* ops;
    };
    const std::vector<Case> cases = {
        {0, false, "set_display_region"},
        {1, false, "set_display_region set_display_region"},
        {2, true, "set_display_region set_display_region set_region_draw_callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        DrawSeen seen;
        ASSERT_EQ(Play_EnterDigitalZoom(h, kZoomWindow, &DrawSeen::callback, &seen), 0);
        dbl_clear_log();
        dbl_set_last_error(port, 41);
        // Results set for one call are used up in order: the successes come first and the 0 after
        // them hits the intended call. Each case uses up all it has set, so nothing is left over
        // to disturb the next enter.
        for (int i = 0; i < c.succeeding_regions; ++i) dbl_set_result_once("set_display_region", 1);
        if (c.draw_fails)
            dbl_set_result_once("set_region_draw_callback", 0);
        else
            dbl_set_result_once("set_display_region", 0);
        EXPECT_EQ(Play_LeaveDigitalZoom(h), -1);
        EXPECT_EQ(last_error(), 8006) << "library code 41, translated";
        EXPECT_EQ(harness::ops(), c.ops);
        // The callback was not cleared, and the bridge is still registered.
        int context = 0;
        ASSERT_EQ(dbl_fire_region_draw(port, 1, &context), 1);
        EXPECT_EQ(seen.calls, 1);
    }
}

}  // namespace

HARNESS_MAIN(120)
