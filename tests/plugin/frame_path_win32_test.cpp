// The per-frame paths (display dispatch, decode bridge) allocate nothing. playplugin.dll has
// its own C++ runtime linked in, whose operator new and the plug-in's C calls all end in the
// C runtime's malloc, calloc, realloc or (over-aligned objects, such as a channel on cache
// lines of its own) _aligned_malloc through the DLL's import table; the test points
// those entries at counters, so every heap allocation of the plug-in, and only of the
// plug-in, is counted.
#include <atomic>
#include <cstdlib>

#include "harness.h"
#include "tests/windows/import_hook_win32.h"

namespace {

std::atomic<long> g_allocations{0};
void* (*g_malloc)(size_t) = nullptr;
void* (*g_calloc)(size_t, size_t) = nullptr;
void* (*g_realloc)(void*, size_t) = nullptr;
void* (*g_aligned_malloc)(size_t, size_t) = nullptr;

void* counting_malloc(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return g_malloc(size);
}
void* counting_calloc(size_t count, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return g_calloc(count, size);
}
void* counting_realloc(void* p, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return g_realloc(p, size);
}
void* counting_aligned_malloc(size_t size, size_t alignment) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return g_aligned_malloc(size, alignment);
}

std::atomic<int> g_frames{0};

void on_display(int64_t, DisplayFrameInfo*, void*) {
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

void on_decode(int64_t, char*, int32_t, DecodedFrameInfo*, void*) {
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

class FramePath : public harness::PluginTest {
protected:
    void SetUp() override {
        // The originals first: the hooks are in place from construction on.
        ASSERT_TRUE(malloc_hook.found()) << "playplugin.dll does not import malloc from msvcrt.dll";
        g_malloc = reinterpret_cast<void* (*)(size_t)>(malloc_hook.original());
        if (calloc_hook.found())
            g_calloc = reinterpret_cast<void* (*)(size_t, size_t)>(calloc_hook.original());
        if (realloc_hook.found())
            g_realloc = reinterpret_cast<void* (*)(void*, size_t)>(realloc_hook.original());
        if (aligned_malloc_hook.found())
            g_aligned_malloc = reinterpret_cast<void* (*)(size_t, size_t)>(aligned_malloc_hook.original());
        g_frames = 0;
        PluginTest::SetUp();
    }
    testwin::ImportHook malloc_hook{"playplugin.dll", "msvcrt.dll", "malloc",
                                    reinterpret_cast<void*>(&counting_malloc)};
    testwin::ImportHook calloc_hook{"playplugin.dll", "msvcrt.dll", "calloc",
                                    reinterpret_cast<void*>(&counting_calloc)};
    testwin::ImportHook realloc_hook{"playplugin.dll", "msvcrt.dll", "realloc",
                                     reinterpret_cast<void*>(&counting_realloc)};
    testwin::ImportHook aligned_malloc_hook{"playplugin.dll", "msvcrt.dll", "_aligned_malloc",
                                            reinterpret_cast<void*>(&counting_aligned_malloc)};
};

// The plug-in's allocations while `count` frames are delivered.
template <class Fire>
long allocations_for(int count, Fire fire) {
    const long before = g_allocations.load();
    fire(count);
    return g_allocations.load() - before;
}

TEST_F(FramePath, TheCounterSeesThePluginsAllocations) {
    // Allocating paths of the plug-in show up, so a zero below means no allocation.
    const long before = g_allocations.load();
    PLAY_HANDLE other = Play_GetPlayHandle();
    ASSERT_NE(other, nullptr);
    Play_FreePlayHandle(other);
    EXPECT_GT(g_allocations.load(), before);
}

TEST_F(FramePath, DisplayDispatchAllocatesNothingPerFrame) {
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, &on_display, nullptr), 1);
    play_stream();
    auto fire = [this](int n) { ASSERT_EQ(dbl_fire_display(port, n, 64, 48, 3), n); };
    fire(1);
    EXPECT_EQ(allocations_for(2001, fire), 0);
    EXPECT_EQ(g_frames.load(), 2002);
}

TEST_F(FramePath, DecodeBridgeAllocatesNothingPerFrame) {
    play_stream();
    ASSERT_EQ(Play_SetDecodeDataCallBack(h, &on_decode, nullptr), 0);
    char data[16] = {};
    const int32_t info[4] = {64, 48, 40, 3};
    auto fire = [&](int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(dbl_fire_decode(port, data, 16, info), 1);
    };
    fire(1);
    EXPECT_EQ(allocations_for(201, fire), 0);
    EXPECT_EQ(g_frames.load(), 202);
}

}  // namespace

HARNESS_MAIN(120)
