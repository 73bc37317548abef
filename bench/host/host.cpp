#include "host.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace hb {

const Plugin& plugin() {
    static const Plugin loaded = [] {
        Plugin p;
        void* lib = dlopen(HOST_BENCH_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "host_bench: %s\n", dlerror());
            std::exit(1);
        }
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
    return dlopen("libplaysdk.so", RTLD_NOW | RTLD_NOLOAD);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double rss_mb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

std::string clip_dir() {
    const char* dir = std::getenv("HOST_BENCH_CLIPS");
    return dir && *dir ? dir : HOST_BENCH_CLIP_DIR;
}

std::string clip(const ClipRecipe& s) {
    const std::string path = clip_dir() + "/" + s.name;
    if (access(path.c_str(), R_OK) == 0) return path;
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

void row(const std::string& group, const std::string& name, double ours, double reference, const char* unit) {
    std::printf("%s\t%s\t%.4g\t%.4g\t%.3f\t%s\n", group.c_str(), name.c_str(), ours, reference,
                reference > 0 ? ours / reference : 0.0, unit);
    std::fflush(stdout);
}

void fact(const std::string& group, const std::string& name, double value, const char* unit) {
    std::printf("%s\t%s\t%.4g\t-\t-\t%s\n", group.c_str(), name.c_str(), value, unit);
    std::fflush(stdout);
}

}  // namespace hb
