// Linux loader of the play library table: libplaysdk.so by soname, each operation by name.
#include "playsdk.h"

#include <dlfcn.h>

namespace {

PlaySdk load() {
    PlaySdk sdk{};
    // RTLD_LOCAL: the library's symbols stay out of the global scope, so a host that
    // loaded another play library keeps its own.
    void* module = dlopen("libplaysdk.so", RTLD_NOW | RTLD_LOCAL);
    if (module) {
#define PLAYSDK_RESOLVE(ret, member, symbol, ordinal, params) \
    sdk.member = reinterpret_cast<ret(*) params>(dlsym(module, #symbol));
        PLAYSDK_OPERATIONS(PLAYSDK_RESOLVE)
#undef PLAYSDK_RESOLVE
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
