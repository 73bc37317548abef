// The exported boundary as a whole: the null-handle answer of every export that takes a
// handle, the unsupported operations, the ability record, Play_Init and Play_GetLastError.
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Results shown with their type, so that a row also fails when an export answers in the
// wrong type (a float -1.0 is not an int32 -1); floats by their bits.
std::string shown(int32_t v) { return "int32 " + std::to_string(v); }
// The compiler picks the overload from the export's declared return type, so the prefix records
// that type: the zero answers of different exports read "int32 0", "uint64 0" and "bool8 0" and
// never compare equal.
std::string shown(uint64_t v) { return "uint64 " + std::to_string(v); }
// Widening to unsigned makes the byte print as a number, and keeps it out of the int32 overload,
// where its type would be lost.
std::string shown(uint8_t v) { return "bool8 " + std::to_string(unsigned{v}); }
// The stream prints six significant digits by default, so two close floats can look alike; the bit
// pattern after them tells them apart. -1.0f becomes "float -1 (0xbf800000)".
std::string shown(float v) {
    uint32_t bits;
    // Copying the bytes is the defined way to read a float's representation; reading it through a
    // uint32_t pointer would break the aliasing rules.
    std::memcpy(&bits, &v, sizeof bits);
    std::ostringstream text;
    text << "float " << v << " (0x" << std::hex << bits << ")";
    return text.str();
}

// These callbacks have empty bodies because the rows need only non-null function pointers of the
// right signatures. Nothing here counts whether they run.
void draw_cb(int64_t, void*, void*) {}
void notify_cb(int64_t, void*) {}
void display_cb(int64_t, DisplayFrameInfo*, void*) {}
void decode_cb(int64_t, char*, int32_t, DecodedFrameInfo*, void*) {}
void snap_cb(int64_t, const char*, int32_t, SnapParam*, void*) {}

// Neither value is the address of an object. This file only passes them on, so they must not be
// given to anything that reads through them.
void* const kUser = reinterpret_cast<void*>(uintptr_t{0x5eed});
void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x77aa});

// Out-pointers the null-handle calls must leave alone.
struct Sentinels {
    // The four values differ from each other and from zero, so clearing an output or swapping two
    // of them is noticed as well as storing a result. Play_GetPictureSize is given the first two,
    // Play_GetColorParam all four.
    int32_t v[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    bool untouched() const {
        return v[0] == 0x1111 && v[1] == 0x2222 && v[2] == 0x3333 && v[3] == 0x4444;
    }
};

// One export call with its arguments filled in, except for the handle and the output slots, which
// the test supplies when it runs the row.
struct Row {
    const char* name;
    // The lambda returns the answer already turned into text by shown(), which lets exports with
    // int32, uint64, uint8 and float results share one function type.
    std::function<std::string(PLAY_HANDLE, Sentinels&)> call;
    std::string expected;
    bool tests_handle;  // false: the FEC_ group, which never looks at its handle
};

// Builds the table of exports that take a handle: 56 rows that test it and 8 FEC_ rows that don't.
// The number of rows is asserted by the test that walks them, so a new row has to be counted there
// too.
std::vector<Row> handle_exports() {
    // These are static because the lambdas use them without capturing them and run after this
    // function has returned; locals on the stack would be gone by then.
    static unsigned char data[64];
    static SnapParam snap{};
    static ZoomRect zoom{0.25f, 0.25f, 0.5f, 0.5f, 1, 0, {0, 0}};
    // Most rows expect -1 from a status call or 0 from an unsigned getter. Two expect int32 0,
    // with different meanings: for Play_FreePlayHandle it is the ordinary success value, while
    // Play_SetDisPlayInfoCallback answers 1 on success, so its 0 is a refusal.
    const std::string i_1 = shown(int32_t{-1}), i0 = shown(int32_t{0}), u0 = shown(uint64_t{0});
    using S = Sentinels;
    return {
        // boundary, channel, errors
        {"Play_FreePlayHandle", [](PLAY_HANDLE h, S&) { return shown(Play_FreePlayHandle(h)); }, i0, true},
        {"Play_SetStreamOpenMode", [](PLAY_HANDLE h, S&) { return shown(Play_SetStreamOpenMode(h, 1)); }, i_1, true},
        {"Play_SetDisplayBuf", [](PLAY_HANDLE h, S&) { return shown(Play_SetDisplayBuf(h, 6)); }, i_1, true},
        {"Play_GetLastError", [](PLAY_HANDLE h, S&) { return shown(Play_GetLastError(h)); }, i_1, true},
        // sources
        {"Play_OpenStream", [](PLAY_HANDLE h, S&) { return shown(Play_OpenStream(h, data, 64, 409600)); }, i_1, true},
        {"Play_InputStreamData", [](PLAY_HANDLE h, S&) { return shown(Play_InputStreamData(h, data, 64)); }, i_1, true},
        {"Play_GetSourceBufferRemain", [](PLAY_HANDLE h, S&) { return shown(Play_GetSourceBufferRemain(h)); }, u0, true},
        {"Play_GetBufferValue", [](PLAY_HANDLE h, S&) { return shown(Play_GetBufferValue(h, 1)); }, u0, true},
        {"Play_ResetSourceBuffer", [](PLAY_HANDLE h, S&) { return shown(Play_ResetSourceBuffer(h)); }, i_1, true},
        {"Play_OpenFile", [](PLAY_HANDLE h, S&) { return shown(Play_OpenFile(h, "clip.mp4")); }, i_1, true},
        // playback control
        {"Play_Play", [](PLAY_HANDLE h, S&) { return shown(Play_Play(h, kWindow)); }, i_1, true},
        {"Play_Stop", [](PLAY_HANDLE h, S&) { return shown(Play_Stop(h)); }, i_1, true},
        {"Play_Pause", [](PLAY_HANDLE h, S&) { return shown(Play_Pause(h, 1)); }, i_1, true},
        {"Play_Fast", [](PLAY_HANDLE h, S&) { return shown(Play_Fast(h)); }, i_1, true},
        {"Play_Slow", [](PLAY_HANDLE h, S&) { return shown(Play_Slow(h)); }, i_1, true},
        {"Play_OneByOne", [](PLAY_HANDLE h, S&) { return shown(Play_OneByOne(h)); }, i_1, true},
        {"Play_FileOneByOneBack", [](PLAY_HANDLE h, S&) { return shown(Play_FileOneByOneBack(h)); }, i_1, true},
        {"Play_RefreshPlay", [](PLAY_HANDLE h, S&) { return shown(Play_RefreshPlay(h)); }, i_1, true},
        {"Play_GetCurrentFrameRate", [](PLAY_HANDLE h, S&) { return shown(Play_GetCurrentFrameRate(h)); }, u0, true},
        {"Play_SetPlayedTimeEx", [](PLAY_HANDLE h, S&) { return shown(Play_SetPlayedTimeEx(h, 1000)); }, i_1, true},
        // file position and progress
        {"Play_GetFilePlayPos", [](PLAY_HANDLE h, S&) { return shown(Play_GetFilePlayPos(h)); }, shown(-1.0f), true},
        {"Play_SetFilePlayPos", [](PLAY_HANDLE h, S&) { return shown(Play_SetFilePlayPos(h, 0.5f)); }, i_1, true},
        {"Play_GetFileTime", [](PLAY_HANDLE h, S&) { return shown(Play_GetFileTime(h)); }, u0, true},
        {"Play_GetFileTotalFrames", [](PLAY_HANDLE h, S&) { return shown(Play_GetFileTotalFrames(h)); }, u0, true},
        {"Play_GetFilePlayedFrames", [](PLAY_HANDLE h, S&) { return shown(Play_GetFilePlayedFrames(h)); }, u0, true},
        {"Play_GetFilePlayedTime", [](PLAY_HANDLE h, S&) { return shown(Play_GetFilePlayedTime(h)); }, u0, true},
        {"Play_GetFileCurrentFrame", [](PLAY_HANDLE h, S&) { return shown(Play_GetFileCurrentFrame(h)); }, u0, true},
        {"Play_SetFileCurrentFrame", [](PLAY_HANDLE h, S&) { return shown(Play_SetFileCurrentFrame(h, 10)); }, i_1, true},
        // picture, colour and sound
        {"Play_GetPictureSize", [](PLAY_HANDLE h, S& s) { return shown(Play_GetPictureSize(h, &s.v[0], &s.v[1])); }, i_1, true},
        {"Play_GetColorParam", [](PLAY_HANDLE h, S& s) { return shown(Play_GetColorParam(h, &s.v[0], &s.v[1], &s.v[2], &s.v[3])); }, i_1, true},
        {"Play_SetColorParam", [](PLAY_HANDLE h, S&) { return shown(Play_SetColorParam(h, 1, 2, 3, 4)); }, i_1, true},
        {"Play_PlaySound", [](PLAY_HANDLE h, S&) { return shown(Play_PlaySound(h)); }, i_1, true},
        {"Play_StopSound", [](PLAY_HANDLE h, S&) { return shown(Play_StopSound(h)); }, i_1, true},
        {"Play_PlaySoundShare", [](PLAY_HANDLE h, S&) { return shown(Play_PlaySoundShare(h)); }, i_1, true},
        {"Play_StopSoundShare", [](PLAY_HANDLE h, S&) { return shown(Play_StopSoundShare(h)); }, i_1, true},
        {"Play_GetVolume", [](PLAY_HANDLE h, S&) { return shown(Play_GetVolume(h)); }, i_1, true},
        {"Play_SetVolume", [](PLAY_HANDLE h, S&) { return shown(Play_SetVolume(h, 50)); }, i_1, true},
        {"Play_GetSoundStatus", [](PLAY_HANDLE h, S&) { return shown(Play_GetSoundStatus(h)); }, shown(uint8_t{0}), true},
        // stream time, callbacks, snapshots, zoom
        {"Play_GetSpecialData", [](PLAY_HANDLE h, S&) { return shown(Play_GetSpecialData(h)); }, u0, true},
        {"Play_SetDrawCallback", [](PLAY_HANDLE h, S&) { return shown(Play_SetDrawCallback(h, draw_cb, kUser)); }, i_1, true},
        {"Play_SetFileEndCallback", [](PLAY_HANDLE h, S&) { return shown(Play_SetFileEndCallback(h, notify_cb, kUser)); }, i_1, true},
        {"Play_SetEncTypeChangeCallBack", [](PLAY_HANDLE h, S&) { return shown(Play_SetEncTypeChangeCallBack(h, notify_cb, kUser)); }, i_1, true},
        {"Play_SetDecodeDataCallBack", [](PLAY_HANDLE h, S&) { return shown(Play_SetDecodeDataCallBack(h, decode_cb, kUser)); }, i_1, true},
        {"Play_SetDisPlayInfoCallback", [](PLAY_HANDLE h, S&) { return shown(Play_SetDisPlayInfoCallback(h, display_cb, kUser)); }, i0, true},
        {"Play_StartSnapShot", [](PLAY_HANDLE h, S&) { return shown(Play_StartSnapShot(h, &snap, snap_cb, kUser)); }, i_1, true},
        {"Play_StopSnapShot", [](PLAY_HANDLE h, S&) { return shown(Play_StopSnapShot(h)); }, i_1, true},
        {"Play_EnterDigitalZoom", [](PLAY_HANDLE h, S&) { return shown(Play_EnterDigitalZoom(h, kWindow, draw_cb, kUser)); }, i_1, true},
        {"Play_LeaveDigitalZoom", [](PLAY_HANDLE h, S&) { return shown(Play_LeaveDigitalZoom(h)); }, i_1, true},
        {"Play_SetDisplayZoom", [](PLAY_HANDLE h, S&) { return shown(Play_SetDisplayZoom(h, &zoom)); }, i_1, true},
        // unsupported, with a null test
        {"Play_GetSpecialDataEx", [](PLAY_HANDLE h, S&) { return shown(Play_GetSpecialDataEx(h)); }, u0, true},
        {"Play_ReversePlay", [](PLAY_HANDLE h, S&) { return shown(Play_ReversePlay(h)); }, i_1, true},
        {"Play_SetSecretKey", [](PLAY_HANDLE h, S&) { return shown(Play_SetSecretKey(h, 1, data, 16)); }, i_1, true},
        {"Play_AdjustWaveAudio", [](PLAY_HANDLE h, S&) { return shown(Play_AdjustWaveAudio(h, 3)); }, i_1, true},
        {"Play_SetDDrawDevice", [](PLAY_HANDLE h, S&) { return shown(Play_SetDDrawDevice(h, 3)); }, i_1, true},
        {"Play_SetDecodeFrameType", [](PLAY_HANDLE h, S&) { return shown(Play_SetDecodeFrameType(h, 3)); }, i_1, true},
        {"Play_ThrowBFrameNum", [](PLAY_HANDLE h, S&) { return shown(Play_ThrowBFrameNum(h, 3)); }, i_1, true},
        // unsupported, never looking at the handle
        {"Play_FEC_Enable", [](PLAY_HANDLE h, S&) { return shown(Play_FEC_Enable(h)); }, i_1, false},
        {"Play_FEC_Disable", [](PLAY_HANDLE h, S&) { return shown(Play_FEC_Disable(h)); }, i_1, false},
        {"Play_FEC_GetSubPort", [](PLAY_HANDLE h, S&) { return shown(Play_FEC_GetSubPort(h, data, 1, 2)); }, i_1, false},
        {"Play_FEC_DelSubPort", [](PLAY_HANDLE h, S&) { return shown(Play_FEC_DelSubPort(h, 1)); }, i_1, false},
        {"Play_FEC_GetParam", [](PLAY_HANDLE h, S&) { return shown(Play_FEC_GetParam(h, 1, data)); }, i_1, false},
        {"Play_FEC_SetParam", [](PLAY_HANDLE h, S&) { return shown(Play_FEC_SetParam(h, 1, data)); }, i_1, false},
        {"Play_FEC_SetWnd", [](PLAY_HANDLE h, S&) { return shown(Play_FEC_SetWnd(h, 1, kWindow)); }, i_1, false},
        {"Play_FEC_SetCallBack", [](PLAY_HANDLE h, S&) { return shown(Play_FEC_SetCallBack(h, 1, data, kUser)); }, i_1, false},
    };
}

// The value also has to come through the plug-in's error translation unchanged: library code 3
// reads back as 8002, but 4242 is expected back as 4242.
constexpr int32_t kSeed = 4242;  // a library code no null-handle path could produce

// Adds a known starting error to the harness fixture, so that a test can tell an error left alone
// from one that was cleared or replaced.
class Boundary : public harness::PluginTest {
protected:
    // Leaves kSeed as this thread's last error through a refused library call.
    void seed_last_error() {
        // A port below 0 means this test has no playing stream yet. The check lets a test call the
        // helper again and again, as the table test does for each row, without opening another
        // stream.
        if (port < 0) play_stream();
        // For the double 0 means refused and 1 accepted. The setting stays after the helper
        // returns, so a test that needs Play_Fast to work again must set it back to 1.
        dbl_set_result("fast", 0);
        // The code is set on the library's side, for this port; the plug-in picks it up when the
        // next call is refused.
        dbl_set_last_error(port, kSeed);
        // An ASSERT in a helper leaves only the helper, not the test that called it.
        ASSERT_EQ(Play_Fast(h), -1);
        // The refused fast call is itself in the double's log. Without this, the checks for zero
        // library calls that follow would count it.
        dbl_clear_log();
    }
};

// Each row starts from a fresh seed, because reading the error at the end of the row clears it.
// The answer, the output slots and the call log are checked before that read.
TEST_F(Boundary, EveryExportTakingAHandleAnswersNullWithItsNullResultAndRecordsNothing) {
    play_stream();  // a live channel next to the null calls: nothing may reach its port
    const std::vector<Row> rows = handle_exports();
    ASSERT_EQ(rows.size(), 64u);  // the 68 exports less Init, Fini, GetPlayHandle, GetPluginAbility
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seed_last_error();
        // A new set for each row, so that a write by one export isn't reported against the rows
        // after it.
        Sentinels out;
        EXPECT_EQ(row.call(nullptr, out), row.expected);
        EXPECT_TRUE(out.untouched());
        EXPECT_EQ(dbl_call_count(nullptr), 0u) << harness::ops();
        // The FEC_ group records 8037 whatever the handle; every other export leaves the
        // seed, which Play_GetLastError(0) itself must not have consumed either.
        EXPECT_EQ(last_error(), row.tests_handle ? kSeed : PLUGIN_ERR_UNSUPPORTED);
        // The first read cleared the error. For the FEC_ rows this also shows that 8037 replaced
        // the seed: had both been kept, 4242 would come out here.
        EXPECT_EQ(last_error(), 0);
    }
}

// The error belongs to the thread, not to the channel. It is recorded through h, survives three
// null queries, comes out as 4242 through the other handle, and is then gone for h as well.
TEST_F(Boundary, NullHandleErrorQueryNeitherReadsNorClears) {
    seed_last_error();
    // Repeated so that a null query that cleared the error would show below, where the seed is
    // still expected.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Play_GetLastError(nullptr), -1);
    // Another channel's handle reads the same thread's error.
    PLAY_HANDLE other = Play_GetPlayHandle();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Play_GetLastError(other), kSeed);
    // The 0 comes from the read through the other handle having used up the one shared entry.
    EXPECT_EQ(Play_GetLastError(h), 0);
    Play_FreePlayHandle(other);
}

// ---- unsupported operations ------------------------------------------------------------

struct Unsupported {
    // Like Row, but without output slots, and meant to be called with a live handle as well as a
    // null one.
    const char* name;
    std::function<std::string(PLAY_HANDLE)> call;
    std::string expected;
};

// Lists the 15 operations the plug-in refuses: 7 that test for a null handle and 8 of the FEC_
// group. A row added here is picked up by both tests below, the second choosing by name prefix.
std::vector<Unsupported> unsupported_operations() {
    // The buffer holds 16 bytes, yet the Play_SetSecretKey row announces 1 << 30 (1073741824). The
    // refusal must therefore come without reading the key, or the read would run far past the end.
    static unsigned char data[16];
    const std::string i_1 = shown(int32_t{-1});
    return {
        {"Play_GetSpecialDataEx", [](PLAY_HANDLE h) { return shown(Play_GetSpecialDataEx(h)); }, shown(uint64_t{0})},
        {"Play_ReversePlay", [](PLAY_HANDLE h) { return shown(Play_ReversePlay(h)); }, i_1},
        {"Play_SetSecretKey", [](PLAY_HANDLE h) { return shown(Play_SetSecretKey(h, -7, data, 1 << 30)); }, i_1},
        {"Play_AdjustWaveAudio", [](PLAY_HANDLE h) { return shown(Play_AdjustWaveAudio(h, -1)); }, i_1},
        {"Play_SetDDrawDevice", [](PLAY_HANDLE h) { return shown(Play_SetDDrawDevice(h, 0)); }, i_1},
        {"Play_SetDecodeFrameType", [](PLAY_HANDLE h) { return shown(Play_SetDecodeFrameType(h, 2)); }, i_1},
        {"Play_ThrowBFrameNum", [](PLAY_HANDLE h) { return shown(Play_ThrowBFrameNum(h, 9)); }, i_1},
        {"Play_FEC_Enable", [](PLAY_HANDLE h) { return shown(Play_FEC_Enable(h)); }, i_1},
        {"Play_FEC_Disable", [](PLAY_HANDLE h) { return shown(Play_FEC_Disable(h)); }, i_1},
        {"Play_FEC_GetSubPort", [](PLAY_HANDLE h) { return shown(Play_FEC_GetSubPort(h, data, 0, 1)); }, i_1},
        {"Play_FEC_DelSubPort", [](PLAY_HANDLE h) { return shown(Play_FEC_DelSubPort(h, 3)); }, i_1},
        {"Play_FEC_GetParam", [](PLAY_HANDLE h) { return shown(Play_FEC_GetParam(h, 4, data)); }, i_1},
        {"Play_FEC_SetParam", [](PLAY_HANDLE h) { return shown(Play_FEC_SetParam(h, 4, data)); }, i_1},
        {"Play_FEC_SetWnd", [](PLAY_HANDLE h) { return shown(Play_FEC_SetWnd(h, 0, kWindow)); }, i_1},
        {"Play_FEC_SetCallBack", [](PLAY_HANDLE h) { return shown(Play_FEC_SetCallBack(h, 0, data, kUser)); }, i_1},
    };
}

TEST_F(Boundary, UnsupportedOperationsRecord8037OnceAndTouchNothing) {
    play_stream();  // a playing channel: an operation that reached the library would show
    for (const Unsupported& op : unsupported_operations()) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(h), op.expected);
        EXPECT_EQ(dbl_call_count(nullptr), 0u) << harness::ops();
        EXPECT_EQ(last_error(), PLUGIN_ERR_UNSUPPORTED);
        // The second read shows that one call records one error, and it leaves the thread without
        // an error for the next row.
        EXPECT_EQ(last_error(), 0);
    }
    // The channel plays on.
    EXPECT_EQ(Play_Fast(h), 0);
}

TEST_F(Boundary, FecGroupNeverLooksAtItsHandle) {
    // Not a channel at all: dereferencing it would fault (and ASan would say so).
    PLAY_HANDLE bogus = reinterpret_cast<PLAY_HANDLE>(uintptr_t{0x10});
    for (const Unsupported& op : unsupported_operations()) {
        // Nine is the length of "Play_FEC_". The other seven operations must be skipped: the bogus
        // handle isn't null, so it would get past their null test.
        if (std::strncmp(op.name, "Play_FEC_", 9) != 0) continue;
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(bogus), op.expected);
        // This read also clears the error, so the 8037 expected after the null call can only have
        // been recorded by that call.
        EXPECT_EQ(last_error(), PLUGIN_ERR_UNSUPPORTED);
        EXPECT_EQ(op.call(nullptr), op.expected);
        EXPECT_EQ(last_error(), PLUGIN_ERR_UNSUPPORTED);
        EXPECT_EQ(last_error(), 0);
    }
    // The case the host meets: a null handle, then the error read through a live one.
    EXPECT_EQ(Play_FEC_GetParam(nullptr, 0, nullptr), -1);
    // The error has to be read through a live handle, since Play_GetLastError(nullptr) answers -1
    // without looking at it.
    EXPECT_EQ(Play_GetLastError(h), PLUGIN_ERR_UNSUPPORTED);
    EXPECT_EQ(Play_GetLastError(h), 0);
}

// ---- ability record, Play_Init -----------------------------------------------------------

TEST_F(Boundary, AbilityRecordIsWrittenExceptEntrySix) {
    PluginAbility ability;
    // The fill differs from both values the plug-in writes, 0 and 1, so an entry left alone can't
    // pass for a written one. An untouched 32-bit entry reads 0x55555555.
    std::memset(&ability, 0x55, sizeof ability);
    seed_last_error();
    EXPECT_EQ(Play_GetPluginAbility(&ability), 0);
    // Index 6 is the entry the plug-in leaves to the host, so its expected value is the fill
    // pattern and not an ability.
    const int32_t expected[18] = {1, 1, 1, 1, 1, 0, 0x55555555, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(ability.entry[i], expected[i]) << "entry " << i;
    // Byte for byte: offset 24..27 still holds the host's bytes.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&ability);
    // Entry 6 starts at byte 6 * 4 = 24. The bytes are read as unsigned char, which may view any
    // object.
    for (int i = 24; i < 28; ++i) EXPECT_EQ(bytes[i], 0x55) << "byte " << i;
    // A successful query must not clear or replace an error the host hasn't read yet.
    EXPECT_EQ(last_error(), kSeed);

    // Asked again over a record already filled: the same answer.
    EXPECT_EQ(Play_GetPluginAbility(&ability), 0);
    // Entry 6 must still hold the fill after the second call, so this catches a write that happens
    // only on a repeated query.
    for (int i = 0; i < 18; ++i) EXPECT_EQ(ability.entry[i], expected[i]) << "entry " << i;
}

// A null record is not treated as an error: the answer is the same 0 as for a filled record, and
// nothing is recorded for the thread.
TEST_F(Boundary, AbilityWithNullRecordReturnsZero) {
    EXPECT_EQ(Play_GetPluginAbility(nullptr), 0);
    EXPECT_EQ(last_error(), 0);
}

TEST_F(Boundary, InitAnyNumberOfTimesChangesNothing) {
    // This program never called Play_Init before: the fixture's channel already works.
    seed_last_error();
    // ASSERT stops at the first failing call instead of reporting up to fifty failures.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(Play_Init(), 0);
    // The helper emptied the log after its own refused call, so a count of 0 speaks for the
    // Play_Init calls alone.
    EXPECT_EQ(dbl_call_count(nullptr), 0u);
    EXPECT_EQ(last_error(), kSeed);  // the registry keeps its entries
    // The channel keeps playing and the translation stays in force.
    dbl_set_result("fast", 0);
    // Code 3 is one the plug-in translates, so 8002 below shows the mapping still works after the
    // repeated calls; an untranslated code such as 4242 couldn't show that.
    dbl_set_last_error(port, 3);
    EXPECT_EQ(Play_Fast(h), -1);
    EXPECT_EQ(last_error(), 8002);
    // The refusal set above lasts until it is changed, so the double has to accept again before
    // Play_Fast can succeed.
    dbl_set_result("fast", 1);
    EXPECT_EQ(Play_Fast(h), 0);
    // A channel created after the calls works as well.
    PLAY_HANDLE other = Play_GetPlayHandle();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Play_OpenStream(other, nullptr, 0, 409600), 0);
    // Called between opening and playing: if Play_Init reset channel state, the stream opened just
    // before would be lost and Play_Play would fail.
    EXPECT_EQ(Play_Init(), 0);
    EXPECT_EQ(Play_Play(other, kWindow), 0);
    // This channel was created by the test itself, not by the fixture, so it is freed here, while
    // still playing, and the call must report success.
    EXPECT_EQ(Play_FreePlayHandle(other), 0);
}

}  // namespace

HARNESS_MAIN(120)
