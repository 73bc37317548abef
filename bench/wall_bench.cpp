// wall_bench: `playhost wall` with 16 clips of 704x576 at 25 fps, at normal speed, once
// headless (the reference, same run) and once in a window of 2816x2304 under a private Xvfb,
// so each cell shows its clip at its own size. Prints per run the slowest and fastest port's
// frame rate, frames shown late, playhost's CPU per port and the X server's CPU, and the
// window's cost against the reference. Not a test: figures only.
// Usage: wall_bench [ports] [seconds]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes the first "key": in the line. A quoted value runs to the next quote, with escapes left
// undecoded, and another value runs to the next comma or brace. From
// {"type":"channel","fps":25.0}, "type" gives channel and "fps" gives 25.0. A missing key gives
// "", which atof and atol turn into 0.
std::string field(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return "";
    const size_t b = at + tag.size();
    if (line[b] == '"') return line.substr(b + 1, line.find('"', b + 1) - b - 1);
    return line.substr(b, line.find_first_of(",}", b) - b);
}

// utime + stime of a process, in seconds, from /proc.
double process_cpu(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or ')', so counting starts
    // after the last one. close + 2 is the first character of field 3.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string skip;
    // Eleven words are dropped, which leaves the stream at field 14 (utime), with 15 (stime) next.
    for (int i = 3; i < 14; ++i) rest >> skip;  // fields 3..13
    double utime = 0, stime = 0;
    rest >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Owns the server process from constructor to destructor. An empty display is the only sign that
// the start failed.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    explicit Xvfb(const char* screen) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // The write end stays open across exec, so its number can be passed on the command
            // line. Xvfb picks a free display and writes its number there.
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            // _exit, so that a failed exec does not flush the parent's copied stdio buffers or run
            // its exit handlers.
            _exit(127);
        }
        // With the parent's write end closed, read returns 0 as soon as Xvfb dies, instead of poll
        // running into its timeout.
        close(fds[1]);
        std::string n;
        // Reads byte by byte up to the newline, waiting at most 30 s for each. "99" and a newline
        // become display ":99"; a number cut off before its newline is not used.
        for (char c; n.empty() || n.back() != '\n';) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0 || read(fds[0], &c, 1) != 1) break;
            n += c;
        }
        close(fds[0]);
        if (!n.empty() && n.back() == '\n') display = ":" + n.substr(0, n.size() - 1);
    }
    ~Xvfb() {
        // The test matters: after a failed fork pid is -1, and kill(-1) would signal every process
        // this user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// x_cpu below 0 means that no X server was measured. min_fps starts far above any real rate, so
// the first channel replaces it.
struct Run {
    bool ok = false;
    double seconds = 0, cpu = 0, x_cpu = -1;
    double min_fps = 1e9, max_fps = 0;
    long late = 0, frames = 0;
    int channels = 0;
};

// An empty display selects the headless run, and window is then not read. An x_pid of -1 leaves
// the X server's CPU out.
Run run_wall(const std::vector<std::string>& clips, const std::string& display, pid_t x_pid, const char* window) {
    // exec replaces the shell with playhost, so the status and CPU time from wait4 are those of
    // playhost itself.
    std::string cmd = "exec '" PLAYHOST_PATH "' --plugin '" PLAYPLUGIN_PATH "' --json --quiet";
    cmd += display.empty() ? " --headless" : std::string(" --window ") + window;
    cmd += " wall";
    for (const std::string& c : clips) cmd += " '" + c + "'";
    int out[2];
    if (pipe(out) != 0) return {};
    const double x_before = x_pid > 0 ? process_cpu(x_pid) : 0;
    const auto started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        setenv("LD_LIBRARY_PATH", PLAYSDK_DIR, 1);
        // Without this the headless run would inherit the caller's DISPLAY.
        if (display.empty()) unsetenv("DISPLAY");
        else setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The loop below ends at end of file, which comes only when no write end is left open, this
    // one included.
    close(out[1]);
    std::string text;
    char buf[4096];
    // Read to the end before waiting: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    Run r;
    // Covers the whole life of the process, start and exit included, as does the CPU time.
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    r.cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    if (x_pid > 0) r.x_cpu = process_cpu(x_pid) - x_before;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        if (field(l, "type") != "channel") continue;
        const double fps = std::atof(field(l, "fps").c_str());
        r.min_fps = std::min(r.min_fps, fps);
        r.max_fps = std::max(r.max_fps, fps);
        r.late += std::atol(field(l, "late").c_str());
        r.frames += std::atol(field(l, "frames").c_str());
        ++r.channels;
    }
    // A clean exit is not enough: there must be one channel line for each clip, or the minimum
    // would hide a port that never reported.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && r.channels == static_cast<int>(clips.size());
    if (!r.ok) std::fprintf(stderr, "wall_bench: playhost failed (status %d):\n%s\n", status, text.c_str());
    return r;
}

// 100 % is one CPU core. 8 s of CPU in a run of 10 s with 16 ports gives 100 * 8 / 10 / 16 = 5 %
// per port.
void print(const char* name, const Run& r, int ports) {
    const double per_port = 100.0 * r.cpu / r.seconds / ports;
    char x[32] = "-";
    if (r.x_cpu >= 0) std::snprintf(x, sizeof x, "%.1f %%", 100.0 * r.x_cpu / r.seconds);
    std::printf("%-22s %8.2f %8.2f %8ld %10.2f %%  %10s\n", name, r.min_fps, r.max_fps, r.late, per_port, x);
}

}  // namespace

int main(int argc, char** argv) {
    const int ports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;
    // Distinct clips: each port decodes pictures of its own.
    std::vector<std::string> clips;
    for (int i = 0; i < ports; ++i) {
        const std::string clip = std::string(BENCH_CLIP_DIR) + "/wall_704x576_" + std::to_string(seconds) + "s_" +
                                 std::to_string(i) + ".mp4";
        // An existing clip is used again. The hue spreads the ports round the colour circle: of
        // 16, clip 4 is turned by 4 * 360 / 16 = 90 degrees.
        const std::string make = "test -f '" + clip + "' || ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=704x576:rate=25:duration=" +
                                 std::to_string(seconds) + " -vf hue=h=" + std::to_string(i * 360 / ports) +
                                 " -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 2M '" + clip + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "wall_bench: cannot make %s with ffmpeg\n", clip.c_str());
            return 1;
        }
        clips.push_back(clip);
    }
    // The smallest square-like grid that holds all ports. 5 ports give 3 columns and (5 + 2) / 3 =
    // 2 rows, a window of 2112x1152.
    const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(ports))));
    const int rows = (ports + cols - 1) / cols;
    const std::string window = std::to_string(cols * 704) + "x" + std::to_string(rows * 576);
    Xvfb x((std::to_string(cols * 704) + "x" + std::to_string(rows * 576) + "x24").c_str());
    if (x.display.empty()) {
        std::fprintf(stderr, "wall_bench: Xvfb did not start\n");
        return 1;
    }
    std::printf("playhost wall: %d clips of 704x576 at 25 fps, %d s each, %d CPUs\n", ports, seconds,
                static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    const Run headless = run_wall(clips, "", -1, nullptr);
    const Run shown = run_wall(clips, x.display, x.pid, window.c_str());
    if (!headless.ok || !shown.ok) return 1;
    std::printf("%-22s %8s %8s %8s %12s  %10s\n", "run", "min fps", "max fps", "late", "CPU/port", "X server");
    print("headless (reference)", headless, ports);
    print(("window " + window).c_str(), shown, ports);
    // Each run's CPU is divided by its own duration first, so a run that took longer does not look
    // dearer for that alone.
    std::printf("CPU per port, window / headless: %.2fx\n", shown.cpu / shown.seconds / (headless.cpu / headless.seconds));
    // 24.75 is 99 % of 25, which leaves room for rounding and start-up in the measured rate.
    std::printf("every port kept 25 fps: %s (slowest %.2f fps; frames shown late: %ld of %ld)\n",
                shown.min_fps >= 24.75 ? "yes" : "no", shown.min_fps, shown.late, shown.frames);
    return 0;
}
