// soak: many host threads drive 32 channels of the plug-in over the engine with random
// operations (open a file or a stream, push data, play, pause, speed, seek, step, snapshot,
// stop) for a set time. A watchdog reports every call that runs longer than 2 s. Prints the
// operations done, the errors by code, the slow calls, and the resident memory at the start
// and the end. Not a test: it judges by what it prints.
// With windows=1 every channel plays into a window of its own (on $DISPLAY, or a private Xvfb
// when it is unset), and one operation in sixteen is a burst of resizes of a channel's window.
// Usage: soak [seconds=30] [channels=32] [threads=8] [seed=1] [windows=0]
#include <playplugin.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "../tests/engine/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
// The watchdog compares with a literal 2000 ms of its own, and the printed summary says "over 2
// s", so a new limit has to be changed in all three places.
constexpr auto kSlow = std::chrono::seconds(2);

// One playback handle and what the host remembers about it. The worker threads share all channels,
// and every field that changes during the run is touched only with `mu` held.
struct Channel {
    std::mutex mu;  // the host's rule: one call at a time per channel
    PLAY_HANDLE h = nullptr;
    // Decides whether cases 2 and 3 of the operation switch push data or call Play_Play, and
    // labels slow calls. It starts false, so nothing is pushed before a stream has been opened.
    bool stream = false;
    size_t pushed = 0;  // bytes of the stream clip pushed so far
    uint32_t window = 0;  // windows=1: the channel's own
};

// The host's windows: a private server when there is no $DISPLAY, and the host's connection.
class Windows {
public:
    // Has to succeed before make() or resize_burst() is called, since both use the connection and
    // make() also needs the screen found here.
    bool start() {
        const char* display = std::getenv("DISPLAY");
        // An empty DISPLAY counts as unset.
        if (!display || !*display) {
            server_ = std::make_unique<engine_test::Xvfb>();
            if (!server_->ok()) return false;
            // The variable is set for the whole process, so the nullptr connect below finds the
            // private server. This runs before any worker thread exists, which matters because
            // setenv must not race with getenv.
            setenv("DISPLAY", server_->display().c_str(), 1);
        }
        // xcb_connect returns an object even on failure, never null. The error check is therefore
        // separate, and the destructor disconnects a failed connection too.
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) return false;
        // Takes the first screen. The data belongs to the connection and is valid only until the
        // disconnect.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        return screen_ != nullptr;
    }
    // The body runs before the members are destroyed, so the connection is closed while `server_`
    // still exists.
    ~Windows() {
        if (c_) xcb_disconnect(c_);
    }
    // Lays the windows out in a grid of 8 by 8 cells of 240x180. For i = 10 the column is 2 and
    // the row 1, so the window goes to x = 480, y = 180; i = 64 wraps round to the first cell.
    uint32_t make(int i) {
        const uint32_t id = xcb_generate_id(c_);
        const uint32_t values[1] = {0x808080};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen_->root, static_cast<int16_t>(i % 8 * 240),
                          static_cast<int16_t>(i / 8 % 8 * 180), 240, 180, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c_, id);
        // The id is handed on for use outside this connection, so the server must have created the
        // window before it is returned.
        sync();
        return id;
    }
    // A host's drag: sizes one after the other, as fast as the server takes them.
    void resize_burst(uint32_t window, std::mt19937& rng) {
        for (int i = 0; i < 50; ++i) {
            // Widths run from 160 to 479 and heights from 120 to 359. The values must stand in the
            // order of the mask bits, width before height.
            const uint32_t wh[2] = {static_cast<uint32_t>(160 + rng() % 320), static_cast<uint32_t>(120 + rng() % 240)};
            xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, wh);
        }
        // The configure requests are only queued until here; one round trip for the burst sends
        // them and waits until the server has handled them.
        sync();
    }
    // Asking for a reply flushes the queue and blocks until the server has processed all earlier
    // requests of this connection. The reply is the caller's to free; it is null on a broken
    // connection, which free accepts.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    std::unique_ptr<engine_test::Xvfb> server_;
    xcb_connection_t* c_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
};

// What one host thread is doing, for the watchdog.
struct Activity {
    // Null means that the thread is between calls. The names are string literals, so the watchdog
    // can read one even after the call has ended.
    std::atomic<const char*> op{nullptr};
    std::atomic<int64_t> since_ns{0};
    std::atomic<uint64_t> serial{0};  // bumped by every call
};

// Each worker counts in local variables and adds them here once, when it finishes, so `mu` is not
// contended while operations run.
struct Totals {
    std::mutex mu;
    uint64_t operations = 0;
    std::map<int32_t, uint64_t> errors;
    std::map<std::string, uint64_t> silent;  // failures that left no error, by export
    std::vector<std::string> slow;
};

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The second field of statm is the resident size in pages; the first is read only to get past it.
// With 4096-byte pages, 25600 pages give 100 MB. An unreadable file gives 0.
double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Removes each picture as soon as it is reported written, so that a long run does not fill the
// disk.
void on_snap(int64_t, const char* path, int32_t code, SnapParam*, void*) {
    if (code == 0 && path) std::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int channel_count = argc > 2 ? std::atoi(argv[2]) : 32;
    const int thread_count = argc > 3 ? std::atoi(argv[3]) : 8;
    const unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1u;
    const bool with_windows = argc > 5 && std::atoi(argv[5]) != 0;
    // atoi turns text that is no number into 0, so such a value for one of these three ends here
    // as well.
    if (seconds <= 0 || channel_count <= 0 || thread_count <= 0) {
        std::fprintf(stderr, "usage: soak [seconds] [channels] [threads] [seed] [windows]\n");
        return 2;
    }
    // Declared before the channels and left to the end of main, so the windows outlast every
    // handle that plays into them.
    Windows windows;
    std::mutex windows_mu;  // the host's connection, one thread at a time
    if (with_windows && !windows.start()) {
        std::fprintf(stderr, "soak: no X server ($DISPLAY unset and Xvfb does not start)\n");
        return 1;
    }
    const std::string dir = BENCH_CLIP_DIR;
    const std::string file_clip = dir + "/soak.mp4", stream_clip = dir + "/soak.ts", snaps = dir + "/soak-snaps/";
    const std::string src = " -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i sine=duration=4 "
                            "-pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 12 -c:a aac -shortest ";
    // A clip is made only when it is missing, so a change to the ffmpeg options takes effect only
    // after the old clips are deleted.
    const std::string make = "mkdir -p '" + snaps + "' && (test -f '" + file_clip + "' || ffmpeg -nostdin -loglevel error -y" +
                             src + "'" + file_clip + "') && (test -f '" + stream_clip +
                             "' || ffmpeg -nostdin -loglevel error -y" + src + "'" + stream_clip + "')";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "soak: cannot make the clips with ffmpeg\n");
        return 1;
    }
    // Read once and then shared by all workers without a lock, which holds only as long as nobody
    // writes to it.
    const std::vector<uint8_t> stream_bytes = read_all(stream_clip);
    if (Play_Init() != 0) {
        std::fprintf(stderr, "soak: Play_Init failed (is libplaysdk.so on the loader's path?)\n");
        return 1;
    }
    // A Channel holds a mutex and cannot be moved, so the vector gets its final size at once and
    // must not grow.
    std::vector<Channel> channels(static_cast<size_t>(channel_count));
    for (size_t i = 0; i < channels.size(); ++i) {
        channels[i].h = Play_GetPlayHandle();
        if (with_windows) channels[i].window = windows.make(static_cast<int>(i));
    }
    // With windows=0 the id is 0 and Play_Play gets a null window.
    auto window_of = [](const Channel& c) { return reinterpret_cast<void*>(static_cast<uintptr_t>(c.window)); };
    // Taken after the handles, the windows and the stream clip are in memory, so the difference at
    // the end shows what the operations left behind.
    const double rss_start = rss_mb();

    Totals totals;
    std::vector<Activity> activity(static_cast<size_t>(thread_count));
    std::atomic<bool> done{false};
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);

    // Reports each call once, while it is still running, when it passes 2 s.
    std::thread watchdog([&] {
        // Holds the serial last reported per thread; the start value matches no real call.
        std::vector<uint64_t> reported(activity.size(), UINT64_MAX);
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (size_t i = 0; i < activity.size(); ++i) {
                // `op` is read before the serial and the start time, the reverse of the order in
                // which run() writes them. If a new call begins in between, its fresh start time
                // gives a small duration and nothing is reported wrongly.
                const char* op = activity[i].op.load();
                const uint64_t serial = activity[i].serial.load();
                if (!op || reported[i] == serial) continue;
                const double ms = static_cast<double>(now_ns() - activity[i].since_ns.load()) / 1e6;
                if (ms < 2000) continue;
                reported[i] = serial;
                std::fprintf(stderr, "soak: watchdog: thread %zu in %s for %.0f ms\n", i, op, ms);
            }
        }
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // `t` is copied because the loop changes it; the rest can be captured by reference because
        // main joins the threads before those objects go away.
        threads.emplace_back([&, t] {
            // Gives every thread its own sequence: seed 1 and thread 3 start from 7922. The draws
            // repeat for a seed, but how the threads interleave does not.
            std::mt19937 rng(seed * 7919u + static_cast<unsigned>(t));
            Activity& me = activity[static_cast<size_t>(t)];
            uint64_t operations = 0;
            std::map<int32_t, uint64_t> errors;
            std::map<std::string, uint64_t> silent;
            std::vector<std::string> slow;
            // Makes one plug-in call, timed and visible to the watchdog. The caller must hold the
            // channel's lock, because the error is fetched from the handle in a second call and
            // another thread's call could come between. Only -1 counts as a failure.
            auto run = [&](Channel& c, const char* op, auto&& f) {
                me.since_ns.store(now_ns());
                me.serial.fetch_add(1);
                // Published last, so that a watchdog that sees the name also sees this call's
                // start time and serial.
                me.op.store(op);
                const auto start = Clock::now();
                const int64_t rc = f();
                const auto took = Clock::now() - start;
                me.op.store(nullptr);
                ++operations;
                if (rc == -1) {
                    const int32_t code = Play_GetLastError(c.h);
                    ++errors[code];
                    // Such a failure is counted twice, under code 0 in `errors` and under its
                    // export here.
                    if (code == 0) ++silent[op];
                }
                // Reached only when the call returns; one that hangs for good shows up in the
                // watchdog's output alone.
                if (took > kSlow)
                    slow.push_back(std::string(op) + (c.stream ? " (stream) " : " (file) ") +
                                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms, " +
                                   (rc == -1 ? "failed" : "succeeded"));
            };
            while (Clock::now() < deadline) {
                Channel& c = channels[rng() % channels.size()];
                // A busy channel is skipped and another drawn, so a call that hangs ties up one
                // thread and not all that happen to pick its channel.
                std::unique_lock<std::mutex> lock(c.mu, std::try_to_lock);
                if (!lock.owns_lock()) continue;
                switch (rng() % 16) {
                case 0:
                    run(c, "Play_OpenFile", [&] { return Play_OpenFile(c.h, file_clip.c_str()); });
                    c.stream = false;
                    break;
                case 1:
                    run(c, "Play_OpenStream", [&] { return Play_OpenStream(c.h, nullptr, 0, 256 * 1024); });
                    c.stream = true;
                    c.pushed = 0;
                    break;
                case 2:
                case 3:
                    if (c.stream) {
                        // Between 4096 and 20479 bytes, cut to what is left, so `pushed` never
                        // passes the end of the clip. With 5000 bytes left and a draw of 9000, n
                        // is 5000 and the next push has n = 0.
                        const size_t n = std::min<size_t>(4096 + rng() % 16384, stream_bytes.size() - c.pushed);
                        void* at = const_cast<uint8_t*>(stream_bytes.data() + c.pushed);
                        run(c, "Play_InputStreamData", [&] { return Play_InputStreamData(c.h, n ? at : nullptr, n); });
                        // After the empty push at the end of the clip, the next one starts again
                        // from its first byte.
                        c.pushed = n ? c.pushed + n : 0;
                    } else {
                        run(c, "Play_Play", [&] { return Play_Play(c.h, window_of(c)); });
                    }
                    break;
                case 4:
                    run(c, "Play_Play", [&] { return Play_Play(c.h, window_of(c)); });
                    break;
                case 5:
                    run(c, "Play_Pause", [&] { return Play_Pause(c.h, static_cast<uint8_t>(rng() % 2)); });
                    break;
                case 6:
                    run(c, "Play_Fast", [&] { return Play_Fast(c.h); });
                    break;
                case 7:
                    run(c, "Play_Slow", [&] { return Play_Slow(c.h); });
                    break;
                case 8:
                    // The clip has 100 frames (4 s at 25 fps), so some of the targets 0 to 109 lie
                    // past its end.
                    run(c, "Play_SetFileCurrentFrame", [&] { return Play_SetFileCurrentFrame(c.h, rng() % 110); });
                    break;
                case 9:
                    run(c, "Play_SetFilePlayPos", [&] { return Play_SetFilePlayPos(c.h, static_cast<float>(rng() % 100) / 100.0f); });
                    break;
                case 10:
                    run(c, "Play_OneByOne", [&] { return Play_OneByOne(c.h); });
                    break;
                case 11:
                    run(c, "Play_FileOneByOneBack", [&] { return Play_FileOneByOneBack(c.h); });
                    break;
                case 12: {
                    SnapParam p{};
                    p.format = static_cast<int32_t>(rng() % 2);
                    p.mode = 0;
                    std::snprintf(p.folder, sizeof p.folder, "%s", snaps.c_str());
                    std::snprintf(p.prefix, sizeof p.prefix, "soak");
                    run(c, "Play_StartSnapShot", [&] { return Play_StartSnapShot(c.h, &p, on_snap, nullptr); });
                    break;
                }
                case 13:
                    // Multiplied by 0 so that no returned time, -1 included, is counted as a
                    // failure.
                    run(c, "Play_GetFilePlayedTime", [&] { return static_cast<int64_t>(Play_GetFilePlayedTime(c.h)) * 0; });
                    break;
                case 14:
                    if (with_windows) {
                        // Taken while the channel's lock is held; no code takes the two in the
                        // other order, so they cannot deadlock. The burst bypasses run() and is
                        // neither counted as an operation nor watched.
                        std::lock_guard<std::mutex> hold(windows_mu);
                        windows.resize_burst(c.window, rng);
                        break;
                    }
                    // Without windows this draw becomes a Play_Stop, which then gets two of the
                    // sixteen draws instead of one.
                    [[fallthrough]];
                default:
                    run(c, "Play_Stop", [&] { return Play_Stop(c.h); });
                    break;
                }
            }
            std::lock_guard<std::mutex> hold(totals.mu);
            totals.operations += operations;
            for (const auto& e : errors) totals.errors[e.first] += e.second;
            for (const auto& e : silent) totals.silent[e.first] += e.second;
            totals.slow.insert(totals.slow.end(), slow.begin(), slow.end());
        });
    }
    // The workers end first, then the watchdog, so a call that overruns the deadline is still
    // watched. The deadline is checked only between operations.
    for (std::thread& t : threads) t.join();
    done.store(true);
    watchdog.join();
    // Only this thread is left to call the plug-in, so the channel locks are not needed.
    for (Channel& c : channels) {
        Play_Stop(c.h);
        Play_FreePlayHandle(c.h);
    }
    // Measured after the handles are freed but before Play_Fini, so what the library itself still
    // holds is included.
    const double rss_end = rss_mb();
    Play_Fini();

    std::printf("soak: %d channels%s, %d threads, %d s: %llu operations (%.0f/s)\n", channel_count,
                with_windows ? " in windows" : "", thread_count, seconds,
                static_cast<unsigned long long>(totals.operations), static_cast<double>(totals.operations) / seconds);
    std::printf("errors by code:");
    if (totals.errors.empty()) std::printf(" none");
    for (const auto& e : totals.errors) std::printf(" %d x%llu", e.first, static_cast<unsigned long long>(e.second));
    std::printf("\nfailures without an error:");
    if (totals.silent.empty()) std::printf(" none");
    for (const auto& e : totals.silent) std::printf(" %s x%llu", e.first.c_str(), static_cast<unsigned long long>(e.second));
    std::printf("\nslow calls (over 2 s): %zu\n", totals.slow.size());
    for (const std::string& s : totals.slow) std::printf("  %s\n", s.c_str());
    std::printf("rss: start %.1f MB, end %.1f MB\n", rss_start, rss_end);
    return 0;
}
