// N D1 channels at 25 fps in one process, in real time: frames late (shown more than one
// frame interval after their time on the channel's own clock) and behind at the end, CPU and
// RSS per channel; the reference CPU is FFmpeg's own decode of the same frames in-process.
#include <atomic>
#include <thread>

#include "host.h"

namespace hb {

double ffmpeg_decode_cpu(const std::string& path, int threads, int* frames);

namespace {

struct Channel {
    PLAY_HANDLE h = nullptr;
    Clock::time_point first{};
    std::atomic<bool> started{false};
    std::atomic<int> shown{0}, late{0};
    std::atomic<int> last_stamp{0};
};

void on_display(int64_t, DisplayFrameInfo* info, void* user) {
    auto* c = static_cast<Channel*>(user);
    const auto now = Clock::now();
    if (!c->started.load(std::memory_order_relaxed)) {
        c->first = now - std::chrono::milliseconds(info->stamp);
        c->started.store(true);
    }
    const double behind_ms = std::chrono::duration<double, std::milli>(now - c->first).count() - info->stamp;
    if (behind_ms > 40) c->late.fetch_add(1, std::memory_order_relaxed);
    c->last_stamp.store(info->stamp, std::memory_order_relaxed);
    c->shown.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void run_channels(const std::vector<int>& counts, int seconds) {
    const Plugin& p = plugin();
    const std::string path = clip({"d1_30s.mp4", 704, 576, 30, "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 2M"});
    int frames = 0;
    // One channel's worth of decoding at 25 fps, single-threaded as a channel among many is.
    const double ref_cpu_per_frame = ffmpeg_decode_cpu(path, 1, &frames) / std::max(1, frames);
    for (const int n : counts) {
        std::vector<Channel> ch(static_cast<size_t>(n));
        const double rss0 = rss_mb();
        for (Channel& c : ch) {
            c.h = p.GetPlayHandle();
            p.SetDisPlayInfoCallback(c.h, on_display, &c);
            p.OpenFile(c.h, path.c_str());
        }
        const double cpu0 = cpu_seconds();
        const auto wall0 = Clock::now();
        for (Channel& c : ch) p.Play(c.h, nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = seconds_since(wall0);
        const double cpu = cpu_seconds() - cpu0;
        const double rss = rss_mb() - rss0;
        int late = 0, behind = 0;
        for (Channel& c : ch) {
            late += c.late.load();
            // Behind: the channel's picture trails its own clock by more than 4 frames now.
            const double due = std::chrono::duration<double, std::milli>(Clock::now() - c.first).count();
            if (!c.started.load() || due - c.last_stamp.load() > 160) ++behind;
        }
        for (Channel& c : ch) {
            p.Stop(c.h);
            p.FreePlayHandle(c.h);
        }
        const std::string name = std::to_string(n) + " channels";
        row("channels", name + ": CPU per channel, % of a core", 100.0 * cpu / wall / n,
            100.0 * ref_cpu_per_frame * 25.0, "%");
        fact("channels", name + ": late frames", late, "frames");
        fact("channels", name + ": channels behind", behind, "channels");
        fact("channels", name + ": RSS per channel", rss / n, "MB");
    }
}

}  // namespace hb
