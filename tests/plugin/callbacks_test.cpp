// Host callbacks: the five registrations and the six bridges, fired from the play library
// double's own worker thread (and its display pump) so that the real concurrency is seen.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

// Tags each recorded call, so one shared log can hold all six callback kinds and a test can pull
// out just the kind it fired.
enum class Kind { Draw, FileEnd, EncChange, Display, Decode, ZoomDraw };

// One call the plug-in made to a host callback, copied while the call ran.
struct HostCall {
    Kind kind;
    int tag;  // which of the test's callbacks of that kind was called
    int64_t reserved;
    void* user;
    // Taken inside the callback, so a test can compare it with its own thread and see that the
    // call was delivered elsewhere.
    std::thread::id thread;
    void* context = nullptr;  // draw, zoom draw
    char* data = nullptr;     // decode
    int32_t size = 0;         // decode
    // Raw bytes rather than a typed member, so that tests can check the record by byte offset. It
    // is sized by the larger of the two info structs, and it stays all zero if the plug-in passes
    // a null info pointer.
    unsigned char record[sizeof(DisplayFrameInfo)] = {};  // display (40) or decode (16) bytes
};

// The log shared by the callbacks, which add from the library double's threads, and the test
// thread, which reads and clears. Each access holds m_lock, and readers get copies, never
// references into m_calls.
class Recorder {
public:
    void add(const HostCall& c) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(c);
    }
    // Returns the matching calls in order of arrival, so index 0 is the oldest since the last
    // clear(). As a copy, the result stays valid when later calls are added or the log is cleared.
    std::vector<HostCall> of(Kind kind) {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<HostCall> out;
        for (const HostCall& c : m_calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    // Takes no lock here because of() already does. std::mutex is not recursive, so locking in
    // both places would hang.
    size_t count(Kind kind) { return of(kind).size(); }
    void clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.clear();
    }

private:
    std::mutex m_lock;
    std::vector<HostCall> m_calls;
};

// A function-local static is built once, on first use, even if two threads get here together. It
// lives as long as the process, so calls carry over from test to test unless the fixture clears
// them.
Recorder& rec() {
    static Recorder r;
    return r;
}

// Fills the fields common to all kinds; context, data, size and record keep their zero defaults
// until the caller sets them. It must run on the thread that made the callback, because it reads
// the current thread id.
HostCall host_call(Kind kind, int tag, int64_t reserved, void* user) {
    HostCall c{};
    c.kind = kind;
    c.tag = tag;
    c.reserved = reserved;
    c.user = user;
    c.thread = std::this_thread::get_id();
    return c;
}

// Each Tag value makes a separate function with its own address. Registering host_draw<1> and then
// host_draw<2> therefore lets a test tell from the recorded tag which registration was in force.
// The other callback templates work the same way.
template <int Tag>
void host_draw(int64_t reserved, void* context, void* user) {
    HostCall c = host_call(Kind::Draw, Tag, reserved, user);
    c.context = context;
    rec().add(c);
}
template <int Tag>
void host_file_end(int64_t reserved, void* user) {
    rec().add(host_call(Kind::FileEnd, Tag, reserved, user));
}
template <int Tag>
void host_enc_change(int64_t reserved, void* user) {
    rec().add(host_call(Kind::EncChange, Tag, reserved, user));
}
template <int Tag>
void host_display(int64_t reserved, DisplayFrameInfo* info, void* user) {
    HostCall c = host_call(Kind::Display, Tag, reserved, user);
    // Copied during the call, so the checks do not depend on how long the plug-in keeps the struct
    // alive afterwards.
    if (info) std::memcpy(c.record, info, sizeof *info);
    rec().add(c);
}
template <int Tag>
void host_decode(int64_t reserved, char* data, int32_t size, DecodedFrameInfo* info, void* user) {
    HostCall c = host_call(Kind::Decode, Tag, reserved, user);
    c.data = data;
    c.size = size;
    if (info) std::memcpy(c.record, info, sizeof *info);
    rec().add(c);
}
template <int Tag>
void host_zoom_draw(int64_t reserved, void* context, void* user) {
    HostCall c = host_call(Kind::ZoomDraw, Tag, reserved, user);
    c.context = context;
    rec().add(c);
}

// memcpy avoids alignment and aliasing trouble when reading from a byte array. The caller must
// keep offset + 4 within the record, so 36 is the last valid offset in a 40-byte display record.
int32_t i32_at(const unsigned char* bytes, size_t offset) {
    int32_t v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}
void* ptr_at(const unsigned char* bytes, size_t offset) {
    void* v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

// User values with both halves nonzero, so that a truncated or swapped value shows.
void* user_value(uint32_t n) {
    // user_value(1) is 0xA1B2C3D400000001, for example. Callers pass a nonzero n, otherwise the
    // low half would be zero. The result is only compared, never dereferenced.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(0xA1B2C3D400000000ull | n));
}

// A made-up pointer that the tests only compare. It just has to come out of the bridge exactly as
// it went in.
void* const kDrawingContext = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7E57C0DE5EED0001ull));
// Has static storage, so the address handed to the double's thread stays valid whichever test is
// running.
char g_frame[64];
// The last element is the frame type. A value of 3 reaches the host as 6, which the decoded-frame
// test checks separately.
const int32_t kDecodeInfo[4] = {11, 22, 33, 3};

// How each host callback kind is subscribed to and how the double makes the library fire it.
struct BridgeCase {
    // The function members are filled with lambdas that capture nothing, since only those convert
    // to plain function pointers. That is why the channel, the port and the user value are all
    // passed in as arguments.
    const char* name;
    Kind kind;
    int32_t (*subscribe)(PLAY_HANDLE h, void* user);  // the tag-1 callback of the kind
    int32_t subscribed;                               // the subscription's success result
    int (*fire)(int32_t port);
    // Null where subscribing makes no library call of its own. Then there is no logged
    // registration to inspect, and user_arg is a placeholder that is not read.
    const char* library_op;  // registration made by subscribe (nullptr: none)
    int user_arg;            // index of the user value in that registration's arguments
};

// Display info is the one subscription that answers 1 on success; the other five answer 0. The
// zoom row finds its user value at argument 3, where the other logged registrations have it at 2.
const BridgeCase kBridges[] = {
    {"draw", Kind::Draw,
     [](PLAY_HANDLE h, void* u) { return Play_SetDrawCallback(h, host_draw<1>, u); }, 0,
     [](int32_t port) { return dbl_fire_draw(port, kDrawingContext); }, nullptr, 0},
    {"file end", Kind::FileEnd,
     [](PLAY_HANDLE h, void* u) { return Play_SetFileEndCallback(h, host_file_end<1>, u); }, 0,
     [](int32_t port) { return dbl_fire_file_end(port); }, "set_file_end_callback", 2},
    {"encode change", Kind::EncChange,
     [](PLAY_HANDLE h, void* u) {
         return Play_SetEncTypeChangeCallBack(h, host_enc_change<1>, u);
     },
     0, [](int32_t port) { return dbl_fire_encode_change(port); }, "set_encode_change_callback", 2},
    {"display info", Kind::Display,
     [](PLAY_HANDLE h, void* u) { return Play_SetDisPlayInfoCallback(h, host_display<1>, u); }, 1,
     [](int32_t port) { return dbl_fire_display_raw(port, g_frame, 64, 8, 4, 9, 1); }, nullptr, 0},
    {"decoded data", Kind::Decode,
     [](PLAY_HANDLE h, void* u) { return Play_SetDecodeDataCallBack(h, host_decode<1>, u); }, 0,
     [](int32_t port) { return dbl_fire_decode(port, g_frame, 64, kDecodeInfo); },
     "set_decode_callback", 2},
    {"zoom draw", Kind::ZoomDraw,
     [](PLAY_HANDLE h, void* u) { return Play_EnterDigitalZoom(h, nullptr, host_zoom_draw<1>, u); },
     0, [](int32_t port) { return dbl_fire_region_draw(port, 1, kDrawingContext); },
     "set_region_draw_callback", 3},
};

// Adds a clean recorder and a list of spare channels to the base fixture. The channel h, its port
// and helpers such as play_stream() and open_file() are inherited.
class CallbacksTest : public harness::PluginTest {
protected:
    void SetUp() override {
        harness::PluginTest::SetUp();
        // Cleared after the base set-up, so that each test starts counting from zero whatever came
        // before.
        rec().clear();
    }
    void TearDown() override {
        // The spare channels are freed before the base fixture is torn down, and the recorder is
        // cleared last so that calls made during tear-down do not leak into the next test.
        for (PLAY_HANDLE s : m_spares) Play_FreePlayHandle(s);
        harness::PluginTest::TearDown();
        rec().clear();
    }

    // Makes the test channel's port nonzero (a zero port would read like a cleared field):
    // other channels take the lowest free ports first.
    void take_low_ports(int n) {
        // Must run before the test channel is opened, or that channel takes the lowest port
        // itself. With n = 3 the spares hold three ports below the one h then receives. A failing
        // ASSERT leaves only this helper, not the calling test.
        for (int i = 0; i < n; ++i) {
            PLAY_HANDLE s = Play_GetPlayHandle();
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(Play_OpenStream(s, nullptr, 0, 409600), 0);
            m_spares.push_back(s);
        }
        // Drops the library calls made for the spares, so that later log checks see only those of
        // the test channel.
        dbl_clear_log();
    }

    std::vector<PLAY_HANDLE> m_spares;
};

// ---- registration ----------------------------------------------------------------------

// The four registrations that refuse a null callback, each with a second host callback.
struct RefusingCase {
    const char* name;
    Kind kind;
    int32_t (*set_first)(PLAY_HANDLE, void*);
    int32_t (*set_second)(PLAY_HANDLE, void*);
    // Passes a real user value along with the null callback, so that a refusal which still
    // overwrote the stored user value would be noticed.
    int32_t (*set_null)(PLAY_HANDLE, void*);
    int (*fire)(int32_t port);
};

// Display info is absent because a null callback is accepted there and stops the reports.
const RefusingCase kRefusing[] = {
    {"draw", Kind::Draw,
     [](PLAY_HANDLE h, void* u) { return Play_SetDrawCallback(h, host_draw<1>, u); },
     [](PLAY_HANDLE h, void* u) { return Play_SetDrawCallback(h, host_draw<2>, u); },
     [](PLAY_HANDLE h, void* u) { return Play_SetDrawCallback(h, nullptr, u); },
     [](int32_t port) { return dbl_fire_draw(port, kDrawingContext); }},
    {"file end", Kind::FileEnd,
     [](PLAY_HANDLE h, void* u) { return Play_SetFileEndCallback(h, host_file_end<1>, u); },
     [](PLAY_HANDLE h, void* u) { return Play_SetFileEndCallback(h, host_file_end<2>, u); },
     [](PLAY_HANDLE h, void* u) { return Play_SetFileEndCallback(h, nullptr, u); },
     [](int32_t port) { return dbl_fire_file_end(port); }},
    {"encode change", Kind::EncChange,
     [](PLAY_HANDLE h, void* u) { return Play_SetEncTypeChangeCallBack(h, host_enc_change<1>, u); },
     [](PLAY_HANDLE h, void* u) { return Play_SetEncTypeChangeCallBack(h, host_enc_change<2>, u); },
     [](PLAY_HANDLE h, void* u) { return Play_SetEncTypeChangeCallBack(h, nullptr, u); },
     [](int32_t port) { return dbl_fire_encode_change(port); }},
    {"decoded data", Kind::Decode,
     [](PLAY_HANDLE h, void* u) { return Play_SetDecodeDataCallBack(h, host_decode<1>, u); },
     [](PLAY_HANDLE h, void* u) { return Play_SetDecodeDataCallBack(h, host_decode<2>, u); },
     [](PLAY_HANDLE h, void* u) { return Play_SetDecodeDataCallBack(h, nullptr, u); },
     [](int32_t port) { return dbl_fire_decode(port, g_frame, 64, kDecodeInfo); }},
};

// For each kind, registers a first callback, tries a null one, and fires to see who is called. The
// port is open throughout, so a refusal comes from the null argument and not from the channel's
// state.
TEST_F(CallbacksTest, NullCallbackIsRefusedAndTheEarlierOneStaysInForce) {
    play_stream();
    for (const RefusingCase& c : kRefusing) {
        SCOPED_TRACE(c.name);
        rec().clear();
        ASSERT_EQ(c.set_first(h, user_value(1)), 0);
        // Cleared after the valid registration, which may itself call the library, so that the log
        // below shows only what the refused one did.
        dbl_clear_log();

        EXPECT_EQ(c.set_null(h, user_value(2)), -1);
        EXPECT_EQ(last_error(), PLUGIN_ERR_PARAM);
        EXPECT_EQ(harness::ops(), "") << "a refused registration must not reach the library";

        // Returns how many bridge calls the double made. The recorder is read straight afterwards,
        // here and in the other tests, so the fire functions must not return before the callback
        // has finished.
        ASSERT_EQ(c.fire(port), 1);
        auto calls = rec().of(c.kind);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].tag, 1);
        EXPECT_EQ(calls[0].user, user_value(1)) << "the user value must not change either";

        // A later non-null registration replaces both the callback and the user value.
        rec().clear();
        ASSERT_EQ(c.set_second(h, user_value(3)), 0);
        ASSERT_EQ(c.fire(port), 1);
        calls = rec().of(c.kind);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].tag, 2);
        EXPECT_EQ(calls[0].user, user_value(3));
    }
}

// Covers the ways this registration differs from the others: it answers 1 for success, 0 for a
// null handle, and takes null as a request to stop.
TEST_F(CallbacksTest, DisplayInfoRegistrationAnswersOneAndNullStopsTheReports) {
    // A null handle answers 0 and leaves the thread's last error alone.
    Play_GetFilePlayPos(h);  // no port: records PLUGIN_ERR_NOT_OPEN
    // The error planted just above acts as a marker. If the null-handle call wrote any error of
    // its own, the next check would read something else.
    EXPECT_EQ(Play_SetDisPlayInfoCallback(nullptr, host_display<1>, user_value(1)), 0);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);

    // No port needed, no library call: 1 for a callback and for null.
    EXPECT_EQ(Play_SetDisPlayInfoCallback(h, host_display<1>, user_value(1)), 1);
    EXPECT_EQ(Play_SetDisPlayInfoCallback(h, nullptr, nullptr), 1);
    EXPECT_EQ(Play_SetDisPlayInfoCallback(h, host_display<1>, user_value(1)), 1);
    EXPECT_EQ(harness::ops(), "");
    EXPECT_EQ(last_error(), 0);

    play_stream();
    // Here the result counts dispatched frames, whether or not the host has a callback. The
    // recorder is not cleared between the steps, so its counts run on: 2, still 2 after the three
    // silent frames, then 3.
    ASSERT_EQ(dbl_fire_display(port, 2, 16, 16, 1), 2);
    EXPECT_EQ(rec().count(Kind::Display), 2u);

    EXPECT_EQ(Play_SetDisPlayInfoCallback(h, nullptr, user_value(5)), 1);
    ASSERT_EQ(dbl_fire_display(port, 3, 16, 16, 1), 3) << "the dispatch stays registered";
    EXPECT_EQ(rec().count(Kind::Display), 2u) << "no reports after a null callback";

    EXPECT_EQ(Play_SetDisPlayInfoCallback(h, host_display<2>, user_value(6)), 1);
    ASSERT_EQ(dbl_fire_display(port, 1, 16, 16, 1), 1);
    auto calls = rec().of(Kind::Display);
    ASSERT_EQ(calls.size(), 3u);
    // Index 2 is the third report overall, the first one since the new callback was registered.
    EXPECT_EQ(calls[2].tag, 2);
    EXPECT_EQ(calls[2].user, user_value(6));
}

// The plug-in keeps both callbacks on the channel, so a host may register them before there is any
// source and need not do so again after opening one.
TEST_F(CallbacksTest, DrawAndDisplayInfoRegisteredBeforeTheOpenServeTheSourceOpenedLater) {
    ASSERT_EQ(Play_SetDrawCallback(h, host_draw<1>, user_value(1)), 0);
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, host_display<1>, user_value(2)), 1);
    EXPECT_EQ(harness::ops(), "") << "neither registration calls the library";
    play_stream();
    ASSERT_EQ(dbl_fire_draw(port, kDrawingContext), 1);
    ASSERT_EQ(dbl_fire_display(port, 1, 16, 16, 1), 1);
    EXPECT_EQ(rec().count(Kind::Draw), 1u);
    EXPECT_EQ(rec().count(Kind::Display), 1u);
}

// The three registrations that tell the library at once, with or without a port.
struct LibraryRegistration {
    const char* name;
    const char* op;
    int32_t (*set)(PLAY_HANDLE, void*);
};

// Draw and display info are left out because registering them makes no library call, so the
// library has nothing to accept or refuse.
const LibraryRegistration kLibraryRegistrations[] = {
    {"file end", "set_file_end_callback",
     [](PLAY_HANDLE h, void* u) { return Play_SetFileEndCallback(h, host_file_end<1>, u); }},
    {"encode change", "set_encode_change_callback",
     [](PLAY_HANDLE h, void* u) { return Play_SetEncTypeChangeCallBack(h, host_enc_change<1>, u); }},
    {"decoded data", "set_decode_callback",
     [](PLAY_HANDLE h, void* u) { return Play_SetDecodeDataCallBack(h, host_decode<1>, u); }},
};

// The fixture's channel has not been opened here, so it has no port and the plug-in passes -1 in
// its place.
TEST_F(CallbacksTest, RegistrationWithoutPortReachesTheLibraryWithPortMinusOne) {
    for (const LibraryRegistration& r : kLibraryRegistrations) {
        SCOPED_TRACE(r.name);
        dbl_clear_log();
        EXPECT_EQ(r.set(h, user_value(1)), 0) << "the library accepted port -1";
        EXPECT_EQ(dbl_call_count(r.op), 1u);
        const DblCall c = harness::call(r.op);
        // Logged arguments are 64-bit integers: the port, then the function, then the user value.
        // Pointers are therefore cast to int64_t before they are compared.
        EXPECT_EQ(c.args[0], -1);
        EXPECT_NE(c.args[1], 0) << "a bridge, not the host's function";
        EXPECT_NE(c.args[1], reinterpret_cast<int64_t>(user_value(1)));
        EXPECT_EQ(c.args[2], reinterpret_cast<int64_t>(h)) << "the library's user value is the channel";
        EXPECT_EQ(last_error(), 0);
    }
}

// Runs every registration with every code, first without a port and then with one: 2 x 3 x 3 = 18
// combinations, each refused twice.
TEST_F(CallbacksTest, RefusedRegistrationReportsTheLibrarysTranslatedError) {
    struct Code {
        uint32_t library;
        int32_t host;
    };
    // One code that is translated (41 becomes 8006), one refusal where the library reports no
    // error, and one code that passes through unchanged (77).
    const Code kCodes[] = {{41, 8006}, {0, PLUGIN_ERR_NONE}, {77, 77}};
    // The pass without a port has to come first, since play_stream() gives the channel a port that
    // it keeps for the rest of the test.
    for (bool with_port : {false, true}) {
        if (with_port) play_stream();
        const int32_t p = with_port ? port : -1;
        for (const LibraryRegistration& r : kLibraryRegistrations) {
            for (const Code& code : kCodes) {
                SCOPED_TRACE(std::string(r.name) + (with_port ? " with port, code " : " no port, code ") +
                             std::to_string(code.library));
                dbl_clear_log();
                // The error is set for the same port the plug-in will ask about, -1 when there is
                // none. It is not used up by reading, so it also serves the second refusal below.
                dbl_set_last_error(p, code.library);
                // Applies to the next call only, which is why it is set again before the second
                // attempt.
                dbl_set_result_once(r.op, 0);
                EXPECT_EQ(r.set(h, user_value(1)), -1);
                EXPECT_EQ(last_error(), code.host);
                EXPECT_EQ(harness::call("get_last_error").args[0], p);
                // Anything but exactly 1 is a refusal.
                dbl_set_result_once(r.op, 2);
                EXPECT_EQ(r.set(h, user_value(1)), -1);
                EXPECT_EQ(last_error(), code.host);
            }
        }
    }
}

// These two registrations are bound to the port in force when they are made. One made with port -1
// does not carry over to the port that a later open assigns, whether the library accepted it or
// not.
TEST_F(CallbacksTest, EncodeChangeAndDecodeRegisteredBeforeTheFirstOpenAreNotCalledAfterIt) {
    for (bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "library accepted port -1" : "library refused port -1");
        if (!accepted) {
            // The second pass needs a channel that has never been opened, so the old one is freed,
            // the double is reset and a new channel is made before the refusals are set up.
            Play_FreePlayHandle(h);
            dbl_reset();
            h = Play_GetPlayHandle();
            dbl_set_result_once("set_encode_change_callback", 0);
            dbl_set_result_once("set_decode_callback", 0);
        }
        rec().clear();
        EXPECT_EQ(Play_SetEncTypeChangeCallBack(h, host_enc_change<1>, user_value(1)), accepted ? 0 : -1);
        EXPECT_EQ(Play_SetDecodeDataCallBack(h, host_decode<1>, user_value(2)), accepted ? 0 : -1);
        Play_GetLastError(h);
        play_stream();
        // Both registrations did reach the library before the open, so a count of zero relies on
        // play_stream() starting a fresh log. It shows that opening does not repeat them.
        EXPECT_EQ(dbl_call_count("set_encode_change_callback"), 0u);
        EXPECT_EQ(dbl_call_count("set_decode_callback"), 0u);
        // A result of 0 means that the library has no bridge to call for this port, not that the
        // plug-in dropped the call.
        EXPECT_EQ(dbl_fire_encode_change(port), 0);
        EXPECT_EQ(dbl_fire_decode(port, g_frame, 64, kDecodeInfo), 0);
        EXPECT_EQ(rec().count(Kind::EncChange), 0u);
        EXPECT_EQ(rec().count(Kind::Decode), 0u);

        // Registered again while the channel holds its port, both work.
        ASSERT_EQ(Play_SetEncTypeChangeCallBack(h, host_enc_change<1>, user_value(1)), 0);
        ASSERT_EQ(Play_SetDecodeDataCallBack(h, host_decode<1>, user_value(2)), 0);
        EXPECT_EQ(harness::call("set_decode_callback").args[0], port);
        EXPECT_EQ(dbl_fire_encode_change(port), 1);
        EXPECT_EQ(dbl_fire_decode(port, g_frame, 64, kDecodeInfo), 1);
        EXPECT_EQ(rec().count(Kind::EncChange), 1u);
        EXPECT_EQ(rec().count(Kind::Decode), 1u);
        ASSERT_EQ(Play_Stop(h), 0);
    }
}

// Unlike encode change and decode, the file-end callback is stored on the channel even when the
// call returns -1, and opening the file registers the bridge for the new port. The host is
// therefore called in both passes.
TEST_F(CallbacksTest, FileEndCallbackRegisteredBeforeTheOpenIsCalledAtTheEndOfThatFile) {
    for (bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "its registration succeeded" : "its registration failed");
        if (!accepted) {
            Play_FreePlayHandle(h);
            dbl_reset();
            h = Play_GetPlayHandle();
            dbl_set_result_once("set_file_end_callback", 0);
        }
        rec().clear();
        EXPECT_EQ(Play_SetFileEndCallback(h, host_file_end<1>, user_value(7)), accepted ? 0 : -1);
        Play_GetLastError(h);
        open_file();
        ASSERT_EQ(dbl_fire_file_end(port), 1);
        const auto calls = rec().of(Kind::FileEnd);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].reserved, 0);
        EXPECT_EQ(calls[0].user, user_value(7));
        ASSERT_EQ(Play_Stop(h), 0);
    }
}

// ---- the bridges -----------------------------------------------------------------------

TEST_F(CallbacksTest, EveryBridgeCallsTheHostWithZeroFirstAndTheUserValueLast) {
    // A nonzero port gives the check of the first callback argument its meaning: with port 0, a
    // bridge that passed the port there would look correct.
    take_low_ports(3);
    play_stream();
    ASSERT_GT(port, 0);
    const std::thread::id test_thread = std::this_thread::get_id();
    uint32_t n = 0;
    for (const BridgeCase& b : kBridges) {
        SCOPED_TRACE(b.name);
        // Each bridge gets its own user value, so one that read the value stored for another kind
        // would be caught.
        void* const user = user_value(++n);
        dbl_clear_log();
        ASSERT_EQ(b.subscribe(h, user), b.subscribed);
        if (b.library_op) {
            const DblCall reg = harness::call(b.library_op);
            EXPECT_EQ(reg.args[0], port);
            EXPECT_EQ(reg.args[b.user_arg], reinterpret_cast<int64_t>(h));
        }
        ASSERT_EQ(b.fire(port), 1) << "the library has a bridge registered";
        const auto calls = rec().of(b.kind);
        // The recorder is not cleared inside the loop. Exactly one call of this kind works because
        // each kind is fired once.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].reserved, 0) << "never the handle or the port";
        EXPECT_EQ(calls[0].user, user);
        EXPECT_NE(calls[0].thread, test_thread) << "delivered on the library's thread";
        if (b.kind == Kind::Draw || b.kind == Kind::ZoomDraw) {
            EXPECT_EQ(calls[0].context, kDrawingContext);
        }
    }
}

// The bridges find their channel through the user value the library hands back. With null there,
// they must return without calling the host.
TEST_F(CallbacksTest, ANullUserValueFromTheLibraryGivesNoHostCall) {
    play_stream();
    uint32_t n = 0;
    for (const BridgeCase& b : kBridges) ASSERT_EQ(b.subscribe(h, user_value(++n)), b.subscribed) << b.name;
    // A first argument of 1 turns the override on, so the double passes null instead of the
    // registered value. The bridge itself still runs, hence the result of 1 from each fire.
    dbl_set_user_override(1, nullptr);
    for (const BridgeCase& b : kBridges) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.fire(port), 1);
        EXPECT_EQ(rec().count(b.kind), 0u);
    }
    // With the override off, the same registrations deliver again, which shows that the null calls
    // did not undo them. The count of 1 also confirms that nothing was recorded before.
    dbl_set_user_override(0, nullptr);
    for (const BridgeCase& b : kBridges) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.fire(port), 1);
        EXPECT_EQ(rec().count(b.kind), 1u);
    }
}

// Checks the 40-byte record by offset: port at 0, data pointer at 8, then size, width, height,
// stamp and type from 16 to 32 in steps of 4, and a zero tail at 36.
TEST_F(CallbacksTest, DisplayFrameInfoCarriesTheFrameUnchangedWithItsTailZero) {
    take_low_ports(2);
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, host_display<1>, user_value(9)), 1);
    play_stream();
    ASSERT_GT(port, 0);
    struct Frame {
        int32_t size, width, height, stamp, type;
    };
    // Negative and extreme values show that nothing is clamped, checked or narrowed. 0x12345 does
    // not fit in 16 bits, so a shortened size would show.
    const Frame kFrames[] = {
        {0x12345, 1920, 1080, 77, 3},  // type 3 stays 3 on this path
        {-1, -2, -3, INT32_MIN, -1},
        {INT32_MAX, 0, 1, INT32_MAX, 101},
        {6, 2, 2, 0, 6},
    };
    // One buffer per frame, so that a stale pointer from the previous frame would not match. Only
    // the addresses matter; the sizes in the table are passed on as numbers.
    char buffers[4][8];
    for (size_t i = 0; i < 4; ++i) {
        const Frame& f = kFrames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        rec().clear();
        ASSERT_EQ(dbl_fire_display_raw(port, buffers[i], f.size, f.width, f.height, f.stamp, f.type), 1);
        const auto calls = rec().of(Kind::Display);
        ASSERT_EQ(calls.size(), 1u);
        const unsigned char* r = calls[0].record;
        EXPECT_EQ(i32_at(r, 0), port);
        EXPECT_EQ(ptr_at(r, 8), static_cast<void*>(buffers[i]));
        EXPECT_EQ(i32_at(r, 16), f.size);
        EXPECT_EQ(i32_at(r, 20), f.width);
        EXPECT_EQ(i32_at(r, 24), f.height);
        EXPECT_EQ(i32_at(r, 28), f.stamp);
        EXPECT_EQ(i32_at(r, 32), f.type);
        EXPECT_EQ(i32_at(r, 36), 0);
        EXPECT_EQ(calls[0].user, user_value(9));
    }
}

TEST_F(CallbacksTest, DisplayedFrameWithoutPictureDataIsNeitherReportedNorCaptured) {
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, host_display<1>, user_value(1)), 1);
    play_stream();
    EXPECT_EQ(dbl_fire_display_raw(port, nullptr, 100, 8, 8, 0, 1), 1);
    EXPECT_EQ(rec().count(Kind::Display), 0u);

    // Armed for one picture: the null frame must not use it up, the next real frame takes it.
    const std::filesystem::path dir =
        std::filesystem::current_path() / "callbacks_test_tmp" / "null_frame";
    // Removes pictures left by an earlier run that did not reach its own clean-up.
    std::filesystem::remove_all(dir);
    SnapParam p{};
    p.format = 0;
    p.quality = 80;
    p.mode = 2;
    p.count = 1;
    std::snprintf(p.folder, sizeof p.folder, "%s", dir.string().c_str());
    std::snprintf(p.prefix, sizeof p.prefix, "cb");
    ASSERT_EQ(Play_StartSnapShot(h, &p, nullptr, nullptr), 0);
    // Forgets the calls made while arming, so that the conversion counts below belong to the two
    // frames alone.
    dbl_clear_log();
    EXPECT_EQ(dbl_fire_display_raw(port, nullptr, 96, 8, 8, 0, 1), 1);
    EXPECT_EQ(dbl_call_count("convert_to_jpeg_file"), 0u);
    EXPECT_EQ(dbl_fire_display(port, 1, 8, 8, 1), 1);
    EXPECT_EQ(dbl_call_count("convert_to_jpeg_file"), 1u);
    // The real frame went to the capture and was withheld from the host, so there is still no
    // report, although a display callback is registered.
    EXPECT_EQ(rec().count(Kind::Display), 0u);
    ASSERT_EQ(Play_StopSnapShot(h), 0);
    std::filesystem::remove_all(dir.parent_path());
}

TEST_F(CallbacksTest, DecodedFrameInfoCopiesThreeFieldsAndMapsTheType) {
    struct TypeRow {
        int32_t library, host;
    };
    // Only 3 changes, to 6. A library type of 6 also stays 6, so the host sees the same value for
    // both; everything else passes through, including -1.
    const TypeRow kTypes[] = {{3, 6},     {1, 1},   {2, 2},   {7, 7},  {100, 100},
                              {101, 101}, {0, 0},   {6, 6},   {-1, -1}, {4, 4}};
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
    ASSERT_EQ(Play_SetDecodeDataCallBack(h, host_decode<1>, user_value(4)), 0);
    // The stream is opened but not played, without the fixture's helper, so the port is taken from
    // the logged registration.
    port = static_cast<int32_t>(harness::call("set_decode_callback").args[0]);
    char data[32];
    for (const TypeRow& t : kTypes) {
        SCOPED_TRACE("library type " + std::to_string(t.library));
        rec().clear();
        const int32_t info[4] = {0x11111111, -2, INT32_MAX, t.library};
        // The size of -77 is deliberately impossible: the bridge hands the size on without judging
        // it.
        ASSERT_EQ(dbl_fire_decode(port, data, -77, info), 1);
        const auto calls = rec().of(Kind::Decode);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].reserved, 0);
        EXPECT_EQ(calls[0].data, data);
        EXPECT_EQ(calls[0].size, -77);
        EXPECT_EQ(i32_at(calls[0].record, 0), 0x11111111);
        EXPECT_EQ(i32_at(calls[0].record, 4), -2);
        EXPECT_EQ(i32_at(calls[0].record, 8), INT32_MAX);
        EXPECT_EQ(i32_at(calls[0].record, 12), t.host);
        EXPECT_EQ(calls[0].user, user_value(4));
    }
    // A null data pointer from the library is passed on as it is.
    rec().clear();
    ASSERT_EQ(dbl_fire_decode(port, nullptr, 0, kDecodeInfo), 1);
    const auto calls = rec().of(Kind::Decode);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, nullptr);
}

// ---- display dispatch and frame capture ------------------------------------------------

SnapParam frame_job(int32_t count) {
    SnapParam p{};
    p.format = 0;
    p.quality = 80;
    p.mode = 2;
    // Both callers pass 0, which arms capture without writing a picture. That is why no folder is
    // filled in.
    p.count = count;
    std::snprintf(p.prefix, sizeof p.prefix, "unused");
    return p;
}

TEST_F(CallbacksTest, ArmedCaptureWithholdsFramesFromTheDisplayInfoCallbackUntilDisarmed) {
    struct Disarm {
        const char* name;
        // Returns void because ASSERT macros need it, and takes the channel as an argument because
        // a lambda without captures cannot reach the fixture's h.
        void (*run)(PLAY_HANDLE ch);
    };
    const Disarm kDisarms[] = {
        {"stop snapshot", [](PLAY_HANDLE ch) { ASSERT_EQ(Play_StopSnapShot(ch), 0); }},
        {"reopen the stream",
         [](PLAY_HANDLE ch) {
             ASSERT_EQ(Play_Stop(ch), 0);
             ASSERT_EQ(Play_OpenStream(ch, nullptr, 0, 409600), 0);
             // Later frames are still fired at the fixture's port, so the reopened stream has to
             // receive the same port as before.
             ASSERT_EQ(Play_Play(ch, nullptr), 0);
         }},
    };
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, host_display<1>, user_value(1)), 1);
    play_stream();
    for (const Disarm& d : kDisarms) {
        SCOPED_TRACE(d.name);
        rec().clear();
        ASSERT_EQ(dbl_fire_display(port, 1, 16, 16, 1), 1);
        ASSERT_EQ(rec().count(Kind::Display), 1u);

        // A frame job of count 0 takes no picture but keeps capture armed.
        SnapParam p = frame_job(0);
        ASSERT_EQ(Play_StartSnapShot(h, &p, nullptr, nullptr), 0);
        dbl_clear_log();
        ASSERT_EQ(dbl_fire_display(port, 3, 16, 16, 1), 3);
        EXPECT_EQ(rec().count(Kind::Display), 1u) << "frames reached the host while armed";
        EXPECT_EQ(harness::ops(), "") << "a count of 0 converts nothing";

        d.run(h);
        ASSERT_EQ(dbl_fire_display(port, 2, 16, 16, 1), 2);
        // One report from before arming plus two from after disarming. The three frames withheld
        // in between are lost, not queued for later delivery.
        EXPECT_EQ(rec().count(Kind::Display), 3u);
    }
    // Capture was already disarmed by the reopen in the last round, so this also shows that
    // stopping with nothing armed succeeds.
    ASSERT_EQ(Play_StopSnapShot(h), 0);
}

TEST_F(CallbacksTest, PlayStopRemovesTheDisplayDispatch) {
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "file" : "stream");
        rec().clear();
        ASSERT_EQ(Play_SetDisPlayInfoCallback(h, host_display<1>, user_value(1)), 1);
        if (file)
            open_file();
        else
            play_stream();
        ASSERT_EQ(dbl_fire_display(port, 1, 16, 16, 1), 1);
        ASSERT_EQ(rec().count(Kind::Display), 1u);
        ASSERT_EQ(Play_Stop(h), 0);
        // Play_Stop takes the dispatch away by registering a null callback with a null user value
        // on the same port. After that the double has nothing to call and reports 0 frames.
        const DblCall removal = harness::call("set_display_callback");
        EXPECT_EQ(removal.args[0], port);
        EXPECT_EQ(removal.args[1], 0);
        EXPECT_EQ(removal.args[2], 0);
        EXPECT_EQ(dbl_fire_display(port, 2, 16, 16, 1), 0);
        EXPECT_EQ(rec().count(Kind::Display), 1u);
    }
}

// ---- host callbacks that call back into the plug-in ------------------------------------

std::atomic<PLAY_HANDLE> g_reentry_handle{nullptr};
// Starts at a value other than the expected 0, so that a callback which never ran is not taken for
// success. It is atomic because the library's thread writes it and the test thread reads it.
std::atomic<int32_t> g_reentry_picture{-2};
std::atomic<int32_t> g_reentry_width{0};

// Calls back into the plug-in from inside the display dispatch, with m_captureLock held.
void reentrant_display(int64_t reserved, DisplayFrameInfo* info, void* user) {
    // Recorded first, so that the call is logged with tag 9 before anything below changes the
    // channel.
    host_display<9>(reserved, info, user);
    PLAY_HANDLE h = g_reentry_handle.load();
    int32_t w = 0, hh = 0;
    g_reentry_picture.store(Play_GetPictureSize(h, &w, &hh));
    g_reentry_width.store(w);
    // Replaces this very callback while it is running. The frame in progress finishes here and the
    // next one goes to host_display<2>.
    Play_SetDisPlayInfoCallback(h, host_display<2>, user_value(2));
    SnapParam p = frame_job(0);
    Play_StartSnapShot(h, &p, nullptr, nullptr);  // arms capture: the lock is taken again
    // Disarms again. If capture stayed armed, the second frame would be withheld from the host and
    // the test would see one report instead of two.
    Play_StopSnapShot(h);
    Play_GetLastError(h);
}

void stopping_display(int64_t reserved, DisplayFrameInfo* info, void* user) {
    host_display<8>(reserved, info, user);
    // Stops the channel whose frame is being dispatched, so Play_Stop removes the dispatch from
    // within a call made by that dispatch.
    Play_Stop(g_reentry_handle.load());
}

void reentrant_decode(int64_t reserved, char* data, int32_t size, DecodedFrameInfo* info, void* user) {
    host_decode<9>(reserved, data, size, info, user);
    Play_SetDecodeDataCallBack(g_reentry_handle.load(), host_decode<2>, user_value(3));
}

TEST_F(CallbacksTest, HostCallbackMayCallBackIntoThePluginFromInside) {
    // Stored before any callback can run, because the reentrant callbacks take the channel from
    // here and not from their user value.
    g_reentry_handle.store(h);
    dbl_set_picture_size(352, 288);
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, reentrant_display, user_value(1)), 1);
    play_stream();
    ASSERT_EQ(dbl_fire_display(port, 2, 16, 16, 1), 2);
    auto calls = rec().of(Kind::Display);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tag, 9);
    EXPECT_EQ(calls[1].tag, 2) << "the callback registered from inside takes the next frame";
    EXPECT_EQ(calls[1].user, user_value(2));
    EXPECT_EQ(g_reentry_picture.load(), 0);
    EXPECT_EQ(g_reentry_width.load(), 352);

    ASSERT_EQ(Play_SetDecodeDataCallBack(h, reentrant_decode, user_value(1)), 0);
    ASSERT_EQ(dbl_fire_decode(port, g_frame, 8, kDecodeInfo), 1);
    ASSERT_EQ(dbl_fire_decode(port, g_frame, 8, kDecodeInfo), 1);
    calls = rec().of(Kind::Decode);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tag, 9);
    EXPECT_EQ(calls[1].tag, 2);

    // Stopping from inside the display callback removes the dispatch for later frames.
    rec().clear();
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, stopping_display, user_value(1)), 1);
    EXPECT_EQ(dbl_fire_display(port, 1, 16, 16, 1), 1);
    // The first frame's callback has stopped the channel, so this frame finds no dispatch and is
    // not delivered.
    EXPECT_EQ(dbl_fire_display(port, 1, 16, 16, 1), 0);
    EXPECT_EQ(rec().count(Kind::Display), 1u);
    g_reentry_handle.store(nullptr);
}

// ---- concurrency -----------------------------------------------------------------------

std::atomic<int> g_pair_mismatches{0};
// Counted separately for each callback, so that the test can go on until both have really been
// called.
std::atomic<int> g_frames_a{0};
std::atomic<int> g_frames_b{0};

// Each callback accepts only the user value registered with it. Mismatches are counted here and
// asserted later on the test thread.
void display_a(int64_t, DisplayFrameInfo*, void* user) {
    if (user != user_value(0xA)) g_pair_mismatches.fetch_add(1);
    g_frames_a.fetch_add(1);
}
void display_b(int64_t, DisplayFrameInfo*, void* user) {
    if (user != user_value(0xB)) g_pair_mismatches.fetch_add(1);
    g_frames_b.fetch_add(1);
}

// The callback and its user value have to change as one unit. If a frame could see one replaced
// and the other not yet, display_a would receive 0xB or display_b 0xA.
TEST_F(CallbacksTest, DisplayInfoReRegisteredWhileTheLibrarysThreadDispatchesFrames) {
    play_stream();
    g_pair_mismatches.store(0);
    g_frames_a.store(0);
    g_frames_b.store(0);
    dbl_start_display_pump(port, 1, 8, 8);
    // Switch pairs while the pump's thread dispatches frames, until both have seen frames.
    // A deadline rather than a count of rounds: a sleep of 300 us is no sleep at all where
    // the system sleeps in whole milliseconds (Windows), and the rounds would be over before
    // the pump's first frames.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // 30 frames each is a target for a thorough run, not a requirement: if time runs out first,
    // the checks below still pass with one frame each.
    while (std::chrono::steady_clock::now() < deadline &&
           (g_frames_a.load() < 30 || g_frames_b.load() < 30)) {
        Play_SetDisPlayInfoCallback(h, display_a, user_value(0xA));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        Play_SetDisPlayInfoCallback(h, display_b, user_value(0xB));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Stopped before the counters are checked, so that no further frames are being dispatched
    // while they are read.
    const int delivered = dbl_stop_display_pump(port);
    EXPECT_GT(delivered, 0);
    EXPECT_GT(g_frames_a.load(), 0);
    EXPECT_GT(g_frames_b.load(), 0);
    EXPECT_EQ(g_pair_mismatches.load(), 0) << "a callback was called with the other's user value";
}

}  // namespace

HARNESS_MAIN(60)
