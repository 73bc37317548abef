// A host that unloads the plug-in while a channel still plays: the module is linked to stay
// resident, so the engine's threads go on calling into it instead of into unmapped code.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <playplugin.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

std::atomic<int> g_frames{0};
void on_display(int64_t, DisplayFrameInfo*, void*) { g_frames.fetch_add(1); }

bool wait_frames(int n) {
    for (int waited = 0; waited < 20000; waited += 5) {
        if (g_frames.load() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

template <class F>
F symbol(void* module, const char* name) {
    return reinterpret_cast<F>(dlsym(module, name));
}

TEST(Unload, DlcloseWhileAChannelPlaysLeavesThePluginResident) {
    void* module = dlopen(PLAYPLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    auto init = symbol<int32_t (*)()>(module, "Play_Init");
    auto get_handle = symbol<PLAY_HANDLE (*)()>(module, "Play_GetPlayHandle");
    auto set_display = symbol<int32_t (*)(PLAY_HANDLE, DisplayInfoCallback, void*)>(module, "Play_SetDisPlayInfoCallback");
    auto open_file = symbol<int32_t (*)(PLAY_HANDLE, const char*)>(module, "Play_OpenFile");
    auto play = symbol<int32_t (*)(PLAY_HANDLE, void*)>(module, "Play_Play");
    ASSERT_TRUE(init && get_handle && set_display && open_file && play);
    ASSERT_EQ(0, init());
    PLAY_HANDLE h = get_handle();
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, set_display(h, on_display, nullptr));
    ASSERT_EQ(0, open_file(h, clip("long.ts").c_str()));
    ASSERT_EQ(0, play(h, nullptr));
    ASSERT_TRUE(wait_frames(3));

    ASSERT_EQ(0, dlclose(module));
    // Still mapped: every display goes through the plug-in's bridge on the engine's thread.
    void* again = dlopen(PLAYPLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, again) << "the plug-in was unloaded";
    const int before = g_frames.load();
    EXPECT_TRUE(wait_frames(before + 10));

    // The host comes back to it and ends the channel in order.
    auto stop = symbol<int32_t (*)(PLAY_HANDLE)>(again, "Play_Stop");
    auto free_handle = symbol<int32_t (*)(PLAY_HANDLE)>(again, "Play_FreePlayHandle");
    auto fini = symbol<int32_t (*)()>(again, "Play_Fini");
    ASSERT_TRUE(stop && free_handle && fini);
    EXPECT_EQ(0, stop(h));
    EXPECT_EQ(0, free_handle(h));
    EXPECT_EQ(0, fini());
    dlclose(again);
}

// The handles stay reachable to the end, so that the leak check sees no lost channel.
std::array<PLAY_HANDLE, 20> g_left_playing{};

// A host that returns from main with channels playing and no sound device: the exit handlers
// run while the engine's decode threads still ask for the device and its mixer.
void play_and_exit() {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    void* module = dlopen(PLAYPLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) std::_Exit(2);
    auto init = symbol<int32_t (*)()>(module, "Play_Init");
    auto get_handle = symbol<PLAY_HANDLE (*)()>(module, "Play_GetPlayHandle");
    auto set_display = symbol<int32_t (*)(PLAY_HANDLE, DisplayInfoCallback, void*)>(module, "Play_SetDisPlayInfoCallback");
    auto open_file = symbol<int32_t (*)(PLAY_HANDLE, const char*)>(module, "Play_OpenFile");
    auto play = symbol<int32_t (*)(PLAY_HANDLE, void*)>(module, "Play_Play");
    auto play_sound = symbol<int32_t (*)(PLAY_HANDLE)>(module, "Play_PlaySound");
    if (init() != 0) std::_Exit(2);
    for (PLAY_HANDLE& h : g_left_playing) {
        h = get_handle();
        if (!h) std::_Exit(3);
        set_display(h, on_display, nullptr);
        if (open_file(h, clip("long.ts").c_str()) != 0 || play(h, nullptr) != 0) std::_Exit(3);
    }
    play_sound(g_left_playing[0]);  // fails: there is no device
    if (!wait_frames(3 * static_cast<int>(g_left_playing.size()))) std::_Exit(4);
    std::exit(0);
}

TEST(Unload, ExitWhileChannelsPlayWithoutASoundDevice) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no thread of this one
    EXPECT_EXIT(play_and_exit(), testing::ExitedWithCode(0), "");
}

}  // namespace
