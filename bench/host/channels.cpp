// N D1 channels at 25 fps in one process, in real time: frames late (shown more than one
// frame interval after their time on the channel's own clock) and behind at the end, CPU and
// RSS per channel; the reference CPU is FFmpeg's own decode of the same frames in-process.
#include <atomic>
#include <thread>

#include "host.h"

namespace hb {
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

// Plays n channels of path for seconds; the figures of the run.
struct RunFigures {
    double cpu_per_channel = 0;  // % of one core
    double rss_per_channel = 0;  // MB
    int late = 0;
    int behind = 0;
};

RunFigures play_channels(const std::string& path, int n, int seconds) {
    const Plugin& p = plugin();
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
    RunFigures f;
    f.cpu_per_channel = 100.0 * (cpu_seconds() - cpu0) / wall / n;
    f.rss_per_channel = (rss_mb() - rss0) / n;
    for (Channel& c : ch) {
        f.late += c.late.load();
        // Behind: the channel's picture trails its own clock by more than 4 frames now.
        const double due = std::chrono::duration<double, std::milli>(Clock::now() - c.first).count();
        if (!c.started.load() || due - c.last_stamp.load() > 160) ++f.behind;
    }
    for (Channel& c : ch) {
        p.Stop(c.h);
        p.FreePlayHandle(c.h);
    }
    return f;
}

}  // namespace

// RSS per channel is the growth of this process's RSS over the run: a process that has
// decoded before (the reference, an earlier run) has freed memory the channels reuse, so
// tools/bench.sh runs each count in a process of its own and the reference comes last.
void run_channels(const std::vector<int>& counts, int seconds) {
    const std::string d1 = clip({"d1_30s.mp4", 704, 576, 30, "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 2M"});
    std::vector<RunFigures> runs;
    for (const int n : counts) runs.push_back(play_channels(d1, n, seconds));
    int frames = 0;
    // One channel's worth of decoding at 25 fps, single-threaded as a channel among many is.
    const double ref_cpu_per_frame = ffmpeg_decode_cpu(d1, 1, &frames) / std::max(1, frames);
    for (size_t i = 0; i < counts.size(); ++i) {
        const RunFigures& f = runs[i];
        const std::string name = std::to_string(counts[i]) + " channels";
        row("channels", name + ": CPU per channel, % of a core", f.cpu_per_channel, 100.0 * ref_cpu_per_frame * 25.0, "%");
        fact("channels", name + ": late frames", f.late, "frames");
        fact("channels", name + ": channels behind", f.behind, "channels");
        fact("channels", name + ": RSS per channel", f.rss_per_channel, "MB");
    }
}

void run_channels_1080p(int seconds) {
    const std::string hd = clip({"hd1080_30s.mp4", 1920, 1080, 30,
                                 "-vf scale=out_color_matrix=bt709 -colorspace bt709 -pix_fmt yuv420p -c:v libx264 "
                                 "-preset veryfast -g 50 -b:v 6M"});
    const RunFigures f = play_channels(hd, 4, std::min(seconds, 6));
    fact("channels", "1080p, 4 channels: RSS per channel", f.rss_per_channel, "MB");
    fact("channels", "1080p, 4 channels: late frames", f.late, "frames");
}

}  // namespace hb
