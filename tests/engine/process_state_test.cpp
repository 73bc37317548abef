// The plug-in and the engine leave the host's process as they found it: a host loads the
// plug-in with dlopen, uses one feature after another, and after each the process-wide state
// a host owns is what it was before (every signal's disposition, this thread's signal mask,
// the environment, the locale, the umask, the working directory, FFmpeg's log callback and
// level, Xlib's error handlers, the SDL hints the host set). The one exception is the
// plug-in's own division-fault guard on SIGFPE, which it installs and keeps chained.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <playplugin.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "child_process.h"
#include "engine_test_util.h"
#include "xvfb.h"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

using namespace enginetest;

namespace {

// ---- what the host owns ---------------------------------------------------------------------

std::atomic<int> g_probes_seen{0};
void host_log(void*, int, const char* fmt, va_list) {
    if (std::strcmp(fmt, "host's probe\n") == 0) g_probes_seen.fetch_add(1);
}
int host_x_error(Display*, XErrorEvent*) { return 0; }
int host_x_io_error(Display*) { return 0; }

// SDL hints as a host may leave them; the signal-handler hint is the host's to set.
const char* const kHints[] = {SDL_HINT_AUDIO_DEVICE_APP_NAME, SDL_HINT_AUDIO_RESAMPLING_MODE,
                              SDL_HINT_NO_SIGNAL_HANDLERS};

std::string umask_text() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return line;
    return "no Umask line";
}

// Every item, named, as text: a difference then reads as what changed.
std::vector<std::pair<std::string, std::string>> process_state() {
    std::vector<std::pair<std::string, std::string>> s;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGFPE) continue;  // the plug-in's division-fault guard, kept chained
        struct sigaction sa {};
        std::ostringstream text;
        if (sigaction(sig, nullptr, &sa) != 0) {
            text << "error " << errno;  // glibc's own signals
        } else {
            const void* handler = (sa.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(sa.sa_sigaction)
                                                              : reinterpret_cast<void*>(sa.sa_handler);
            text << handler << " flags " << std::hex << sa.sa_flags << " mask";
            for (int m = 1; m < NSIG; ++m)
                if (sigismember(&sa.sa_mask, m) == 1) text << ' ' << std::dec << m;
        }
        s.emplace_back(std::string("signal ") + strsignal(sig) + " (" + std::to_string(sig) + ")", text.str());
    }
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    std::string blocked;
    for (int m = 1; m < NSIG; ++m)
        if (sigismember(&mask, m) == 1) blocked += std::to_string(m) + ' ';
    s.emplace_back("this thread's signal mask", blocked);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::sort(env.begin(), env.end());
    for (const std::string& e : env) s.emplace_back("environment " + e.substr(0, e.find('=')), e);
    s.emplace_back("locale", std::setlocale(LC_ALL, nullptr));
    s.emplace_back("this thread's locale is the global one", uselocale(nullptr) == LC_GLOBAL_LOCALE ? "yes" : "no");
    s.emplace_back("umask", umask_text());
    char cwd[4096] = {};
    s.emplace_back("working directory", getcwd(cwd, sizeof cwd) ? cwd : "?");
    s.emplace_back("FFmpeg log level", std::to_string(av_log_get_level()));
    s.emplace_back("FFmpeg log flags", std::to_string(av_log_get_flags()));
    const int seen = g_probes_seen.load();
    av_log(nullptr, AV_LOG_ERROR, "host's probe\n");
    s.emplace_back("FFmpeg log callback", g_probes_seen.load() == seen + 1 ? "the host's" : "another");
    // Xlib answers only by exchanging a handler: put the one found straight back.
    const XErrorHandler error = XSetErrorHandler(nullptr);
    XSetErrorHandler(error);
    const XIOErrorHandler io_error = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(io_error);
    s.emplace_back("Xlib error handler", error == host_x_error ? "the host's" : "another");
    s.emplace_back("Xlib I/O error handler", io_error == host_x_io_error ? "the host's" : "another");
    for (const char* hint : kHints) {
        const char* value = SDL_GetHint(hint);
        s.emplace_back(std::string("SDL hint ") + hint, value ? value : "(unset)");
    }
    return s;
}

std::string differences(const std::vector<std::pair<std::string, std::string>>& before,
                        const std::vector<std::pair<std::string, std::string>>& after) {
    std::string out;
    for (const auto& item : before) {
        const auto now = std::find_if(after.begin(), after.end(), [&](const auto& a) { return a.first == item.first; });
        if (now == after.end())
            out += "  " + item.first + ": gone (was " + item.second + ")\n";
        else if (now->second != item.second)
            out += "  " + item.first + ": " + item.second + " -> " + now->second + "\n";
    }
    for (const auto& item : after)
        if (std::none_of(before.begin(), before.end(), [&](const auto& b) { return b.first == item.first; }))
            out += "  " + item.first + ": new (" + item.second + ")\n";
    return out;
}

// ---- the host --------------------------------------------------------------------------------

std::atomic<int> g_frames{0};
void on_display(int64_t, DisplayFrameInfo*, void*) { g_frames.fetch_add(1); }

struct Shots {
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
};
void on_snap(int64_t, const char*, int32_t code, SnapParam*, void* user) {
    auto* shots = static_cast<Shots*>(user);
    if (code != 0) shots->failed.fetch_add(1);
    shots->done.fetch_add(1);
}

bool more_frames(int n) {
    const int target = g_frames.load() + n;
    return wait_for([&] { return g_frames.load() >= target; }, 20000);
}

// The plug-in's exports the host uses, found with dlsym.
struct Plugin {
    void* module = nullptr;
    int32_t (*init)() = nullptr;
    int32_t (*fini)() = nullptr;
    PLAY_HANDLE (*get_handle)() = nullptr;
    int32_t (*free_handle)(PLAY_HANDLE) = nullptr;
    int32_t (*set_display)(PLAY_HANDLE, DisplayInfoCallback, void*) = nullptr;
    int32_t (*open_file)(PLAY_HANDLE, const char*) = nullptr;
    int32_t (*play)(PLAY_HANDLE, void*) = nullptr;
    int32_t (*stop)(PLAY_HANDLE) = nullptr;
    int32_t (*play_sound)(PLAY_HANDLE) = nullptr;
    int32_t (*stop_sound)(PLAY_HANDLE) = nullptr;
    int32_t (*play_sound_share)(PLAY_HANDLE) = nullptr;
    int32_t (*stop_sound_share)(PLAY_HANDLE) = nullptr;
    int32_t (*start_snap)(PLAY_HANDLE, const SnapParam*, SnapDoneCallback, void*) = nullptr;
    int32_t (*stop_snap)(PLAY_HANDLE) = nullptr;

    bool load() {
        module = dlopen(PLAYPLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!module) return false;
        bool all = true;
        auto find = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(module, name));
            all = all && fn;
        };
        find(init, "Play_Init");
        find(fini, "Play_Fini");
        find(get_handle, "Play_GetPlayHandle");
        find(free_handle, "Play_FreePlayHandle");
        find(set_display, "Play_SetDisPlayInfoCallback");
        find(open_file, "Play_OpenFile");
        find(play, "Play_Play");
        find(stop, "Play_Stop");
        find(play_sound, "Play_PlaySound");
        find(stop_sound, "Play_StopSound");
        find(play_sound_share, "Play_PlaySoundShare");
        find(stop_sound_share, "Play_StopSoundShare");
        find(start_snap, "Play_StartSnapShot");
        find(stop_snap, "Play_StopSnapShot");
        return all;
    }
};

struct Host {
    Plugin plugin;
    PLAY_HANDLE h = nullptr;
    Display* x = nullptr;
    Window window = 0;
    std::string snap_dir;

    void snap(int32_t mode, int32_t format, int32_t count) {
        SnapParam p{};
        p.mode = mode;
        p.format = format;
        p.quality = 80;
        p.count = count;
        std::snprintf(p.folder, sizeof p.folder, "%s/", snap_dir.c_str());
        std::snprintf(p.prefix, sizeof p.prefix, "m%d", mode);
        Shots shots;
        EXPECT_EQ(0, plugin.start_snap(h, &p, on_snap, &shots));
        EXPECT_TRUE(wait_for([&] { return shots.done.load() >= count; }, 20000));
        EXPECT_EQ(0, plugin.stop_snap(h));
        EXPECT_EQ(0, shots.failed.load());
    }
};

struct Feature {
    const char* name;
    std::function<void(Host&)> use;
};

const Feature kFeatures[] = {
    {"load", [](Host& o) { ASSERT_TRUE(o.plugin.load()) << dlerror(); }},
    {"headless play",
     [](Host& o) {
         ASSERT_EQ(0, o.plugin.init());
         o.h = o.plugin.get_handle();
         ASSERT_NE(nullptr, o.h);
         ASSERT_EQ(1, o.plugin.set_display(o.h, on_display, nullptr));
         ASSERT_EQ(0, o.plugin.open_file(o.h, clip("long.ts").c_str()));
         ASSERT_EQ(0, o.plugin.play(o.h, nullptr));
         ASSERT_TRUE(more_frames(5));
         ASSERT_EQ(0, o.plugin.stop(o.h));
     }},
    {"play in a window",
     [](Host& o) {
         ASSERT_EQ(0, o.plugin.open_file(o.h, clip("long.ts").c_str()));
         ASSERT_EQ(0, o.plugin.play(o.h, reinterpret_cast<void*>(static_cast<uintptr_t>(o.window))));
         ASSERT_TRUE(more_frames(5));
     }},
    {"exclusive sound",
     [](Host& o) {
         ASSERT_EQ(0, o.plugin.play_sound(o.h));
         ASSERT_TRUE(more_frames(5));
         ASSERT_EQ(0, o.plugin.stop_sound(o.h));
     }},
    {"shared sound",
     [](Host& o) {
         ASSERT_EQ(0, o.plugin.play_sound_share(o.h));
         ASSERT_TRUE(more_frames(5));
         ASSERT_EQ(0, o.plugin.stop_sound_share(o.h));
     }},
    {"single snapshot", [](Host& o) { o.snap(0, 0, 1); }},
    {"burst snapshot", [](Host& o) { o.snap(1, 1, 2); }},
    {"frame-mode snapshot", [](Host& o) { o.snap(2, 0, 2); }},
    {"release",
     [](Host& o) {
         ASSERT_EQ(0, o.plugin.stop(o.h));
         ASSERT_EQ(0, o.plugin.free_handle(o.h));
         o.h = nullptr;
         ASSERT_EQ(0, o.plugin.fini());
     }},
    {"unload", [](Host& o) { ASSERT_EQ(0, dlclose(o.plugin.module)); }},
};

TEST(ProcessState, EveryFeatureLeavesTheHostsProcessAsItWas) {
    engine_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    Host o;
    o.snap_dir = out_dir();
    // The host's own set-up: its display, a sound driver that needs no card, its logging, its
    // X error handlers and an SDL hint of its own.
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (o.snap_dir + "/sound.raw").c_str(), 1);
    av_log_set_callback(host_log);
    av_log_set_level(AV_LOG_WARNING);
    XSetErrorHandler(host_x_error);
    XSetIOErrorHandler(host_x_io_error);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "process-state host");
    o.x = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(nullptr, o.x);
    o.window = XCreateSimpleWindow(o.x, DefaultRootWindow(o.x), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(o.x, o.window);
    XSync(o.x, False);

    const auto before = process_state();
    for (const Feature& f : kFeatures) {
        SCOPED_TRACE(f.name);
        f.use(o);
        if (::testing::Test::HasFatalFailure()) break;
        EXPECT_EQ("", differences(before, process_state())) << "changed by " << f.name;
    }
    if (o.h) o.plugin.stop(o.h);
    XCloseDisplay(o.x);
}

// The host's own say on SDL's signal handlers stands: the engine gives its hint only where
// neither the host nor its environment gave one. Each case is a program of its own, since SDL
// starts its audio once per process.
TEST(ProcessState, TheHostsSayOnSdlsSignalHandlersStands) {
    const struct {
        const char* how;
        const char* after;
    } cases[] = {
        {"unset", "sound 0 hint unset env unset SIGINT default SIGTERM default"},
        {"hint-1", "sound 0 hint 1 env unset SIGINT default SIGTERM default"},
        {"hint-0", "sound 0 hint 0 env unset SIGINT handled SIGTERM handled"},
        {"env-0", "sound 0 hint 0 env 0 SIGINT handled SIGTERM handled"},
    };
    for (const auto& c : cases) {
        const std::string cmd = std::string("env -u SDL_NO_SIGNAL_HANDLERS SDL_AUDIODRIVER=dummy ") +
                                HINT_CHILD_PATH + " " + PLAYPLUGIN_PATH + " " + clip("long.ts") + " " + c.how;
        const engine_test::CommandResult r = engine_test::run_command(cmd);
        EXPECT_EQ(0, r.status) << c.how;
        EXPECT_EQ(c.after, r.output.substr(0, r.output.find('\n'))) << c.how;
    }
}

}  // namespace
