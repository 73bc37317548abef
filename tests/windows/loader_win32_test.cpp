// The Windows twin of the plug-in's no-library test. playplugin.dll imports playsdk.dll by
// ordinal in its import table, so the Windows loader binds the play library when it loads
// the plug-in: without a playsdk.dll on the search path the plug-in itself does not load
// (ERROR_MOD_NOT_FOUND) and no export can be called, where the Linux build loads and answers
// through failing stand-ins. This program does not link the plug-in; it loads it itself.
// (A playsdk.dll that lacks an ordinal is refused too on Windows, ERROR_PROC_NOT_FOUND; Wine
// binds a stub instead, so that case is not checked here.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "watchdog_win32.h"

namespace {

const testwin::Watchdog watchdog(60);

std::string build_folder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string exe(path, n);
    const std::string bin = exe.substr(0, exe.find_last_of('\\'));
    return bin.substr(0, bin.find_last_of('\\'));
}

struct Load {
    bool loaded;
    DWORD error;
    int32_t init;  // Play_Init's result when loaded
};

// Loads playplugin.dll (next to this program) with `library_folder` as the extra DLL folder.
Load load_plugin_with(const std::string& library_folder) {
    SetDllDirectoryA(library_folder.c_str());
    SetLastError(0);
    HMODULE plugin = LoadLibraryA("playplugin.dll");
    Load result{plugin != nullptr, GetLastError(), -100};
    if (plugin) {
        using InitFn = int32_t (*)();
        if (auto init = reinterpret_cast<InitFn>(GetProcAddress(plugin, "Play_Init")))
            result.init = init();
        FreeLibrary(plugin);
    }
    SetDllDirectoryA(nullptr);
    return result;
}

TEST(PluginLoader, WithoutThePlayLibraryThePluginDoesNotLoad) {
    const Load load = load_plugin_with(build_folder() + "\\no-such-folder");
    EXPECT_FALSE(load.loaded);
    EXPECT_EQ(load.error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetModuleHandleA("playplugin.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("playsdk.dll"), nullptr);
}

TEST(PluginLoader, WithThePlayLibraryItLoadsAndAnswers) {
    const Load load = load_plugin_with(build_folder() + "\\double");
    ASSERT_TRUE(load.loaded) << "error " << load.error;
    EXPECT_EQ(load.init, 0);
}

}  // namespace
