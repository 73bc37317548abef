// Runs a call with integer division faults turned into a result.
//
// Only an integer division by zero raised on the calling thread while it is inside
// run_catching_int_divide is caught (SIGFPE with FPE_INTDIV on Linux, the structured
// exception 0xC0000094 on Windows). Every other signal, code, thread or moment goes on to
// whatever handler the host installed, or to the default action.
#pragma once

namespace plat {

// Returns true when fn(context) ended with an integer division fault, false when it
// returned normally. fn must not own resources that a fault would leak.
bool run_catching_int_divide(void (*fn)(void* context), void* context);

}  // namespace plat
