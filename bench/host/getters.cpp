// Trivial getters from 1 and 16 threads, each on its own channel, against a bare indirect
// call doing the same loop: the cost of the way into the engine and how it scales.
#include <time.h>

#include <atomic>
#include <thread>

#include "host.h"

namespace hb {
namespace {

constexpr int kCalls = 2000000;

struct Slot {
    alignas(64) float value = 0.5f;
};

__attribute__((noinline)) float bare_getter(void* channel) { return static_cast<Slot*>(channel)->value; }

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ns per call of call(channel_of_thread) over kCalls, the median of the threads: by the
// clock on the wall, and by the thread's own CPU time, which leaves out the time a thread
// waited for a core (a machine shared with other work) but not the time it stalled on
// memory other threads write.
struct PerCall {
    double wall = 0;
    double cpu = 0;
};

template <class Call>
PerCall per_call_ns(int threads, const std::vector<void*>& channels, Call call) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<double> wall(static_cast<size_t>(threads)), cpu(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            void* ch = channels[static_cast<size_t>(t)];
            ready.fetch_add(1);
            while (!go.load()) {
            }
            const auto start = Clock::now();
            const double cpu_start = thread_cpu_seconds();
            float sink = 0;
            for (int i = 0; i < kCalls; ++i) sink += call(ch);
            cpu[static_cast<size_t>(t)] = (thread_cpu_seconds() - cpu_start) * 1e9 / kCalls;
            wall[static_cast<size_t>(t)] = seconds_since(start) * 1e9 / kCalls;
            if (sink == -1.0f) std::printf("%f", sink);
        });
    }
    while (ready.load() < threads) {
    }
    go.store(true);
    for (std::thread& th : pool) th.join();
    return {median(wall), median(cpu)};
}

struct Getter {
    const char* name;
    float (*call)(void* channel);
};

}  // namespace

void run_getters() {
    const Plugin& p = plugin();
    const std::string path = clip({"d1_10s.mp4", 704, 576, 10, "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 2M"});
    constexpr int kMaxThreads = 16;
    std::vector<void*> channels, bare;
    std::vector<Slot> slots(kMaxThreads);
    for (int i = 0; i < kMaxThreads; ++i) {
        PLAY_HANDLE h = p.GetPlayHandle();
        p.OpenFile(h, path.c_str());
        p.Play(h, nullptr);
        p.Pause(h, 1);
        channels.push_back(h);
        bare.push_back(&slots[static_cast<size_t>(i)]);
    }
    static float (*volatile bare_call)(void*) = bare_getter;
    const Getter getters[] = {
        {"Play_GetFilePlayPos", [](void* h) { return plugin().GetFilePlayPos(h); }},
        {"Play_GetLastError", [](void* h) { return static_cast<float>(plugin().GetLastError(h)); }},
    };
    const PerCall ref1 = per_call_ns(1, bare, [](void* c) { return bare_call(c); });
    const PerCall ref16 = per_call_ns(kMaxThreads, bare, [](void* c) { return bare_call(c); });
    row("getters", "bare call 16 threads vs 1", ref16.wall, ref1.wall, "ns");
    for (const Getter& g : getters) {
        const PerCall one = per_call_ns(1, channels, g.call);
        const PerCall many = per_call_ns(kMaxThreads, channels, g.call);
        row("getters", std::string(g.name) + " 1 thread, ns", one.wall, ref1.wall, "ns");
        row("getters", std::string(g.name) + " 16 threads, ns", many.wall, ref16.wall, "ns");
        row("getters", std::string(g.name) + " 16 threads vs 1", many.wall, one.wall, "ns");
        row("getters", std::string(g.name) + " 16 threads vs 1, CPU time", many.cpu, one.cpu, "ns");
    }
    for (void* h : channels) {
        p.Stop(h);
        p.FreePlayHandle(h);
    }
}

}  // namespace hb
