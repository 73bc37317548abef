// Loading the plug-in with dlopen, as a host's video control does, and playhost's output.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "playhost.h"

namespace playhost {
namespace {

std::mutex g_print_mu;

template <class F>
void resolve(void* module, const char* name, F* slot) {
    void* sym = dlsym(module, name);
    if (!sym) fail("the plug-in does not export %s", name);
    *slot = reinterpret_cast<F>(sym);
}

std::string own_dir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string path(buf);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

void say(const char* fmt, ...) {
    std::lock_guard<std::mutex> lock(g_print_mu);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

void fail(const char* fmt, ...) {
    {
        std::lock_guard<std::mutex> lock(g_print_mu);
        std::fputs("playhost: ", stderr);
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(stderr, fmt, ap);
        va_end(ap);
        std::fputc('\n', stderr);
    }
    std::_Exit(1);
}

Plugin load_plugin(const std::string& wanted) {
    std::vector<std::string> candidates;
    if (!wanted.empty()) {
        candidates.push_back(wanted);
    } else {
        // Next to the build's tools/ folder first, then the loader's ordinary search.
        candidates.push_back(own_dir() + "/../plugin/libplayplugin.so");
        candidates.push_back("libplayplugin.so");
    }
    Plugin p;
    std::string errors;
    for (const std::string& c : candidates) {
        p.module = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (p.module) break;
        errors += std::string("\n  ") + dlerror();
    }
    if (!p.module) fail("cannot load the plug-in:%s", errors.c_str());
#define PLAYHOST_RESOLVE(name) resolve(p.module, "Play_" #name, &p.name);
    PLAYHOST_EXPORTS(PLAYHOST_RESOLVE)
#undef PLAYHOST_RESOLVE
    return p;
}

}  // namespace playhost
