// The per-frame paths (display dispatch, decode bridge) allocate nothing. Replacing the
// global allocation functions in the test program replaces them for the whole process,
// the plug-in included (ELF symbol interposition), so every allocation is counted.
#include <atomic>
#include <cstdlib>
#include <new>

#include "harness.h"

namespace {
std::atomic<long> g_allocations{0};
}

// Inlined into gtest's own new/delete pairs, the replacements below look mismatched to GCC;
// they are a matched malloc/free pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
void* counted_allocation(std::size_t size) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
}  // namespace

// Every ordinary form, so that whatever the plug-in allocates pairs with a matching free.
void* operator new(std::size_t size) {
    if (void* p = counted_allocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted_allocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

std::atomic<int> g_frames{0};

void on_display(int64_t, DisplayFrameInfo*, void*) {
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

void on_decode(int64_t, char*, int32_t, DecodedFrameInfo*, void*) {
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

class FramePath : public harness::PluginTest {};

// Allocations of delivering `count` frames; the double reuses one buffer per fire.
template <class Fire>
long allocations_for(int count, Fire fire) {
    const long before = g_allocations.load();
    fire(count);
    return g_allocations.load() - before;
}

TEST_F(FramePath, DisplayDispatchAllocatesNothingPerFrame) {
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, &on_display, nullptr), 1);
    play_stream();
    auto fire = [this](int n) { ASSERT_EQ(dbl_fire_display(port, n, 64, 48, 3), n); };
    fire(1);  // the double's worker and buffer come into being
    const long one = allocations_for(1, fire);
    const long many = allocations_for(2001, fire);
    EXPECT_EQ(many, one) << "allocations grow with the number of displayed frames";
    EXPECT_EQ(g_frames.load(), 2003);
}

TEST_F(FramePath, DecodeBridgeAllocatesNothingPerFrame) {
    play_stream();
    ASSERT_EQ(Play_SetDecodeDataCallBack(h, &on_decode, nullptr), 0);
    char data[16] = {};
    const int32_t info[4] = {64, 48, 40, 3};
    auto fire = [&](int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(dbl_fire_decode(port, data, 16, info), 1);
    };
    g_frames = 0;
    fire(1);
    // Baseline: the same fires with a null user value, so the bridge returns at once; what
    // the double's hand-off to its worker costs is the same in both runs.
    dbl_set_user_override(1, nullptr);
    const long baseline = allocations_for(201, fire);
    dbl_set_user_override(0, nullptr);
    const int frames_before = g_frames.load();
    const long bridged = allocations_for(201, fire);
    EXPECT_EQ(g_frames.load() - frames_before, 201);
    // A per-frame allocation would add at least 201; the hand-off's own bookkeeping varies
    // by a few.
    EXPECT_LE(bridged, baseline + 8) << "baseline " << baseline;
}

}  // namespace

HARNESS_MAIN(120)
