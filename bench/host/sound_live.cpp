// A live stream's sound: a transport stream (H.264 and AAC, one AAC frame per PES packet, as a
// camera sends it) pushed in bursts, each the data of 0 to 200 ms of media at once when its
// last packet is due, after a pause as long (a fixed, seeded pattern: on average real time).
// Ours takes it through Play_InputStreamData in stream mode 0; a peer reads the same bursts on
// its standard input. Heard through the sink: how much of the stream is heard, holes (any
// silence of 1 ms or more, faded or not) after the first 0.5 s of sound, clicks, and how long
// after the last push its last sound is heard; for ours also the jitter buffer's delay as the
// engine reports it.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "child_process.h"
#include "sound.h"
#include "tone.h"

namespace hb {
namespace sound {
namespace {

using engine_test::kCaptureFrameBytes;
using engine_test::kCaptureRate;

constexpr int kLiveSeconds = 12;
constexpr int kBurstMaxMs = 200;
constexpr double kSettleS = 0.5;  // the jitter buffer learns the pushes' pattern meanwhile

std::string live_clip() {
    return clip({"sound_live_12s.ts", 320, 240, kLiveSeconds,
                 "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 -pix_fmt yuv420p -c:v libx264 "
                 "-preset veryfast -g 25 -bf 0 -c:a aac -pes_payload_size 0 -muxdelay 0.1 -shortest"});
}

// Pushes the bytes in bursts; push(data, n) -> the bytes taken (0: full now, try again).
// tick() runs every 10 ms between bursts once kSettleS has passed. Returns when the last
// byte went.
SteadyTime push_in_bursts(const std::vector<char>& bytes, const std::vector<PushPoint>& schedule,
                          const std::function<size_t(const char*, size_t)>& push, const std::function<void()>& tick) {
    std::mt19937 pattern(19);  // the same bursts on every run and for every player
    const SteadyTime t0 = Clock::now();
    size_t sent = 0, next = 0;
    double at_ms = 0;
    while (sent < bytes.size()) {
        at_ms += static_cast<double>(pattern() % (kBurstMaxMs + 1));
        const SteadyTime due = t0 + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double, std::milli>(at_ms));
        for (SteadyTime now = Clock::now(); now < due; now = Clock::now()) {
            if (seconds_since(t0) >= kSettleS) tick();
            std::this_thread::sleep_until(std::min(due, now + std::chrono::milliseconds(10)));
        }
        size_t until = sent;
        while (next < schedule.size() && schedule[next].due_ms <= at_ms) until = schedule[next++].end;
        if (next == schedule.size()) until = bytes.size();
        while (sent < until) {
            const size_t n = push(bytes.data() + sent, std::min<size_t>(64 * 1024, until - sent));
            if (n == 0) sleep_ms(2);
            sent += n;
        }
    }
    return Clock::now();
}

void judge_live(const Capture& c, bool paced, Mark t0, SteadyTime pushed, Figures* f) {
    size_t first = 0;
    const std::vector<int16_t> pcm = stretch(c, paced, t0, Clock::now(), &first);
    const tone::Analysis a = tone::analyse(pcm.data(), pcm.size() / 2, 2, 0, kCaptureRate, 440, kLevel);
    const size_t settle = static_cast<size_t>(kSettleS * kCaptureRate), tail = kCaptureRate * 3 / 10;
    // What was heard of the stream at all: a player that drops a part has no hole there.
    f->live_heard_s = static_cast<double>(a.last_sound - a.first_sound) / kCaptureRate;
    if (a.last_sound <= a.first_sound + settle + tail + kCaptureRate) return;
    // To 0.3 s before the last sound, as for the files: the stream's own end is no hole.
    const size_t end = a.last_sound - tail;
    const tone::Analysis b =
        tone::analyse(pcm.data() + a.first_sound * 2, end - a.first_sound, 2, 0, kCaptureRate, 440, kLevel);
    size_t holes = 0;
    for (const std::vector<tone::Span>* spans : {&b.holes, &b.gaps})
        holes += static_cast<size_t>(std::count_if(spans->begin(), spans->end(),
                                                   [&](const tone::Span& s) { return s.at >= settle; }));
    f->live_holes_per_min =
        static_cast<double>(holes) * 60.0 * kCaptureRate / static_cast<double>(end - a.first_sound - settle);
    f->live_clicks = static_cast<double>(b.clicks.size());
    SteadyTime heard;
    if (c.heard(first + a.last_sound * kCaptureFrameBytes, paced, &heard)) f->live_lag_ms = ms_between(pushed, heard);
}

}  // namespace

void measure_live_ours(const Sink& sink, const Capture& c, Figures* f) {
    const Plugin& p = plugin();
    const std::string path = live_clip();
    const std::vector<char> bytes = file_bytes(path);
    const std::vector<PushPoint> schedule = push_schedule(path, bytes.size(), "");
    PLAY_HANDLE h = p.GetPlayHandle();
    p.SetStreamOpenMode(h, PLAY_STREAM_MODE_REALTIME);
    p.OpenStream(h, nullptr, 0, 4 << 20);
    p.SetVolume(h, 100);
    p.PlaySound(h);
    const Mark t0 = mark(c);
    p.Play(h, nullptr);
    std::vector<double> delays;
    const SteadyTime pushed = push_in_bursts(
        bytes, schedule,
        [&](const char* data, size_t n) -> size_t {
            return p.InputStreamData(h, const_cast<char*>(data), n) == 0 ? n : 0;  // 0: taken
        },
        [&] { delays.push_back(static_cast<double>(p.GetBufferValue(h, PLAY_BUFFER_SOUND_DELAY))); });
    char none = 0;
    p.InputStreamData(h, &none, 0);  // the end of the stream: what is held plays out
    sleep_ms(1500);
    judge_live(c, sink.paced, t0, pushed, f);
    p.StopSound(h);
    p.Stop(h);
    p.FreePlayHandle(h);
    if (!delays.empty()) {
        f->live_delay_median = median(delays);
        f->live_delay_max = *std::max_element(delays.begin(), delays.end());
    }
    sleep_ms(500);  // what the device still holds plays out before the next measurement
}

void measure_live_peer(const Sink& sink, const std::vector<std::string>& env, const std::string& file,
                       const std::vector<std::string>& args, Figures* f) {
    const std::string path = live_clip();
    const std::vector<char> bytes = file_bytes(path);
    const std::vector<PushPoint> schedule = push_schedule(path, bytes.size(), "");
    std::unique_ptr<Capture> own;
    if (!sink.paced) {
        std::filesystem::remove(file);
        own = std::make_unique<Capture>(file);
    }
    const Capture& c = sink.paced ? *sink.shared : *own;
    // A socket rather than a pipe: a peer that is gone fails the send instead of raising SIGPIPE.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    std::vector<std::string> argv = args;
    argv.push_back("-");
    const Mark t0 = mark(c);
    pid_t pid = spawn_peer(argv, env, fds[0]);
    close(fds[0]);
    const SteadyTime pushed = push_in_bursts(
        bytes, schedule,
        [&](const char* data, size_t n) -> size_t {
            const ssize_t w = send(fds[1], data, n, MSG_NOSIGNAL);
            return w < 0 ? n : static_cast<size_t>(w);  // a peer that is gone: nothing more is heard
        },
        [] {});
    close(fds[1]);  // the end of the stream
    engine_test::end_child(pid, 10);
    judge_live(c, sink.paced, t0, pushed, f);
}

}  // namespace sound
}  // namespace hb
