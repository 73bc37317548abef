// Loading the plug-in with dlopen, as a host's video control does, and playhost's output:
// text lines, or one JSON object per line for scripts.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "playhost.h"

namespace playhost {
namespace {

// Finds the plug-in library, loads it and fills a table of its exported functions, and also writes
// the program's lines. A Line builds its JSON object piece by piece, while its text form comes
// only with the call that prints it; one shared flag picks which of the two reaches stdout.
// Warnings go to stderr, and one mutex covers both streams so that lines from different threads do
// not mix. A fatal error reports itself and ends the process, so code after it can rely on
// success.
std::mutex g_print_mu;
std::atomic<bool> g_json{false};

void append_quoted(std::string* out, const std::string& text) {
    out->push_back('"');
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(c);
        } else if (c == '\n') {
            *out += "\\n";
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            *out += esc;
        } else {
            out->push_back(c);
        }
    }
    out->push_back('"');
}

void vreport(const char* fmt, va_list ap) {
    char message[2048];
    std::vsnprintf(message, sizeof message, fmt, ap);
    std::lock_guard<std::mutex> lock(g_print_mu);
    std::fprintf(stderr, "playhost: %s\n", message);
    std::fflush(stderr);
}

template <class F>
void resolve(void* module, const char* name, F* slot) {
    void* sym = dlsym(module, name);
    if (!sym) fail(kExitNoPlugin, "the plug-in does not export %s", name);
    *slot = reinterpret_cast<F>(sym);
}

std::string own_dir() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string path(buf);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

void set_json(bool on) { g_json.store(on); }
bool json() { return g_json.load(); }

Line::Line(const char* type) {
    json_ = "{\"type\":";
    append_quoted(&json_, type);
}

Line& Line::add(const char* key, const std::string& value) {
    json_ += ',';
    append_quoted(&json_, key);
    json_ += ':';
    append_quoted(&json_, value);
    return *this;
}

Line& Line::add(const char* key, double value) {
    char text[64];
    // JSON has no NaN or infinity, so such values are written as 0.
    std::snprintf(text, sizeof text, "%.6g", std::isfinite(value) ? value : 0.0);
    json_ += ',';
    append_quoted(&json_, key);
    json_ += ':';
    json_ += text;
    return *this;
}

Line& Line::add(const char* key, long long value) {
    json_ += ',';
    append_quoted(&json_, key);
    json_ += ':';
    json_ += std::to_string(value);
    return *this;
}

Line& Line::add(const char* key, bool value) {
    json_ += ',';
    append_quoted(&json_, key);
    json_ += value ? ":true" : ":false";
    return *this;
}

void Line::print(const char* fmt, ...) {
    std::lock_guard<std::mutex> lock(g_print_mu);
    // json_ stays without its closing brace until here, so that add can go on appending. In JSON
    // mode fmt and its arguments are not used.
    if (json()) {
        std::fputs(json_.c_str(), stdout);
        std::fputs("}\n", stdout);
    } else {
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(stdout, fmt, ap);
        va_end(ap);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

void warn(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(fmt, ap);
    va_end(ap);
}

void fail(Exit code, const char* fmt, ...) {
    char message[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    if (json()) Line("error").add("message", message).add("exit", static_cast<int>(code)).print("%s", "");
    warn("%s", message);
    // _Exit runs no destructors or exit handlers and need not flush stdio; the message is out
    // already because print and vreport flush.
    std::_Exit(code);
}

Plugin load_plugin(const std::string& wanted) {
    std::vector<std::string> candidates;
    if (!wanted.empty()) {
        candidates.push_back(wanted);
    } else {
        // Next to the build's tools/ folder first, then the loader's ordinary search (an
        // installed playhost's RUNPATH leads it to the library folder, where a system without
        // the development files has only the soname).
        candidates.push_back(own_dir() + "/../plugin/libplayplugin.so");
        candidates.push_back("libplayplugin.so");
        candidates.push_back("libplayplugin.so.1");
    }
    Plugin p;
    std::string errors;
    for (const std::string& c : candidates) {
        // RTLD_NOW makes a library with unresolved functions fail here, where the next candidate
        // can still be tried, and not at a later call.
        p.module = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (p.module) break;
        // The reasons are collected for every candidate and shown only if none loads.
        errors += std::string("\n  ") + dlerror();
    }
    if (!p.module) fail(kExitNoPlugin, "cannot load the plug-in:%s", errors.c_str());
#define PLAYHOST_RESOLVE(name) resolve(p.module, "Play_" #name, &p.name);
    PLAYHOST_EXPORTS(PLAYHOST_RESOLVE)
#undef PLAYHOST_RESOLVE
    return p;
}

}  // namespace playhost
