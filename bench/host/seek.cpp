// A seek in a transport stream just opened (no frame index yet) against the same seek once
// the index is there: the time from the call to the picture on display.
#include <atomic>
#include <thread>

#include "host.h"

namespace hb {
namespace {

std::atomic<int> g_shown{0};

// ms from the call until a frame shows after it; paused, the port shows just the target.
double timed_seek(const Plugin& p, PLAY_HANDLE h, float pos) {
    const int before = g_shown.load();
    const auto t0 = Clock::now();
    p.SetFilePlayPos(h, pos);
    while (g_shown.load() == before && seconds_since(t0) < 20) std::this_thread::yield();
    return seconds_since(t0) * 1e3;
}

}  // namespace

void run_seek() {
    const Plugin& p = plugin();
    const std::string path = clip({"d1_30s.ts", 704, 576, 30, "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 2M"});
    std::vector<double> before, after;
    for (int r = 0; r < 5; ++r) {
        PLAY_HANDLE h = p.GetPlayHandle();
        p.SetDisPlayInfoCallback(h, [](int64_t, DisplayFrameInfo*, void*) { g_shown.fetch_add(1); }, nullptr);
        const int start = g_shown.load();
        p.OpenFile(h, path.c_str());
        p.Play(h, nullptr);
        p.Pause(h, 1);
        const auto t0 = Clock::now();
        while (g_shown.load() == start && seconds_since(t0) < 10) std::this_thread::yield();
        before.push_back(timed_seek(p, h, 0.81f));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the index scan ends
        timed_seek(p, h, 0.1f);
        after.push_back(timed_seek(p, h, 0.81f));
        p.Stop(h);
        p.FreePlayHandle(h);
    }
    row("seek", "TS seek to 81 % (off a key frame) before the index vs after, ms", median(before), median(after), "ms");
}

}  // namespace hb
