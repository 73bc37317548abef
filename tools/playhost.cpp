// playhost: a small host program that loads libplayplugin.so with dlopen and drives it as a
// host's video control does: open a file or push a file's bytes as a live stream, play in
// its own window, a host's window or headless, take snapshots, zoom, play sound, take
// commands while it plays, and report progress; or play a wall of files at once.
//
// Threads: main (windows, commands, control and progress), the stream pusher (stream mode),
// and the plug-in's callbacks on the play library's threads; they share only atomics, the
// OSD's lock and the print lock.
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "playhost.h"

using namespace playhost;

namespace {

// Only the open is checked: fail() ends the process, so the copy below runs on an open stream
// alone. A file of zero bytes gives an empty vector, and push_stream then goes straight to its
// end-of-stream call.
std::vector<uint8_t> read_whole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) fail(kExitCannotOpen, "cannot read %s: %s", path.c_str(), std::strerror(errno));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Pushes the file's bytes as a live source does; a refused block is offered again.
void push_stream(const Plugin& p, PLAY_HANDLE h, const std::vector<uint8_t>& bytes, size_t block,
                 std::atomic<bool>* stop, std::atomic<int>* error) {
    // Counts accepted bytes only, so a refused block starts again at the same place and the stream
    // has neither gaps nor repeats.
    size_t offset = 0;
    // Moves with each accepted block, so the ten seconds below measure one unbroken stall and not
    // the length of the whole push.
    auto last_progress = Clock::now();
    while (offset < bytes.size() && !stop->load()) {
        // The last block is whatever remains: 10000 bytes with a block of 4096 go out as 4096,
        // 4096 and 1808.
        const size_t n = std::min(block, bytes.size() - offset);
        if (p.InputStreamData(h, const_cast<uint8_t*>(bytes.data() + offset), n) == 0) {
            offset += n;
            last_progress = Clock::now();
            continue;
        }
        const int32_t code = p.GetLastError(h);
        // Only a full buffer is worth waiting for; any other refusal is final.
        if (code != PLAYLIB_ERR_BUFFER_FULL || Clock::now() - last_progress > std::chrono::seconds(10)) {
            // main reads 0 in this atomic as "no error", so a refusal whose code is 0 is stored as
            // -1 and still ends the play loop.
            error->store(code ? code : -1);
            return;
        }
        // Gives the play library time to use up data, and keeps the wait short so that a stop
        // request is soon seen by the loop condition.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // An empty block tells the play library that the stream ends here.
    if (!stop->load()) p.InputStreamData(h, nullptr, 0);
}

// stat follows symbolic links, so a link to a folder counts as one. A missing path gives false,
// like a path of another kind.
bool is_dir(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Goes through uintptr_t because the id has 32 bits and a pointer may have more. Id 0 becomes a
// null pointer, which is how a headless channel reaches Play_Play.
void* as_window(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

// The id is cast because a uint32_t matches none of Line's add overloads exactly and the call
// would be ambiguous.
void report_window(uint32_t id, const char* role, int width, int height) {
    Line("event")
        .add("event", "window")
        .add("role", role)
        .add("id", static_cast<long long>(id))
        .add("width", width)
        .add("height", height)
        .print("window %s 0x%x %dx%d", role, id, width, height);
}

// Where each channel plays: windows of its own, the host's window given by id, or none.
std::unique_ptr<Display> make_windows(const Options& o, std::vector<std::unique_ptr<Channel>>& channels) {
    // Decides who owns the window. The function returns a connection only when playhost must make
    // or watch windows itself; main takes a null result as "no window events to read".
    const bool wall = o.command == "wall";
    // A single channel in a host's window needs no connection of playhost's own.
    if (o.headless || (!wall && o.window_width == 0)) {
        for (auto& ch : channels) ch->window = wall ? 0 : o.wid;
        return nullptr;
    }
    std::unique_ptr<Display> display = Display::connect();
    if (!display) {
        warn("no display ($DISPLAY is unset): playing headless");
        // The channels keep their initial window of 0, so start_channel plays them without a
        // window.
        return nullptr;
    }
    const std::string name = wall ? "wall of " + std::to_string(channels.size()) : channels[0]->file;
    // A given window id is used as the top window even here: a wall is split inside it, and a
    // single channel plays in it while this connection watches it. A new window is opened only
    // when the id is 0.
    uint32_t top = o.wid;
    if (!top) {
        top = display->open_window(o.window_width, o.window_height, "playhost: " + name);
        report_window(top, "main", o.window_width, o.window_height);
    }
    if (wall) {
        const std::vector<uint32_t> cells = display->split(top, static_cast<int>(channels.size()));
        display->sync();
        for (size_t i = 0; i < cells.size(); ++i) {
            channels[i]->window = cells[i];
            int w = 0, h = 0;
            display->size(cells[i], &w, &h);
            report_window(cells[i], "cell", w, h);
        }
    } else {
        channels[0]->window = top;
        if (o.zoom) {
            channels[0]->zoom_window = display->open_window(o.window_width, o.window_height, "playhost: zoom");
            report_window(channels[0]->zoom_window, "zoom", o.window_width, o.window_height);
        }
    }
    // start_channel passes these ids to the plug-in soon after this returns, so this last sync has
    // to come after the final window is made, the zoom window included.
    display->sync();
    return display;
}

// Takes one channel from no handle to playing. Each fatal step goes through fail(), which ends the
// process, so there is no unwinding of earlier steps here. `bytes` is filled for a stream only and
// is pushed later, by the thread that main starts.
void start_channel(const Plugin& p, const Options& o, Channel& ch, std::vector<uint8_t>* bytes) {
    ch.h = p.GetPlayHandle();
    if (!ch.h) fail(kExitPlayFailed, "Play_GetPlayHandle gave no channel");
    const PLAY_HANDLE h = ch.h;
    register_display(p, ch);
    if (ch.streaming) {
        *bytes = read_whole(ch.file);
        if (p.SetStreamOpenMode(h, o.stream_mode) != 0)
            fail(kExitPlayFailed, "Play_SetStreamOpenMode failed: error %d", p.GetLastError(h));
        // Opened with no leading data: all bytes of the file, its start included, arrive through
        // push_stream.
        if (p.OpenStream(h, nullptr, 0, o.buffer) != 0)
            fail(kExitCannotOpen, "Play_OpenStream failed: error %d", p.GetLastError(h));
    } else if (p.OpenFile(h, ch.file.c_str()) != 0) {
        fail(kExitCannotOpen, "cannot play %s: Play_OpenFile failed with error %d", ch.file.c_str(), p.GetLastError(h));
    }
    register_callbacks(p, ch, o.osd);
    // A file plays (for the plug-in) from its open, so its speed is set before the first
    // frame; a stream takes its speed after Play_Play, before its first byte is pushed.
    auto set_speed = [&] {
        // At most one of the two loops runs: a speed of 2 calls Fast twice, -1 calls Slow once,
        // and 0 calls neither.
        for (int i = 0; i < o.speed; ++i)
            if (p.Fast(h) != 0) fail(kExitPlayFailed, "Play_Fast failed: error %d", p.GetLastError(h));
        for (int i = 0; i > o.speed; --i)
            if (p.Slow(h) != 0) fail(kExitPlayFailed, "Play_Slow failed: error %d", p.GetLastError(h));
    };
    if (!ch.streaming) set_speed();
    if (p.Play(h, as_window(ch.window)) != 0) {
        const int32_t error = p.GetLastError(h);
        // With a window the refusal is reported as a display problem (exit code 5); headless, the
        // same failure is a play failure (exit code 1).
        if (ch.window) fail(kExitDisplay, "Play_Play refused the window 0x%x: error %d", ch.window, error);
        fail(kExitPlayFailed, "Play_Play failed: error %d", error);
    }
    ch.started = Clock::now();
    if (ch.streaming) set_speed();
    // Both flags are set only when the pause took effect. `commanded` also keeps the late count
    // out of the final figures, since a paused channel falls behind the clock by design.
    if (o.paused && p.Pause(h, 1) == 0) ch.paused = ch.commanded = true;
    if (o.colour) {
        const int* v = o.colour_values;
        if (p.SetColorParam(h, v[0], v[1], v[2], v[3]) != 0)
            fail(kExitPlayFailed, "Play_SetColorParam failed: error %d", p.GetLastError(h));
    }
    // Exclusive sound goes to channel 0 alone, while shared sound is asked for on each channel.
    // Failing sound or volume is reported but does not stop the play.
    const bool sound = (o.sound && ch.index == 0) || o.sound_shared;
    if (o.volume >= 0 && p.SetVolume(h, o.volume) != 0) warn("Play_SetVolume failed: error %d", p.GetLastError(h));
    if (sound) {
        const int32_t rc = o.sound ? p.PlaySound(h) : p.PlaySoundShare(h);
        // Fetched before the status and volume queries below, so that those calls cannot replace
        // the code.
        const int32_t error = rc == 0 ? 0 : p.GetLastError(h);
        const char* mode = o.sound ? "exclusive" : "shared";
        Line line("event");
        line.add("event", "sound").add("channel", ch.index).add("mode", mode).add("ok", rc == 0);
        line.add("status", static_cast<int>(p.GetSoundStatus(h))).add("volume", static_cast<int>(p.GetVolume(h)));
        if (rc == 0) line.print("sound %s: on, volume %d", mode, p.GetVolume(h));
        else line.add("error", error).print("sound %s: failed, error %d", mode, error);
    }
    // The longest text is 13 characters plus 8 hex digits and the terminator, 22 bytes in all, so
    // 32 are enough. It stays empty for a headless channel.
    char where[32] = "";
    if (ch.window) std::snprintf(where, sizeof where, " in window 0x%x", ch.window);
    Line("event")
        .add("event", "playing")
        .add("channel", ch.index)
        .add("file", ch.file)
        .add("window", static_cast<long long>(ch.window))
        .print("playing %s%s", ch.file.c_str(), where);
}

}  // namespace

// Checks the paths, loads the plug-in, starts the channels and then runs one loop for input,
// commands and progress. All ways out of the loop lead to the same teardown, and the exit code is
// decided only after it.
int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    set_json(o.json);
    for (const std::string& f : o.files) {
        struct stat file_stat {};
        // Done before the plug-in is loaded or a window opens, so a wrong path ends early. Folders
        // and devices are refused too.
        if (stat(f.c_str(), &file_stat) != 0 || !S_ISREG(file_stat.st_mode)) fail(kExitCannotOpen, "no such file: %s", f.c_str());
    }
    if (o.snap != SnapMode::kNone && !is_dir(o.snap_dir)) fail(kExitUsage, "no such snapshot folder: %s", o.snap_dir.c_str());
    // The comparisons leave room to spare: a folder may have at most two characters fewer than its
    // array, a prefix at most nine fewer.
    if (o.snap_prefix.size() + 8 >= sizeof(SnapParam::prefix) || o.snap_dir.size() + 1 >= sizeof(SnapParam::folder))
        fail(kExitUsage, "snapshot folder or prefix too long");

    const bool wall = o.command == "wall";
    std::vector<std::unique_ptr<Channel>> channels;
    for (size_t i = 0; i < o.files.size(); ++i) {
        // Held by pointer because a Channel contains atomics and a mutex and so cannot be moved
        // when the vector grows; its address stays the same for its whole life.
        channels.push_back(std::make_unique<Channel>());
        Channel& ch = *channels.back();
        ch.index = static_cast<int>(i);
        ch.file = o.files[i];
        ch.named = wall;
        ch.streaming = o.command == "stream";
        // The number keeps the channels of a wall apart in the shared folder: "snap" becomes
        // "snap-0", "snap-1" and so on.
        ch.snap_prefix = wall ? o.snap_prefix + "-" + std::to_string(i) : o.snap_prefix;
    }
    const Plugin p = load_plugin(o.plugin);
    if (p.Init() != 0) fail(kExitPlayFailed, "Play_Init failed");
    std::unique_ptr<Display> display = make_windows(o, channels);

    // Lives in main because the pusher reads it by reference; it must stay unchanged until that
    // thread is joined.
    std::vector<uint8_t> bytes;
    for (auto& ch : channels) start_channel(p, o, *ch, &bytes);

    std::atomic<bool> stop_push{false};
    std::atomic<int> push_error{0};
    std::thread pusher;
    if (channels[0]->streaming)
        pusher = std::thread(push_stream, std::cref(p), channels[0]->h, std::cref(bytes), o.block, &stop_push, &push_error);

    StdinLines input;
    const auto started = Clock::now();
    // One second back is more than the 500 ms interval, so the first turn already has progress
    // due.
    auto last_line = started - std::chrono::seconds(1);
    int exit_code = kExitOk;
    std::string reason = "end of file";
    std::vector<std::string> lines;
    std::vector<Command> commands;
    for (bool running = true; running;) {
        pollfd fds[2];
        nfds_t n = 0;
        if (input.fd() >= 0) fds[n++] = pollfd{input.fd(), POLLIN, 0};
        if (display) fds[n++] = pollfd{display->fd(), POLLIN, 0};
        // The 10 ms limit keeps ends, limits and progress checked when no input comes. The result
        // is not needed, as both sources are read on each turn anyway.
        if (n) poll(fds, n, 10);
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));

        commands.clear();
        lines.clear();
        if (display) display->poll_events(&commands);
        input.read(&lines);
        for (const std::string& text : lines) {
            Command cmd;
            // A line that is no command is reported, unless it holds only blanks.
            if (parse_command(text, &cmd)) commands.push_back(cmd);
            else if (text.find_first_not_of(" \t\r") != std::string::npos)
                Line("event").add("event", "command").add("command", text).add("ok", false).print("command %s: not understood", text.c_str());
        }
        for (const Command& cmd : commands) {
            // run_command stands on the left of && on purpose: with the operands swapped, the
            // channels after the one that answered false would never get the command.
            for (auto& ch : channels) running = run_command(p, o, *ch, cmd) && running;
            if (!running) reason = "quit";
        }
        if (!running) break;
        if (display && display->broken()) {
            reason = "the X connection broke";
            exit_code = kExitDisplay;
            break;
        }
        if (push_error.load()) {
            reason = "the play library stopped taking stream data (error " + std::to_string(push_error.load()) + ")";
            exit_code = kExitPlayFailed;
            break;
        }
        // One time and one decision serve all channels in this turn, so their progress lines come
        // out together.
        const auto now = Clock::now();
        const bool progress_due = now - last_line >= std::chrono::milliseconds(500);
        if (progress_due) last_line = now;
        // No early exit from this loop: tend has to run for each channel, even when an earlier one
        // is still playing.
        bool all_finished = true;
        for (auto& ch : channels) {
            tend(p, o, *ch, now, progress_due);
            all_finished = all_finished && ch->finished;
        }
        if (all_finished) {
            reason = channels[0]->reason;
            break;
        }
    }
    // The flag must be set before the join, or a pusher waiting on a full buffer would hold it up.
    // The join in turn comes before the handles are freed, because push_stream still uses one.
    stop_push.store(true);
    if (pusher.joinable()) pusher.join();

    const auto now = Clock::now();
    long total = 0;
    int failures = 0, snaps = 0;
    bool silent = false;
    for (auto& chp : channels) {
        Channel& ch = *chp;
        // A channel cut short by quit or an error gets its figures now, while its handle can still
        // be asked; a finished one keeps those from its end.
        if (!ch.finished) {
            ch.final_frames = ch.shown(p);
            ch.finished_at = now;
        }
        // Counted before Stop, while the channel still plays. -1 means not counted: no connection,
        // or no window.
        const int engine_windows = display && ch.window ? display->foreign_children(ch.window) : -1;
        // Jobs that depend on the channel end first, then play stops, and the handle is freed
        // last, since each call here needs it.
        if (ch.snap_started) p.StopSnapShot(ch.h);
        if (ch.zoomed) p.LeaveDigitalZoom(ch.h);
        p.Stop(ch.h);
        p.FreePlayHandle(ch.h);
        const double seconds = std::chrono::duration<double>(ch.finished_at - ch.first_at).count();
        // Frames after the first, over the time since it was seen: 251 frames with 1 at the start
        // and 10 seconds between give 25 fps. With no frame seen, or 0.1 seconds or less, the rate
        // is 0.
        const double fps = ch.first_frames >= 0 && seconds > 0.1 ? (ch.final_frames - ch.first_frames) / seconds : 0;
        total += ch.final_frames;
        failures += ch.snapshot_failures.load();
        snaps += ch.snapshots.load();
        silent = silent || ch.final_frames == 0;
        Line line("channel");
        line.add("channel", ch.index).add("file", ch.file).add("reason", ch.reason).add("frames", ch.final_frames);
        line.add("fps", fps).add("width", ch.last_width.load()).add("height", ch.last_height.load());
        line.add("snapshots", ch.snapshots.load()).add("window", static_cast<long long>(ch.window));
        line.add("engine_windows", engine_windows);
        if (o.speed == 0 && !ch.commanded) line.add("late", ch.late.load());
        if (o.osd) line.add("osd_calls", ch.osd.calls.load()).add("osd_drawn", ch.osd.drawn.load());
        // A Line prints nothing until print is called, so for a single channel in text mode the
        // fields gathered above are simply dropped.
        if (wall) line.print("done %d: %s, %ld frames shown, %.2f fps (%dx%d)", ch.index, ch.file.c_str(), ch.final_frames, fps, ch.last_width.load(), ch.last_height.load());
        else if (json()) line.print("%s", "");
        if (!wall && !json()) {
            // The single channel's extra figures, each on its own line before the result.
            if (o.osd) std::printf("osd drawn on %ld of %ld pictures\n", ch.osd.drawn.load(), ch.osd.calls.load());
            if (engine_windows >= 0) std::printf("engine windows in 0x%x: %d\n", ch.window, engine_windows);
            std::fflush(stdout);
        }
    }
    // Comes after every handle is freed; playhost's own windows are released only after the
    // plug-in is done.
    p.Fini();
    display.reset();
    // fail() does not return, so the order of these checks sets which problem is reported: first a
    // broken loop, then a channel without frames, then snapshots.
    if (exit_code != kExitOk) fail(static_cast<Exit>(exit_code), "%s", reason.c_str());
    // Quitting before the first frame is no failure.
    if (silent && reason != "quit")
        fail(kExitPlayFailed, "%s: no frame was shown (not a playable video?)", channels.size() == 1 ? channels[0]->file.c_str() : "a channel");
    if (failures > 0) fail(kExitPlayFailed, "%d snapshot(s) failed", failures);
    // Applies only when the options asked for snapshots; a shot taken by command alone is not
    // judged here.
    for (auto& ch : channels)
        if (ch->snap_started && ch->snapshots.load() == 0 && o.snap != SnapMode::kNone) fail(kExitPlayFailed, "the snapshot job wrote no picture");
    // Reached only on success, which is why the exit field is a fixed 0.
    Line done("done");
    done.add("reason", reason).add("frames", total).add("channels", static_cast<int>(channels.size())).add("snapshots", snaps).add("exit", 0);
    if (wall) done.print("done: %s, %ld frames shown in %zu channels, %d snapshot(s)", reason.c_str(), total, channels.size(), snaps);
    else done.add("width", channels[0]->last_width.load()).add("height", channels[0]->last_height.load())
            .print("done: %s, %ld frames shown (%dx%d), %d snapshot(s)", reason.c_str(), total, channels[0]->last_width.load(),
                   channels[0]->last_height.load(), snaps);
    return kExitOk;
}
