// Fault injection in the SQLite way: every export that reaches the play library is run once
// to learn the library calls it makes, then again with each of those calls failing in turn
// (that call and every later one of its operation). Each time the export must fail with its
// failure result and the library's code translated, or, for the calls it deliberately does
// without, succeed; it must leave no library port behind; and once the fault is gone the
// same export must work on the same channel.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// A library code and the host's reading of it.
constexpr uint32_t kLibraryError = 40;
constexpr int32_t kHostError = 8011;

enum class Setup { kNothing, kStream, kFile, kIndexedFile, kZoomed };

// How an export meets a failure of one of its library calls, where it does not fail with the
// library's code translated.
enum class Meets {
    kWithout,     // succeeds as if the call had worked (the host is not told)
    kRecording,   // succeeds and leaves the translated code as the host's last error
    kNotOpen,     // fails with PLUGIN_ERR_NOT_OPEN: the channel got no port
    kPortsError,  // fails with the channel's port's own last error (the call takes no port)
    kQuietly,     // fails without an error: its failure result is an ordinary answer
};

struct Walk {
    const char* name;
    Setup setup;
    std::function<int64_t(PLAY_HANDLE)> call;
    int64_t failure;                       // the export's result when a library call fails
    std::map<std::string, Meets> meets;    // library calls it meets otherwise
};

void* const kWindow = nullptr;
int32_t g_w = 0, g_h = 0, g_v[4] = {};
char g_block[1000] = {};
void on_draw(int64_t, void*, void*) {}
void on_notify(int64_t, void*) {}
void on_decode(int64_t, char*, int32_t, DecodedFrameInfo*, void*) {}
void on_snap(int64_t, const char*, int32_t, SnapParam*, void*) {}

SnapParam single_shot() {
    SnapParam p;
    std::memset(&p, 0, sizeof p);
    p.mode = 0;
    std::snprintf(p.prefix, sizeof p.prefix, "fault-walk-picture");
    return p;
}

constexpr Meets kWithout = Meets::kWithout, kRecording = Meets::kRecording, kNotOpen = Meets::kNotOpen;
const std::map<std::string, Meets> kOpenMeets = {
    {"get_free_port", kNotOpen},        {"set_stream_open_mode", kNotOpen}, {"set_file_index_callback", kWithout},
    {"set_file_end_callback", kWithout}, {"set_draw_callback", kWithout},    {"set_display_callback", kWithout},
    {"close_stream", kWithout},          {"close_file", kWithout},
};

const Walk kWalks[] = {
    {"OpenStream", Setup::kNothing, [](PLAY_HANDLE h) { return Play_OpenStream(h, nullptr, 0, 409600); }, -1, kOpenMeets},
    {"OpenFile", Setup::kNothing, [](PLAY_HANDLE h) { return Play_OpenFile(h, "walk.mp4"); }, -1, kOpenMeets},
    {"InputStreamData", Setup::kStream, [](PLAY_HANDLE h) { return Play_InputStreamData(h, g_block, sizeof g_block); }, -1, {}},
    {"GetSourceBufferRemain", Setup::kStream, [](PLAY_HANDLE h) { return static_cast<int64_t>(Play_GetSourceBufferRemain(h)); }, 0, {}},
    {"GetBufferValue", Setup::kStream, [](PLAY_HANDLE h) { return static_cast<int64_t>(Play_GetBufferValue(h, 1)); }, 0, {}},
    {"ResetSourceBuffer", Setup::kStream, [](PLAY_HANDLE h) { return Play_ResetSourceBuffer(h); }, -1, {}},
    {"Play", Setup::kStream, [](PLAY_HANDLE h) { return Play_Play(h, kWindow); }, -1, {{"close_stream", kWithout}}},
    {"Stop", Setup::kStream, [](PLAY_HANDLE h) { return Play_Stop(h); }, -1,
     {{"set_display_callback", kWithout}, {"stop", kRecording}, {"close_stream", kRecording}}},
    {"Pause", Setup::kStream, [](PLAY_HANDLE h) { return Play_Pause(h, 1); }, -1, {{"pause", kRecording}}},
    {"Resume", Setup::kStream, [](PLAY_HANDLE h) { return Play_Pause(h, 0); }, -1, {{"pause", kRecording}, {"play", kWithout}}},
    {"Fast", Setup::kStream, [](PLAY_HANDLE h) { return Play_Fast(h); }, -1, {}},
    {"Slow", Setup::kStream, [](PLAY_HANDLE h) { return Play_Slow(h); }, -1, {}},
    {"OneByOne", Setup::kStream, [](PLAY_HANDLE h) { return Play_OneByOne(h); }, -1, {}},
    {"FileOneByOneBack", Setup::kIndexedFile, [](PLAY_HANDLE h) { return Play_FileOneByOneBack(h); }, -1, {}},
    {"RefreshPlay", Setup::kStream, [](PLAY_HANDLE h) { return Play_RefreshPlay(h); }, -1, {}},
    {"GetCurrentFrameRate", Setup::kStream, [](PLAY_HANDLE h) { return static_cast<int64_t>(Play_GetCurrentFrameRate(h)); }, 0, {}},
    {"SetPlayedTimeEx", Setup::kFile, [](PLAY_HANDLE h) { return Play_SetPlayedTimeEx(h, 1000); }, -1, {}},
    {"GetFilePlayPos", Setup::kFile, [](PLAY_HANDLE h) { return static_cast<int64_t>(Play_GetFilePlayPos(h) * 1000); }, 0, {}},
    {"SetFilePlayPos", Setup::kFile, [](PLAY_HANDLE h) { return Play_SetFilePlayPos(h, 0.5f); }, -1, {}},
    {"GetFileTime", Setup::kFile, [](PLAY_HANDLE h) { return static_cast<int64_t>(Play_GetFileTime(h)); }, 0, {}},
    {"GetFileTotalFrames", Setup::kFile, [](PLAY_HANDLE h) { return static_cast<int64_t>(Play_GetFileTotalFrames(h)); }, 0, {}},
    {"GetFilePlayedFrames", Setup::kFile, [](PLAY_HANDLE h) { return static_cast<int64_t>(Play_GetFilePlayedFrames(h)); }, 0, {}},
    {"GetFilePlayedTime", Setup::kFile, [](PLAY_HANDLE h) { return static_cast<int64_t>(Play_GetFilePlayedTime(h)); }, 0, {}},
    {"GetFileCurrentFrame", Setup::kFile, [](PLAY_HANDLE h) { return static_cast<int64_t>(Play_GetFileCurrentFrame(h)); }, 0, {}},
    {"SetFileCurrentFrame", Setup::kFile, [](PLAY_HANDLE h) { return Play_SetFileCurrentFrame(h, 10); }, -1, {}},
    {"GetPictureSize", Setup::kStream, [](PLAY_HANDLE h) { return Play_GetPictureSize(h, &g_w, &g_h); }, -1, {}},
    {"GetColorParam", Setup::kStream, [](PLAY_HANDLE h) { return Play_GetColorParam(h, &g_v[0], &g_v[1], &g_v[2], &g_v[3]); }, -1, {}},
    {"SetColorParam", Setup::kStream, [](PLAY_HANDLE h) { return Play_SetColorParam(h, 1, 2, 3, 4); }, -1, {}},
    {"PlaySound", Setup::kStream, [](PLAY_HANDLE h) { return Play_PlaySound(h); }, -1, {}},
    // Stop sound takes no port: the error asked for is the channel's port's, which the
    // refusal did not set.
    {"StopSound", Setup::kStream, [](PLAY_HANDLE h) { return Play_StopSound(h); }, -1, {{"stop_sound", Meets::kPortsError}}},
    {"PlaySoundShare", Setup::kStream, [](PLAY_HANDLE h) { return Play_PlaySoundShare(h); }, -1, {}},
    {"StopSoundShare", Setup::kStream, [](PLAY_HANDLE h) { return Play_StopSoundShare(h); }, -1, {}},
    {"GetVolume", Setup::kStream, [](PLAY_HANDLE h) { return Play_GetVolume(h); }, -1, {}},
    {"SetVolume", Setup::kStream, [](PLAY_HANDLE h) { return Play_SetVolume(h, 50); }, -1, {}},
    // No time available reads 0.
    {"GetSpecialData", Setup::kStream, [](PLAY_HANDLE h) { return static_cast<int64_t>(Play_GetSpecialData(h)); }, 0,
     {{"PLAY_QueryInfo", Meets::kQuietly}}},
    {"SetFileEndCallback", Setup::kFile, [](PLAY_HANDLE h) { return Play_SetFileEndCallback(h, on_notify, nullptr); }, -1, {}},
    {"SetEncTypeChangeCallBack", Setup::kStream, [](PLAY_HANDLE h) { return Play_SetEncTypeChangeCallBack(h, on_notify, nullptr); }, -1, {}},
    {"SetDecodeDataCallBack", Setup::kStream, [](PLAY_HANDLE h) { return Play_SetDecodeDataCallBack(h, on_decode, nullptr); }, -1, {}},
    {"StartSnapShot", Setup::kStream, [](PLAY_HANDLE h) {
         SnapParam p = single_shot();
         return Play_StartSnapShot(h, &p, on_snap, nullptr);
     }, -1, {}},
    {"EnterDigitalZoom", Setup::kStream, [](PLAY_HANDLE h) { return Play_EnterDigitalZoom(h, kWindow, on_draw, nullptr); }, -1, {}},
    // A picture size it cannot learn refuses the region without an error of its own.
    {"SetDisplayZoom", Setup::kZoomed, [](PLAY_HANDLE h) {
         ZoomRect r{0.25f, 0.25f, 0.5f, 0.5f, 1, 0, {0, 0}};
         return Play_SetDisplayZoom(h, &r);
     }, -1, {{"get_picture_size", Meets::kQuietly}}},
    {"LeaveDigitalZoom", Setup::kZoomed, [](PLAY_HANDLE h) { return Play_LeaveDigitalZoom(h); }, -1, {}},
};

void set_up(PLAY_HANDLE h, Setup setup) {
    switch (setup) {
    case Setup::kNothing:
        break;
    case Setup::kStream:
    case Setup::kZoomed:
        ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
        ASSERT_EQ(Play_Play(h, kWindow), 0);
        if (setup == Setup::kZoomed) {
            ASSERT_EQ(Play_EnterDigitalZoom(h, kWindow, on_draw, nullptr), 0);
        }
        break;
    case Setup::kFile:
    case Setup::kIndexedFile:
        ASSERT_EQ(Play_OpenFile(h, "walk.mp4"), 0);
        ASSERT_EQ(Play_Play(h, kWindow), 0);
        if (setup == Setup::kIndexedFile) {
            ASSERT_EQ(dbl_fire_file_index(static_cast<int32_t>(harness::call("open_file").args[0]), 1), 1);
        }
        break;
    }
}

struct LibraryCall {
    std::string op;
    size_t nth;   // its operation's calls in the export up to this one
    bool status;  // a failure shows in the result (value queries just read 0)
};

std::vector<LibraryCall> calls_since_clear() {
    std::vector<LibraryCall> calls;
    std::map<std::string, size_t> seen;
    DblCall c;
    for (size_t i = 0; dbl_get_call(i, &c); ++i) {
        std::string op = c.op;
        if (op.rfind("playsdk_", 0) == 0) op = op.substr(8);
        const bool value = (op.rfind("get_", 0) == 0 && op != "get_picture_size" && op != "get_colour" &&
                            op != "get_free_port");
        calls.push_back({op, ++seen[op], !value});
    }
    return calls;
}

class FaultWalk : public ::testing::TestWithParam<Walk> {};

TEST_P(FaultWalk, EachLibraryCallFailingInTurn) {
    const Walk& w = GetParam();
    dbl_reset();
    std::vector<LibraryCall> calls;
    int64_t ok = 0;
    {
        PLAY_HANDLE h = Play_GetPlayHandle();
        ASSERT_NE(h, nullptr);
        set_up(h, w.setup);
        dbl_clear_log();
        ok = w.call(h);
        calls = calls_since_clear();
        Play_FreePlayHandle(h);
    }
    ASSERT_FALSE(calls.empty()) << w.name << " does not reach the library";
    bool any_status = false;
    for (const LibraryCall& c : calls) any_status = any_status || c.status;
    if (any_status) {
        ASSERT_NE(ok, w.failure) << w.name << " fails without a fault";
    }
    for (const LibraryCall& c : calls) {
        SCOPED_TRACE(::testing::Message() << w.name << " with " << c.op << " #" << c.nth << " failing");
        dbl_reset();
        PLAY_HANDLE h = Play_GetPlayHandle();
        ASSERT_NE(h, nullptr);
        set_up(h, w.setup);
        Play_GetLastError(h);
        dbl_fail_from(c.op.c_str(), c.nth, kLibraryError);
        const int64_t result = w.call(h);
        const int32_t error = Play_GetLastError(h);
        dbl_fail_from(nullptr, 0, 0);
        const auto how = w.meets.find(c.op);
        if (how != w.meets.end() && how->second == Meets::kWithout) {
            EXPECT_EQ(result, ok) << "a call it does without";
            EXPECT_EQ(error, 0);
        } else if (how != w.meets.end() && how->second == Meets::kRecording) {
            EXPECT_EQ(result, ok) << "a failure it records and goes on from";
            EXPECT_EQ(error, kHostError);
        } else if (c.status) {
            EXPECT_EQ(result, w.failure);
            const int32_t expected = how == w.meets.end()                ? kHostError
                                     : how->second == Meets::kNotOpen   ? int32_t{PLUGIN_ERR_NOT_OPEN}
                                     : how->second == Meets::kPortsError ? int32_t{PLUGIN_ERR_NONE}
                                                                        : 0;
            EXPECT_EQ(error, expected);
        }
        // A value the library could not give reads as 0, which the export passes on.
        EXPECT_EQ(w.call(h), ok) << "the channel does not work once the fault is gone";
        Play_FreePlayHandle(h);
        EXPECT_EQ(dbl_ports_in_use(), 0u) << "a library port left behind";
    }
    // The pictures single shots wrote.
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(".", ignored))
        if (e.path().filename().string().rfind("fault-walk-picture_", 0) == 0) std::filesystem::remove(e.path(), ignored);
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultWalk, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<Walk>& p) { return std::string(p.param.name); });

}  // namespace
HARNESS_MAIN(120)
