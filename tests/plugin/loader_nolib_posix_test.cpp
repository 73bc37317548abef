// The plug-in when libplaysdk.so cannot be found at all. This program is not linked against
// the play library double and runs with a search path that does not hold it: every library
// operation is then the loader's failing stand-in. No port can be obtained, so the opens fail
// with 8034, and every export still gives a plain answer.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The four overloads put the C type in front of the value, so one string comparison checks both
// the return type and the number. An int32 0 becomes "int32 0" and a 64-bit 0 becomes "uint64 0",
// which do not compare equal. Overload resolution picks the prefix from what the export is
// declared to return.
std::string shown(int32_t v) { return "int32 " + std::to_string(v); }
std::string shown(uint64_t v) { return "uint64 " + std::to_string(v); }
// Prints the byte as a number, so a value other than 0 or 1 would show up as itself instead of as
// plain true.
std::string shown(uint8_t v) { return "bool8 " + std::to_string(unsigned{v}); }
// std::to_string writes six decimals, so 0.0f reads "float 0.000000". The expected text goes
// through the same overload and gets the same rounding.
std::string shown(float v) { return "float " + std::to_string(v); }

// The callbacks only supply a non-null address of the right signature for the rows that register
// one. Their bodies are empty because no check depends on their being invoked.
void draw_cb(int64_t, void*, void*) {}
void notify_cb(int64_t, void*) {}
void display_cb(int64_t, DisplayFrameInfo*, void*) {}
void decode_cb(int64_t, char*, int32_t, DecodedFrameInfo*, void*) {}
void snap_cb(int64_t, const char*, int32_t, SnapParam*, void*) {}

// One export call with fixed arguments and the outcome expected of it. Exports with different
// signatures and return types fit one table because the call is wrapped in a function that takes
// only the handle and returns text.
struct Row {
    const char* name;
    // The lambdas stored here capture nothing; the channel comes in at call time, so the same
    // table can be run repeatedly on whichever handle the test holds.
    std::function<std::string(PLAY_HANDLE)> call;
    std::string result;
    int32_t error;  // what the thread reads afterwards
};

// Builds the expectations for a channel that never gets a library port. The argument buffers are
// static for two reasons: captureless lambdas can name them, and they must outlive this function,
// since the calls are made after it has returned.
std::vector<Row> rows() {
    static unsigned char data[64];
    // Scratch output shared by the picture size row (first two elements) and the colour row (all
    // four). The contents are not checked, only the result and the error.
    static int32_t out[4];
    // A filled-in request, set up once on the first call. Its row still expects kNotOpen, so the
    // folder is just a value to pass along.
    static SnapParam snap = [] {
        SnapParam p{};
        p.mode = 0;
        p.count = 1;
        std::strcpy(p.folder, "never/");
        return p;
    }();
    static ZoomRect zoom{0.25f, 0.25f, 0.5f, 0.5f, 1, 0, {0, 0}};
    // Expected texts come from the same overloads as the actual ones: "int32 -1", "int32 0" and
    // "uint64 0". The uint64 exports report failure as 0, which could also be a genuine answer, so
    // for those rows the error column is what tells a refusal apart.
    const std::string i_1 = shown(int32_t{-1}), i0 = shown(int32_t{0}), u0 = shown(uint64_t{0});
    // The result for operations that need a port, which this channel cannot obtain.
    constexpr int32_t kNotOpen = PLUGIN_ERR_NOT_OPEN;
    // A refused library call asks the (missing) error query, whose stand-in answers 0.
    constexpr int32_t kRefused = PLUGIN_ERR_NONE;
    // Expected from exports the plug-in itself declines; the error is recorded whether or not the
    // channel has a port.
    constexpr int32_t kUnsupported = PLUGIN_ERR_UNSUPPORTED;
    // Rows expecting success with error 0 are those that can be answered without a port, such as
    // the open mode, the display buffer count or stopping a snapshot that was never started.
    // Play_SetDisPlayInfoCallback reports success as 1 where the other setters give 0.
    return {
        {"Play_SetStreamOpenMode", [](PLAY_HANDLE h) { return shown(Play_SetStreamOpenMode(h, 1)); }, i0, 0},
        {"Play_SetDisplayBuf", [](PLAY_HANDLE h) { return shown(Play_SetDisplayBuf(h, 4)); }, i0, 0},
        {"Play_OpenStream", [](PLAY_HANDLE h) { return shown(Play_OpenStream(h, data, 64, 409600)); }, i_1, kNotOpen},
        {"Play_OpenFile", [](PLAY_HANDLE h) { return shown(Play_OpenFile(h, "clip.mp4")); }, i_1, kNotOpen},
        {"Play_InputStreamData", [](PLAY_HANDLE h) { return shown(Play_InputStreamData(h, data, 64)); }, i_1, kNotOpen},
        {"Play_GetSourceBufferRemain", [](PLAY_HANDLE h) { return shown(Play_GetSourceBufferRemain(h)); }, u0, kNotOpen},
        {"Play_GetBufferValue", [](PLAY_HANDLE h) { return shown(Play_GetBufferValue(h, 1)); }, u0, kNotOpen},
        {"Play_ResetSourceBuffer", [](PLAY_HANDLE h) { return shown(Play_ResetSourceBuffer(h)); }, i_1, kNotOpen},
        {"Play_Play", [](PLAY_HANDLE h) { return shown(Play_Play(h, nullptr)); }, i_1, kNotOpen},
        {"Play_Stop", [](PLAY_HANDLE h) { return shown(Play_Stop(h)); }, i_1, kNotOpen},
        {"Play_Pause", [](PLAY_HANDLE h) { return shown(Play_Pause(h, 1)); }, i_1, kNotOpen},
        {"Play_Fast", [](PLAY_HANDLE h) { return shown(Play_Fast(h)); }, i_1, kNotOpen},
        {"Play_Slow", [](PLAY_HANDLE h) { return shown(Play_Slow(h)); }, i_1, kNotOpen},
        {"Play_OneByOne", [](PLAY_HANDLE h) { return shown(Play_OneByOne(h)); }, i_1, kNotOpen},
        {"Play_FileOneByOneBack", [](PLAY_HANDLE h) { return shown(Play_FileOneByOneBack(h)); }, i_1, kNotOpen},
        {"Play_RefreshPlay", [](PLAY_HANDLE h) { return shown(Play_RefreshPlay(h)); }, i_1, kNotOpen},
        {"Play_GetCurrentFrameRate", [](PLAY_HANDLE h) { return shown(Play_GetCurrentFrameRate(h)); }, u0, kNotOpen},
        {"Play_SetPlayedTimeEx", [](PLAY_HANDLE h) { return shown(Play_SetPlayedTimeEx(h, 10)); }, i_1, kNotOpen},
        {"Play_GetFilePlayPos", [](PLAY_HANDLE h) { return shown(Play_GetFilePlayPos(h)); }, shown(0.0f), kNotOpen},
        {"Play_SetFilePlayPos", [](PLAY_HANDLE h) { return shown(Play_SetFilePlayPos(h, 0.5f)); }, i_1, kNotOpen},
        {"Play_GetFileTime", [](PLAY_HANDLE h) { return shown(Play_GetFileTime(h)); }, u0, kNotOpen},
        {"Play_GetFileTotalFrames", [](PLAY_HANDLE h) { return shown(Play_GetFileTotalFrames(h)); }, u0, kNotOpen},
        {"Play_GetFilePlayedFrames", [](PLAY_HANDLE h) { return shown(Play_GetFilePlayedFrames(h)); }, u0, kNotOpen},
        {"Play_GetFilePlayedTime", [](PLAY_HANDLE h) { return shown(Play_GetFilePlayedTime(h)); }, u0, kNotOpen},
        {"Play_GetFileCurrentFrame", [](PLAY_HANDLE h) { return shown(Play_GetFileCurrentFrame(h)); }, u0, kNotOpen},
        {"Play_SetFileCurrentFrame", [](PLAY_HANDLE h) { return shown(Play_SetFileCurrentFrame(h, 3)); }, i_1, kNotOpen},
        {"Play_GetPictureSize", [](PLAY_HANDLE h) { return shown(Play_GetPictureSize(h, &out[0], &out[1])); }, i_1, kNotOpen},
        {"Play_GetColorParam", [](PLAY_HANDLE h) { return shown(Play_GetColorParam(h, &out[0], &out[1], &out[2], &out[3])); }, i_1, kNotOpen},
        {"Play_SetColorParam", [](PLAY_HANDLE h) { return shown(Play_SetColorParam(h, 1, 2, 3, 4)); }, i_1, kNotOpen},
        {"Play_PlaySound", [](PLAY_HANDLE h) { return shown(Play_PlaySound(h)); }, i_1, kNotOpen},
        // Stop sound takes no port: it reaches the missing operation, which refuses.
        {"Play_StopSound", [](PLAY_HANDLE h) { return shown(Play_StopSound(h)); }, i_1, kRefused},
        {"Play_PlaySoundShare", [](PLAY_HANDLE h) { return shown(Play_PlaySoundShare(h)); }, i_1, kNotOpen},
        {"Play_StopSoundShare", [](PLAY_HANDLE h) { return shown(Play_StopSoundShare(h)); }, i_1, kNotOpen},
        {"Play_GetVolume", [](PLAY_HANDLE h) { return shown(Play_GetVolume(h)); }, i_1, kNotOpen},
        {"Play_SetVolume", [](PLAY_HANDLE h) { return shown(Play_SetVolume(h, 50)); }, i_1, kNotOpen},
        {"Play_GetSoundStatus", [](PLAY_HANDLE h) { return shown(Play_GetSoundStatus(h)); }, shown(uint8_t{0}), 0},
        {"Play_GetSpecialData", [](PLAY_HANDLE h) { return shown(Play_GetSpecialData(h)); }, u0, kNotOpen},
        {"Play_SetDrawCallback", [](PLAY_HANDLE h) { return shown(Play_SetDrawCallback(h, draw_cb, nullptr)); }, i0, 0},
        // These three register with the library at once, port -1 or not.
        {"Play_SetFileEndCallback", [](PLAY_HANDLE h) { return shown(Play_SetFileEndCallback(h, notify_cb, nullptr)); }, i_1, kRefused},
        {"Play_SetEncTypeChangeCallBack", [](PLAY_HANDLE h) { return shown(Play_SetEncTypeChangeCallBack(h, notify_cb, nullptr)); }, i_1, kRefused},
        {"Play_SetDecodeDataCallBack", [](PLAY_HANDLE h) { return shown(Play_SetDecodeDataCallBack(h, decode_cb, nullptr)); }, i_1, kRefused},
        {"Play_SetDisPlayInfoCallback", [](PLAY_HANDLE h) { return shown(Play_SetDisPlayInfoCallback(h, display_cb, nullptr)); }, shown(int32_t{1}), 0},
        {"Play_StartSnapShot", [](PLAY_HANDLE h) { return shown(Play_StartSnapShot(h, &snap, snap_cb, nullptr)); }, i_1, kNotOpen},
        {"Play_StopSnapShot", [](PLAY_HANDLE h) { return shown(Play_StopSnapShot(h)); }, i0, 0},
        {"Play_EnterDigitalZoom", [](PLAY_HANDLE h) { return shown(Play_EnterDigitalZoom(h, nullptr, draw_cb, nullptr)); }, i_1, kNotOpen},
        {"Play_LeaveDigitalZoom", [](PLAY_HANDLE h) { return shown(Play_LeaveDigitalZoom(h)); }, i_1, kNotOpen},
        {"Play_SetDisplayZoom", [](PLAY_HANDLE h) { return shown(Play_SetDisplayZoom(h, &zoom)); }, i_1, kNotOpen},
        {"Play_GetSpecialDataEx", [](PLAY_HANDLE h) { return shown(Play_GetSpecialDataEx(h)); }, u0, kUnsupported},
        {"Play_ReversePlay", [](PLAY_HANDLE h) { return shown(Play_ReversePlay(h)); }, i_1, kUnsupported},
        {"Play_SetSecretKey", [](PLAY_HANDLE h) { return shown(Play_SetSecretKey(h, 1, data, 2)); }, i_1, kUnsupported},
        {"Play_AdjustWaveAudio", [](PLAY_HANDLE h) { return shown(Play_AdjustWaveAudio(h, 1)); }, i_1, kUnsupported},
        {"Play_SetDDrawDevice", [](PLAY_HANDLE h) { return shown(Play_SetDDrawDevice(h, 1)); }, i_1, kUnsupported},
        {"Play_SetDecodeFrameType", [](PLAY_HANDLE h) { return shown(Play_SetDecodeFrameType(h, 1)); }, i_1, kUnsupported},
        {"Play_ThrowBFrameNum", [](PLAY_HANDLE h) { return shown(Play_ThrowBFrameNum(h, 1)); }, i_1, kUnsupported},
        {"Play_FEC_Enable", [](PLAY_HANDLE h) { return shown(Play_FEC_Enable(h)); }, i_1, kUnsupported},
        {"Play_FEC_Disable", [](PLAY_HANDLE h) { return shown(Play_FEC_Disable(h)); }, i_1, kUnsupported},
        {"Play_FEC_GetSubPort", [](PLAY_HANDLE h) { return shown(Play_FEC_GetSubPort(h, data, 1, 2)); }, i_1, kUnsupported},
        {"Play_FEC_DelSubPort", [](PLAY_HANDLE h) { return shown(Play_FEC_DelSubPort(h, 1)); }, i_1, kUnsupported},
        {"Play_FEC_GetParam", [](PLAY_HANDLE h) { return shown(Play_FEC_GetParam(h, 1, data)); }, i_1, kUnsupported},
        {"Play_FEC_SetParam", [](PLAY_HANDLE h) { return shown(Play_FEC_SetParam(h, 1, data)); }, i_1, kUnsupported},
        {"Play_FEC_SetWnd", [](PLAY_HANDLE h) { return shown(Play_FEC_SetWnd(h, 1, nullptr)); }, i_1, kUnsupported},
        {"Play_FEC_SetCallBack", [](PLAY_HANDLE h) { return shown(Play_FEC_SetCallBack(h, 1, data, nullptr)); }, i_1, kUnsupported},
    };
}

// Checks the precondition of the whole program, and is declared first so that its failure is
// reported ahead of the others. These are plain TESTs because harness::PluginTest calls dbl_reset,
// which belongs to the double this program is not linked against.
TEST(NoPlayLibrary, TheLibraryIsReallyAbsent) {
    void* found = dlopen("libplaysdk.so", RTLD_NOW | RTLD_LOCAL);
    // Closed before the assertion, since a failing ASSERT_EQ returns from the test at once.
    // Afterwards the pointer is only compared with null, not used.
    if (found) dlclose(found);
    ASSERT_EQ(found, nullptr) << "libplaysdk.so is on the search path; this program needs it absent";
}

// Each read of the last error also clears it. The second 8034 therefore has to come from
// Play_OpenFile and cannot be left over from Play_OpenStream, and the third read finds 0.
TEST(NoPlayLibrary, OpensFailWithNotOpen) {
    PLAY_HANDLE h = Play_GetPlayHandle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Play_OpenStream(h, nullptr, 0, 409600), -1);
    EXPECT_EQ(Play_GetLastError(h), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(Play_OpenFile(h, "clip.mp4"), -1);
    EXPECT_EQ(Play_GetLastError(h), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(Play_GetLastError(h), 0);
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
}

// Runs the whole table on a single channel, so a row also shows that the calls before it left
// nothing behind that changes its answer.
TEST(NoPlayLibrary, EveryExportAnswersPlainly) {
    EXPECT_EQ(Play_Init(), 0);
    // Zeroed first, so the 1 expected in entry[0] can only have been written by the call.
    PluginAbility ability{};
    EXPECT_EQ(Play_GetPluginAbility(&ability), 0);
    EXPECT_EQ(ability.entry[0], 1);
    PLAY_HANDLE h = Play_GetPlayHandle();
    ASSERT_NE(h, nullptr);
    const std::vector<Row> table = rows();
    // The count is a constant: adding or removing a row means changing it as well.
    EXPECT_EQ(table.size(), 62u);  // all 64 handle exports but GetLastError, FreePlayHandle
    // On the second pass the channel has already been through failed opens and callback
    // registrations, and all 62 rows must still give the same text and error.
    for (int pass = 0; pass < 2; ++pass) {  // nothing changes by trying again
        for (const Row& row : table) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.call(h), row.result);
            // Must follow the call directly, on the same thread, because errors are kept per
            // thread. The first read takes the row's error; the second proves the entry is empty
            // again, so a leftover 8034 cannot satisfy the next row that expects 8034.
            EXPECT_EQ(Play_GetLastError(h), row.error);
            EXPECT_EQ(Play_GetLastError(h), 0);
        }
    }
    // A null handle is answered with -1, distinct from the 0 that means no error.
    EXPECT_EQ(Play_GetLastError(nullptr), -1);
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    // Comes last because Play_Fini empties the error tables for the rest of the process.
    EXPECT_EQ(Play_Fini(), 0);
}

}  // namespace

// The 120 seconds cover the whole program, not each test; when they run out, the watchdog prints a
// message and ends the process with exit code 3.
HARNESS_MAIN(120)
