// The engine let go of while its sound device is open: the library is linked nodelete, so
// dlclose returns and leaves it mapped, the device mixing on; a later dlopen gets the same
// library back and it plays sound again. The device closes when the process ends (this
// program exiting at all shows that it does not hang there). SDL's dummy driver, chosen in main.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_test_util.h"

namespace {

template <class F>
F resolve(void* lib, const char* name) {
    void* sym = dlsym(lib, name);
    EXPECT_NE(sym, nullptr) << name;
    return reinterpret_cast<F>(sym);
}

TEST(SoundUnload, LettingGoOfTheLibraryKeepsItAndItsDevice) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        void* lib = dlopen(PLAYSDK_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto get_free_port = resolve<int32_t (*)(int32_t*)>(lib, "playsdk_get_free_port");
        auto open_file = resolve<int32_t (*)(int32_t, const char*)>(lib, "playsdk_open_file");
        auto play = resolve<int32_t (*)(int32_t, void*)>(lib, "playsdk_play");
        auto play_sound = resolve<int32_t (*)(int32_t)>(lib, "playsdk_play_sound");
        auto played_time = resolve<uint32_t (*)(int32_t)>(lib, "playsdk_get_played_time");
        auto release_port = resolve<int32_t (*)(int32_t)>(lib, "playsdk_release_port");
        int32_t port = -1;
        ASSERT_NE(get_free_port(&port), 0);
        ASSERT_EQ(open_file(port, enginetest::clip("tone440.mp4").c_str()), 1);
        ASSERT_EQ(play_sound(port), 1);
        ASSERT_EQ(play(port, nullptr), 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (played_time(port) < 500 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(played_time(port), 500u);
        ASSERT_EQ(release_port(port), 1);
        // The device is still open and mixing.
        EXPECT_EQ(dlclose(lib), 0);
        void* again = dlopen(PLAYSDK_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(again, lib) << "nodelete: the library stays mapped";
        if (again) dlclose(again);
    }
}

}  // namespace
