// One channel playing in real time, with `ffmpeg -re` decoding the same clip as child
// processes at the same time, so that all of them see the same machine: CPU per frame of
// this process over the play (its open included) against the children's own, slice-threaded
// with 4 threads as a live player runs it, and single-threaded.
#include <sys/types.h>

#include <atomic>
#include <cstdio>

#include "host.h"

namespace hb {
namespace {

std::atomic<int> g_shown{0};

constexpr int kFile = -1;  // opened with Play_OpenFile; else pushed live in that stream mode

struct Case {
    const char* name;
    ClipRecipe clip;
    int feed;
};

const char* const kD1 = "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 2M";
const char* const kHd = "-vf scale=out_color_matrix=bt709 -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
                        "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 6M";
// As a camera sends it: a key frame a second, no reordering.
const char* const kLive = "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 25 -bf 0 -b:v 2M";

const Case kCases[] = {
    {"D1 MP4 file", {"d1_10s.mp4", 704, 576, 10, kD1}, kFile},
    {"1080p MP4 file", {"hd1080_10s.mp4", 1920, 1080, 10, kHd}, kFile},
    {"D1 TS pushed live, stream mode 1", {"d1_10s.ts", 704, 576, 10, kLive}, 1},
    {"D1 TS pushed live, stream mode 0", {"d1_10s.ts", 704, 576, 10, kLive}, 0},
};

std::vector<std::string> ffmpeg_re(const std::string& path, bool slices) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-threads"};
    if (slices) args.insert(args.end(), {"4", "-thread_type", "slice"});
    else args.emplace_back("1");
    args.insert(args.end(), {"-i", path, "-an", "-f", "null", "-"});
    return args;
}

struct Round {
    double ours, slices, single;  // CPU seconds; -1 when that one failed
    int shown;
};

Round play_round(const Case& c, const std::string& path, const std::vector<char>& bytes,
                 const std::vector<PushPoint>& schedule) {
    const Plugin& p = plugin();
    g_shown = 0;
    EndSignal ended;
    PLAY_HANDLE h = p.GetPlayHandle();
    p.SetDisPlayInfoCallback(h, [](int64_t, DisplayFrameInfo*, void*) { g_shown.fetch_add(1); }, nullptr);
    const pid_t slices = spawn(ffmpeg_re(path, true));
    const pid_t single = spawn(ffmpeg_re(path, false));
    const double cpu0 = cpu_seconds();
    if (c.feed == kFile) {
        p.OpenFile(h, path.c_str());
        p.SetFileEndCallback(h, EndSignal::on_end, &ended);
        p.Play(h, nullptr);
    } else {
        p.SetStreamOpenMode(h, c.feed);
        p.OpenStream(h, nullptr, 0, 4 << 20);
        p.SetFileEndCallback(h, EndSignal::on_end, &ended);  // refused before the first open
        p.Play(h, nullptr);
        push_on_schedule(bytes, schedule, Clock::now(), [&](const char* data, size_t n) {
            return p.InputStreamData(h, const_cast<char*>(data), n) == 0;  // 0: taken
        });
        char none = 0;
        p.InputStreamData(h, &none, 0);  // the end of the stream
    }
    const bool played = ended.wait(c.clip.seconds + 10);
    p.Stop(h);
    const double ours = played ? cpu_seconds() - cpu0 : -1;
    p.FreePlayHandle(h);
    return {ours, wait_cpu(slices), wait_cpu(single), g_shown.load()};
}

}  // namespace

void run_realtime(int rounds) {
    for (const Case& c : kCases) {
        const std::string path = clip(c.clip);
        std::vector<char> bytes;
        std::vector<PushPoint> schedule;
        if (c.feed != kFile) {
            bytes = file_bytes(path);
            schedule = push_schedule(path, bytes.size());
            if (schedule.empty()) continue;
        }
        // The same frames for each: the whole clip at 25 fps.
        const double per = 1e3 / (c.clip.seconds * 25);
        Rounds slices, single;
        std::vector<double> shown;
        for (int r = 0; r < rounds; ++r) {
            const Round f = play_round(c, path, bytes, schedule);
            if (f.ours < 0 || f.slices < 0 || f.single < 0) {
                std::fprintf(stderr, "host_bench: realtime %s: a round did not play through\n", c.name);
                continue;
            }
            slices.add(f.ours * per, f.slices * per);
            single.add(f.ours * per, f.single * per);
            shown.push_back(f.shown);
        }
        if (shown.empty()) continue;
        const std::string name = std::string(c.name) + ": CPU per frame vs ffmpeg -re ";
        row("realtime", name + "-threads 4 -thread_type slice, ms", slices, "ms");
        row("realtime", name + "-threads 1, ms", single, "ms");
        fact("realtime", std::string(c.name) + ": frames shown", median(shown), "frames");
    }
}

}  // namespace hb
