// Windows loader of the play library table: playsdk.dll, imported by ordinal.
//
// The import library made from playsdk_import.def binds each operation's symbol name to its
// ordinal (NONAME), so the plug-in's import table names only ordinals and the Windows loader
// resolves them when it loads the plug-in. Every entry is therefore filled: a playsdk.dll
// that lacks one of the ordinals is refused by the loader together with the plug-in.
#include "playsdk.h"

extern "C" {
#define PLAYSDK_DECLARE(ret, member, symbol, ordinal, params) __declspec(dllimport) ret symbol params;
PLAYSDK_OPERATIONS(PLAYSDK_DECLARE)
#undef PLAYSDK_DECLARE
}

namespace {

PlaySdk load() {
    PlaySdk sdk{};
#define PLAYSDK_BIND(ret, member, symbol, ordinal, params) sdk.member = &symbol;
    PLAYSDK_OPERATIONS(PLAYSDK_BIND)
#undef PLAYSDK_BIND
    return sdk;
}

}  // namespace

const PlaySdk& playsdk() {
    static const PlaySdk table = load();
    return table;
}
