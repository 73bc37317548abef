// engine_bench: 16 ports of 704x576 at 25 fps playing at once, at normal speed, headless.
// Prints per port the frames shown, late (presented more than one frame interval after
// their time) and dropped (never shown), and the process's CPU time per port.
// Usage: engine_bench [ports] [seconds]
#include <playsdk.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Filled by the port's callbacks while main polls and later prints, hence the atomics. start is a
// plain field because only on_display touches it, and the first frame sets it.
struct PortStats {
    int32_t port = -1;
    Clock::time_point start;
    std::atomic<bool> started{false};
    std::atomic<int> shown{0};
    std::atomic<int> late{0};
    std::atomic<bool> ended{false};
    std::atomic<int64_t> worst_ms{0};
};

void on_display(int32_t, char*, int32_t, int32_t, int32_t, int32_t stamp, int32_t, void* user) {
    auto* s = static_cast<PortStats*>(user);
    const auto now = Clock::now();
    // The first frame sets the port's clock, so its own delay is 0. If it has stamp 0 and a later
    // one with stamp 400 arrives 450 ms after it, that one is 50 ms behind and late.
    if (!s->started.exchange(true)) s->start = now - std::chrono::milliseconds(stamp);
    const int64_t behind =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - s->start).count() - stamp;
    // One frame interval at 25 fps is 40 ms. The elapsed time is cut to whole milliseconds first,
    // so 40.9 ms behind still counts as on time.
    if (behind > 40) s->late.fetch_add(1);
    int64_t worst = s->worst_ms.load();
    // A failed exchange reloads worst, so the loop ends once this delay is stored or a larger one
    // is already there.
    while (behind > worst && !s->worst_ms.compare_exchange_weak(worst, behind)) {
    }
    s->shown.fetch_add(1);
}

void on_end(int32_t, void* user) { static_cast<PortStats*>(user)->ended.store(true); }

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int ports = argc > 1 ? std::atoi(argv[1]) : 16;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    // The length is part of the name, so each value of seconds gets its own clip, and a later run
    // with the same value reuses it.
    const std::string clip = std::string(BENCH_CLIP_DIR) + "/bench_704x576_" + std::to_string(seconds) + "s.mp4";
    const std::string make = "test -f '" + clip + "' || ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=704x576:rate=25:duration=" +
                             std::to_string(seconds) + " -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 2M '" + clip + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "engine_bench: cannot make %s with ffmpeg\n", clip.c_str());
        return 1;
    }
    // Sized once and never grown: the callbacks hold the addresses of the elements.
    std::vector<PortStats> stats(static_cast<size_t>(ports));
    for (PortStats& s : stats) {
        if (!playsdk_get_free_port(&s.port) || !playsdk_set_display_callback(s.port, on_display, &s) ||
            !playsdk_set_file_end_callback(s.port, on_end, &s) || !playsdk_open_file(s.port, clip.c_str())) {
            std::fprintf(stderr, "engine_bench: cannot open a port: error %u\n", playsdk_get_last_error(s.port));
            return 1;
        }
    }
    // Every port plays the same clip, so the first port's count serves for all.
    const uint32_t total = playsdk_get_total_frames(stats[0].port);
    const double cpu0 = cpu_seconds();
    const auto wall0 = Clock::now();
    for (PortStats& s : stats) playsdk_play(s.port, nullptr);
    // A 10 s clip gets 30 s. A port that never reports its end cannot hang the run, and its
    // missing frames count as dropped.
    const auto deadline = wall0 + std::chrono::seconds(seconds * 2 + 10);
    for (;;) {
        bool all = true;
        for (PortStats& s : stats) all = all && s.ended.load();
        if (all || Clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = cpu_seconds() - cpu0;
    std::printf("%d ports, 704x576 at 25 fps, %u frames each, %.2f s wall (clip %d s)\n", ports, total, wall, seconds);
    std::printf("port  shown  late  dropped  worst-late-ms\n");
    int late_sum = 0, dropped_sum = 0;
    for (PortStats& s : stats) {
        const int dropped = static_cast<int>(total) - s.shown.load();
        late_sum += s.late.load();
        dropped_sum += dropped;
        std::printf("%4d  %5d  %4d  %7d  %13lld\n", s.port, s.shown.load(), s.late.load(), dropped,
                    static_cast<long long>(s.worst_ms.load()));
        playsdk_release_port(s.port);
    }
    // For example, 8 s of CPU over 10 s of wall time with 16 ports is 5% of a core per port.
    std::printf("late %d, dropped %d in all; CPU %.1f%% of one core per port (%.2f s CPU in all)\n", late_sum,
                dropped_sum, 100.0 * cpu / wall / ports, cpu);
    std::printf("%s\n", late_sum == 0 && dropped_sum == 0 ? "kept real time" : "did NOT keep real time");
    // The exit status is 0 whichever verdict was printed, so a script has to read the text.
    return 0;
}
