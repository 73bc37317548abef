// N D1 channels at 25 fps in one process, in real time: frames late (shown more than one
// frame interval after their time on the channel's own clock) and behind at the end, CPU and
// RSS per channel; the reference CPU is FFmpeg's own decode of the same frames in-process.
#include <atomic>
#include <deque>
#include <string>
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

// The figures of a run.
struct RunFigures {
    double cpu_per_channel = 0;  // % of one core
    double rss_per_channel = 0;  // MB
    double rss_left = 0;         // MB over the start, once every channel was freed
    double files_left = 0;       // MB of rss_left in mapped files (libraries)
    int late = 0;
    int behind = 0;
};

// Channels playing one clip in real time in this process, more added while the first play.
class Wall {
public:
    explicit Wall(std::string path) : path_(std::move(path)), rss0_(rss_mb()) {}
    Wall(const Wall&) = delete;
    Wall& operator=(const Wall&) = delete;
    ~Wall() {
        const Plugin& p = plugin();
        for (Channel& c : ch_) {
            p.Stop(c.h);
            p.FreePlayHandle(c.h);
        }
    }
    // Opens n more channels and plays them; the CPU count starts with the first ones.
    void add(int n) {
        const Plugin& p = plugin();
        const size_t first = ch_.size();
        for (int i = 0; i < n; ++i) {
            Channel& c = ch_.emplace_back();
            c.h = p.GetPlayHandle();
            p.SetDisPlayInfoCallback(c.h, on_display, &c);
            p.OpenFile(c.h, path_.c_str());
        }
        if (first == 0) {
            cpu0_ = cpu_seconds();
            wall0_ = Clock::now();
        }
        for (size_t i = first; i < ch_.size(); ++i) p.Play(ch_[i].h, nullptr);
    }
    int size() const { return static_cast<int>(ch_.size()); }
    // This process's growth since the wall was made.
    double rss_growth() const { return rss_mb() - rss0_; }
    // The figures since the first channels were added.
    RunFigures figures() const {
        const double wall = seconds_since(wall0_);
        const int n = size();
        RunFigures f;
        f.cpu_per_channel = 100.0 * (cpu_seconds() - cpu0_) / wall / n;
        f.rss_per_channel = rss_growth() / n;
        for (const Channel& c : ch_) {
            f.late += c.late.load();
            // Behind: the channel's picture trails its own clock by more than 4 frames now.
            const double due = std::chrono::duration<double, std::milli>(Clock::now() - c.first).count();
            if (!c.started.load() || due - c.last_stamp.load() > 160) ++f.behind;
        }
        return f;
    }

private:
    const std::string path_;
    const double rss0_;
    std::deque<Channel> ch_;  // never moved: the callbacks hold their addresses
    double cpu0_ = 0;
    Clock::time_point wall0_{};
};

// Plays n channels of path for seconds; the figures of the run.
RunFigures play_channels(const std::string& path, int n, int seconds) {
    save_smaps(std::to_string(n) + "-start");
    const double start = rss_mb();
    const double files = file_rss_mb();
    RunFigures f;
    {
        Wall wall(path);
        wall.add(n);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        f = wall.figures();
    }
    f.rss_left = rss_mb() - start;
    f.files_left = file_rss_mb() - files;
    save_smaps(std::to_string(n) + "-freed");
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
        fact("channels", name + ": RSS left over the start once all are freed", f.rss_left, "MB");
        fact("channels", name + ": of what is left, libraries' pages", f.files_left, "MB");
    }
}

// 1080p channels in real time: RSS per channel at 4 and at 8, and what the 5th to the 8th
// added, which leaves out the process's first-use costs (code, FFmpeg's tables) that the
// first channels carry.
void run_channels_1080p(int seconds) {
    const std::string hd = clip({"hd1080_30s.mp4", 1920, 1080, 30,
                                 "-vf scale=out_color_matrix=bt709 -colorspace bt709 -pix_fmt yuv420p -c:v libx264 "
                                 "-preset veryfast -g 50 -b:v 6M"});
    const int secs = std::min(seconds, 6);
    double at4 = 0;
    RunFigures f4, f8;
    {
        Wall wall(hd);
        wall.add(4);
        std::this_thread::sleep_for(std::chrono::seconds(secs));
        f4 = wall.figures();
        at4 = wall.rss_growth();
        wall.add(4);
        std::this_thread::sleep_for(std::chrono::seconds(secs));
        f8 = wall.figures();
    }
    fact("channels", "1080p, 4 channels: RSS per channel", f4.rss_per_channel, "MB");
    fact("channels", "1080p, 8 channels: RSS per channel", f8.rss_per_channel, "MB");
    fact("channels", "1080p: RSS per added channel, 5th to 8th", (f8.rss_per_channel * 8 - at4) / 4, "MB");
    fact("channels", "1080p, 8 channels: late frames", f8.late, "frames");
    fact("channels", "1080p, 8 channels: channels behind", f8.behind, "channels");
}

}  // namespace hb
