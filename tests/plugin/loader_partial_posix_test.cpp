// The plug-in over a play library that lacks some operations: the double variant without
// get_free_port and get_last_error, found through LD_LIBRARY_PATH. The missing operations
// are the loader's failing stand-ins; every other one is the double's.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "harness.h"

namespace {

using harness::ops;

class PartialLibrary : public harness::PluginTest {};

void notify_cb(int64_t, void*) {}
void decode_cb(int64_t, char*, int32_t, DecodedFrameInfo*, void*) {}

TEST_F(PartialLibrary, TheLoadedLibraryIsThePartialVariant) {
    void* self = dlopen("libplaysdk.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(dlsym(self, "playsdk_get_free_port"), nullptr);
    EXPECT_EQ(dlsym(self, "playsdk_get_last_error"), nullptr);
    void* open_stream = dlsym(self, "playsdk_open_stream");
    ASSERT_NE(open_stream, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(open_stream, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("double-partial"), std::string::npos)
        << info.dli_fname;
    dlclose(self);
}

TEST_F(PartialLibrary, WithoutGetFreePortNoOpenSucceeds) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Play_OpenStream(h, nullptr, 0, 409600), -1);
        EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
        EXPECT_EQ(Play_OpenFile(h, "clip.mp4"), -1);
        EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    }
    // The library never saw an open, nor a port to release.
    EXPECT_EQ(ops(), "");
    EXPECT_EQ(Play_Play(h, nullptr), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    h = nullptr;
    EXPECT_EQ(dbl_call_count(nullptr), 0u) << ops();
}

TEST_F(PartialLibrary, WithoutGetLastErrorARefusalReadsAsNone) {
    // The double would answer 41 (8006) for port -1, if the plug-in could ask it.
    dbl_set_last_error(-1, 41);
    // Calls that need no port still reach the library.
    dbl_set_result("stop_sound", 0);
    EXPECT_EQ(Play_StopSound(h), -1);
    EXPECT_EQ(ops(), "stop_sound");
    EXPECT_EQ(last_error(), PLUGIN_ERR_NONE);

    dbl_set_result("set_file_end_callback", 0);
    dbl_set_result("set_decode_callback", 0);
    EXPECT_EQ(Play_SetFileEndCallback(h, notify_cb, nullptr), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NONE);
    EXPECT_EQ(Play_SetDecodeDataCallBack(h, decode_cb, nullptr), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NONE);

    // Accepted registrations are still accepted.
    dbl_set_result("set_file_end_callback", 1);
    EXPECT_EQ(Play_SetFileEndCallback(h, notify_cb, nullptr), 0);
    EXPECT_EQ(last_error(), 0);
}

}  // namespace

HARNESS_MAIN(120)
