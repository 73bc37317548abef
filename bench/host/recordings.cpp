// One-hour D1 recordings in a transport stream, one with G.711 sound that FFmpeg reads back
// as an unidentified data stream (the muxer writes it as private data without a descriptor),
// one with the video alone: the first picture, the index against ffprobe's reading of the
// same packets, seeks by length and the memory 16 such channels hold.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "host.h"

namespace hb {
namespace {

std::atomic<int> g_shown{0};

void on_display(int64_t, DisplayFrameInfo*, void*) { g_shown.fetch_add(1, std::memory_order_relaxed); }

void make(const std::string& path, const std::string& args) {
    if (access(path.c_str(), R_OK) == 0) return;
    const std::string tmp = path + ".tmp.ts";
    const std::string cmd = "mkdir -p '" + clip_dir() + "' && ffmpeg -nostdin -loglevel error -y " + args + " '" +
                            tmp + "' && mv '" + tmp + "' '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "host_bench: cannot make %s\n", path.c_str());
        std::exit(1);
    }
}

struct Recordings {
    std::string g711_hour, plain_hour, g711_30s;
};

// A minute encoded, then copied 60 times over: timestamps go on across the copies.
Recordings make_recordings() {
    const std::string dir = clip_dir() + "/";
    Recordings r{dir + "d1_1h_g711.ts", dir + "d1_1h.ts", dir + "d1_30s_g711.ts"};
    make(dir + "d1_60s_g711.ts",
         "-f lavfi -i testsrc2=size=704x576:rate=25:duration=60 -f lavfi -i sine=frequency=440:sample_rate=8000:duration=60 "
         "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 1M -c:a pcm_alaw -f mpegts");
    make(r.g711_hour, "-stream_loop 59 -i '" + dir + "d1_60s_g711.ts' -map 0 -c copy -f mpegts");
    make(r.plain_hour, "-i '" + r.g711_hour + "' -map 0:v -c copy -f mpegts");
    make(r.g711_30s, "-i '" + dir + "d1_60s_g711.ts' -map 0 -c copy -t 30 -f mpegts");
    return r;
}

bool wait_shown(int before, double seconds) {
    const auto t0 = Clock::now();
    while (g_shown.load() == before && seconds_since(t0) < seconds) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return g_shown.load() != before;
}

// ms from the open to the first picture on display.
double first_picture_ms(const std::string& path) {
    const Plugin& p = plugin();
    PLAY_HANDLE h = p.GetPlayHandle();
    p.SetDisPlayInfoCallback(h, on_display, nullptr);
    const int before = g_shown.load();
    const auto t0 = Clock::now();
    p.OpenFile(h, path.c_str());
    p.Play(h, nullptr);
    wait_shown(before, 20);
    const double ms = seconds_since(t0) * 1e3;
    p.Stop(h);
    p.FreePlayHandle(h);
    return ms;
}

// The engine's index of path, built on a port of the engine's own: seconds from the open to
// the index's report.
double index_seconds(const std::string& path) {
    void* engine = engine_library();
    using GetPort = int32_t (*)(int32_t*);
    using Release = int32_t (*)(int32_t);
    using Open = int32_t (*)(int32_t, const char*);
    using SetIndexCb = int32_t (*)(int32_t, void (*)(int32_t, uint32_t, void*), void*);
    auto get_port = reinterpret_cast<GetPort>(engine ? dlsym(engine, "playsdk_get_free_port") : nullptr);
    auto release = reinterpret_cast<Release>(engine ? dlsym(engine, "playsdk_release_port") : nullptr);
    auto open = reinterpret_cast<Open>(engine ? dlsym(engine, "playsdk_open_file") : nullptr);
    auto set_cb = reinterpret_cast<SetIndexCb>(engine ? dlsym(engine, "playsdk_set_file_index_callback") : nullptr);
    int32_t port = -1;
    if (!get_port || !release || !open || !set_cb || get_port(&port) != 1) return -1;
    static std::atomic<bool> done{false};
    done = false;
    set_cb(port, [](int32_t, uint32_t, void*) { done = true; }, nullptr);
    const auto t0 = Clock::now();
    open(port, path.c_str());
    while (!done.load() && seconds_since(t0) < 120) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double s = seconds_since(t0);
    release(port);
    return s;
}

// ffprobe listing every video packet's timestamp and position, as the index reads them.
double ffprobe_seconds(const std::string& path) {
    const auto t0 = Clock::now();
    const std::string cmd = "ffprobe -v quiet -select_streams v:0 -show_entries packet=pts,pos -of csv=p=0 '" + path +
                            "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) return -1;
    return seconds_since(t0);
}

// ms from the call to the picture, paused, once the index is there.
double seek_ms(const std::string& path) {
    const Plugin& p = plugin();
    PLAY_HANDLE h = p.GetPlayHandle();
    p.SetDisPlayInfoCallback(h, on_display, nullptr);
    int before = g_shown.load();
    p.OpenFile(h, path.c_str());
    p.Play(h, nullptr);
    p.Pause(h, 1);
    wait_shown(before, 20);
    // The index scan ends: the last frame is reached by number only then.
    const auto t_index = Clock::now();
    while (p.SetFileCurrentFrame(h, p.GetFileTotalFrames(h) - 1) != 1 && seconds_since(t_index) < 60)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<double> ms;
    for (const float pos : {0.81f, 0.37f, 0.63f, 0.12f, 0.93f}) {
        before = g_shown.load();
        const auto t0 = Clock::now();
        p.SetFilePlayPos(h, pos);
        wait_shown(before, 20);
        ms.push_back(seconds_since(t0) * 1e3);
    }
    p.Stop(h);
    p.FreePlayHandle(h);
    return median(ms);
}

}  // namespace

void run_recordings() {
    const Recordings r = make_recordings();
    Rounds first;
    for (int i = 0; i < 5; ++i) first.add(first_picture_ms(r.g711_hour), first_picture_ms(r.plain_hour));
    row("recordings", "1 h D1 TS with a data stream vs without: first picture", first, "ms");
    Rounds index;
    for (int i = 0; i < 3; ++i) index.add(index_seconds(r.g711_hour), ffprobe_seconds(r.g711_hour));
    row("recordings", "1 h D1 TS with a data stream: index vs ffprobe's packet list", index, "s");
    row("recordings", "seek after the index (median of 5 places), 1 h vs 30 s", seek_ms(r.g711_hour), seek_ms(r.g711_30s),
        "ms");
}

// 16 channels of one recording in real time: what the 9th to the 16th add, what 16 hold,
// and what is left once all are freed. plain: the recording without its data stream.
void run_recordings_rss(bool plain, int seconds) {
    const Recordings r = make_recordings();
    const std::string& path = plain ? r.plain_hour : r.g711_hour;
    const std::string name = plain ? "1 h D1 TS, video only" : "1 h D1 TS with a data stream";
    const Plugin& p = plugin();
    const std::string tag = plain ? "rec-plain" : "rec-g711";
    save_smaps(tag + "-start");
    const double start = rss_mb();
    const double files = file_rss_mb();
    std::deque<PLAY_HANDLE> handles;
    double at8 = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 8; ++i) {
            PLAY_HANDLE h = p.GetPlayHandle();
            p.SetDisPlayInfoCallback(h, on_display, nullptr);
            p.OpenFile(h, path.c_str());
            p.Play(h, nullptr);
            handles.push_back(h);
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        if (round == 0) at8 = rss_mb();
    }
    const double at16 = rss_mb();
    for (PLAY_HANDLE h : handles) {
        p.Stop(h);
        p.FreePlayHandle(h);
    }
    save_smaps(tag + "-freed");
    fact("recordings", name + ": RSS per added channel, 9th to 16th", (at16 - at8) / 8, "MB");
    fact("recordings", name + ": RSS of 16 channels over the start", at16 - start, "MB");
    fact("recordings", name + ": RSS left over the start once all are freed", rss_mb() - start, "MB");
    fact("recordings", name + ": of what is left, libraries' pages", file_rss_mb() - files, "MB");
}

}  // namespace hb
