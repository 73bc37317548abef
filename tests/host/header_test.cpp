// The host header against what it describes: the drawing context record against the
// engine's, the PFN_ types against the prototypes, the error names against the engine's codes
// as they read through the plug-in, the numbers it names as the play library receives them.
#include <gtest/gtest.h>
#include <playplugin.h>
#include <playplugin_draw.h>
#include <playsdk.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>

#include "playsdk_double.h"

namespace {

// ---- the drawing context: the same record as the engine's --------------------------------
#define SAME_FIELD(field)                                                                    \
    static_assert(offsetof(PlayDrawContext, field) == offsetof(PlaysdkDrawContext, field) &&   \
                      sizeof(PlayDrawContext::field) == sizeof(PlaysdkDrawContext::field),   \
                  #field)
SAME_FIELD(pixels);
SAME_FIELD(stride);
SAME_FIELD(format);
SAME_FIELD(width);
SAME_FIELD(height);
SAME_FIELD(window);
SAME_FIELD(source);
static_assert(sizeof(PlayDrawContext) == sizeof(PlaysdkDrawContext), "PlayDrawContext size");
static_assert(std::is_same<decltype(PlayDrawContext::pixels), decltype(PlaysdkDrawContext::pixels)>::value &&
                  std::is_same<decltype(PlayDrawContext::window), decltype(PlaysdkDrawContext::window)>::value,
              "pointer and window types");
static_assert(offsetof(PlayDrawRect, left) == offsetof(PlaysdkRect, left) &&
                  offsetof(PlayDrawRect, top) == offsetof(PlaysdkRect, top) &&
                  offsetof(PlayDrawRect, right) == offsetof(PlaysdkRect, right) &&
                  offsetof(PlayDrawRect, bottom) == offsetof(PlaysdkRect, bottom) &&
                  sizeof(PlayDrawRect) == sizeof(PlaysdkRect),
              "PlayDrawRect");
static_assert(int{PLAY_PIXEL_BGRX32} == int{PLAYSDK_PIXEL_BGRX32}, "pixel format");
#undef SAME_FIELD

// ---- the PFN_ types: exactly the prototypes (the names come from the export list) ---------
#define PFN_CHECK(name) \
    static_assert(std::is_same<decltype(&name), PFN_##name>::value, "PFN_" #name);
#include "pfn_checks.inc"
#undef PFN_CHECK

// ---- error codes ---------------------------------------------------------------------------

// The engine's codes by name, read from its header.
std::map<std::string, int> engine_codes() {
    std::ifstream in(ENGINE_HEADER);
    std::map<std::string, int> codes;
    std::string line;
    const std::string mark = "PLAYSDK_ERR_";
    while (std::getline(in, line)) {
        // "    PLAYSDK_ERR_NAME = 12,   /* ... */"
        std::istringstream words(line);
        std::string name, eq;
        int value;
        if (!(words >> name >> eq >> value) || eq != "=" || name.rfind(mark, 0) != 0) continue;
        codes[name.substr(mark.size())] = value;
    }
    return codes;
}

// The plug-in's translation of library codes, as the header states it.
int32_t translated(int code) {
    switch (code) {
    case 3: return 8002;
    case 8: return 8007;
    case 40: return 8011;
    case 41: return 8006;
    default: return code;
    }
}

TEST(HostHeader, EveryEngineCodeHasItsNameTranslatedAndNot) {
    const auto codes = engine_codes();
    ASSERT_GE(codes.size(), 20u) << "the engine's error codes were not found in " ENGINE_HEADER;
    for (const auto& [name, code] : codes) {
        EXPECT_EQ(std::string(play_error_name(translated(code))), "PLAYLIB_ERR_" + name) << code;
        EXPECT_EQ(std::string(play_error_name(code)), "PLAYLIB_ERR_" + name) << code;
    }
}

TEST(HostHeader, PluginCodesAndTheRestHaveNames) {
    const struct {
        int32_t code;
        const char* name;
    } rows[] = {{0, "none"},
                {PLUGIN_ERR_NONE, "PLUGIN_ERR_NONE"},
                {PLUGIN_ERR_PARAM, "PLUGIN_ERR_PARAM"},
                {PLUGIN_ERR_NOT_OPEN, "PLUGIN_ERR_NOT_OPEN"},
                {PLUGIN_ERR_UNSUPPORTED, "PLUGIN_ERR_UNSUPPORTED"},
                {PLUGIN_ERR_EXCEPTION, "PLUGIN_ERR_EXCEPTION"},
                {8006, "PLAYLIB_ERR_CODE41"},
                {8011, "PLAYLIB_ERR_CODE40"},
                {-1, "unknown"},
                {77, "unknown"}};
    for (const auto& row : rows) EXPECT_STREQ(play_error_name(row.code), row.name) << row.code;
}

// A refused library call leaves the library's code for the host as the header says: each
// engine code read back through the plug-in carries the engine's name.
TEST(HostHeader, EngineCodesReadThroughThePluginCarryTheirNames) {
    for (const auto& [name, code] : engine_codes()) {
        dbl_reset();
        PLAY_HANDLE h = Play_GetPlayHandle();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(Play_OpenFile(h, "clip.mp4"), 0);
        DblCall open{};
        ASSERT_EQ(dbl_find_call("playsdk_open_file", 0, &open), 1);
        dbl_set_result("playsdk_set_play_pos", 0);
        dbl_set_last_error(static_cast<int32_t>(open.args[0]), static_cast<uint32_t>(code));
        EXPECT_EQ(Play_SetFilePlayPos(h, 0.5f), -1);
        const int32_t read = Play_GetLastError(h);
        EXPECT_EQ(read, translated(code)) << name;
        EXPECT_EQ(std::string(play_error_name(read)), "PLAYLIB_ERR_" + name);
        Play_FreePlayHandle(h);
    }
}

// ---- the numbers a host passes ------------------------------------------------------------

// A channel with a file open (so it counts as playing) on the double, and its port.
PLAY_HANDLE open_file(int32_t* port, DblCall* open) {
    dbl_reset();
    PLAY_HANDLE h = Play_GetPlayHandle();
    if (!h || Play_OpenFile(h, "clip.mp4") != 0 || dbl_find_call("playsdk_open_file", 0, open) != 1) return nullptr;
    *port = static_cast<int32_t>(open->args[0]);
    return h;
}

TEST(HostHeader, StreamModesReachTheLibraryAsNamed) {
    const struct {
        int32_t mode;
        int64_t library;
    } rows[] = {{PLAY_STREAM_MODE_FILE, 1}, {PLAY_STREAM_MODE_REALTIME, 0}};
    for (const auto& row : rows) {
        dbl_reset();
        PLAY_HANDLE h = Play_GetPlayHandle();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(Play_SetStreamOpenMode(h, row.mode), 0);
        ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 1 << 20), 0);
        DblCall call{};
        ASSERT_EQ(dbl_find_call("playsdk_set_stream_open_mode", 0, &call), 1);
        EXPECT_EQ(call.args[1], row.library) << row.mode;
        Play_FreePlayHandle(h);
    }
}

TEST(HostHeader, BufferKindsReachTheLibraryAsNamed) {
    // The engine's kinds: 0 bytes buffered, 1 decoded frames waiting, 2 the capacity.
    const int32_t kinds[] = {PLAY_BUFFER_STREAM_BYTES, PLAY_BUFFER_DECODED_FRAMES, PLAY_BUFFER_STREAM_CAPACITY};
    dbl_reset();
    PLAY_HANDLE h = Play_GetPlayHandle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Play_OpenStream(h, nullptr, 0, 1 << 20), 0);
    for (int32_t expected = 0; expected < 3; ++expected) {
        dbl_clear_log();
        Play_GetBufferValue(h, kinds[expected]);
        DblCall call{};
        ASSERT_EQ(dbl_find_call("playsdk_get_buffer_value", 0, &call), 1);
        EXPECT_EQ(call.args[1], expected);
    }
    Play_FreePlayHandle(h);
}

struct Shots {
    int calls = 0;
    std::string path;
};
void on_shot(int64_t, const char* path, int32_t, SnapParam*, void* user) {
    auto* shots = static_cast<Shots*>(user);
    ++shots->calls;
    shots->path = path;
}

// Single shots are taken on the calling thread before the start returns, in the format named;
// a burst on the channel's worker; frame mode from the next frame shown.
TEST(HostHeader, SnapshotFormatsAndModesDoWhatTheyAreNamedFor) {
    enum How { kNow, kWorker, kNextFrame };
    const struct {
        int32_t format;
        int32_t mode;
        How how;
        const char* op;
        const char* extension;
    } rows[] = {
        {PLAY_SNAP_FORMAT_JPEG, PLAY_SNAP_MODE_SINGLE, kNow, "playsdk_capture_picture", ".jpg"},
        {PLAY_SNAP_FORMAT_BMP, PLAY_SNAP_MODE_SINGLE, kNow, "playsdk_capture_picture", ".bmp"},
        {PLAY_SNAP_FORMAT_JPEG, PLAY_SNAP_MODE_SINGLE_3, kNow, "playsdk_capture_picture", ".jpg"},
        {PLAY_SNAP_FORMAT_JPEG, PLAY_SNAP_MODE_BURST, kWorker, "playsdk_capture_picture", ".jpg"},
        {PLAY_SNAP_FORMAT_BMP, PLAY_SNAP_MODE_FRAMES, kNextFrame, "playsdk_convert_to_bmp_file", ".bmp"},
        {PLAY_SNAP_FORMAT_JPEG, PLAY_SNAP_MODE_FRAMES, kNextFrame, "playsdk_convert_to_jpeg_file", ".jpg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.format) + " " + std::to_string(row.mode));
        int32_t port = -1;
        DblCall open{};
        PLAY_HANDLE h = open_file(&port, &open);
        ASSERT_NE(h, nullptr);
        SnapParam param{};
        param.format = row.format;
        param.mode = row.mode;
        param.count = 1;
        std::snprintf(param.folder, sizeof param.folder, "%s", testing::TempDir().c_str());
        std::snprintf(param.prefix, sizeof param.prefix, "header_shot");
        Shots shots;
        ASSERT_EQ(Play_StartSnapShot(h, &param, on_shot, &shots), 0);
        if (row.how == kNow) {
            EXPECT_EQ(shots.calls, 1);
        } else if (row.how == kWorker) {
            EXPECT_EQ(dbl_wait_calls(row.op, 1, 10000), 1);
        } else {
            EXPECT_EQ(dbl_call_count(row.op), 0u);
            EXPECT_EQ(dbl_fire_display(port, 1, 64, 48, 3), 1);
        }
        DblCall shot{};
        ASSERT_EQ(dbl_find_call(row.op, 0, &shot), 1);
        if (row.op == std::string("playsdk_capture_picture")) {
            // The library's format code runs the other way: 1 JPEG, 0 BMP.
            EXPECT_EQ(shot.args[2], row.format == PLAY_SNAP_FORMAT_JPEG ? 1 : 0);
        }
        // The library writes under NAME.part, renamed to NAME once written.
        std::string path = shot.text;
        const std::string part = ".part";
        if (path.size() > part.size() && path.compare(path.size() - part.size(), part.size(), part) == 0) {
            path.resize(path.size() - part.size());
        }
        ASSERT_GT(path.size(), 4u);
        EXPECT_EQ(path.substr(path.size() - 4), row.extension) << shot.text;
        EXPECT_EQ(shot.thread == open.thread, row.how == kNow);
        Play_StopSnapShot(h);
        Play_FreePlayHandle(h);
    }
}

}  // namespace
