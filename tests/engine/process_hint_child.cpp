// A host that has its say on SDL's signal handlers (an SDL hint or its environment variable)
// and then plays sound through the plug-in: it prints what the hint and the dispositions of
// SIGINT and SIGTERM are afterwards. Its own program: SDL starts its audio once per process.
// Usage: process_hint_child PLUGIN CLIP unset|hint-1|hint-0|env-0
#include <SDL.h>
#include <dlfcn.h>
#include <playplugin.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace {

const char* disposition(int sig) {
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) != 0) return "error";
    if (!(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_DFL) return "default";
    return "handled";
}

template <class F>
F symbol(void* module, const char* name) {
    return reinterpret_cast<F>(dlsym(module, name));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const char* how = argv[3];
    av_log_set_level(AV_LOG_ERROR);  // a quiet host
    if (std::strcmp(how, "hint-1") == 0) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (std::strcmp(how, "hint-0") == 0) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");
    if (std::strcmp(how, "env-0") == 0) setenv("SDL_NO_SIGNAL_HANDLERS", "0", 1);
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) return 3;
    auto get_handle = symbol<PLAY_HANDLE (*)()>(module, "Play_GetPlayHandle");
    auto open_file = symbol<int32_t (*)(PLAY_HANDLE, const char*)>(module, "Play_OpenFile");
    auto play = symbol<int32_t (*)(PLAY_HANDLE, void*)>(module, "Play_Play");
    auto play_sound = symbol<int32_t (*)(PLAY_HANDLE)>(module, "Play_PlaySound");
    auto stop = symbol<int32_t (*)(PLAY_HANDLE)>(module, "Play_Stop");
    auto free_handle = symbol<int32_t (*)(PLAY_HANDLE)>(module, "Play_FreePlayHandle");
    if (!get_handle || !open_file || !play || !play_sound || !stop || !free_handle) return 4;
    PLAY_HANDLE h = get_handle();
    if (!h || open_file(h, argv[2]) != 0 || play(h, nullptr) != 0) return 5;
    const int32_t sound = play_sound(h);
    const char* hint = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    const char* env = std::getenv("SDL_NO_SIGNAL_HANDLERS");
    std::printf("sound %d hint %s env %s SIGINT %s SIGTERM %s\n", sound, hint ? hint : "unset", env ? env : "unset",
                disposition(SIGINT), disposition(SIGTERM));
    stop(h);
    free_handle(h);
    return 0;
}
