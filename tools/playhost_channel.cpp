// One channel: its callbacks, its turn in the play loop, and the commands given while it plays.
#include <algorithm>
#include <cstdio>

#include "playhost.h"

namespace playhost {
namespace {

// Relaxed order is enough for the counters and stamps it is used on: each is read as a value on
// its own, and none of them signals that other data is ready.
constexpr auto kRelaxed = std::memory_order_relaxed;

// An anchor of 0 means not set yet. The first report sets it to now minus the stamp, so that frame
// comes out exactly 0 ms late. With stamp 0 shown at clock 1000 the anchor is 1000; a frame
// stamped 400 and shown at 1450 is then 50 ms behind and counts as late, while one shown at 1440
// does not.
void on_display(int64_t, DisplayFrameInfo* info, void* user) {
    auto* ch = static_cast<Channel*>(user);
    ch->last_width.store(info->width, kRelaxed);
    ch->last_height.store(info->height, kRelaxed);
    ch->osd.stamp_ms.store(info->stamp, kRelaxed);
    // Late: shown more than one frame interval (40 ms at 25 fps) after its time on a clock
    // anchored at the first frame. Only meaningful while it plays at normal speed uninterrupted.
    const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    long long anchor = ch->anchor_ms.load(kRelaxed);
    if (anchor == 0) {
        anchor = now_ms - info->stamp;
        ch->anchor_ms.store(anchor, kRelaxed);
    }
    if (now_ms - anchor - info->stamp > 40) ch->late.fetch_add(1, kRelaxed);
    ch->frames.fetch_add(1, kRelaxed);
}

// Only raises the flag. Reporting the end and finishing the channel are left to the next pass of
// tend, and run_command lowers the flag again after a successful seek or step back.
void on_file_end(int64_t, void* user) { static_cast<Channel*>(user)->ended.store(true); }

// Each report raises exactly one of the two counters, whose sum snaps_pending compares with the
// expected count. The counter goes up after the line is printed, so a job doesn't read as complete
// before its last picture has been reported.
void on_snapshot(int64_t, const char* path, int32_t code, SnapParam*, void* user) {
    auto* ch = static_cast<Channel*>(user);
    const char* shown = path ? path : "(no path)";
    Line line("event");
    line.add("event", "snapshot").add("channel", ch->index).add("path", shown).add("ok", code == 0);
    if (code == 0) {
        line.print("snapshot %s", shown);
        ch->snapshots.fetch_add(1);
    } else {
        line.add("error", code).print("snapshot %s failed: library error %d", shown, code);
        ch->snapshot_failures.fetch_add(1);
    }
}

// Leaves the zoomed picture as it is. tend registers it with a null user pointer, so code added
// here has no channel to reach.
void on_zoom_draw(int64_t, void*, void*) {}

// The result may point into buf, so buf has to outlive its use. Channel 3 gives " 3:"; the longest
// int still fits in the 16 bytes.
const char* label(const Channel& ch, char (&buf)[16]) {
    // A wall names its channels; a single channel's lines read as they always did.
    if (!ch.named) return "";
    std::snprintf(buf, sizeof buf, " %d:", ch.index);
    return buf;
}

}  // namespace

// For a file, takes the larger of the display reports and the zero-based current frame plus one:
// 10 reports at frame 24 give 25. It stays 0 until the first report, whatever position the file
// gives, and a stream has only the reports to go by.
long Channel::shown(const Plugin& p) const {
    long n = frames.load(kRelaxed);
    if (!streaming && n > 0) n = std::max(n, static_cast<long>(p.GetFileCurrentFrame(h)) + 1);
    return n;
}

// Failures count as answers too, so a picture that could not be saved doesn't hold the channel up:
// 3 expected, 2 saved and 1 failed is no longer pending. The counters run on across jobs and are
// not reset.
bool Channel::snaps_pending() const {
    return snap_started && snapshots.load() + snapshot_failures.load() < snap_expected.load();
}

// This call signals success with 1, unlike the others here, which return 0. The library keeps the
// channel's address, so the channel must not move while callbacks can arrive.
void register_display(const Plugin& p, Channel& ch) {
    if (p.SetDisPlayInfoCallback(ch.h, on_display, &ch) != 1) fail(kExitPlayFailed, "Play_SetDisPlayInfoCallback failed");
}

void register_callbacks(const Plugin& p, Channel& ch, bool osd) {
    if (p.SetFileEndCallback(ch.h, on_file_end, &ch) != 0)
        fail(kExitPlayFailed, "Play_SetFileEndCallback failed: error %d", p.GetLastError(ch.h));
    // osd_draw casts its user pointer to Osd, so it is given the member and not the channel.
    if (osd && p.SetDrawCallback(ch.h, osd_draw, &ch.osd) != 0)
        fail(kExitPlayFailed, "Play_SetDrawCallback failed: error %d", p.GetLastError(ch.h));
}

// Returns the library's code and leaves the reaction to the caller: tend fails the run,
// run_command reports a failed command. o.snap_dir must not be empty, since its last character is
// read.
int32_t start_snapshot(const Plugin& p, const Options& o, Channel& ch, SnapMode mode) {
    SnapParam sp{};
    sp.format = o.snap_bmp ? 1 : 0;
    sp.quality = 90;
    sp.mode = mode == SnapMode::kSingle ? 0 : mode == SnapMode::kBurst ? 1 : 2;
    // A single shot ignores o.snap_count, so a snap command takes one picture even when the
    // options ask for a burst of 5.
    sp.count = mode == SnapMode::kSingle ? 1 : o.snap_count;
    sp.interval = o.snap_interval;
    const std::string folder = o.snap_dir + (o.snap_dir.back() == '/' ? "" : "/");
    std::snprintf(sp.folder, sizeof sp.folder, "%s", folder.c_str());
    std::snprintf(sp.prefix, sizeof sp.prefix, "%s", ch.snap_prefix.c_str());
    // A single shot reports on this thread, before the call returns: count it first.
    ch.snap_expected.fetch_add(sp.count);
    const int32_t rc = p.StartSnapShot(ch.h, &sp, on_snapshot, &ch);
    if (rc != 0) {
        // Takes the reservation back; otherwise snaps_pending would wait for pictures that will
        // never be reported.
        ch.snap_expected.fetch_sub(sp.count);
        return rc;
    }
    ch.snap_started = true;
    // Only frame mode needs an explicit stop, so the other modes are marked as stopped from the
    // start.
    ch.snap_stopped = mode != SnapMode::kFrames;
    return 0;
}

void tend(const Plugin& p, const Options& o, Channel& ch, Clock::time_point now, bool progress_due) {
    const PLAY_HANDLE h = ch.h;
    const long frames = ch.shown(p);
    // Negative means no frame has been seen. The count can already be above 1 on the pass that
    // first notices it, so it is kept together with the time of that pass.
    if (frames > 0 && ch.first_frames < 0) {
        ch.first_frames = frames;
        ch.first_at = now;
    }
    if (o.zoom && !ch.zoomed && frames > 0) {
        if (p.EnterDigitalZoom(h, reinterpret_cast<void*>(static_cast<uintptr_t>(ch.zoom_window)), on_zoom_draw,
                               nullptr) != 0)
            fail(kExitPlayFailed, "Play_EnterDigitalZoom failed: error %d", p.GetLastError(h));
        ZoomRect z = o.zoom_rect;
        if (p.SetDisplayZoom(h, &z) != 0) fail(kExitPlayFailed, "Play_SetDisplayZoom failed: error %d", p.GetLastError(h));
        ch.zoomed = true;
        Line("event")
            .add("event", "zoom")
            .add("channel", ch.index)
            .add("x", static_cast<double>(z.x))
            .add("y", static_cast<double>(z.y))
            .add("width", static_cast<double>(z.width))
            .add("height", static_cast<double>(z.height))
            .print("zoom %.3f,%.3f %.3fx%.3f", z.x, z.y, z.width, z.height);
    }
    // Tested with >= because the count can jump between passes, say from 9 to 12 with a start at
    // 10. A snap command also sets snap_started, so one given earlier takes the place of this job.
    if (o.snap != SnapMode::kNone && !ch.snap_started && frames >= o.snap_at_frame) {
        if (start_snapshot(p, o, ch, o.snap) != 0) fail(kExitPlayFailed, "Play_StartSnapShot failed: error %d", p.GetLastError(h));
    }
    if (ch.finished) return;
    const uint64_t played = p.GetFilePlayedTime(h);
    char name[16];
    if (progress_due && !o.quiet) {
        Line line("progress");
        line.add("channel", ch.index).add("elapsed", std::chrono::duration<double>(now - ch.started).count());
        line.add("shown", frames).add("time_ms", static_cast<unsigned long long>(played));
        if (ch.streaming) {
            const auto buffered = static_cast<unsigned long long>(p.GetSourceBufferRemain(h));
            // Real time: the sound is held back by the library's jitter buffer.
            const auto delay = static_cast<unsigned long long>(p.GetBufferValue(h, PLAY_BUFFER_SOUND_DELAY));
            line.add("buffered", buffered).add("sound_delay_ms", delay);
            line.print("progress%s frames %ld, buffered %llu bytes, sound delay %llu ms", label(ch, name), frames,
                       buffered, delay);
        } else {
            const double pos = p.GetFilePlayPos(h);
            const auto file_time = static_cast<unsigned long long>(p.GetFileTime(h));
            const auto frame = static_cast<unsigned long long>(p.GetFileCurrentFrame(h));
            const auto total = static_cast<unsigned long long>(p.GetFileTotalFrames(h));
            line.add("pos", pos).add("file_time_s", file_time).add("frame", frame).add("total", total);
            line.print("progress%s pos %5.1f%%, time %.2f / %llu s, frame %llu / %llu, shown %ld", label(ch, name),
                       100.0 * pos, played / 1000.0, file_time, frame, total, frames);
        }
    }
    // Read once, so the stop and the finish tests below agree even if a picture is reported in
    // between.
    const bool pending = ch.snaps_pending();
    // A finished frame-mode job leaves capture armed, which keeps the display reports from the
    // host until the job is stopped: stop it, as a host does once it has its pictures.
    if (ch.snap_started && !pending && !ch.snap_stopped) {
        p.StopSnapShot(h);
        ch.snap_stopped = true;
    }
    // Only records the result, and counts the frames again because more may have been shown since
    // the pass began.
    auto finish = [&](const char* reason) {
        ch.finished = true;
        ch.reason = reason;
        ch.final_frames = ch.shown(p);
        ch.finished_at = now;
    };
    // The end of the file goes before the limits: while it waits for snapshots, neither limit is
    // tested.
    if (ch.ended.load()) {
        if (!ch.end_reported) {
            ch.end_reported = true;
            ch.ended_at = now;
            Line("event").add("event", "end").add("channel", ch.index).add("file", ch.file).print("end of file%s %s", label(ch, name), ch.file.c_str());
        }
        // A snapshot job that was started gets a moment to finish.
        if (!pending || now - ch.ended_at >= std::chrono::seconds(3)) finish("end of file");
    } else if (o.frame_limit > 0 && frames >= o.frame_limit && !pending) {
        // A limit of 0 means none. Both limits wait for pending snapshots, without the 3 second
        // cap used at the end of a file.
        finish("frame limit");
    } else if (o.time_limit_ms > 0 && played >= static_cast<uint64_t>(o.time_limit_ms) && !pending) {
        finish("time limit");
    }
}

// Returns false only for quit. A command that fails still returns true, with the failure shown in
// its event line.
bool run_command(const Plugin& p, const Options& o, Channel& ch, const Command& cmd) {
    const PLAY_HANDLE h = ch.h;
    if (cmd.kind == CommandKind::kNone) return true;
    if (cmd.kind == CommandKind::kQuit) return false;
    ch.commanded = true;
    int32_t rc = 0;
    switch (cmd.kind) {
    case CommandKind::kNone:
    case CommandKind::kQuit: break;
    // paused changes only when the library accepts the call, so the next toggle asks for the right
    // direction.
    case CommandKind::kToggle: rc = p.Pause(h, ch.paused ? 0 : 1); if (rc == 0) ch.paused = !ch.paused; break;
    case CommandKind::kPause: rc = p.Pause(h, 1); if (rc == 0) ch.paused = true; break;
    case CommandKind::kResume: rc = p.Pause(h, 0); if (rc == 0) ch.paused = false; break;
    case CommandKind::kFaster: rc = p.Fast(h); break;
    case CommandKind::kSlower: rc = p.Slow(h); break;
    // A step holds the picture: the next toggle resumes.
    case CommandKind::kStep: rc = p.OneByOne(h); if (rc == 0) ch.paused = true; break;
    case CommandKind::kBack: rc = p.FileOneByOneBack(h); if (rc == 0) ch.paused = true; break;
    case CommandKind::kSeek: rc = p.SetFilePlayPos(h, static_cast<float>(cmd.fraction)); break;
    case CommandKind::kFrame: rc = p.SetFileCurrentFrame(h, cmd.frame); break;
    case CommandKind::kSnap:
        if (ch.snaps_pending()) {
            warn("snap: a snapshot job is still running");
            // No library call was made, but a nonzero code sends the refusal down the same failure
            // path.
            rc = -1;
            break;
        }
        // A frame-mode job may have all its pictures but not yet have been stopped by tend, so it
        // is stopped before the new one starts.
        if (ch.snap_started && !ch.snap_stopped) p.StopSnapShot(h);
        rc = start_snapshot(p, o, ch, SnapMode::kSingle);
        break;
    }
    const int32_t error = rc == 0 ? 0 : p.GetLastError(h);
    // A command can end a file's play (a seek past the end) or start it again.
    if (rc == 0 && (cmd.kind == CommandKind::kSeek || cmd.kind == CommandKind::kFrame || cmd.kind == CommandKind::kBack))
        ch.ended.store(false);
    Line line("event");
    line.add("event", "command").add("command", cmd.text).add("channel", ch.index).add("ok", rc == 0);
    line.add("paused", ch.paused);
    char name[16];
    if (rc != 0) {
        line.add("error", error).print("command%s %s: failed, error %d", label(ch, name), cmd.text.c_str(), error);
    } else if (ch.streaming) {
        line.print("command%s %s: ok", label(ch, name), cmd.text.c_str());
    } else {
        // Read after the command, so a seek reports the position the library gives afterwards.
        const auto frame = static_cast<unsigned long long>(p.GetFileCurrentFrame(h));
        const double pos = p.GetFilePlayPos(h);
        line.add("frame", frame).add("pos", pos).add("rate", static_cast<unsigned long long>(p.GetCurrentFrameRate(h)));
        line.print("command%s %s: ok, frame %llu, pos %.3f", label(ch, name), cmd.text.c_str(), frame, pos);
    }
    return true;
}

}  // namespace playhost
