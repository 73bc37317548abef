// Linux loader of the play library table: libplaysdk.so by soname, each operation by name.
#include "playsdk.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The development name first: it is what LD_LIBRARY_PATH and the implementations (the
// engine, the test double, a vendor's port) all provide. An install without the development
// link still has the engine's versioned name next to the plug-in.
const char* const kNames[] = {"libplaysdk.so", "libplaysdk.so.1"};

// PLAYPLUGIN_LOG=1: the host otherwise sees only opens that fail with "not open".
bool log_wanted() {
    const char* v = std::getenv("PLAYPLUGIN_LOG");
    return v && v[0] == '1';
}

PlaySdk load() {
    PlaySdk sdk{};
    std::string why;
    // RTLD_LOCAL: the library's symbols stay out of the global scope, so a host that
    // loaded another play library keeps its own.
    void* module = nullptr;
    for (const char* name : kNames) {
        module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (module) break;
        const char* err = dlerror();
        why += std::string("\n  ") + name + ": " + (err ? err : "not found");
    }
    std::string missing;
    if (module) {
#define PLAYSDK_RESOLVE(ret, member, symbol, ordinal, params)                     \
    sdk.member = reinterpret_cast<ret(*) params>(dlsym(module, #symbol));         \
    if (!sdk.member) missing += " " #symbol;
        PLAYSDK_OPERATIONS(PLAYSDK_RESOLVE)
#undef PLAYSDK_RESOLVE
    }
    if (log_wanted()) {
        if (!module)
            std::fprintf(stderr,
                         "playplugin: cannot load the play library (searched LD_LIBRARY_PATH, "
                         "the plug-in's folder and the system's folders):%s\n",
                         why.c_str());
        else if (!missing.empty())
            std::fprintf(stderr, "playplugin: the play library lacks, and fails:%s\n",
                         missing.c_str());
    }
    // The module stays loaded for the life of the process: the library's threads may still
    // run our bridges.
#define PLAYSDK_FILL(ret, member, symbol, ordinal, params) playsdk_detail::fill_missing(sdk.member);
    PLAYSDK_OPERATIONS(PLAYSDK_FILL)
#undef PLAYSDK_FILL
    return sdk;
}

}  // namespace

const PlaySdk& playsdk() {
    static const PlaySdk table = load();
    return table;
}
