// Cost of the plug-in's per-frame paths, measured through the play library double: frames
// fired from the double's display thread into the display dispatch and on to a host
// callback, with and without capture armed (an ended frame-mode job keeps it armed), and
// decoded frames through the decode bridge. Prints nanoseconds per frame.
#include <benchmark/benchmark.h>

#include <atomic>

#include "playplugin.h"
#include "playsdk_double.h"

namespace {

std::atomic<long> g_frames{0};

void on_display(int64_t, DisplayFrameInfo*, void*) {
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

void on_decode(int64_t, char*, int32_t, DecodedFrameInfo*, void*) {
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

struct Channel {
    Channel() {
        dbl_reset();
        h = Play_GetPlayHandle();
        Play_SetDisPlayInfoCallback(h, &on_display, nullptr);
        Play_OpenStream(h, nullptr, 0, 409600);
        Play_Play(h, nullptr);
    }
    ~Channel() {
        Play_StopSnapShot(h);
        Play_Stop(h);
        Play_FreePlayHandle(h);
    }
    PLAY_HANDLE h;
};

constexpr int kFramesPerFire = 1000;

void BM_DisplayDispatch(benchmark::State& state) {
    Channel ch;
    for (auto _ : state) dbl_fire_display(0, kFramesPerFire, 16, 16, 3);
    state.SetItemsProcessed(state.iterations() * kFramesPerFire);
}
BENCHMARK(BM_DisplayDispatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DisplayDispatchArmedAfterJob(benchmark::State& state) {
    Channel ch;
    SnapParam p{};
    p.mode = 2;
    p.count = 0;  // takes nothing; capture stays armed and every frame goes to it
    Play_StartSnapShot(ch.h, &p, nullptr, nullptr);
    for (auto _ : state) dbl_fire_display(0, kFramesPerFire, 16, 16, 3);
    state.SetItemsProcessed(state.iterations() * kFramesPerFire);
}
BENCHMARK(BM_DisplayDispatchArmedAfterJob)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DecodeBridge(benchmark::State& state) {
    Channel ch;
    Play_SetDecodeDataCallBack(ch.h, &on_decode, nullptr);
    char data[64] = {};
    const int32_t info[4] = {16, 16, 40, 3};
    for (auto _ : state) dbl_fire_decode(0, data, sizeof data, info);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeBridge)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
