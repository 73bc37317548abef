// A transport stream pushed in real time, each video packet's bytes at its own timestamp (as
// ffprobe lists them), in stream modes 0 and 1: the delay from a frame's push to its display,
// and the first frame after the first byte.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "host.h"

namespace hb {
namespace {

struct Live {
    Clock::time_point t0;
    std::mutex mu;
    std::vector<double> delays;  // ms, per displayed frame
    double first = -1;
};

void on_display(int64_t, DisplayFrameInfo* info, void* user) {
    auto* l = static_cast<Live*>(user);
    const double now = std::chrono::duration<double, std::milli>(Clock::now() - l->t0).count();
    std::lock_guard<std::mutex> lock(l->mu);
    if (l->first < 0) l->first = now;
    l->delays.push_back(now - info->stamp);
}

// Where each video packet ends in the file and when it is due, from ffprobe.
struct PushPoint {
    size_t end;     // bytes up to here may go
    double due_ms;  // from the first packet
};

std::vector<PushPoint> push_schedule(const std::string& path, size_t file_size) {
    const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,pos -of csv=p=0 '" +
                            path + "'";
    std::vector<std::pair<double, long long>> packets;  // dts, pos
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p)) {
            double dts = 0;
            long long pos = 0;
            if (std::sscanf(line, "%lf,%lld", &dts, &pos) == 2) packets.emplace_back(dts, pos);
        }
        pclose(p);
    }
    std::vector<PushPoint> points;
    for (size_t i = 0; i < packets.size(); ++i) {
        // A packet is whole once the next one starts.
        const size_t end = i + 1 < packets.size() ? static_cast<size_t>(packets[i + 1].second) : file_size;
        points.push_back({end, (packets[i].first - packets[0].first) * 1000.0});
    }
    return points;
}

}  // namespace

void run_live() {
    const Plugin& p = plugin();
    constexpr int kSeconds = 8;
    const std::string path = clip({"d1_8s.ts", 704, 576, kSeconds, "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 25 -bf 0 -b:v 2M"});
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::vector<PushPoint> schedule = push_schedule(path, bytes.size());
    if (schedule.empty()) return;
    for (int mode = 0; mode <= 1; ++mode) {
        Live live;
        PLAY_HANDLE h = p.GetPlayHandle();
        p.SetDisPlayInfoCallback(h, on_display, &live);
        p.SetStreamOpenMode(h, mode);
        p.OpenStream(h, nullptr, 0, 4 << 20);
        p.Play(h, nullptr);
        live.t0 = Clock::now();
        size_t off = 0;
        for (const PushPoint& point : schedule) {
            const auto due = live.t0 + std::chrono::duration<double, std::milli>(point.due_ms);
            std::this_thread::sleep_until(std::chrono::time_point_cast<Clock::duration>(due));
            while (off < point.end) {
                const size_t n = std::min<size_t>(64 * 1024, point.end - off);
                if (p.InputStreamData(h, const_cast<char*>(bytes.data() + off), n) == 0) off += n;
                else std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        p.Stop(h);
        p.FreePlayHandle(h);
        std::vector<double> steady;
        {
            std::lock_guard<std::mutex> lock(live.mu);
            // Steady state: the second half of the clip.
            steady.assign(live.delays.begin() + static_cast<long>(live.delays.size() / 2), live.delays.end());
        }
        const std::string name = "mode " + std::to_string(mode);
        fact("live", name + ": first frame after the first byte", live.first, "ms");
        fact("live", name + ": steady delay p50", percentile(steady, 0.5), "ms");
        fact("live", name + ": steady delay p90", percentile(steady, 0.9), "ms");
        fact("live", name + ": frames shown", static_cast<double>(live.delays.size()), "frames");
        if (const char* dir = std::getenv("HOST_BENCH_OUT")) {
            std::ofstream out(std::string(dir) + "/live_mode" + std::to_string(mode) + ".dat");
            std::vector<double> all = live.delays;
            std::sort(all.begin(), all.end());
            for (size_t i = 0; i < all.size(); ++i) out << all[i] << ' ' << (i + 1.0) / all.size() << '\n';
        }
    }
}

}  // namespace hb
