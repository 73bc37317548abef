// playhost: a small host program that loads libplayplugin.so with dlopen and drives it as a
// host's video control does: open a file or push a file's bytes as a live stream, play,
// take snapshots, zoom, and report progress.
//
// Threads: main (control and progress), the stream pusher (stream mode), and the plug-in's
// callbacks on the play library's threads; they share only atomics and the print lock.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "playhost.h"

using namespace playhost;

namespace {

// ---- what the callbacks report -------------------------------------------------------------

struct State {
    std::atomic<long> frames{0};
    std::atomic<bool> ended{false};
    std::atomic<int> snapshots{0};
    std::atomic<int> snapshot_failures{0};
    std::atomic<bool> snap_job_done{false};
    std::atomic<int> last_width{0};
    std::atomic<int> last_height{0};
    SnapMode snap_mode = SnapMode::kNone;
    int snap_expected = 0;
};

void on_display(int64_t, DisplayFrameInfo* info, void* user) {
    auto* st = static_cast<State*>(user);
    st->last_width.store(info->width, std::memory_order_relaxed);
    st->last_height.store(info->height, std::memory_order_relaxed);
    st->frames.fetch_add(1, std::memory_order_relaxed);
}

void on_file_end(int64_t, void* user) { static_cast<State*>(user)->ended.store(true); }

void on_snapshot(int64_t, const char* path, int32_t code, SnapParam*, void* user) {
    auto* st = static_cast<State*>(user);
    if (code == 0) {
        say("snapshot %s\n", path ? path : "(no path)");
        const int n = st->snapshots.fetch_add(1) + 1;
        if (n >= st->snap_expected) st->snap_job_done.store(true);
    } else {
        say("snapshot %s failed: library error %d\n", path ? path : "(no path)", code);
        st->snapshot_failures.fetch_add(1);
    }
}

void on_zoom_draw(int64_t, void*, void*) {}

std::vector<uint8_t> read_whole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) fail("cannot read %s: %s", path.c_str(), std::strerror(errno));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Pushes the file's bytes as a live source does; a refused block is offered again.
void push_stream(const Plugin& p, PLAY_HANDLE h, const std::vector<uint8_t>& bytes, size_t block,
                 std::atomic<bool>* stop, std::atomic<int>* error) {
    using Clock = std::chrono::steady_clock;
    size_t offset = 0;
    auto last_progress = Clock::now();
    while (offset < bytes.size() && !stop->load()) {
        const size_t n = std::min(block, bytes.size() - offset);
        if (p.InputStreamData(h, const_cast<uint8_t*>(bytes.data() + offset), n) == 0) {
            offset += n;
            last_progress = Clock::now();
            continue;
        }
        const int32_t code = p.GetLastError(h);
        if (Clock::now() - last_progress > std::chrono::seconds(10)) {
            error->store(code ? code : -1);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // An empty block tells the play library that the stream ends here.
    if (!stop->load()) p.InputStreamData(h, nullptr, 0);
}

bool is_dir(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    struct stat file_stat {};
    if (stat(o.file.c_str(), &file_stat) != 0 || !S_ISREG(file_stat.st_mode))
        fail("no such file: %s", o.file.c_str());
    if (o.snap != SnapMode::kNone && !is_dir(o.snap_dir)) fail("no such snapshot folder: %s", o.snap_dir.c_str());
    if (o.snap_prefix.size() >= sizeof(SnapParam::prefix) || o.snap_dir.size() + 1 >= sizeof(SnapParam::folder))
        fail("snapshot folder or prefix too long");

    const Plugin p = load_plugin(o.plugin);
    if (p.Init() != 0) fail("Play_Init failed");
    PLAY_HANDLE h = p.GetPlayHandle();
    if (!h) fail("Play_GetPlayHandle gave no channel");

    State st;
    st.snap_mode = o.snap;
    st.snap_expected = o.snap == SnapMode::kSingle ? 1 : o.snap_count;
    if (p.SetDisPlayInfoCallback(h, on_display, &st) != 1) fail("Play_SetDisPlayInfoCallback failed");

    std::vector<uint8_t> bytes;
    const bool streaming = o.command == "stream";
    if (streaming) {
        bytes = read_whole(o.file);
        if (p.SetStreamOpenMode(h, o.stream_mode) != 0) fail("Play_SetStreamOpenMode failed: error %d", p.GetLastError(h));
        if (p.OpenStream(h, nullptr, 0, o.buffer) != 0) fail("Play_OpenStream failed: error %d", p.GetLastError(h));
    } else if (p.OpenFile(h, o.file.c_str()) != 0) {
        fail("cannot play %s: Play_OpenFile failed with error %d", o.file.c_str(), p.GetLastError(h));
    }
    if (p.SetFileEndCallback(h, on_file_end, &st) != 0) fail("Play_SetFileEndCallback failed: error %d", p.GetLastError(h));
    // A file plays (for the plug-in) from its open, so its speed is set before the first
    // frame; a stream takes its speed after Play_Play, before its first byte is pushed.
    auto set_speed = [&] {
        for (int i = 0; i < o.speed; ++i)
            if (p.Fast(h) != 0) fail("Play_Fast failed: error %d", p.GetLastError(h));
        for (int i = 0; i > o.speed; --i)
            if (p.Slow(h) != 0) fail("Play_Slow failed: error %d", p.GetLastError(h));
    };
    if (!streaming) set_speed();
    if (p.Play(h, nullptr) != 0) fail("Play_Play failed: error %d", p.GetLastError(h));
    if (streaming) set_speed();

    std::atomic<bool> stop_push{false};
    std::atomic<int> push_error{0};
    std::thread pusher;
    if (streaming) pusher = std::thread(push_stream, std::cref(p), h, std::cref(bytes), o.block, &stop_push, &push_error);

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto last_line = started - std::chrono::seconds(1);
    bool zoomed = false, snap_started = false;
    Clock::time_point ended_at{};
    bool snap_stopped = false;
    int exit_code = 0;
    std::string reason = "end of file";
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // While a frame-mode snapshot job runs the plug-in keeps the display reports to
        // itself: count a file's frames by its position as well.
        long frames = st.frames.load(std::memory_order_relaxed);
        if (!streaming && frames > 0)
            frames = std::max(frames, static_cast<long>(p.GetFileCurrentFrame(h)) + 1);
        if (push_error.load()) {
            reason = "the play library stopped taking stream data (error " + std::to_string(push_error.load()) + ")";
            exit_code = 1;
            break;
        }
        if (o.zoom && !zoomed && frames > 0) {
            if (p.EnterDigitalZoom(h, nullptr, on_zoom_draw, nullptr) != 0)
                fail("Play_EnterDigitalZoom failed: error %d", p.GetLastError(h));
            ZoomRect z = o.zoom_rect;
            if (p.SetDisplayZoom(h, &z) != 0) fail("Play_SetDisplayZoom failed: error %d", p.GetLastError(h));
            zoomed = true;
            say("zoom %.3f,%.3f %.3fx%.3f\n", z.x, z.y, z.width, z.height);
        }
        if (o.snap != SnapMode::kNone && !snap_started && frames >= o.snap_at_frame) {
            SnapParam sp{};
            sp.format = o.snap_bmp ? 1 : 0;
            sp.quality = 90;
            sp.mode = o.snap == SnapMode::kSingle ? 0 : o.snap == SnapMode::kBurst ? 1 : 2;
            sp.count = o.snap_count;
            sp.interval = o.snap_interval;
            const std::string folder = o.snap_dir + (o.snap_dir.back() == '/' ? "" : "/");
            std::snprintf(sp.folder, sizeof sp.folder, "%s", folder.c_str());
            std::snprintf(sp.prefix, sizeof sp.prefix, "%s", o.snap_prefix.c_str());
            if (p.StartSnapShot(h, &sp, on_snapshot, &st) != 0)
                fail("Play_StartSnapShot failed: error %d", p.GetLastError(h));
            snap_started = true;
        }
        const auto now = Clock::now();
        const uint64_t played = p.GetFilePlayedTime(h);
        if (!o.quiet && now - last_line >= std::chrono::milliseconds(500)) {
            last_line = now;
            if (streaming)
                say("progress frames %ld, buffered %llu bytes\n", frames,
                    static_cast<unsigned long long>(p.GetSourceBufferRemain(h)));
            else
                say("progress pos %5.1f%%, time %.2f / %llu s, frame %llu / %llu, shown %ld\n",
                    100.0 * p.GetFilePlayPos(h), played / 1000.0,
                    static_cast<unsigned long long>(p.GetFileTime(h)),
                    static_cast<unsigned long long>(p.GetFileCurrentFrame(h)),
                    static_cast<unsigned long long>(p.GetFileTotalFrames(h)), frames);
        }
        const bool snaps_pending = snap_started && !st.snap_job_done.load() &&
                                   st.snapshots.load() + st.snapshot_failures.load() < st.snap_expected;
        // A finished frame-mode job leaves capture armed, which keeps the display reports
        // from the host until the job is stopped: stop it, as a host does once it has its
        // pictures.
        if (snap_started && !snaps_pending && !snap_stopped && o.snap == SnapMode::kFrames) {
            p.StopSnapShot(h);
            snap_stopped = true;
        }
        if (st.ended.load()) {
            // A snapshot job that was started gets a moment to finish.
            if (ended_at == Clock::time_point{}) ended_at = now;
            if (snaps_pending && now - ended_at < std::chrono::seconds(3)) continue;
            break;
        }
        if (o.frame_limit > 0 && frames >= o.frame_limit && !snaps_pending) {
            reason = "frame limit";
            break;
        }
        if (o.time_limit_ms > 0 && played >= static_cast<uint64_t>(o.time_limit_ms) && !snaps_pending) {
            reason = "time limit";
            break;
        }
    }
    stop_push.store(true);
    if (pusher.joinable()) pusher.join();
    if (snap_started) p.StopSnapShot(h);
    if (zoomed) p.LeaveDigitalZoom(h);
    long frames = st.frames.load();
    if (!streaming && frames > 0) frames = std::max(frames, static_cast<long>(p.GetFileCurrentFrame(h)) + 1);
    p.Stop(h);
    p.FreePlayHandle(h);
    p.Fini();
    if (exit_code != 0) fail("%s", reason.c_str());
    if (frames == 0) fail("%s: no frame was shown (not a playable video?)", o.file.c_str());
    if (st.snapshot_failures.load() > 0) fail("%d snapshot(s) failed", st.snapshot_failures.load());
    if (snap_started && st.snapshots.load() == 0) fail("the snapshot job wrote no picture");
    say("done: %s, %ld frames shown (%dx%d), %d snapshot(s)\n", reason.c_str(), frames, st.last_width.load(),
        st.last_height.load(), st.snapshots.load());
    return 0;
}
