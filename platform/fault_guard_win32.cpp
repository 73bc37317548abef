// Structured-exception guard. The filter accepts only EXCEPTION_INT_DIVIDE_BY_ZERO; for any
// other code it declines, so the exception goes on, unchanged, to the handlers further out
// (the host's, or the process's unhandled-exception filter). SEH is per thread and per
// frame, so a fault on another thread, or after the call returned, never reaches it.
#include "fault_guard.h"

#include <windows.h>

namespace {

int accept_int_divide(DWORD code) {
    return code == EXCEPTION_INT_DIVIDE_BY_ZERO ? EXCEPTION_EXECUTE_HANDLER
                                                : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

namespace plat {

// __try/__except is the compiler's (clang -fms-extensions), not standard C++.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wlanguage-extension-token"
bool run_catching_int_divide(void (*fn)(void* context), void* context) {
    __try {
        fn(context);
    } __except (accept_int_divide(GetExceptionCode())) {
        return true;
    }
    return false;
}
#pragma clang diagnostic pop

}  // namespace plat
