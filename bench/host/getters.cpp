// Trivial getters from 1 and 16 threads, each on its own channel, against a bare indirect
// call doing the same loop: the cost of the way into the engine and how it scales.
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

// ns per call of call(channel_of_thread) over kCalls, the median of the threads.
template <class Call>
double per_call_ns(int threads, const std::vector<void*>& channels, Call call) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<double> ns(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            void* ch = channels[static_cast<size_t>(t)];
            ready.fetch_add(1);
            while (!go.load()) {
            }
            const auto start = Clock::now();
            float sink = 0;
            for (int i = 0; i < kCalls; ++i) sink += call(ch);
            ns[static_cast<size_t>(t)] = seconds_since(start) * 1e9 / kCalls;
            if (sink == -1.0f) std::printf("%f", sink);
        });
    }
    while (ready.load() < threads) {
    }
    go.store(true);
    for (std::thread& th : pool) th.join();
    return median(ns);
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
    const double ref1 = per_call_ns(1, bare, [](void* c) { return bare_call(c); });
    const double ref16 = per_call_ns(kMaxThreads, bare, [](void* c) { return bare_call(c); });
    for (const Getter& g : getters) {
        const double one = per_call_ns(1, channels, g.call);
        const double many = per_call_ns(kMaxThreads, channels, g.call);
        row("getters", std::string(g.name) + " 1 thread, ns", one, ref1, "ns");
        row("getters", std::string(g.name) + " 16 threads, ns", many, ref16, "ns");
        row("getters", std::string(g.name) + " 16 threads vs 1", many, one, "ns");
    }
    for (void* h : channels) {
        p.Stop(h);
        p.FreePlayHandle(h);
    }
}

}  // namespace hb
