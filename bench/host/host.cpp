/*
 * Binds the plug-in's exports at run time and supplies what the benchmark groups share: CPU and
 * memory readings, ffmpeg-made clips, child processes, timed pushing and printed rows. A group
 * usually gets a clip path, drives the plug-in through the table from plugin(), takes differences
 * between readings, and hands them to row or fact. Setup that cannot succeed, such as a missing
 * export or a clip that cannot be made, ends the program, while a failed measurement comes back as
 * -1 or an empty result for the caller to check.
 */
#include "host.h"

#include <dlfcn.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace hb {

const Plugin& plugin() {
    // A function-local static runs its initializer once even when threads race here, so getter
    // threads can call plugin() freely.
    static const Plugin loaded = [] {
        Plugin p;
        void* lib = dlopen(HOST_BENCH_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "host_bench: %s\n", dlerror());
            std::exit(1);
        }
// The member name doubles as the export name without its Play_ prefix, so a new entry in
// HB_EXPORTS is both declared and looked up.
#define HB_LOOKUP(name)                                                                  \
    p.name = reinterpret_cast<decltype(p.name)>(dlsym(lib, "Play_" #name));             \
    if (!p.name) {                                                                       \
        std::fprintf(stderr, "host_bench: the plug-in lacks Play_%s\n", #name);          \
        std::exit(1);                                                                    \
    }
        HB_EXPORTS(HB_LOOKUP)
#undef HB_LOOKUP
        return p;
    }();
    return loaded;
}

void* engine_library() {
    plugin();
    // The plug-in loads its play library on its first channel.
    if (PLAY_HANDLE h = plugin().GetPlayHandle()) {
        plugin().OpenStream(h, nullptr, 0, 65536);
        plugin().FreePlayHandle(h);
    }
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so null means the
    // channel above did not bring it in.
    return dlopen("libplaysdk.so", RTLD_NOW | RTLD_NOLOAD);
}

namespace {

double cpu_of(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpu_seconds() {
    // RUSAGE_SELF sums all threads of this process but no children; a spawned ffmpeg is counted by
    // wait_cpu instead.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpu_of(u);
}

double rss_mb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    // statm counts in pages: 25600 resident pages of 4096 bytes give 100 MB.
    f >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double file_rss_mb() {
    std::ifstream f("/proc/self/smaps");
    double kb = 0;
    // Carries the verdict on the latest mapping header down to the Rss line that follows it.
    bool file = false;
    for (std::string line; std::getline(f, line);) {
        if (line.compare(0, 4, "Rss:") == 0) {
            if (file) kb += std::atof(line.c_str() + 4);
        } else if (line.find('-') < line.find(' ') && line.find(':') > line.find(' ')) {
            // "start-end perms offset dev inode   path": a path names a mapped file.
            const size_t path = line.find('/');
            // Deleted files and shared memory segments have paths too, but their pages are not
            // library pages.
            file = path != std::string::npos && line.find(" (deleted)") == std::string::npos &&
                   line.compare(path, 9, "/dev/shm/") != 0 && line.compare(path, 6, "/SYSV0") != 0;
        }
    }
    return kb / 1024.0;
}

void save_smaps(const std::string& label) {
    const char* dir = std::getenv("HOST_BENCH_SMAPS");
    if (!dir || !*dir) return;
    std::ifstream in("/proc/self/smaps");
    std::ofstream out(std::string(dir) + "/" + label + ".smaps");
    out << in.rdbuf();
    if (FILE* f = std::fopen((std::string(dir) + "/" + label + ".minfo").c_str(), "w")) {
        malloc_info(0, f);
        std::fclose(f);
    }
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank without interpolating: for four values and p = 0.5, 0.5 * 3 + 0.5
    // = 2 picks the third, the upper of the two middle ones.
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

void EndSignal::on_end(int64_t, void* user) {
    auto* s = static_cast<EndSignal*>(user);
    std::lock_guard<std::mutex> lock(s->mu_);
    s->ended_ = true;
    s->cv_.notify_all();
}

bool EndSignal::wait(double seconds) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate covers an end that came before the wait as well as spurious wake-ups. Nothing
    // resets ended_, so each play needs its own signal.
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ended_; });
}

std::string clip_dir() {
    const char* dir = std::getenv("HOST_BENCH_CLIPS");
    return dir && *dir ? dir : HOST_BENCH_CLIP_DIR;
}

std::string clip(const ClipRecipe& s) {
    const std::string path = clip_dir() + "/" + s.name;
    // The file name is the only key: a changed recipe needs a new name, or the old clip is used.
    if (access(path.c_str(), R_OK) == 0) return path;
    // Written under another name and moved when complete, so an interrupted ffmpeg leaves no
    // partial clip to be reused. The prefix keeps the extension, which picks the container.
    const std::string tmp = clip_dir() + "/tmp-" + s.name;
    const std::string cmd = "mkdir -p '" + clip_dir() + "' && ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" +
                            std::to_string(s.width) + "x" + std::to_string(s.height) +
                            ":rate=25:duration=" + std::to_string(s.seconds) + " " + s.codec + " '" + tmp +
                            "' && mv '" + tmp + "' '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "host_bench: cannot make %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

std::vector<uint8_t> ffmpeg_frame(const std::string& path, int number) {
    // Frames count from 0. The backslash keeps the filter parser from taking the comma as the
    // start of another filter.
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(number) +
                            ")' -fps_mode passthrough -frames:v 1 -f rawvideo -pix_fmt yuv420p -";
    std::vector<uint8_t> out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
        pclose(p);
    }
    return out;
}

std::vector<char> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

double wait_cpu(pid_t child) {
    // Accepts spawn's -1 directly; passed on to wait4, -1 would wait for any child.
    if (child <= 0) return -1;
    int status = 0;
    rusage u{};
    if (wait4(child, &status, 0, &u) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return cpu_of(u);
}

std::vector<PushPoint> push_schedule(const std::string& path, size_t file_size, const std::string& streams) {
    const std::string select = streams.empty() ? "" : "-select_streams " + streams + " ";
    const std::string cmd = "ffprobe -v error " + select + "-show_entries packet=dts_time,pos -of csv=p=0 '" + path + "'";
    std::vector<std::pair<double, long long>> packets;  // dts, pos
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p)) {
            double dts = 0;
            long long pos = 0;
            // Packets without a numeric timestamp or position are skipped, and their bytes go with
            // the packet before them.
            if (std::sscanf(line, "%lf,%lld", &dts, &pos) == 2) packets.emplace_back(dts, pos);
        }
        pclose(p);
    }
    std::vector<PushPoint> points;
    double latest = packets.empty() ? 0 : packets[0].first;  // streams interleave a little out of order
    for (size_t i = 0; i < packets.size(); ++i) {
        // A packet is whole once the next one starts.
        const size_t end = i + 1 < packets.size() ? static_cast<size_t>(packets[i + 1].second) : file_size;
        // The running maximum keeps due times from going back: timestamps 0, 0.08, 0.04 s become
        // due at 0, 80, 80 ms.
        latest = std::max(latest, packets[i].first);
        points.push_back({end, (latest - packets[0].first) * 1000.0});
    }
    return points;
}

void push_on_schedule(const std::vector<char>& bytes, const std::vector<PushPoint>& schedule, Clock::time_point t0,
                      const std::function<bool(const char*, size_t)>& push) {
    size_t off = 0;
    for (const PushPoint& point : schedule) {
        // A due time already past returns at once, so a delayed push catches up.
        std::this_thread::sleep_until(
            std::chrono::time_point_cast<Clock::duration>(t0 + std::chrono::duration<double, std::milli>(point.due_ms)));
        // A point that ends at or before off pushes nothing.
        while (off < point.end) {
            // off moves only when a chunk is accepted, so a full receiver gets the same bytes
            // again after 2 ms, for as long as it refuses.
            const size_t n = std::min<size_t>(64 * 1024, point.end - off);
            if (push(bytes.data() + off, n)) off += n;
            else std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

void row(const std::string& group, const std::string& name, double ours, double reference, const char* unit) {
    std::printf("%s\t%s\t%.4g\t%.4g\t%.3f\t%s\n", group.c_str(), name.c_str(), ours, reference,
                reference > 0 ? ours / reference : 0.0, unit);
    std::fflush(stdout);
}

void row(const std::string& group, const std::string& name, const Rounds& rounds, const char* unit) {
    // Ratios pair figures of the same round: ours 2, 6, 3 against 1, 2, 3 gives 2, 3, 1 and prints
    // 2, not the 1.5 of the medians.
    std::vector<double> ratios;
    for (size_t i = 0; i < rounds.ours.size() && i < rounds.reference.size(); ++i)
        if (rounds.reference[i] > 0) ratios.push_back(rounds.ours[i] / rounds.reference[i]);
    std::printf("%s\t%s\t%.4g\t%.4g\t%.3f\t%s\n", group.c_str(), name.c_str(), median(rounds.ours),
                median(rounds.reference), median(ratios), unit);
    std::fflush(stdout);
}

void fact(const std::string& group, const std::string& name, double value, const char* unit) {
    // The dashes hold the reference and ratio columns, so facts and rows share one six-column
    // table.
    std::printf("%s\t%s\t%.4g\t-\t-\t%s\n", group.c_str(), name.c_str(), value, unit);
    std::fflush(stdout);
}

}  // namespace hb
