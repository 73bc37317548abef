// The play library test double: every operation is recorded and answered from scripts or
// from remembered per-port values; callbacks are delivered on the double's own threads.
//
// Locks: State::mu, Worker::mu_ and each Pump::mu are never held together, and none of them
// is held while a registered callback runs (callbacks call back into the double).

#include "playsdk_double.h"
#include "playsdk_ops.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// ---- the operating system ------------------------------------------------------------------
#if defined(_WIN32)
#  include <windows.h>
namespace {
// The number is the system's own thread id, so a test can compare a recorded call's thread with an
// id taken elsewhere through the operating system. A std::thread::id would not allow that.
uint64_t os_thread_id() { return GetCurrentThreadId(); }
// An exception that is not a division fault, for the query's fault mode 2.
void raise_foreign_fault() { RaiseException(0xE0000001u, 0, 0, nullptr); }
}  // namespace
#elif defined(__linux__)
#  include <csignal>
#  include <unistd.h>
namespace {
// gettid gives the kernel's id of the calling thread, not of the process, so the worker, each pump
// and the test thread show up as different numbers in the log.
uint64_t os_thread_id() { return static_cast<uint64_t>(gettid()); }
// Delivers the same signal a division fault causes, but without a division. The signal information
// then says that it was sent rather than that an integer was divided by zero, which is what lets a
// handler tell mode 2 from mode 1.
void raise_foreign_fault() { std::raise(SIGFPE); }
}  // namespace
#else
#  error "the play library double knows the thread ids of Linux and Windows only"
#endif

namespace {

// A real idiv by a register holding zero: the compiler cannot see the zero, so neither it nor a
// sanitizer can replace the fault with anything else.
void divide_by_zero() {
#if defined(__x86_64__)
    // cltd extends the sign of eax into edx, so the 64-bit dividend edx:eax is 1, and idivl by a
    // register holding 0 raises the processor's divide error. The "+a" constraint puts the value
    // in eax and marks it as changed.
    int32_t quotient = 1;
    const int32_t divisor = 0;
    // volatile keeps the instruction although nobody reads the quotient. edx is listed as
    // clobbered because cltd writes it and idivl leaves the remainder there.
    __asm__ __volatile__("cltd\n\tidivl %[divisor]"
                         : "+a"(quotient)
                         : [divisor] "r"(divisor)
                         : "edx", "cc", "memory");
#else
#  error "the division fault of PLAY_QueryInfo is written for x86-64"
#endif
}

// ---- operations ------------------------------------------------------------------------------

// What a result means: only 1 succeeds, any nonzero value succeeds, or the result is a value.
enum class Kind { One, Nonzero, Value };

// One row per library operation: enumerator, exported name, and the Kind by which a scripted
// result is judged. The list is expanded twice, into Op and into kOps, so both have the same
// order. A new operation needs a row here, a new count in the static_assert below and, where its
// first argument is not a port, an entry in has_port.
#define DBL_OPERATIONS(X)                                              \
    X(open_file, "playsdk_open_file", One)                             \
    X(close_file, "playsdk_close_file", One)                           \
    X(play, "playsdk_play", One)                                       \
    X(stop, "playsdk_stop", One)                                       \
    X(pause, "playsdk_pause", One)                                     \
    X(fast, "playsdk_fast", One)                                       \
    X(slow, "playsdk_slow", One)                                       \
    X(step_forward, "playsdk_step_forward", One)                       \
    X(set_play_pos, "playsdk_set_play_pos", One)                       \
    X(get_play_pos, "playsdk_get_play_pos", Value)                     \
    X(set_volume, "playsdk_set_volume", One)                           \
    X(stop_sound, "playsdk_stop_sound", One)                           \
    X(play_sound, "playsdk_play_sound", One)                           \
    X(open_stream, "playsdk_open_stream", Nonzero)                     \
    X(input_data, "playsdk_input_data", Nonzero)                       \
    X(close_stream, "playsdk_close_stream", One)                       \
    X(get_file_time, "playsdk_get_file_time", Value)                   \
    X(get_played_time, "playsdk_get_played_time", Value)               \
    X(set_display_callback, "playsdk_set_display_callback", One)       \
    X(convert_to_bmp_file, "playsdk_convert_to_bmp_file", One)         \
    X(get_total_frames, "playsdk_get_total_frames", Value)             \
    X(get_frame_rate, "playsdk_get_frame_rate", Value)                 \
    X(set_played_time, "playsdk_set_played_time", One)                 \
    X(get_current_frame, "playsdk_get_current_frame", Value)           \
    X(set_stream_open_mode, "playsdk_set_stream_open_mode", Nonzero)   \
    X(get_last_error, "playsdk_get_last_error", Value)                 \
    X(refresh, "playsdk_refresh", One)                                 \
    X(get_picture_size, "playsdk_get_picture_size", One)               \
    X(play_shared_sound, "playsdk_play_shared_sound", One)             \
    X(stop_shared_sound, "playsdk_stop_shared_sound", One)             \
    X(get_volume, "playsdk_get_volume", Value)                         \
    X(get_source_buffer_remain, "playsdk_get_source_buffer_remain", Value) \
    X(reset_source_buffer, "playsdk_reset_source_buffer", One)         \
    X(step_backward, "playsdk_step_backward", One)                     \
    X(set_current_frame, "playsdk_set_current_frame", One)             \
    X(set_display_region, "playsdk_set_display_region", One)           \
    X(set_draw_callback, "playsdk_set_draw_callback", One)             \
    X(get_buffer_value, "playsdk_get_buffer_value", Value)             \
    X(set_encode_change_callback, "playsdk_set_encode_change_callback", One) \
    X(set_colour, "playsdk_set_colour", One)                           \
    X(get_colour, "playsdk_get_colour", One)                           \
    X(set_file_end_callback, "playsdk_set_file_end_callback", One)     \
    X(query_info, "PLAY_QueryInfo", One)                               \
    X(set_decode_callback, "playsdk_set_decode_callback", One)         \
    X(get_free_port, "playsdk_get_free_port", Nonzero)                 \
    X(release_port, "playsdk_release_port", One)                       \
    X(capture_picture, "playsdk_capture_picture", One)                 \
    X(convert_to_jpeg_file, "playsdk_convert_to_jpeg_file", One)       \
    X(set_region_draw_callback, "playsdk_set_region_draw_callback", One) \
    X(set_file_index_callback, "playsdk_set_file_index_callback", One) \
    X(get_global_last_error, "playsdk_get_global_last_error", Value)

// The value of an enumerator is its row in DBL_OPERATIONS, and it indexes kOps as well as the
// arrays counts, results and once in State.
enum class Op : size_t {
#define DBL_ENUM(id, name, kind) id,
    DBL_OPERATIONS(DBL_ENUM)
#undef DBL_ENUM
};

struct OpInfo {
    const char* name;
    Kind kind;
};

constexpr OpInfo kOps[] = {
#define DBL_INFO(id, name, kind) {name, Kind::kind},
    DBL_OPERATIONS(DBL_INFO)
#undef DBL_INFO
};
constexpr size_t kOpCount = sizeof kOps / sizeof kOps[0];
// Catches a row added or lost by accident. The per-operation arrays in State take their size from
// kOpCount and follow by themselves.
static_assert(kOpCount == 51, "the play library has 51 operations");

constexpr const char kPrefix[] = "playsdk_";

// A name the double does not know is a typing error in a test: a silent zero count would let
// the test pass, so stop here.
Op lookup(const char* name) {
    // Accepts the exported name or the name without its prefix: "play" and "playsdk_play" both
    // give Op::play. PLAY_QueryInfo does not start with the prefix, so it is found by its full
    // name only. Only constant data is read, so callers need not hold State::mu.
    for (size_t i = 0; i < kOpCount; ++i) {
        const char* full = kOps[i].name;
        if (std::strcmp(name, full) == 0) return static_cast<Op>(i);
        if (std::strncmp(full, kPrefix, sizeof kPrefix - 1) == 0 &&
            std::strcmp(name, full + sizeof kPrefix - 1) == 0)
            return static_cast<Op>(i);
    }
    std::fprintf(stderr, "playsdk double: unknown operation \"%s\"\n", name);
    std::fflush(stderr);
    std::abort();
}

// A null name gives an empty result whose meaning is the caller's: the counting, finding and
// waiting functions take it as the whole log, while dbl_fail_from takes it as the request to
// remove the fault.
std::optional<Op> lookup_or_all(const char* name) {
    if (!name) return std::nullopt;
    return lookup(name);
}

size_t index(Op op) { return static_cast<size_t>(op); }

// Decides whether a scripted result suppresses the operation's effect. A scripted 2 is a failure
// for play (One) but a success for open_stream (Nonzero). A Value operation cannot fail this way:
// a scripted 0 for get_file_time is simply the answer 0.
bool means_success(Op op, int64_t value) {
    switch (kOps[index(op)].kind) {
        case Kind::One: return value == 1;
        case Kind::Nonzero: return value != 0;
        case Kind::Value: return true;
    }
    return true;
}

// ---- state -----------------------------------------------------------------------------------

template <class Cb>
struct Registration {
    // A null cb means that nothing is registered. The functions that deliver callbacks test it and
    // report 0 instead of calling.
    Cb cb = nullptr;
    void* user = nullptr;
};

// What the double remembers for one port. An entry comes into being with the first write through
// Call::port, is read through peek without being created, and is dropped by playsdk_release_port
// and dbl_reset.
struct PortState {
    uint16_t volume = 0;
    float play_pos = 0.0f;
    uint32_t current_frame = 0;
    uint32_t played_time = 0;
    uint32_t last_error = 0;
    std::map<uint32_t, std::array<int32_t, 4>> colour;  // by region
    Registration<playsdk_display_cb> display;
    Registration<playsdk_draw_cb> draw;
    Registration<playsdk_decode_cb> decode;
    Registration<playsdk_notify_cb> file_end;
    Registration<playsdk_notify_cb> encode_change;
    Registration<playsdk_file_index_cb> file_index;
    // Keyed by region number. Registering a null callback erases the entry, so a region found here
    // has a callback to call.
    std::map<uint32_t, Registration<playsdk_region_draw_cb>> region_draw;
    int32_t next_stamp = 0;  // stamp of the port's next generated display frame
};

// Everything dbl_reset puts back besides the log, the scripts and the ports.
struct Settings {
    int32_t width = 704;
    int32_t height = 576;
    // Year, month, day, hour, minute, second, in the order in which PLAY_QueryInfo copies them out
    // as raw bytes. The default, 2000-01-01 00:00:00, comes out of pack_stream_time as (1 << 22) |
    // (1 << 17) = 0x420000.
    std::array<uint32_t, 6> query_time{2000, 1, 1, 0, 0, 0};
    int query_mode = DBL_QUERY_FILL;
    uint32_t global_last_error = 0;
    // The flag is separate from the pointer so that null can itself be the value that replaces the
    // registered user pointer.
    bool override_user = false;
    void* user_override = nullptr;
    bool failed_pictures_left = false;
};

// Bounds only the numbers that playsdk_get_free_port hands out, 0 to 1023. The other operations
// accept any port number, since ports are kept in a map.
constexpr int32_t kPortCount = 1024;

// The enumerator is kept beside the public record so that searching the log compares numbers, not
// the name text, which copy_text may have shortened.
struct Record {
    Op op;
    DblCall call;
};

// Declared ahead because State holds shared pointers to pumps, while the definition of Pump comes
// after the delivery code that itself needs State.
struct Pump;

// An injected fault: from the nth call of op on, every call of it fails.
struct Fault {
    // An empty op means that no fault is armed. seen counts the calls of op since arming, so with
    // nth = 3 the first two calls behave normally and the third and later ones fail; nth 0 and 1
    // both fail from the first call.
    std::optional<Op> op;
    size_t nth = 0;
    size_t seen = 0;
    uint32_t error = 0;
};

// The operations whose first argument is not a port.
bool has_port(Op op) {
    // Asked by Call before it takes the first argument for a port number. For the conversions and
    // get_free_port that argument is a pointer, and the other two have no arguments at all, so
    // storing a port error from them would create a meaningless entry.
    return op != Op::stop_sound && op != Op::convert_to_bmp_file && op != Op::convert_to_jpeg_file &&
           op != Op::get_free_port && op != Op::get_global_last_error;
}

// The whole memory of the double, shared by test threads, the worker and the pumps. An operation
// works on it through a Call, which holds mu; the control functions lock mu themselves.
struct State {
    std::mutex mu;
    std::condition_variable called;  // notified on every recorded call
    // -- protected by mu
    std::vector<Record> log;
    // Kept in step with log, so that asking for the count of one operation needs no scan. Whoever
    // clears one must clear the other.
    std::array<size_t, kOpCount> counts{};
    // Standing answers, used for every call until changed or reset. The queues in once are used up
    // first.
    std::array<std::optional<int64_t>, kOpCount> results{};
    std::array<std::deque<int64_t>, kOpCount> once{};
    // Apart from results because those hold integers: a position such as 0.5 would be cut to 0.
    std::optional<float> play_pos_result;
    std::map<int32_t, PortState> ports;
    std::vector<bool> handed_out = std::vector<bool>(kPortCount, false);
    Settings settings;
    Fault fault;
    // One pump per port at most. The pump's thread holds a shared pointer of its own, so taking an
    // entry out of this map does not destroy a pump that is still running.
    std::map<int32_t, std::shared_ptr<Pump>> pumps;
};

// Never destroyed: the worker and pump threads may still run while the process exits.
State& state() {
    static State* s = new State;
    return *s;
}

// Caller holds State::mu. A port that holds nothing answers as a fresh one.
const PortState& peek(const State& st, int32_t port) {
    static const PortState fresh;
    auto it = st.ports.find(port);
    return it == st.ports.end() ? fresh : it->second;
}

// ---- recording -------------------------------------------------------------------------------

int64_t arg(int32_t v) { return v; }
// Each argument is widened by its own type: an int32_t of -1 is logged as -1, while a uint32_t of
// 0xFFFFFFFF is logged as 4294967295. A test has to expect the value in that form.
int64_t arg(uint32_t v) { return v; }
int64_t arg(uint16_t v) { return v; }
int64_t arg(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }
// Function pointers do not convert to const void* implicitly, so callbacks need this overload. A
// null callback is logged as 0, like any other null pointer.
template <class R, class... A>
int64_t arg(R (*f)(A...)) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(f));
}

// Cuts text that is too long and always terminates it: with size 8, "playsdk_play" is stored as
// "playsdk". Null is stored as an empty text. size must be at least 1.
void copy_text(char* to, size_t size, const char* from) {
    if (!from) from = "";
    size_t n = std::strlen(from);
    if (n >= size) n = size - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// One call in progress: records it and takes its scripted result, holding State::mu for the
// lifetime of the object.
class Call {
public:
    // The steps run in a fixed order: log and count the call, wake waiters, pick the scripted
    // answer, then let an armed fault replace it. A call that is made to fail is therefore still
    // logged and counted.
    Call(Op op, std::initializer_list<int64_t> args, const char* text = nullptr, float farg = 0.0f,
         const PlaysdkRect* rect = nullptr)
        : st_(state()), lock_(st_.mu), op_(op) {
        // Value initialisation sets nargs, the unused arguments and the rectangle to zero, which
        // the loop below and a test reading a call without a rectangle depend on.
        Record r{};
        r.op = op;
        copy_text(r.call.op, sizeof r.call.op, kOps[index(op)].name);
        // Nothing checks the bound here, so DblCall::args must have room for the longest list
        // passed in this file, which is six values.
        for (int64_t a : args) r.call.args[r.call.nargs++] = a;
        r.call.farg = farg;
        copy_text(r.call.text, sizeof r.call.text, text);
        r.call.thread = os_thread_id();
        // The values are copied because the caller's rectangle may be gone by the time the test
        // reads the log; the pointer itself is logged among the arguments.
        if (rect) {
            r.call.rect[0] = rect->left;
            r.call.rect[1] = rect->top;
            r.call.rect[2] = rect->right;
            r.call.rect[3] = rect->bottom;
        }
        st_.log.push_back(r);
        ++st_.counts[index(op)];
        // A waiter cannot proceed yet, because this object keeps the mutex until it is destroyed.
        // When dbl_wait_calls sees the call, what the operation changes under this Call is already
        // done.
        st_.called.notify_all();

        auto& queue = st_.once[index(op)];
        // One-shot answers go first, in the order they were queued. With 0 queued once and a
        // standing result of 1, the next call gets 0 and the following ones get 1.
        if (!queue.empty()) {
            script_ = queue.front();
            queue.pop_front();
        } else {
            script_ = st_.results[index(op)];
        }
        Fault& fault = st_.fault;
        // An empty fault.op equals no operation, and the short circuit keeps seen from counting
        // calls of others. The one-shot queue has already given up its entry here, so a failing
        // call uses up a queued answer too.
        if (fault.op == op && ++fault.seen >= fault.nth) {
            // Fails as the library does: nothing done, 0, the code stored for the port and
            // as the global last error.
            script_ = 0;
            if (has_port(op) && r.call.nargs > 0) st_.ports[static_cast<int32_t>(r.call.args[0])].last_error = fault.error;
            st_.settings.global_last_error = fault.error;
        }
    }

    bool scripted() const { return script_.has_value(); }
    // A scripted failure: the operation must have no effect.
    bool refused() const { return script_ && !means_success(op_, *script_); }
    // The scripted number is converted to the operation's return type, so a scripted -1 comes back
    // as 4294967295 from an operation returning uint32_t. def is used only when nothing was
    // scripted.
    template <class T>
    T result(T def) const {
        return script_ ? static_cast<T>(*script_) : def;
    }

    State& st() { return st_; }
    // Creates the entry when the port has none, so it is meant for writing; peek_port reads
    // without leaving an entry behind. References from either must not outlive this Call, whose
    // lock protects them.
    PortState& port(int32_t p) { return st_.ports[p]; }
    const PortState& peek_port(int32_t p) const { return peek(st_, p); }

private:
    // st_ has to stay declared before lock_: members are initialised in declaration order, and
    // lock_ is built from the mutex inside st_.
    State& st_;
    std::unique_lock<std::mutex> lock_;
    Op op_;
    std::optional<int64_t> script_;
};

// ---- pictures --------------------------------------------------------------------------------

const unsigned char kJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
    0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43,
    0x00, 0x08, 0x0a, 0x0a, 0x0b, 0x0a, 0x0b, 0x0d, 0x0d, 0x0d, 0x0d, 0x0d,
    0x0d, 0x10, 0x0f, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x12, 0x12, 0x12, 0x15, 0x15, 0x15, 0x12, 0x12, 0x12, 0x10,
    0x10, 0x12, 0x12, 0x14, 0x14, 0x15, 0x15, 0x17, 0x17, 0x17, 0x15, 0x15,
    0x15, 0x15, 0x17, 0x17, 0x19, 0x19, 0x19, 0x1e, 0x1e, 0x1c, 0x1c, 0x23,
    0x23, 0x24, 0x2b, 0x2b, 0x33, 0xff, 0xc4, 0x01, 0xa2, 0x00, 0x00, 0x01,
    0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
    0x0a, 0x0b, 0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,
    0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x10, 0x00, 0x02, 0x01, 0x03,
    0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7d,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06,
    0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08,
    0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9,
    0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4,
    0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0x11, 0x00, 0x02, 0x01, 0x02, 0x04,
    0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00,
    0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51,
    0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1,
    0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a,
    0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27,
    0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2,
    0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5,
    0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x02,
    0x00, 0x02, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00,
    0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00,
    0x3f, 0x00, 0x28, 0xa2, 0x8a, 0x00, 0xff, 0xd9
};

// A 2 x 2 grey 24-bit BMP.
std::vector<unsigned char> tiny_bmp() {
    // A row is 2 * 3 = 6 bytes padded to 8, so the pixels take 16 bytes and start at 14 + 40 = 54.
    constexpr uint32_t kRow = 8;  // 2 pixels of 3 bytes, padded to 4
    constexpr uint32_t kPixels = 2 * kRow;
    constexpr uint32_t kOffset = 14 + 40;
    std::vector<unsigned char> b;
    // BMP numbers are little-endian. u16 writes the low byte first, and u32 writes the low half
    // first, so u32(54) gives the bytes 36 00 00 00.
    auto u16 = [&b](uint32_t v) {
        b.push_back(static_cast<unsigned char>(v));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto u32 = [&u16](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    b.push_back('B');
    b.push_back('M');
    // The size of the whole file: 54 + 16 = 70 bytes.
    u32(kOffset + kPixels);
    u32(0);
    u32(kOffset);
    u32(40);  // info header size
    u32(2);   // width
    u32(2);   // height
    u16(1);   // planes
    u16(24);  // bits per pixel
    u32(0);   // no compression
    u32(kPixels);
    u32(2835);  // 72 dpi
    u32(2835);
    u32(0);
    u32(0);
    // Six bytes of 0x80 make two mid-grey pixels, and the two zeros fill the row up to 8 bytes.
    // Both rows are alike, so the bottom-up row order of the format does not matter.
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 6; ++i) b.push_back(0x80);
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

enum class Picture { Bmp, Jpeg };

// True only when the complete picture was written and the file closed without error. An existing
// file is overwritten, and missing folders are not created, so a path into one fails at fopen.
bool write_picture(const char* path, Picture kind) {
    if (!path) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok;
    if (kind == Picture::Jpeg) {
        ok = std::fwrite(kJpeg, 1, sizeof kJpeg, f) == sizeof kJpeg;
    } else {
        const std::vector<unsigned char> bmp = tiny_bmp();
        ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
    }
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered data may reach the disk only now.
    return std::fclose(f) == 0 && ok;
}

// A scripted failure of a picture operation, which leaves its picture behind when asked to.
int32_t refuse_picture(Call& c, const char* path, Picture kind) {
    // The file left behind stands for what a failed library write may leave at its name, so that a
    // test can see whether the caller removes it. The write's own outcome is ignored, since the
    // operation has failed either way.
    if (c.st().settings.failed_pictures_left) write_picture(path, kind);
    return c.result<int32_t>(0);
}

// Shared by the two conversions, which have no port.
int32_t convert(Call& c, const char* path, Picture kind) {
    // A scripted failure is answered before anything is written. A real write error gives 0 even
    // when success was scripted, and sets only the global error because there is no port to hold
    // one.
    if (c.refused()) return refuse_picture(c, path, kind);
    if (!write_picture(path, kind)) {
        c.st().settings.global_last_error = DBL_ERR_CREATE_FILE;
        return 0;
    }
    return c.result<int32_t>(1);
}

// ---- the operations' common forms ------------------------------------------------------------

int32_t status(Op op, int32_t port) { return Call(op, {arg(port)}).result<int32_t>(1); }

// For numbers the double does not remember per port: the scripted value if there is one, otherwise
// def.
uint32_t query_value(Op op, int32_t port, uint32_t def) {
    return Call(op, {arg(port)}).result<uint32_t>(def);
}

// Setter half of a pair with recall. A refused call leaves the earlier value in place, so the
// getter goes on answering what was last accepted.
template <class T>
int32_t remember(Op op, int32_t port, T v, T PortState::*field) {
    Call c(op, {arg(port), arg(v)});
    if (!c.refused()) c.port(port).*field = v;
    return c.result<int32_t>(1);
}

// A scripted value hides the remembered one without changing it: once the script has been used up,
// the stored value is answered again.
template <class T>
T recall(Op op, int32_t port, T PortState::*field) {
    Call c(op, {arg(port)});
    return c.result<T>(c.peek_port(port).*field);
}

// A null callback clears the whole registration, user pointer included. The log keeps both
// arguments as they were passed, so a test can still check them.
template <class Cb>
int32_t register_callback(Op op, int32_t port, Cb cb, void* user, Registration<Cb> PortState::*field) {
    Call c(op, {arg(port), arg(cb), arg(user)});
    if (!c.refused()) c.port(port).*field = cb ? Registration<Cb>{cb, user} : Registration<Cb>{};
    return c.result<int32_t>(1);
}

// ---- delivering callbacks --------------------------------------------------------------------

// Reads a registration the moment before it is used, with the user override applied.
template <class Cb>
Registration<Cb> registration(int32_t port, Registration<Cb> PortState::*field) {
    // The registration is copied out under the lock and called by the caller after the lock is
    // gone, because a callback may enter the double again. The override touches only the copy, so
    // switching it off brings the registered pointer back.
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    Registration<Cb> r = peek(st, port).*field;
    if (st.settings.override_user) r.user = st.settings.user_override;
    return r;
}

Registration<playsdk_region_draw_cb> region_registration(int32_t port, uint32_t region) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    const auto& regions = peek(st, port).region_draw;
    // A region without a registration leaves r with a null cb, which the caller reports as nothing
    // delivered.
    auto it = regions.find(region);
    Registration<playsdk_region_draw_cb> r;
    if (it != regions.end()) r = it->second;
    if (st.settings.override_user) r.user = st.settings.user_override;
    return r;
}

// One generated I420 frame for the port's display callback; 1 when it was delivered. buffer is
// the caller's, reused from frame to frame.
int deliver_generated_frame(int32_t port, int32_t width, int32_t height, int32_t type,
                            std::vector<char>& buffer) {
    // I420 needs one and a half bytes a pixel: 704 x 576 gives 405504 * 3 / 2 = 608256. Negative
    // dimensions count as 0 for the size but still reach the callback unchanged.
    const int64_t w = width > 0 ? width : 0;
    const int64_t h = height > 0 ? height : 0;
    const int32_t size = static_cast<int32_t>(w * h * 3 / 2);
    Registration<playsdk_display_cb> r;
    int32_t stamp;
    {
        State& st = state();
        std::lock_guard<std::mutex> lock(st.mu);
        auto it = st.ports.find(port);
        // Without a callback the function leaves before a stamp is taken, so the stamps of
        // delivered frames run on without gaps.
        if (it == st.ports.end() || !it->second.display.cb) return 0;
        r = it->second.display;
        // Taken under the lock, so that a pump and the worker delivering to the same port at the
        // same time never hand out one stamp twice.
        stamp = it->second.next_stamp++;
        if (st.settings.override_user) r.user = st.settings.user_override;
    }
    // The extra byte keeps the buffer from being empty, so the callback gets a usable pointer even
    // for a frame of size 0.
    buffer.resize(static_cast<size_t>(size) + 1);
    // The frame is filled with the low byte of its stamp, which lets a test recognise it by
    // content. Stamp 256 fills with 0 again, as stamp 0 did.
    std::memset(buffer.data(), static_cast<unsigned char>(stamp), buffer.size());
    r.cb(port, buffer.data(), size, width, height, stamp, type, r.user);
    return 1;
}

// The double's own callback thread. run() hands it a job and waits for the job's result.
class Worker {
public:
    // The job lives on the caller's stack and only its address is queued. That works because the
    // caller does not leave before done is set, and it also keeps whatever fn points to alive
    // during the call.
    int64_t run(std::function<int64_t()> fn) {
        std::unique_lock<std::mutex> lock(mu_);
        // A callback that fires another callback is already on the worker: waiting would
        // never end.
        if (started_ && std::this_thread::get_id() == thread_id_) {
            lock.unlock();
            return fn();
        }
        start_locked();
        Job job{std::move(fn)};
        queue_.push_back(&job);
        wake_.notify_one();
        // All callers wait on the same condition variable, so each tests the flag of its own job.
        finished_.wait(lock, [&job] { return job.done; });
        return job.result;
    }

private:
    struct Job {
        std::function<int64_t()> fn;
        int64_t result = 0;
        bool done = false;
    };

    // Called with mu_ held, on the first job. The new thread cannot enter its loop until run()
    // releases the mutex by waiting, so thread_id_ and started_ are set before any job executes.
    void start_locked() {
        if (started_) return;
        std::thread t([this] { loop(); });
        thread_id_ = t.get_id();
        // Lives as long as the process: the library is never unloaded (linked with nodelete).
        t.detach();
        started_ = true;
    }

    void loop() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty(); });
            Job* job = queue_.front();
            queue_.pop_front();
            // The job runs unlocked because a callback may come back into run(), which takes this
            // mutex first.
            lock.unlock();
            const int64_t r = job->fn();
            lock.lock();
            // Result and flag are written under the lock, result first. Once the lock is released
            // the waiting caller may return and end the job's life, so the loop must not touch it
            // afterwards.
            job->result = r;
            job->done = true;
            finished_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    // -- protected by mu_
    std::deque<Job*> queue_;
    bool started_ = false;
    std::thread::id thread_id_;
};

Worker& worker() {
    static Worker* w = new Worker;  // never destroyed, like its thread
    return *w;
}

// A repeating source of display frames for one port, with a thread of its own. The settings are
// constant, so the thread reads them without a lock; only stop needs mu.
struct Pump {
    Pump(int32_t p, int ms, int32_t w, int32_t h) : port(p), interval_ms(ms), width(w), height(h) {}
    const int32_t port;
    const int interval_ms;
    const int32_t width;
    const int32_t height;
    std::atomic<int> delivered{0};
    std::mutex mu;
    std::condition_variable wake;
    bool stop = false;  // protected by mu
    std::thread thread;  // set by the starter before the pump is published
};

// Delivers the first frame at once and then one after each interval. Each round delivers without
// holding mu, so a display callback may stop the pump it is running on.
void pump_loop(const std::shared_ptr<Pump>& pump) {
    std::vector<char> buffer;
    std::unique_lock<std::mutex> lock(pump->mu);
    while (!pump->stop) {
        lock.unlock();
        const int n = deliver_generated_frame(pump->port, pump->width, pump->height, 0, buffer);
        pump->delivered.fetch_add(n, std::memory_order_relaxed);
        lock.lock();
        // A stop set while the frame was being delivered is seen by the predicate before any
        // sleep, and one set during the sleep ends it early, so stopping does not wait for a long
        // interval.
        pump->wake.wait_for(lock, std::chrono::milliseconds(pump->interval_ms),
                            [&pump] { return pump->stop; });
    }
}

// The caller must not hold State::mu: the pump's thread takes it for every frame, and the join
// would never end. Each pump may be stopped only once, so callers take it out of the map first.
int stop_pump(const std::shared_ptr<Pump>& pump) {
    {
        std::lock_guard<std::mutex> lock(pump->mu);
        pump->stop = true;
    }
    pump->wake.notify_all();
    // Stopped from inside its own display callback: it ends when the callback returns.
    if (pump->thread.get_id() == std::this_thread::get_id())
        pump->thread.detach();
    else
        pump->thread.join();
    // When the pump is stopped from its own callback, the frame being delivered is not in this
    // number yet, since it is counted after the callback returns.
    return pump->delivered.load(std::memory_order_relaxed);
}

}  // namespace

// ---- the library operations ------------------------------------------------------------------

extern "C" {

int32_t playsdk_open_file(int32_t port, const char* path) {
    // The path is logged as text as well as by address, because the caller's string may no longer
    // exist when the log is read.
    return Call(Op::open_file, {arg(port), arg(path)}, path).result<int32_t>(1);
}
int32_t playsdk_close_file(int32_t port) { return status(Op::close_file, port); }
int32_t playsdk_play(int32_t port, void* window) {
    return Call(Op::play, {arg(port), arg(window)}).result<int32_t>(1);
}
int32_t playsdk_stop(int32_t port) { return status(Op::stop, port); }
int32_t playsdk_pause(int32_t port, uint32_t pause) {
    return Call(Op::pause, {arg(port), arg(pause)}).result<int32_t>(1);
}
int32_t playsdk_fast(int32_t port) { return status(Op::fast, port); }
int32_t playsdk_slow(int32_t port) { return status(Op::slow, port); }
int32_t playsdk_step_forward(int32_t port) { return status(Op::step_forward, port); }

int32_t playsdk_set_play_pos(int32_t port, float fraction) {
    // The fraction is logged in farg, as the argument list holds integers only; the 0 keeps its
    // place in the list.
    Call c(Op::set_play_pos, {arg(port), 0}, nullptr, fraction);
    if (!c.refused()) c.port(port).play_pos = fraction;
    return c.result<int32_t>(1);
}

float playsdk_get_play_pos(int32_t port) {
    Call c(Op::get_play_pos, {arg(port)});
    // Three sources in order: an integer script or injected fault, then the scripted float, then
    // the position last set on this port.
    if (c.scripted()) return static_cast<float>(c.result<int64_t>(0));
    if (c.st().play_pos_result) return *c.st().play_pos_result;
    return c.peek_port(port).play_pos;
}

int32_t playsdk_set_volume(int32_t port, uint16_t volume) {
    return remember(Op::set_volume, port, volume, &PortState::volume);
}
int32_t playsdk_stop_sound(void) { return Call(Op::stop_sound, {}).result<int32_t>(1); }
int32_t playsdk_play_sound(int32_t port) { return status(Op::play_sound, port); }

int32_t playsdk_open_stream(int32_t port, unsigned char* header, uint32_t header_size,
                            uint32_t buffer_size) {
    return Call(Op::open_stream, {arg(port), arg(header), arg(header_size), arg(buffer_size)})
        .result<int32_t>(1);
}
int32_t playsdk_input_data(int32_t port, unsigned char* data, uint32_t size) {
    // Only the address and the length of the block are logged, not its contents.
    return Call(Op::input_data, {arg(port), arg(data), arg(size)}).result<int32_t>(1);
}
int32_t playsdk_close_stream(int32_t port) { return status(Op::close_stream, port); }
uint32_t playsdk_get_file_time(int32_t port) { return query_value(Op::get_file_time, port, 0); }
uint32_t playsdk_get_played_time(int32_t port) {
    return recall(Op::get_played_time, port, &PortState::played_time);
}

int32_t playsdk_set_display_callback(int32_t port, playsdk_display_cb cb, void* user) {
    return register_callback(Op::set_display_callback, port, cb, user, &PortState::display);
}

int32_t playsdk_convert_to_bmp_file(char* data, int32_t size, int32_t width, int32_t height,
                                    int32_t type, const char* path) {
    Call c(Op::convert_to_bmp_file,
           {arg(data), arg(size), arg(width), arg(height), arg(type), arg(path)}, path);
    return convert(c, path, Picture::Bmp);
}

uint32_t playsdk_get_total_frames(int32_t port) { return query_value(Op::get_total_frames, port, 0); }
// Answers 25 unless a result is scripted; the port's other state has no part in it.
uint32_t playsdk_get_frame_rate(int32_t port) { return query_value(Op::get_frame_rate, port, 25); }
int32_t playsdk_set_played_time(int32_t port, uint32_t time) {
    return remember(Op::set_played_time, port, time, &PortState::played_time);
}
uint32_t playsdk_get_current_frame(int32_t port) {
    return recall(Op::get_current_frame, port, &PortState::current_frame);
}
int32_t playsdk_set_stream_open_mode(int32_t port, uint32_t mode) {
    return Call(Op::set_stream_open_mode, {arg(port), arg(mode)}).result<int32_t>(1);
}

#ifndef DBL_PARTIAL
uint32_t playsdk_get_last_error(int32_t port) {
    // Reading does not clear the code. It stays until another failure or dbl_set_last_error
    // replaces it, or the port is released.
    return recall(Op::get_last_error, port, &PortState::last_error);
}
#endif

int32_t playsdk_refresh(int32_t port) { return status(Op::refresh, port); }

int32_t playsdk_get_picture_size(int32_t port, int32_t* width, int32_t* height) {
    Call c(Op::get_picture_size, {arg(port), arg(width), arg(height)});
    // The size is one setting for all ports. A refused call leaves the caller's variables
    // untouched, and a null pointer is skipped.
    if (!c.refused()) {
        if (width) *width = c.st().settings.width;
        if (height) *height = c.st().settings.height;
    }
    return c.result<int32_t>(1);
}

int32_t playsdk_play_shared_sound(int32_t port) { return status(Op::play_shared_sound, port); }
int32_t playsdk_stop_shared_sound(int32_t port) { return status(Op::stop_shared_sound, port); }
uint16_t playsdk_get_volume(int32_t port) { return recall(Op::get_volume, port, &PortState::volume); }
uint32_t playsdk_get_source_buffer_remain(int32_t port) {
    return query_value(Op::get_source_buffer_remain, port, 0);
}
int32_t playsdk_reset_source_buffer(int32_t port) { return status(Op::reset_source_buffer, port); }
int32_t playsdk_step_backward(int32_t port) { return status(Op::step_backward, port); }
int32_t playsdk_set_current_frame(int32_t port, uint32_t frame) {
    return remember(Op::set_current_frame, port, frame, &PortState::current_frame);
}

int32_t playsdk_set_display_region(int32_t port, uint32_t region, PlaysdkRect* rect, void* window,
                                   int32_t enable) {
    return Call(Op::set_display_region, {arg(port), arg(region), arg(rect), arg(window), arg(enable)},
                nullptr, 0.0f, rect)
        .result<int32_t>(1);
}

int32_t playsdk_set_draw_callback(int32_t port, playsdk_draw_cb cb, void* user) {
    return register_callback(Op::set_draw_callback, port, cb, user, &PortState::draw);
}

uint32_t playsdk_get_buffer_value(int32_t port, int32_t kind) {
    return Call(Op::get_buffer_value, {arg(port), arg(kind)}).result<uint32_t>(0);
}

int32_t playsdk_set_encode_change_callback(int32_t port, playsdk_notify_cb cb, void* user) {
    return register_callback(Op::set_encode_change_callback, port, cb, user,
                             &PortState::encode_change);
}

int32_t playsdk_set_colour(int32_t port, uint32_t region, int32_t v1, int32_t v2, int32_t v3,
                           int32_t v4) {
    Call c(Op::set_colour, {arg(port), arg(region), arg(v1), arg(v2), arg(v3), arg(v4)});
    if (!c.refused()) c.port(port).colour[region] = {v1, v2, v3, v4};
    return c.result<int32_t>(1);
}

int32_t playsdk_get_colour(int32_t port, uint32_t region, int32_t* v1, int32_t* v2, int32_t* v3,
                           int32_t* v4) {
    Call c(Op::get_colour, {arg(port), arg(region), arg(v1), arg(v2), arg(v3), arg(v4)});
    if (!c.refused()) {
        // A region whose colour was never set answers four zeros and still succeeds.
        std::array<int32_t, 4> values{};
        const auto& colours = c.peek_port(port).colour;
        auto it = colours.find(region);
        if (it != colours.end()) values = it->second;
        int32_t* out[4] = {v1, v2, v3, v4};
        for (size_t i = 0; i < 4; ++i)
            if (out[i]) *out[i] = values[i];
    }
    return c.result<int32_t>(1);
}

int32_t playsdk_set_file_end_callback(int32_t port, playsdk_notify_cb cb, void* user) {
    return register_callback(Op::set_file_end_callback, port, cb, user, &PortState::file_end);
}

int32_t PLAY_QueryInfo(int32_t port, int32_t type, char* buffer, int32_t size, int32_t* returned) {
    int mode;
    std::array<uint32_t, 6> when;
    std::optional<int32_t> refusal;
    int32_t success;
    // Everything that holds a lock or owns memory ends here: modes 1 and 2 may leave this frame
    // through a signal handler's longjmp or an exception unwind.
    {
        Call c(Op::query_info, {arg(port), arg(type), arg(buffer), arg(size), arg(returned)});
        if (c.refused()) refusal = c.result<int32_t>(0);
        success = c.result<int32_t>(1);
        mode = c.st().settings.query_mode;
        when = c.st().settings.query_time;
    }
    // A scripted refusal or injected fault goes before the query mode, so a call scripted to fail
    // never raises a processor fault.
    if (refusal) return *refusal;
    switch (mode) {
        case DBL_QUERY_DIVIDE_BY_ZERO:
            divide_by_zero();
            return 0;
        case DBL_QUERY_FOREIGN_FAULT:
            raise_foreign_fault();
            return 0;
        // Reports success without touching the buffer. special_data, which clears its record
        // beforehand, then packs year 0: (0 - 2000) << 26 in 32 bits, which is 0xC0000000.
        case DBL_QUERY_EMPTY_SUCCESS:
            return success;
        default:
            break;
    }
    constexpr int32_t kRecordSize = static_cast<int32_t>(sizeof when);
    // The record is six 32-bit fields, 24 bytes. Another query type, a null buffer or a smaller
    // one fails with 0 and writes nothing, not even the returned size.
    if (type != 1 || !buffer || size < kRecordSize) return 0;
    std::memcpy(buffer, when.data(), sizeof when);
    if (returned) *returned = kRecordSize;
    return success;
}

int32_t playsdk_set_decode_callback(int32_t port, playsdk_decode_cb cb, void* user) {
    return register_callback(Op::set_decode_callback, port, cb, user, &PortState::decode);
}

#ifndef DBL_PARTIAL
int32_t playsdk_get_free_port(int32_t* port) {
    Call c(Op::get_free_port, {arg(port)});
    if (c.refused() || !port) return c.result<int32_t>(0);
    auto& handed_out = c.st().handed_out;
    // Hands out the lowest free number, so the first port after a reset is 0, and a released port
    // is reused before higher ones. With all 1024 taken the answer is 0, whatever success was
    // scripted.
    for (int32_t p = 0; p < kPortCount; ++p) {
        if (!handed_out[static_cast<size_t>(p)]) {
            handed_out[static_cast<size_t>(p)] = true;
            *port = p;
            return c.result<int32_t>(1);
        }
    }
    return 0;
}
#endif

int32_t playsdk_release_port(int32_t port) {
    Call c(Op::release_port, {arg(port)});
    if (!c.refused()) {
        // The range test keeps a number that was never handed out, such as -1, from indexing
        // outside the flags.
        if (port >= 0 && port < kPortCount) c.st().handed_out[static_cast<size_t>(port)] = false;
        // Forgets everything about the port, registered callbacks included, so a callback fired
        // for it afterwards reports 0.
        c.st().ports.erase(port);
    }
    return c.result<int32_t>(1);
}

int32_t playsdk_capture_picture(int32_t port, const char* path, int32_t format) {
    Call c(Op::capture_picture, {arg(port), arg(path), arg(format)}, path);
    // Format 1 writes the JPEG, any other value the BMP.
    const Picture kind = format == 1 ? Picture::Jpeg : Picture::Bmp;
    if (c.refused()) return refuse_picture(c, path, kind);
    if (!write_picture(path, kind)) {
        // Unlike the conversions, a capture belongs to a port, so a failed write is recorded both
        // for the port and globally.
        c.st().settings.global_last_error = DBL_ERR_CREATE_FILE;
        c.port(port).last_error = DBL_ERR_CREATE_FILE;
        return 0;
    }
    return c.result<int32_t>(1);
}

int32_t playsdk_convert_to_jpeg_file(char* data, int32_t width, int32_t height, int32_t type,
                                     int32_t quality, const char* path) {
    Call c(Op::convert_to_jpeg_file,
           {arg(data), arg(width), arg(height), arg(type), arg(quality), arg(path)}, path);
    return convert(c, path, Picture::Jpeg);
}

int32_t playsdk_set_region_draw_callback(int32_t port, uint32_t region, playsdk_region_draw_cb cb,
                                         void* user) {
    Call c(Op::set_region_draw_callback, {arg(port), arg(region), arg(cb), arg(user)});
    if (!c.refused()) {
        auto& regions = c.port(port).region_draw;
        // Erasing on null keeps the map to regions that can be called.
        if (cb)
            regions[region] = {cb, user};
        else
            regions.erase(region);
    }
    return c.result<int32_t>(1);
}

int32_t playsdk_set_file_index_callback(int32_t port, playsdk_file_index_cb cb, void* user) {
    return register_callback(Op::set_file_index_callback, port, cb, user, &PortState::file_index);
}

uint32_t playsdk_get_global_last_error(void) {
    Call c(Op::get_global_last_error, {});
    return c.result<uint32_t>(c.st().settings.global_last_error);
}

// ---- the control interface -------------------------------------------------------------------

void dbl_reset(void) {
    // The pumps are moved out under the lock and stopped after it is released, because a pump in
    // the middle of a frame needs the same lock to finish. The worker thread is kept for later
    // use.
    std::map<int32_t, std::shared_ptr<Pump>> pumps;
    {
        State& st = state();
        std::lock_guard<std::mutex> lock(st.mu);
        pumps.swap(st.pumps);
        st.log.clear();
        st.counts = {};
        st.results = {};
        st.once = {};
        st.play_pos_result.reset();
        st.ports.clear();
        st.handed_out.assign(kPortCount, false);
        st.settings = Settings{};
        st.fault = Fault{};
    }
    for (auto& entry : pumps) stop_pump(entry.second);
}

size_t dbl_call_count(const char* op) {
    const std::optional<Op> which = lookup_or_all(op);
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    return which ? st.counts[index(*which)] : st.log.size();
}

// Calls are numbered from 0 in the order they were made. out may be null when only the existence
// of the call matters.
int dbl_get_call(size_t i, DblCall* out) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    if (i >= st.log.size()) return 0;
    if (out) *out = st.log[i].call;
    return 1;
}

int dbl_find_call(const char* op, int nth, DblCall* out) {
    const std::optional<Op> which = lookup_or_all(op);
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    if (nth < 0) return 0;
    int seen = 0;
    for (const Record& r : st.log) {
        if (which && r.op != *which) continue;
        // nth counts matching calls from 0, so 0 finds the first; with a null op it counts through
        // the whole log.
        if (seen++ == nth) {
            if (out) *out = r.call;
            return 1;
        }
    }
    return 0;
}

size_t dbl_ops(char* buf, size_t size) {
    std::string text;
    {
        State& st = state();
        std::lock_guard<std::mutex> lock(st.mu);
        for (const Record& r : st.log) {
            // Error queries are left out so that a test can compare the order of the real
            // operations without counting how often an error was looked up.
            if (r.op == Op::get_last_error || r.op == Op::get_global_last_error) continue;
            const char* name = kOps[index(r.op)].name;
            if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0) name += sizeof kPrefix - 1;
            if (!text.empty()) text += ' ';
            text += name;
        }
    }
    // Copies what fits and returns the full length, so a result of size or more means the text was
    // cut. A text of 20 characters in a buffer of 10 gives 9 characters and the terminator, and
    // returns 20.
    if (buf && size > 0) {
        const size_t n = text.size() < size ? text.size() : size - 1;
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return text.size();
}

// Clears only what was recorded. Scripts, remembered port values and an armed fault with its count
// stay, so a test can set things up, clear the log and then look at one step.
void dbl_clear_log(void) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    st.log.clear();
    st.counts = {};
}

int dbl_wait_calls(const char* op, size_t n, int timeout_ms) {
    const std::optional<Op> which = lookup_or_all(op);
    State& st = state();
    std::unique_lock<std::mutex> lock(st.mu);
    // Counts from the last clear or reset, not from this call, so it returns at once when n calls
    // have already happened. The wait gives up the mutex, which lets the awaited operations record
    // themselves.
    return st.called.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return (which ? st.counts[index(*which)] : st.log.size()) >= n;
    }) ? 1 : 0;
}

void dbl_set_result(const char* op, int64_t value) {
    const Op which = lookup(op);
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    st.results[index(which)] = value;
    if (which == Op::get_play_pos) st.play_pos_result.reset();  // the later script wins
}

void dbl_fail_from(const char* op, size_t nth, uint32_t error) {
    const std::optional<Op> which = lookup_or_all(op);
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    // Starting from a fresh fault sets seen back to 0, so nth counts from here. Only one fault
    // exists at a time: arming another operation replaces it, and a null op just removes it.
    st.fault = Fault{};
    if (!which) return;
    st.fault.op = which;
    st.fault.nth = nth;
    st.fault.error = error;
}

size_t dbl_ports_in_use(void) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    size_t n = 0;
    // Counts the ports handed out and not yet released. Ports that were merely used by number are
    // not included.
    for (bool used : st.handed_out) n += used ? 1 : 0;
    return n;
}

void dbl_set_result_once(const char* op, int64_t value) {
    const Op which = lookup(op);
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    // Each queued value answers one call. Queueing 0 and then 1 makes the next call fail and the
    // one after it succeed, before any standing result applies.
    st.once[index(which)].push_back(value);
}

void dbl_set_float_result(const char* op, float value) {
    // Only the play position has a float answer. Any other name stops the test here, as an unknown
    // one does in lookup.
    if (lookup(op) != Op::get_play_pos) {
        std::fprintf(stderr, "playsdk double: %s has no float result\n", op);
        std::fflush(stderr);
        std::abort();
    }
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    st.play_pos_result = value;
    st.results[index(Op::get_play_pos)].reset();  // the later script wins
}

void dbl_set_last_error(int32_t port, uint32_t code) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    st.ports[port].last_error = code;
}

void dbl_set_global_last_error(uint32_t code) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    st.settings.global_last_error = code;
}

void dbl_set_picture_size(int32_t width, int32_t height) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    st.settings.width = width;
    st.settings.height = height;
}

void dbl_set_query_time(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                        uint32_t second) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    // The fields are kept as given, without range checks. For 2024-03-05 06:07:08 pack_stream_time
    // yields (24 << 26) | (3 << 22) | (5 << 17) | (6 << 12) | (7 << 6) | 8 = 1623876040.
    st.settings.query_time = {year, month, day, hour, minute, second};
}

void dbl_set_query_mode(int mode) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    // A value other than the three special modes acts as the filling one.
    st.settings.query_mode = mode;
}

void dbl_set_failed_pictures_left(int on) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    st.settings.failed_pictures_left = on != 0;
}

void dbl_set_user_override(int on, void* user) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mu);
    st.settings.override_user = on != 0;
    st.settings.user_override = user;
}

int dbl_fire_display(int32_t port, int count, int32_t width, int32_t height, int32_t type) {
    // All frames go out in one job, so nothing else fired on the worker comes between them. The
    // registration is read anew for each frame: a callback that unregisters itself ends the
    // delivery, and the returned count is smaller than count.
    return static_cast<int>(worker().run([=] {
        std::vector<char> buffer;
        int64_t delivered = 0;
        for (int i = 0; i < count; ++i)
            delivered += deliver_generated_frame(port, width, height, type, buffer);
        return delivered;
    }));
}

int dbl_fire_display_raw(int32_t port, char* data, int32_t size, int32_t width, int32_t height,
                         int32_t stamp, int32_t type) {
    // Hands the caller's data, size and stamp on unchanged and does not advance the port's own
    // stamp counter, so a test can send sizes or dimensions that do not match.
    return static_cast<int>(worker().run([=]() -> int64_t {
        const auto r = registration(port, &PortState::display);
        if (!r.cb) return 0;
        r.cb(port, data, size, width, height, stamp, type, r.user);
        return 1;
    }));
}

int dbl_fire_draw(int32_t port, void* drawing_context) {
    return static_cast<int>(worker().run([=]() -> int64_t {
        const auto r = registration(port, &PortState::draw);
        if (!r.cb) return 0;
        r.cb(port, drawing_context, r.user);
        return 1;
    }));
}

int dbl_fire_region_draw(int32_t port, uint32_t region, void* drawing_context) {
    return static_cast<int>(worker().run([=]() -> int64_t {
        const auto r = region_registration(port, region);
        if (!r.cb) return 0;
        r.cb(port, region, drawing_context, r.user);
        return 1;
    }));
}

int dbl_fire_file_end(int32_t port) {
    return static_cast<int>(worker().run([=]() -> int64_t {
        const auto r = registration(port, &PortState::file_end);
        if (!r.cb) return 0;
        r.cb(port, r.user);
        return 1;
    }));
}

int dbl_fire_encode_change(int32_t port) {
    return static_cast<int>(worker().run([=]() -> int64_t {
        const auto r = registration(port, &PortState::encode_change);
        if (!r.cb) return 0;
        r.cb(port, r.user);
        return 1;
    }));
}

int dbl_fire_decode(int32_t port, char* data, int32_t size, const int32_t* info4) {
    // Zeroed first, so a null info4 delivers a record of zeros. The job captures its own copy and
    // is mutable because the callback receives a pointer it may write through.
    PlaysdkFrameInfo info{};
    if (info4) std::memcpy(info.field, info4, sizeof info.field);
    return static_cast<int>(worker().run([=]() mutable -> int64_t {
        const auto r = registration(port, &PortState::decode);
        if (!r.cb) return 0;
        r.cb(port, data, size, &info, r.user);
        return 1;
    }));
}

int dbl_fire_file_index(int32_t port, uint32_t status_value) {
    return static_cast<int>(worker().run([=]() -> int64_t {
        const auto r = registration(port, &PortState::file_index);
        if (!r.cb) return 0;
        r.cb(port, status_value, r.user);
        return 1;
    }));
}

uint64_t dbl_worker_thread_id(void) {
    // Starts the worker if it is not running yet. The result can be compared with the thread field
    // of a logged call to show that the call came from inside a callback.
    return static_cast<uint64_t>(worker().run([] { return static_cast<int64_t>(os_thread_id()); }));
}

void dbl_start_display_pump(int32_t port, int interval_ms, int32_t width, int32_t height) {
    auto pump = std::make_shared<Pump>(port, interval_ms, width, height);
    // The thread receives its own copy of the shared pointer, which keeps the pump alive until its
    // loop ends, even when it was detached.
    pump->thread = std::thread(pump_loop, pump);
    std::shared_ptr<Pump> previous;
    {
        State& st = state();
        std::lock_guard<std::mutex> lock(st.mu);
        // The new pump is published before the old one is stopped, so for a moment both may
        // deliver to the port. The first start for a port finds a null entry and has nothing to
        // stop.
        previous = std::exchange(st.pumps[port], pump);
    }
    if (previous) stop_pump(previous);
}

int dbl_stop_display_pump(int32_t port) {
    std::shared_ptr<Pump> pump;
    {
        State& st = state();
        std::lock_guard<std::mutex> lock(st.mu);
        auto it = st.pumps.find(port);
        if (it == st.pumps.end()) return 0;
        // Taking the pump out of the map under the lock makes sure that only one caller gets to
        // join it; a second stop finds no entry and returns 0.
        pump = std::move(it->second);
        st.pumps.erase(it);
    }
    return stop_pump(pump);
}

}  // extern "C"
