// The host header against what it describes: the drawing context record against the
// engine's, the PFN_ types against the prototypes, the error names against the engine's codes
// as they read through the plug-in.
#include <gtest/gtest.h>
#include <playplugin.h>
#include <playplugin_draw.h>
#include <playsdk.h>

#include <cstddef>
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

}  // namespace
