// host_bench: the plug-in driven as a host drives it (loaded, channels opened and played,
// its exports called), each figure printed beside its reference measured in the same run.
// Output: one tab-separated row per figure: group, case, ours, reference, ratio, unit.
// Usage: host_bench [getters|snapshots|decode|realtime|live|seek|channels|channels-1080p|
//                    recordings|recordings-rss|recordings-rss-plain|sound]...
//        [--channels N,N,...] [--seconds S] [--rounds R] [--sink disk|pulse] [--live-only]
//        (every group when none is named; R: rounds of decode, 5 by default, and of realtime,
//        3; the sound group's sink, disk by default: the sound device is one per process;
//        --live-only: of the sound group, ours' live rows alone, for a quick look)
//        HOST_BENCH_SMAPS=DIR: the memory cases keep /proc/self/smaps and malloc_info from
//        their start and from once all is freed in DIR (see host.h).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include "host.h"

int main(int argc, char** argv) {
    // The plug-in finds the engine through the loader's path, as it finds any play library;
    // the loader reads that path once, at the start of a process.
    if (!std::getenv("HOST_BENCH_CHILD")) {
        const char* old = std::getenv("LD_LIBRARY_PATH");
        const std::string path = std::string(HOST_BENCH_ENGINE_DIR) + (old && *old ? std::string(":") + old : "");
        setenv("LD_LIBRARY_PATH", path.c_str(), 1);
        setenv("HOST_BENCH_CHILD", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("host_bench: exec");
        return 1;
    }
    std::vector<int> counts = {1, 16, 64, 128, 192, 256};
    int seconds = 10;
    int rounds = 0;  // the group's own
    std::vector<std::string> groups;
    std::string sink = "disk";
    bool live_only = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--channels") && i + 1 < argc) {
            counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) counts.push_back(std::atoi(n.c_str()));
        } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--sink") && i + 1 < argc) {
            sink = argv[++i];
        } else if (!std::strcmp(argv[i], "--live-only")) {
            live_only = true;
        } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            groups.push_back(argv[i]);
        }
    }
    const std::pair<const char*, std::function<void()>> table[] = {
        {"getters", hb::run_getters},
        {"snapshots", hb::run_snapshots},
        {"decode", [&] { hb::run_decode(rounds ? rounds : 5); }},
        {"realtime", [&] { hb::run_realtime(rounds ? rounds : 3); }},
        {"live", hb::run_live},
        {"seek", hb::run_seek},
        {"channels", [&] { hb::run_channels(counts, seconds); }},
        {"channels-1080p", [&] { hb::run_channels_1080p(seconds); }},
        {"sound", [&] { hb::run_sound(sink, live_only); }},
        {"recordings", hb::run_recordings},
        {"recordings-rss", [&] { hb::run_recordings_rss(false, seconds); }},
        {"recordings-rss-plain", [&] { hb::run_recordings_rss(true, seconds); }},
    };
    std::printf("group\tcase\tours\treference\tratio\tunit\n");
    for (const auto& [name, run] : table) {
        bool wanted = groups.empty();
        for (const std::string& g : groups) wanted = wanted || g == name;
        if (wanted) run();
    }
    return 0;
}
