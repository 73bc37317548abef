// Sound as a user hears it, ours beside ffplay (-sync video, as we are, and its default) and
// mpv --ao=sdl, each measured the same way in the same run through the same sink: SDL's disk
// driver (its own pace, about 1 % fast) or a PulseAudio null sink (the clock's pace) that this
// program starts. The tone clip (20 s of 440 Hz in AAC beside 25 fps video) is played to its
// end: holes per minute, clicks, pitch, time to sound after start. Then pause/resume, a seek and
// a return to 1x from 2x (ours and mpv, which takes commands on a socket): time from the call to
// sound. Then lip sync (ours: the display callback's time of a flash against the time its beep
// is heard), and a live stream pushed in bursts (sound_live.cpp).
// Writes its table to $HOST_BENCH_OUT/sound.tsv: sink, what, ours, ffplay -sync video, ffplay,
// mpv, unit ("-" where a player cannot be measured that way).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "child_process.h"
#include "sound.h"
#include "tone.h"
#include "xvfb.h"

namespace hb {
namespace sound {

std::vector<int16_t> stretch(const Capture& c, bool paced, Mark from, SteadyTime to, size_t* first) {
    *first = paced ? c.recorded_at(from.t) : from.disk_size;
    return c.pcm(*first, paced ? c.recorded_at(to) : c.size());
}

double ms_between(SteadyTime a, SteadyTime b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

pid_t spawn_peer(const std::vector<std::string>& args, const std::vector<std::string>& env, int in) {
    return engine_test::spawn_child(args, engine_test::environment_with(env), engine_test::ChildStreams{in, "", ""});
}

namespace {

using engine_test::kCaptureFrameBytes;
using engine_test::kCaptureRate;

std::string tone_clip() {
    const std::string path = clip_dir() + "/sound_tone_20s.mp4";
    if (access(path.c_str(), R_OK) == 0) return path;
    const std::string cmd = "mkdir -p '" + clip_dir() + "' && ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                            "testsrc2=size=320x240:rate=25:duration=20 -f lavfi -i sine=frequency=440:sample_rate=48000:"
                            "duration=20 -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 25 -c:a aac -shortest '" +
                            path + ".tmp.mp4' && mv '" + path + ".tmp.mp4' '" + path + "'";
    if (std::system(cmd.c_str()) != 0) std::exit(1);
    return path;
}

std::string lipsync_clip() {
    const std::string path = clip_dir() + "/sound_lipsync_10s.mp4";
    if (access(path.c_str(), R_OK) == 0) return path;
    const std::string cmd = "mkdir -p '" + clip_dir() + "' && ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                            "\"color=c=black:size=320x240:rate=25:duration=10,drawbox=color=white:t=fill:"
                            "enable='lt(mod(n,25),1)'\" -f lavfi -i \"aevalsrc='0.125*sin(2*PI*1000*t)*lt(mod(t,1),0.1)'"
                            ":s=48000:d=10\" -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 25 -c:a aac -b:a 192k "
                            "-shortest '" + path + ".tmp.mp4' && mv '" + path + ".tmp.mp4' '" + path + "'";
    if (std::system(cmd.c_str()) != 0) std::exit(1);
    return path;
}

// Holes per minute, clicks and pitch from the first sound to 0.3 s before the last (the
// clip's own end is no cut), and the time from t0 to the first sound heard.
void judge_play(const Capture& c, bool paced, Mark t0, SteadyTime t1, Figures* f) {
    size_t first = 0;
    const std::vector<int16_t> pcm = stretch(c, paced, t0, t1, &first);
    tone::Analysis a = tone::analyse(pcm.data(), pcm.size() / 2, 2, 0, kCaptureRate, 440, kLevel);
    if (a.last_sound <= a.first_sound + kCaptureRate) return;
    const size_t end = a.last_sound - kCaptureRate * 3 / 10;
    const tone::Analysis b = tone::analyse(pcm.data() + a.first_sound * 2, end - a.first_sound, 2, 0, kCaptureRate,
                                           440, kLevel);
    f->holes_per_min = static_cast<double>(b.holes.size()) * 60.0 * kCaptureRate / static_cast<double>(end - a.first_sound);
    f->clicks = static_cast<double>(b.clicks.size());
    f->hz = b.hz;
    SteadyTime heard;
    if (c.heard(first + a.first_sound * kCaptureFrameBytes, paced, &heard)) f->start_ms = ms_between(t0.t, heard);
}

// The time from `call` until sound is heard again after the first silence heard after it.
double back_after(const Capture& c, bool paced, SteadyTime call, Mark t0, SteadyTime t1) {
    size_t first = 0;
    const std::vector<int16_t> pcm = stretch(c, paced, t0, t1, &first);
    const tone::Analysis a = tone::analyse(pcm.data(), pcm.size() / 2, 2, 0, kCaptureRate, 440, kLevel);
    // The first silence of 10 ms or more that ends after the call (the pause's own silence
    // starts before it), if it starts by 300 ms after the call.
    std::vector<tone::Span> silences = a.holes;
    silences.insert(silences.end(), a.gaps.begin(), a.gaps.end());
    std::sort(silences.begin(), silences.end(), [](const tone::Span& x, const tone::Span& y) { return x.at < y.at; });
    for (const tone::Span& s : silences) {
        SteadyTime starts, ends;
        if (s.length < kCaptureRate / 100 || !c.heard(first + s.at * kCaptureFrameBytes, paced, &starts) ||
            !c.heard(first + (s.at + s.length) * kCaptureFrameBytes, paced, &ends) || ends < call)
            continue;
        return ms_between(call, starts) > 300 ? 0 : ms_between(call, ends);
    }
    return 0;  // no silence: the sound went on through the call
}

// ---- ours: the plug-in, in this process --------------------------------------------------

std::atomic<int32_t> g_stamp{-1};  // of the picture last shown, and when
std::atomic<int64_t> g_last_shown_ns{0};
std::mutex g_flash_mu;
std::vector<SteadyTime> g_flashes;
bool g_bright = false;

void on_display(int64_t, DisplayFrameInfo* info, void*) {
    const SteadyTime now = Clock::now();
    g_last_shown_ns.store(now.time_since_epoch().count());
    g_stamp.store(info->stamp);
    const size_t luma = static_cast<size_t>(info->width) * static_cast<size_t>(info->height);
    if (!info->buffer || luma == 0 || luma > static_cast<size_t>(info->size)) return;
    uint64_t sum = 0;
    for (size_t i = 0; i < luma; i += 7) sum += static_cast<uint8_t>(info->buffer[i]);
    const bool bright = sum / ((luma + 6) / 7) > 128;
    std::lock_guard<std::mutex> lock(g_flash_mu);
    if (bright && !g_bright) g_flashes.push_back(now);
    g_bright = bright;
}

// ms from `call` until another picture than the one on display then is shown.
// before: the stamp shown before the call (a seek returns once its first picture is shown).
double picture_after(SteadyTime call, int32_t before) {
    while (g_stamp.load() == before && seconds_since(call) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ms_between(call, SteadyTime(SteadyTime::duration(g_last_shown_ns.load())));
}

void wait_played(const Plugin& p, PLAY_HANDLE h, uint64_t ms) {
    const auto t0 = Clock::now();
    while (p.GetFilePlayedTime(h) < ms && seconds_since(t0) < 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

PLAY_HANDLE open_ours(const Plugin& p, const std::string& path) {
    PLAY_HANDLE h = p.GetPlayHandle();
    p.SetDisPlayInfoCallback(h, on_display, nullptr);
    p.OpenFile(h, path.c_str());
    p.SetVolume(h, 100);
    p.PlaySound(h);
    return h;
}

void close_ours(const Plugin& p, PLAY_HANDLE h) {
    p.StopSound(h);
    p.Stop(h);
    p.FreePlayHandle(h);
    sleep_ms(500);  // what the device still holds plays out before the next measurement
}

// A pause of 0.5 s at 3 s, a seek to 60 % at 6 s, then a second at 2x (silent: sound is heard
// at 1x only) and back to 1x.
void measure_cuts(const Sink& sink, const Capture& c, Figures* f) {
    const Plugin& p = plugin();
    PLAY_HANDLE h = open_ours(p, tone_clip());
    const Mark t0 = mark(c);
    p.Play(h, nullptr);
    wait_played(p, h, 3000);
    p.Pause(h, 1);
    sleep_ms(500);
    int32_t shown = g_stamp.load();
    const SteadyTime resume = Clock::now();
    p.Pause(h, 0);
    f->resume_picture_ms = picture_after(resume, shown);
    wait_played(p, h, 6000);
    shown = g_stamp.load();
    const SteadyTime seek = Clock::now();
    p.SetFilePlayPos(h, 0.6f);
    f->seek_picture_ms = picture_after(seek, shown);
    sleep_ms(1500);
    p.Fast(h);
    sleep_ms(1000);
    shown = g_stamp.load();
    const SteadyTime normal = Clock::now();
    p.Slow(h);
    f->normal_picture_ms = picture_after(normal, shown);
    sleep_ms(1500);
    f->resume_ms = back_after(c, sink.paced, resume, t0, Clock::now());
    f->seek_ms = back_after(c, sink.paced, seek, t0, Clock::now());
    f->normal_ms = back_after(c, sink.paced, normal, t0, Clock::now());
    close_ours(p, h);
}

Figures measure_ours(const Sink& sink, const Capture& c) {
    const Plugin& p = plugin();
    Figures f;
    PLAY_HANDLE h = open_ours(p, tone_clip());
    Mark t0 = mark(c);
    p.Play(h, nullptr);
    wait_played(p, h, 19900);
    sleep_ms(400);
    judge_play(c, sink.paced, t0, Clock::now(), &f);
    close_ours(p, h);
    measure_cuts(sink, c, &f);

    {
        std::lock_guard<std::mutex> lock(g_flash_mu);
        g_flashes.clear();
    }
    h = open_ours(p, lipsync_clip());
    t0 = mark(c);
    p.Play(h, nullptr);
    wait_played(p, h, 9500);
    sleep_ms(300);
    size_t first = 0;
    const std::vector<int16_t> pcm = stretch(c, sink.paced, t0, Clock::now(), &first);
    close_ours(p, h);
    const std::vector<size_t> beeps = tone::onsets(pcm.data(), pcm.size() / 2, 2, 0, kCaptureRate, kLevel, 50, 0.1);
    std::vector<double> offsets;
    std::lock_guard<std::mutex> lock(g_flash_mu);
    for (const SteadyTime& flash : g_flashes) {
        double best = 1e9;
        for (size_t b : beeps) {
            SteadyTime heard;
            if (c.heard(first + b * kCaptureFrameBytes, sink.paced, &heard) && std::abs(ms_between(flash, heard)) < std::abs(best))
                best = ms_between(flash, heard);
        }
        if (std::abs(best) < 500) offsets.push_back(best);
    }
    if (!offsets.empty()) {
        double sum = 0, worst = 0;
        for (double o : offsets) sum += o, worst = std::max(worst, std::abs(o));
        f.lip_mean = sum / static_cast<double>(offsets.size());
        f.lip_max = worst;
    }
    return f;
}

// ---- the peers: child processes under a private X server ---------------------------------

// mpv's JSON commands on its socket; true once sent.
bool mpv_command(const std::string& socket_path, const std::string& json) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const std::string line = json + "\n";
    ok = ok && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) close(fd);
    return ok;
}

Figures measure_peer(const Sink& sink, const Capture* shared, const std::string& display, const std::string& name,
                     const std::vector<std::string>& args) {
    Figures f;
    const std::string file = sink.dir + "/" + name + ".raw";
    std::vector<std::string> env = sink.env(file);
    env.push_back("DISPLAY=" + display);
    std::unique_ptr<Capture> own;
    if (!sink.paced) own = std::make_unique<Capture>(file);
    const Capture& c = sink.paced ? *shared : *own;
    std::vector<std::string> argv = args;
    argv.push_back(tone_clip());
    const Mark t0 = mark(c);
    pid_t pid = spawn_peer(argv, env);
    engine_test::end_child(pid, 40);
    judge_play(c, sink.paced, t0, Clock::now(), &f);
    if (name != "mpv") return f;

    // Pause and resume, then a seek, through mpv's command socket.
    const std::string sock = sink.dir + "/mpv.sock";
    std::vector<std::string> with_ipc = args;
    with_ipc.push_back("--input-ipc-server=" + sock);
    with_ipc.push_back(tone_clip());
    std::filesystem::remove(file);
    std::unique_ptr<Capture> second;
    if (!sink.paced) second = std::make_unique<Capture>(file);
    const Capture& c2 = sink.paced ? *shared : *second;
    const Mark t1 = mark(c2);
    pid_t p2 = spawn_peer(with_ipc, env);
    sleep_ms(3500);
    // Each command in turn and the wait after it, as ours gets them.
    const std::pair<const char*, int> commands[] = {
        {R"({"command":["set_property","pause",true]})", 500},   {R"({"command":["set_property","pause",false]})", 3000},
        {R"({"command":["seek","60","absolute-percent"]})", 1500}, {R"({"command":["set_property","speed",2]})", 1000},
        {R"({"command":["set_property","speed",1]})", 1500},     {R"({"command":["quit"]})", 0},
    };
    SteadyTime sent[6];
    for (size_t i = 0; i < 6; ++i) {
        sent[i] = Clock::now();
        mpv_command(sock, commands[i].first);
        sleep_ms(commands[i].second);
    }
    engine_test::end_child(p2, 5);
    f.resume_ms = back_after(c2, sink.paced, sent[1], t1, Clock::now());
    f.seek_ms = back_after(c2, sink.paced, sent[2], t1, Clock::now());
    f.normal_ms = back_after(c2, sink.paced, sent[4], t1, Clock::now());
    return f;
}

// ffplay -sync video, ffplay and mpv into f[0..2].
void measure_peers(const Sink& sink, Figures* f) {
    engine_test::Xvfb x;
    // Each peer's output as ours is, 48 kHz stereo s16, so the disk driver's file reads alike.
    const std::vector<std::string> ffplay = {"ffplay", "-autoexit", "-loglevel", "quiet", "-x", "320", "-y", "240",
                                             "-af", "aresample=48000,aformat=sample_fmts=s16:channel_layouts=stereo"};
    std::vector<std::string> ffplay_video = ffplay;
    ffplay_video.insert(ffplay_video.begin() + 1, {"-sync", "video"});
    // Live, each peer as it is set up for low latency: without, it holds what it read while
    // probing the stream (seconds), far beyond the 200 ms the jitter buffer may take.
    const std::vector<std::string> ffplay_live = {"-fflags", "nobuffer", "-analyzeduration", "100000"};
    struct Peer {
        const char* name;
        std::vector<std::string> args, live;
    };
    const Peer peers[] = {
        {"ffplay-sync-video", ffplay_video, ffplay_live},
        {"ffplay", ffplay, ffplay_live},
        {"mpv",
         {"mpv", "--no-config", "--really-quiet", "--ao=sdl", "--vo=x11", "--keep-open=no", "--audio-format=s16",
          "--audio-channels=stereo", "--audio-samplerate=48000"},
         {"--profile=low-latency"}},
    };
    for (size_t i = 0; i < 3; ++i) {
        const Peer& peer = peers[i];
        f[i] = measure_peer(sink, sink.shared.get(), x.display(), peer.name, peer.args);
        const std::string file = sink.dir + "/" + peer.name + "-live.raw";
        std::vector<std::string> env = sink.env(file);
        env.push_back("DISPLAY=" + x.display());
        std::vector<std::string> args = peer.args;
        args.insert(args.end(), peer.live.begin(), peer.live.end());
        measure_live_peer(sink, env, file, args, &f[i]);
    }
}

void write_rows(FILE* out, const char* sink, const Figures* f) {  // ours, ffplay -sync video, ffplay, mpv
    const std::pair<const char*, double Figures::*> what[] = {
        {"holes per minute", &Figures::holes_per_min},
        {"clicks (whole clip)", &Figures::clicks},
        {"pitch, Hz (440)", &Figures::hz},
        {"sound after start, ms (peers: from process start)", &Figures::start_ms},
        {"sound after resume, ms from the call", &Figures::resume_ms},
        {"picture after resume, ms from the call", &Figures::resume_picture_ms},
        {"sound after seek, ms from the call", &Figures::seek_ms},
        {"picture after seek, ms from the call", &Figures::seek_picture_ms},
        {"sound after a return to 1x from 2x, ms from the call", &Figures::normal_ms},
        {"picture after a return to 1x from 2x, ms from the call", &Figures::normal_picture_ms},
        {"beep vs its flash, mean ms", &Figures::lip_mean},
        {"beep vs its flash, max abs ms", &Figures::lip_max},
        {"live, bursts up to 200 ms: sound heard, s (of 12)", &Figures::live_heard_s},
        {"live, bursts up to 200 ms: holes per minute after the first 0.5 s", &Figures::live_holes_per_min},
        {"live, bursts up to 200 ms: clicks", &Figures::live_clicks},
        {"live, bursts up to 200 ms: last sound heard after its push, ms", &Figures::live_lag_ms},
        {"live, bursts up to 200 ms: jitter buffer delay, median ms", &Figures::live_delay_median},
        {"live, bursts up to 200 ms: jitter buffer delay, max ms", &Figures::live_delay_max},
    };
    for (const auto& [name, field] : what) {
        std::fprintf(out, "%s\t%s", sink, name);
        for (int i = 0; i < 4; ++i) {
            const double v = f[i].*field;
            if (std::isnan(v)) std::fprintf(out, "\t-");
            else std::fprintf(out, "\t%.4g", v);
        }
        std::fprintf(out, "\n");
    }
    std::fflush(out);
}

}  // namespace
}  // namespace sound

using namespace sound;

void run_sound(const std::string& sink_name, bool live_only) {
    Sink sink;
    sink.paced = sink_name == "pulse";
    sink.dir = "/tmp/host-bench-sound-" + std::to_string(getpid());
    std::filesystem::create_directories(sink.dir);
    if (!live_only) {
        tone_clip();
        lipsync_clip();
    }
    if (sink.paced) {
        sink.pulse = std::make_unique<engine_test::PulseSink>(sink.dir);
        if (!sink.pulse->ok()) {
            std::fprintf(stderr, "host_bench: no PulseAudio null sink (see %s)\n", sink.dir.c_str());
            return;
        }
        sink.shared = std::make_unique<Capture>(sink.pulse->recording());
    }
    // This program's own sink, named before its first sound call opens the device.
    for (const std::string& kv : sink.env(sink.dir + "/ours.raw")) {
        const size_t eq = kv.find('=');
        setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    Figures f[4];
    {
        std::unique_ptr<Capture> own;
        if (!sink.paced) own = std::make_unique<Capture>(sink.dir + "/ours.raw");
        if (!live_only) f[0] = measure_ours(sink, sink.paced ? *sink.shared : *own);
        measure_live_ours(sink, sink.paced ? *sink.shared : *own, &f[0]);
    }
    if (!live_only) measure_peers(sink, f + 1);
    const char* out_dir = std::getenv("HOST_BENCH_OUT");
    const std::string path = std::string(out_dir && *out_dir ? out_dir : ".") + "/sound.tsv";
    if (FILE* out = std::fopen(path.c_str(), "a")) {
        write_rows(out, sink_name.c_str(), f);
        std::fclose(out);
    }
    write_rows(stderr, sink_name.c_str(), f);
    sink.shared.reset();
    sink.pulse.reset();
    std::error_code error;
    std::filesystem::remove_all(sink.dir, error);
}

}  // namespace hb
