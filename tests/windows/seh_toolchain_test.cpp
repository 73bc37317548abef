// The toolchain compiles real structured-exception handling: a __try/__except whose filter
// accepts only integer division by zero catches that fault raised by the processor in a callee,
// and lets every other exception go on to the handlers further out.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "watchdog_win32.h"

namespace {

const testwin::Watchdog watchdog(60);

constexpr DWORD kDivideByZero = 0xC0000094;  // EXCEPTION_INT_DIVIDE_BY_ZERO

// A real idiv by a zero register, in a function of its own that the compiler cannot fold.
__attribute__((noinline)) int32_t divide(int32_t a, int32_t b) {
    int32_t quotient = a;
    int32_t high = a < 0 ? -1 : 0;
    __asm__ volatile("idivl %2" : "+a"(quotient), "+d"(high) : "r"(b) : "cc");
    return quotient;
}

enum class Fault { none, divide_by_zero, access_violation, illegal_instruction, software };

volatile int32_t* volatile g_null = nullptr;

__attribute__((noinline)) int32_t raise_fault(Fault fault) {
    switch (fault) {
    case Fault::none: return 7;
    case Fault::divide_by_zero: return divide(7, 0);
    case Fault::access_violation: return *g_null;
    case Fault::illegal_instruction: __asm__ volatile("ud2"); return 2;
    case Fault::software: RaiseException(0xE0000001, 0, 0, nullptr); return 1;
    }
    return 0;
}

DWORD g_filtered_code;

int accept_divide_by_zero(DWORD code) {
    g_filtered_code = code;
    return code == kDivideByZero ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

// Like the stream time query's guard: -1 when the guard caught the fault.
__attribute__((noinline)) int32_t guarded(Fault fault) {
    __try {
        return raise_fault(fault);
    } __except (accept_divide_by_zero(GetExceptionCode())) {
        return -1;
    }
}

struct Outcome {
    int32_t result;
    DWORD outer_code;  // 0 when nothing reached the outer handler
};

Outcome run_nested(Fault fault) {
    Outcome out{0, 0};
    __try {
        out.result = guarded(fault);
    } __except (out.outer_code = GetExceptionCode(), EXCEPTION_EXECUTE_HANDLER) {
        out.result = -2;
    }
    return out;
}

struct Case {
    const char* name;
    Fault fault;
    int32_t result;
    DWORD outer_code;
    DWORD filtered_code;
};

TEST(SehToolchain, FilterAcceptsOnlyIntegerDivisionByZero) {
    const Case cases[] = {
        {"no fault", Fault::none, 7, 0, 0},
        {"division by zero", Fault::divide_by_zero, -1, 0, kDivideByZero},
        {"access violation", Fault::access_violation, -2, EXCEPTION_ACCESS_VIOLATION,
         EXCEPTION_ACCESS_VIOLATION},
        {"software exception", Fault::software, -2, 0xE0000001, 0xE0000001},
        {"illegal instruction", Fault::illegal_instruction, -2, EXCEPTION_ILLEGAL_INSTRUCTION,
         EXCEPTION_ILLEGAL_INSTRUCTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_filtered_code = 0;
        const Outcome out = run_nested(c.fault);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.outer_code, c.outer_code);
        EXPECT_EQ(g_filtered_code, c.filtered_code);
    }
}

TEST(SehToolchain, GuardWorksAgainAfterCatching) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run_nested(Fault::divide_by_zero).result, -1);
        EXPECT_EQ(run_nested(Fault::none).result, 7);
    }
}

}  // namespace
