// Self-test of the play library double: exports, recording and scripting of every operation,
// callbacks on the worker and pump threads, picture files and the query's fault modes.

#include "playsdk_double.h"
#include "playsdk_ops.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A deadlock fails the run instead of hanging it.
const unsigned kWatchdog = alarm(60);

// One row of the expected export table. The export test looks the name up in the library and
// compares the ordinal with the one the definition file gives that name; the recording test uses
// the names to prove that op_cases leaves no operation out.
struct Export {
    int ordinal;
    const char* name;
};

// Ordinals have gaps, so a row's position means nothing and lookups go by name. A new operation
// needs a row here, a case in op_cases, an ordinal in the definition file and a change to each of
// the three checks for 51.
constexpr Export kExports[] = {
    {3, "playsdk_open_file"}, {4, "playsdk_close_file"}, {5, "playsdk_play"}, {6, "playsdk_stop"},
    {7, "playsdk_pause"}, {8, "playsdk_fast"}, {9, "playsdk_slow"}, {10, "playsdk_step_forward"},
    {11, "playsdk_set_play_pos"}, {12, "playsdk_get_play_pos"}, {14, "playsdk_set_volume"},
    {15, "playsdk_stop_sound"}, {16, "playsdk_play_sound"}, {17, "playsdk_open_stream"},
    {18, "playsdk_input_data"}, {19, "playsdk_close_stream"}, {21, "playsdk_get_file_time"},
    {22, "playsdk_get_played_time"}, {27, "playsdk_set_display_callback"},
    {28, "playsdk_convert_to_bmp_file"}, {29, "playsdk_get_total_frames"},
    {30, "playsdk_get_frame_rate"}, {32, "playsdk_set_played_time"},
    {33, "playsdk_get_current_frame"}, {34, "playsdk_set_stream_open_mode"},
    {37, "playsdk_get_last_error"}, {38, "playsdk_refresh"}, {40, "playsdk_get_picture_size"},
    {42, "playsdk_play_shared_sound"}, {43, "playsdk_stop_shared_sound"},
    {47, "playsdk_get_volume"}, {49, "playsdk_get_source_buffer_remain"},
    {50, "playsdk_reset_source_buffer"}, {55, "playsdk_step_backward"},
    {57, "playsdk_set_current_frame"}, {70, "playsdk_set_display_region"},
    {79, "playsdk_set_draw_callback"}, {83, "playsdk_get_buffer_value"},
    {87, "playsdk_set_encode_change_callback"}, {88, "playsdk_set_colour"},
    {89, "playsdk_get_colour"}, {95, "playsdk_set_file_end_callback"}, {101, "PLAY_QueryInfo"},
    {109, "playsdk_set_decode_callback"}, {111, "playsdk_get_free_port"},
    {112, "playsdk_release_port"}, {116, "playsdk_capture_picture"},
    {117, "playsdk_convert_to_jpeg_file"}, {119, "playsdk_set_region_draw_callback"},
    {125, "playsdk_set_file_index_callback"}, {255, "playsdk_get_global_last_error"},
};
static_assert(sizeof kExports / sizeof kExports[0] == 51, "51 operations");

// The kernel's thread number, not pthread_self(), because the tests compare it with the numbers
// the double reports for recorded calls and for its worker.
uint64_t this_thread_id() { return static_cast<uint64_t>(gettid()); }
int64_t addr(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }
// Function pointers need their own helper, since they do not convert implicitly to the const void*
// that addr takes.
template <class F>
int64_t addr_fn(F* f) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(f));
}

// Asks for the length with a null buffer first, then fills a string one byte longer so that the
// terminator fits, and cuts that byte off again. An empty log gives n = 0 and an empty string. A
// call logged by another thread between the two steps would be cut off, so use it once other
// callers have finished.
std::string ops_text() {
    const size_t n = dbl_ops(nullptr, 0);
    std::string s(n + 1, '\0');
    dbl_ops(&s[0], s.size());
    s.resize(n);
    return s;
}

// A file that cannot be opened reads as an empty string, so callers must check the size before
// they look at the contents.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The double keeps its log, scripts, ports and registrations for the whole process, so each test
// using this fixture resets it on both sides. Pictures go into a fresh directory per test, which
// keeps one test from finding another's files.
class Double : public ::testing::Test {
protected:
    void SetUp() override {
        dbl_reset();
        char tmpl[] = "/tmp/playsdk-double-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array and
        // is copied to dir_ only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        dbl_reset();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

// ---- exports ---------------------------------------------------------------------------------

TEST(DoubleExports, EveryOperationIsExportedByNameAndOrdinal) {
    // Found by soname: the copy this program linked is the one the plug-in's dlopen gets.
    void* full = dlopen("libplaysdk.so", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD yields a handle only for a library that is already loaded. Null therefore means
    // that the linked copy does not answer to this soname, and a plug-in opening it by name would
    // not get the copy the tests control.
    ASSERT_NE(full, nullptr) << dlerror();
    void* partial = dlopen(DBL_PARTIAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(partial, nullptr) << dlerror();
    // The loader returns the existing handle when it takes a library for one already loaded, for
    // instance by its soname. With equal handles the later check for left-out names would be
    // looking at the full library.
    ASSERT_NE(partial, full);

    std::map<std::string, int> def_ordinals;
    std::vector<std::string> def_names;
    std::ifstream def(DBL_DEF_FILE);
    ASSERT_TRUE(def.good());
    for (std::string line; std::getline(def, line);) {
        std::istringstream words(line);
        std::string name, at;
        // Skips blank lines, comments starting with a semicolon and the two section keywords; what
        // remains is taken as an export entry.
        if (!(words >> name) || name[0] == ';' || name == "LIBRARY" || name == "EXPORTS") continue;
        def_names.push_back(name);
        // An entry such as "playsdk_play @5" splits into the name and "@5", and substr(1) leaves
        // 5. An entry without an ordinal stays in def_names alone, so it is still checked for
        // existence but does not add to the 51.
        if (words >> at && at.size() > 1 && at[0] == '@') def_ordinals[name] = std::stoi(at.substr(1));
    }
    EXPECT_EQ(def_ordinals.size(), 51u);

    for (const Export& e : kExports) {
        SCOPED_TRACE(e.name);
        EXPECT_NE(dlsym(full, e.name), nullptr);
        // Looks before indexing, because operator[] would insert a missing name with ordinal 0. A
        // name the definition file lacks compares as -1, which matches no row of the table.
        EXPECT_EQ(def_ordinals.count(e.name) ? def_ordinals[e.name] : -1, e.ordinal);
        const bool left_out = std::strcmp(e.name, "playsdk_get_free_port") == 0 ||
                              std::strcmp(e.name, "playsdk_get_last_error") == 0;
        // The equality checks both directions: the two left-out names must be missing from the
        // partial library, and each other name in the table must be present in it.
        EXPECT_EQ(dlsym(partial, e.name) == nullptr, left_out);
    }
    // Every name the Windows build exports exists.
    for (const std::string& name : def_names) EXPECT_NE(dlsym(full, name.c_str()), nullptr) << name;
    // Each successful dlopen, the one with RTLD_NOLOAD included, adds a reference that has to be
    // given back. The full library stays loaded afterwards because the program itself is linked to
    // it.
    dlclose(partial);
    dlclose(full);
}

// ---- recording and scripting of every operation ---------------------------------------------

void display_cb(int32_t, char*, int32_t, int32_t, int32_t, int32_t, int32_t, void*) {}
// The bodies are empty because op_cases needs nothing but distinct addresses to compare with the
// recorded arguments. This one also serves as the target of the nested fire in the re-entrancy
// test.
void draw_cb(int32_t, void*, void*) {}
void region_draw_cb(int32_t, uint32_t, void*, void*) {}
void notify_cb(int32_t, void*) {}
void decode_cb(int32_t, char*, int32_t, PlaysdkFrameInfo*, void*) {}
void file_index_cb(int32_t, uint32_t, void*) {}

// One operation with its expected log entry. call makes the call and widens its result to 64 bits,
// args holds the recorded arguments in order, and text is the recorded path, empty for operations
// that take none. A float argument shows as 0 in args: playsdk_set_play_pos(P, 0.25f) expects {P,
// 0}, and the value itself is found in DblCall::farg.
struct OpCase {
    const char* name;
    std::function<int64_t()> call;
    std::vector<int64_t> args;
    int64_t default_result;
    std::string text;
};

// Every operation called with arguments that show sign and zero extension: the port -7, the
// unsigned 0xFFFFFFF0, pointers to distinct objects.
std::vector<OpCase> op_cases(const std::string& dir) {
    constexpr int32_t P = -7;
    constexpr uint32_t U = 0xFFFFFFF0u;
    // U must be recorded as 4294967280; a sign-extending path would store -16 instead. The port
    // works the other way round: -7 has to stay -7 and not become 4294967289.
    constexpr int64_t Uz = 0xFFFFFFF0LL;
    // These buffers are static because the returned lambdas run after this function has ended, and
    // because lambdas without captures can still name them. The expected argument lists hold the
    // same addresses.
    static char data[64];
    static unsigned char bytes[64];
    static int32_t out[6];
    static char record[24];
    static PlaysdkRect rect{1, 2, 3, 4};
    // Invented pointer values that no test reads through; what counts is that the same number
    // turns up in the log.
    void* const window = reinterpret_cast<void*>(0x1234);
    void* const user = reinterpret_cast<void*>(0x5678);
    const std::string file = dir + "/f.bin";
    const std::string bmp = dir + "/c.bmp";
    const std::string jpg = dir + "/c.jpg";
    const std::string snap = dir + "/s.jpg";
    // The lambdas and the expected arguments keep raw c_str() pointers, so the strings must
    // outlive this call. A second call to op_cases assigns them anew and may invalidate the
    // pointers in cases built earlier, so use one set of cases at a time.
    static std::string paths[4];
    paths[0] = file;
    paths[1] = bmp;
    paths[2] = jpg;
    paths[3] = snap;
    const char* f = paths[0].c_str();
    const char* b = paths[1].c_str();
    const char* j = paths[2].c_str();
    const char* s = paths[3].c_str();
    return {
        {"playsdk_open_file", [=] { return playsdk_open_file(P, f); }, {P, addr(f)}, 1, file},
        {"playsdk_close_file", [] { return playsdk_close_file(P); }, {P}, 1, ""},
        {"playsdk_play", [=] { return playsdk_play(P, window); }, {P, addr(window)}, 1, ""},
        {"playsdk_stop", [] { return playsdk_stop(P); }, {P}, 1, ""},
        {"playsdk_pause", [] { return playsdk_pause(P, U); }, {P, Uz}, 1, ""},
        {"playsdk_fast", [] { return playsdk_fast(P); }, {P}, 1, ""},
        {"playsdk_slow", [] { return playsdk_slow(P); }, {P}, 1, ""},
        {"playsdk_step_forward", [] { return playsdk_step_forward(P); }, {P}, 1, ""},
        {"playsdk_set_play_pos", [] { return playsdk_set_play_pos(P, 0.25f); }, {P, 0}, 1, ""},
        {"playsdk_get_play_pos", [] { return static_cast<int64_t>(playsdk_get_play_pos(P)); }, {P}, 0, ""},
        {"playsdk_set_volume", [] { return playsdk_set_volume(P, 0xFFFF); }, {P, 0xFFFF}, 1, ""},
        {"playsdk_stop_sound", [] { return playsdk_stop_sound(); }, {}, 1, ""},
        {"playsdk_play_sound", [] { return playsdk_play_sound(P); }, {P}, 1, ""},
        {"playsdk_open_stream", [] { return playsdk_open_stream(P, bytes, U, 4096); },
         {P, addr(bytes), Uz, 4096}, 1, ""},
        {"playsdk_input_data", [] { return playsdk_input_data(P, bytes, 64); }, {P, addr(bytes), 64}, 1, ""},
        {"playsdk_close_stream", [] { return playsdk_close_stream(P); }, {P}, 1, ""},
        {"playsdk_get_file_time", [] { return playsdk_get_file_time(P); }, {P}, 0, ""},
        {"playsdk_get_played_time", [] { return playsdk_get_played_time(P); }, {P}, 0, ""},
        {"playsdk_set_display_callback", [=] { return playsdk_set_display_callback(P, display_cb, user); },
         {P, addr_fn(display_cb), addr(user)}, 1, ""},
        {"playsdk_convert_to_bmp_file", [=] { return playsdk_convert_to_bmp_file(data, -1, 2, 2, 3, b); },
         {addr(data), -1, 2, 2, 3, addr(b)}, 1, bmp},
        {"playsdk_get_total_frames", [] { return playsdk_get_total_frames(P); }, {P}, 0, ""},
        {"playsdk_get_frame_rate", [] { return playsdk_get_frame_rate(P); }, {P}, 25, ""},
        {"playsdk_set_played_time", [] { return playsdk_set_played_time(P, U); }, {P, Uz}, 1, ""},
        {"playsdk_get_current_frame", [] { return playsdk_get_current_frame(P); }, {P}, 0, ""},
        {"playsdk_set_stream_open_mode", [] { return playsdk_set_stream_open_mode(P, 1); }, {P, 1}, 1, ""},
        {"playsdk_get_last_error", [] { return playsdk_get_last_error(P); }, {P}, 0, ""},
        {"playsdk_refresh", [] { return playsdk_refresh(P); }, {P}, 1, ""},
        {"playsdk_get_picture_size", [] { return playsdk_get_picture_size(P, &out[0], &out[1]); },
         {P, addr(&out[0]), addr(&out[1])}, 1, ""},
        {"playsdk_play_shared_sound", [] { return playsdk_play_shared_sound(P); }, {P}, 1, ""},
        {"playsdk_stop_shared_sound", [] { return playsdk_stop_shared_sound(P); }, {P}, 1, ""},
        {"playsdk_get_volume", [] { return playsdk_get_volume(P); }, {P}, 0, ""},
        {"playsdk_get_source_buffer_remain", [] { return playsdk_get_source_buffer_remain(P); }, {P}, 0, ""},
        {"playsdk_reset_source_buffer", [] { return playsdk_reset_source_buffer(P); }, {P}, 1, ""},
        {"playsdk_step_backward", [] { return playsdk_step_backward(P); }, {P}, 1, ""},
        {"playsdk_set_current_frame", [] { return playsdk_set_current_frame(P, U); }, {P, Uz}, 1, ""},
        {"playsdk_set_display_region", [=] { return playsdk_set_display_region(P, U, &rect, window, -1); },
         {P, Uz, addr(&rect), addr(window), -1}, 1, ""},
        {"playsdk_set_draw_callback", [=] { return playsdk_set_draw_callback(P, draw_cb, user); },
         {P, addr_fn(draw_cb), addr(user)}, 1, ""},
        {"playsdk_get_buffer_value", [] { return playsdk_get_buffer_value(P, -2); }, {P, -2}, 0, ""},
        {"playsdk_set_encode_change_callback",
         [=] { return playsdk_set_encode_change_callback(P, notify_cb, user); },
         {P, addr_fn(notify_cb), addr(user)}, 1, ""},
        {"playsdk_set_colour", [] { return playsdk_set_colour(P, U, -1, 2, -3, 4); }, {P, Uz, -1, 2, -3, 4}, 1, ""},
        {"playsdk_get_colour", [] { return playsdk_get_colour(P, U, &out[2], &out[3], &out[4], &out[5]); },
         {P, Uz, addr(&out[2]), addr(&out[3]), addr(&out[4]), addr(&out[5])}, 1, ""},
        {"playsdk_set_file_end_callback", [=] { return playsdk_set_file_end_callback(P, notify_cb, user); },
         {P, addr_fn(notify_cb), addr(user)}, 1, ""},
        {"PLAY_QueryInfo", [] { return PLAY_QueryInfo(P, 1, record, 24, &out[0]); },
         {P, 1, addr(record), 24, addr(&out[0])}, 1, ""},
        {"playsdk_set_decode_callback", [=] { return playsdk_set_decode_callback(P, decode_cb, user); },
         {P, addr_fn(decode_cb), addr(user)}, 1, ""},
        {"playsdk_get_free_port", [] { return playsdk_get_free_port(&out[0]); }, {addr(&out[0])}, 1, ""},
        {"playsdk_release_port", [] { return playsdk_release_port(P); }, {P}, 1, ""},
        {"playsdk_capture_picture", [=] { return playsdk_capture_picture(P, s, 1); }, {P, addr(s), 1}, 1, snap},
        {"playsdk_convert_to_jpeg_file", [=] { return playsdk_convert_to_jpeg_file(data, 2, 2, 3, 80, j); },
         {addr(data), 2, 2, 3, 80, addr(j)}, 1, jpg},
        {"playsdk_set_region_draw_callback",
         [=] { return playsdk_set_region_draw_callback(P, U, region_draw_cb, user); },
         {P, Uz, addr_fn(region_draw_cb), addr(user)}, 1, ""},
        {"playsdk_set_file_index_callback",
         [=] { return playsdk_set_file_index_callback(P, file_index_cb, user); },
         {P, addr_fn(file_index_cb), addr(user)}, 1, ""},
        {"playsdk_get_global_last_error", [] { return playsdk_get_global_last_error(); }, {}, 0, ""},
    };
}

TEST_F(Double, EveryOperationIsRecordedAndAnswersFromItsScript) {
    const std::vector<OpCase> cases = op_cases(dir_);
    std::set<std::string> names;
    for (const OpCase& c : cases) names.insert(c.name);
    // The set hides duplicates, so this loop proves that each export has a case and the size check
    // after it proves that no operation has two.
    for (const Export& e : kExports) EXPECT_EQ(names.count(e.name), 1u) << e.name;
    ASSERT_EQ(cases.size(), 51u);

    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous operation's log and scripts, so the call made next is entry 0 and
        // returns its unscripted default.
        dbl_reset();
        EXPECT_EQ(c.call(), c.default_result);
        ASSERT_EQ(dbl_call_count(nullptr), 1u);
        DblCall call;
        ASSERT_EQ(dbl_get_call(0, &call), 1);
        EXPECT_STREQ(call.op, c.name);
        EXPECT_EQ(std::vector<int64_t>(call.args, call.args + call.nargs), c.args);
        EXPECT_EQ(call.text, c.text);
        EXPECT_EQ(call.thread, this_thread_id());

        // Once results are used in order, before the persistent result.
        dbl_set_result(c.name, 43);
        // The persistent 43 was set first and must still wait until the queued 41 and 42 are used
        // up, so the four calls give 41, 42, 43, 43. For playsdk_get_play_pos these integers have
        // to come back as the floats 41.0 and so on, which the case's cast turns into integers
        // again.
        dbl_set_result_once(c.name, 41);
        dbl_set_result_once(c.name, 42);
        EXPECT_EQ(c.call(), 41);
        EXPECT_EQ(c.call(), 42);
        EXPECT_EQ(c.call(), 43);
        EXPECT_EQ(c.call(), 43);
        // One default call and four scripted ones: an answer taken from a script is logged like
        // any other.
        EXPECT_EQ(dbl_call_count(c.name), 5u);
    }
}

// Outputs start at -5, a value the double would not produce here, so an untouched output can be
// told from one that was written. Where an operation changes state, a later call checks that the
// refused one left it alone.
TEST_F(Double, ScriptedFailureHasNoEffect) {
    int32_t port = -5, w = -5, h = -5, v[4] = {-5, -5, -5, -5};
    dbl_set_result_once("playsdk_get_free_port", 0);
    EXPECT_EQ(playsdk_get_free_port(&port), 0);
    EXPECT_EQ(port, -5);
    EXPECT_EQ(playsdk_get_free_port(&port), 1);
    EXPECT_EQ(port, 0) << "the refused call handed out a port";

    // Control functions accept a name without its playsdk_ prefix as well as the full one.
    dbl_set_result_once("get_picture_size", 0);
    EXPECT_EQ(playsdk_get_picture_size(0, &w, &h), 0);
    EXPECT_EQ(w, -5);
    EXPECT_EQ(h, -5);

    playsdk_set_colour(0, 0, 1, 2, 3, 4);
    dbl_set_result_once("get_colour", 2);  // anything but 1 fails
    // The scripted number is passed through unchanged, so the caller sees 2 and not a tidied 0,
    // yet the outputs stay unwritten.
    EXPECT_EQ(playsdk_get_colour(0, 0, &v[0], &v[1], &v[2], &v[3]), 2);
    EXPECT_EQ(v[0], -5);

    dbl_set_result_once("set_volume", 0);
    EXPECT_EQ(playsdk_set_volume(0, 9), 0);
    EXPECT_EQ(playsdk_get_volume(0), 0);

    dbl_set_result_once("set_display_callback", 0);
    EXPECT_EQ(playsdk_set_display_callback(0, display_cb, nullptr), 0);
    // The result of a fire is the number of callbacks delivered. It is 0 because the refused
    // registration was not stored.
    EXPECT_EQ(dbl_fire_display(0, 1, 2, 2, 0), 0);

    playsdk_get_free_port(&port);  // 1
    dbl_set_result_once("release_port", 0);
    playsdk_release_port(0);
    // Ports 0 and 1 are both taken at this point. Had the refused release freed port 0, this call
    // would return 0 instead of the next unused number, 2.
    EXPECT_EQ(playsdk_get_free_port(&port), 1);
    EXPECT_EQ(port, 2) << "the refused release freed port 0";

    const std::string path = dir_ + "/refused.bmp";
    dbl_set_result_once("capture_picture", 0);
    EXPECT_EQ(playsdk_capture_picture(0, path.c_str(), 0), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Double, InjectedFaultFailsFromTheNthCallOnAndSetsTheErrors) {
    int32_t port = -1;
    ASSERT_EQ(playsdk_get_free_port(&port), 1);
    EXPECT_EQ(dbl_ports_in_use(), 1u);
    // The arguments are the operation, the first call that fails and the error code to report.
    // With 2, the first set_volume succeeds and stores 5, while the second fails with 41 and
    // leaves the 5 in place.
    dbl_fail_from("set_volume", 2, 41);
    EXPECT_EQ(playsdk_set_volume(port, 5), 1);
    EXPECT_EQ(playsdk_set_volume(port, 9), 0);
    EXPECT_EQ(playsdk_get_volume(port), 5) << "the failed call changed the volume";
    // An injected failure is visible in both places a caller may look: the error of the port and
    // the global one.
    EXPECT_EQ(playsdk_get_last_error(port), 41u);
    EXPECT_EQ(playsdk_get_global_last_error(), 41u);
    dbl_set_result("set_volume", 1);
    EXPECT_EQ(playsdk_set_volume(port, 9), 0) << "every later call fails too, over scripts";
    // There is one fault at a time, so arming this one lifts the fault on set_volume, as the next
    // call shows.
    dbl_fail_from("get_total_frames", 1, 3);
    EXPECT_EQ(playsdk_set_volume(port, 9), 1) << "a new fault replaces the old";
    EXPECT_EQ(playsdk_get_total_frames(port), 0u);
    // A null operation removes the fault without arming another.
    dbl_fail_from(nullptr, 0, 0);
    dbl_fail_from("get_free_port", 1, 4);
    int32_t other = -1;
    EXPECT_EQ(playsdk_get_free_port(&other), 0);
    EXPECT_EQ(other, -1);
    EXPECT_EQ(dbl_ports_in_use(), 1u);
    dbl_fail_from(nullptr, 0, 0);
    playsdk_release_port(port);
    EXPECT_EQ(dbl_ports_in_use(), 0u);
}

// Takes 501 ports in a row, 0 to 500, and then reuses freed ones, so a caller can rely on the
// exact numbers it will be given.
TEST_F(Double, PortsAreHandedOutLowestFirstAndFreed) {
    std::vector<int32_t> got;
    for (int i = 0; i < 501; ++i) {
        int32_t p = -1;
        ASSERT_EQ(playsdk_get_free_port(&p), 1);
        got.push_back(p);
    }
    for (int i = 0; i < 501; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i);
    // Released in the order 7, 3 so that a queue of freed ports would give 7 first. Lowest-first
    // gives 3, then 7, and once the gaps are filled the next new number, 501.
    playsdk_release_port(7);
    playsdk_release_port(3);
    int32_t p = -1;
    playsdk_get_free_port(&p);
    EXPECT_EQ(p, 3);
    playsdk_get_free_port(&p);
    EXPECT_EQ(p, 7);
    playsdk_get_free_port(&p);
    EXPECT_EQ(p, 501);
}

// The values differ between ports and between the two colour regions, so state shared by mistake
// shows up. Port 2, for example, gets volume 2000, position 0.25, frame 20 and time 200, and its
// colours start with 2 in region 0 and -2 in region 1. The ports were never handed out, so the
// setters must work without that.
TEST_F(Double, SettersAreRememberedPerPortUntilRelease) {
    for (int32_t port : {1, 2}) {
        playsdk_set_volume(port, static_cast<uint16_t>(1000 * port));
        playsdk_set_colour(port, 0, port, 2, 3, 4);
        playsdk_set_colour(port, 1, -port, -2, -3, -4);
        playsdk_set_play_pos(port, 0.5f / static_cast<float>(port));
        playsdk_set_current_frame(port, 10u * static_cast<uint32_t>(port));
        playsdk_set_played_time(port, 100u * static_cast<uint32_t>(port));
    }
    for (int32_t port : {1, 2}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(playsdk_get_volume(port), 1000 * port);
        int32_t v[4];
        playsdk_get_colour(port, 0, &v[0], &v[1], &v[2], &v[3]);
        EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{port, 2, 3, 4}));
        playsdk_get_colour(port, 1, &v[0], &v[1], &v[2], &v[3]);
        EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{-port, -2, -3, -4}));
        // Exact float comparison holds here: 0.5 and 0.25 are exact in binary, and the value is
        // stored and returned without arithmetic.
        EXPECT_EQ(playsdk_get_play_pos(port), 0.5f / static_cast<float>(port));
        EXPECT_EQ(playsdk_get_current_frame(port), 10u * static_cast<uint32_t>(port));
        EXPECT_EQ(playsdk_get_played_time(port), 100u * static_cast<uint32_t>(port));
    }
    DblCall call;
    // Index 1 is the second matching call, the one for port 2, whose position was 0.5 / 2 = 0.25.
    // Floats are kept in farg, apart from the integer arguments.
    ASSERT_EQ(dbl_find_call("set_play_pos", 1, &call), 1);
    EXPECT_EQ(call.farg, 0.25f);

    // A scripted float takes precedence over the remembered position, which for port 1 was 0.5.
    dbl_set_float_result("playsdk_get_play_pos", 0.75f);
    EXPECT_EQ(playsdk_get_play_pos(1), 0.75f);

    dbl_set_last_error(2, 41);
    EXPECT_EQ(playsdk_get_last_error(2), 41u);
    EXPECT_EQ(playsdk_get_last_error(1), 0u);
    // Releasing a port drops its volume and its last error, so the next user of the number starts
    // from defaults. Port 1 must keep its 1000.
    playsdk_release_port(2);
    EXPECT_EQ(playsdk_get_volume(2), 0);
    EXPECT_EQ(playsdk_get_last_error(2), 0u);
    EXPECT_EQ(playsdk_get_volume(1), 1000);

    int32_t w = 0, h = 0;
    playsdk_get_picture_size(1, &w, &h);
    EXPECT_EQ(w, 704);
    EXPECT_EQ(h, 576);
    // The picture size is set without a port, unlike the settings above, and replaces the default
    // of 704 by 576.
    dbl_set_picture_size(320, 240);
    playsdk_get_picture_size(1, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

TEST_F(Double, LogTextLeavesOutErrorQueries) {
    int32_t port;
    playsdk_get_free_port(&port);
    playsdk_set_stream_open_mode(port, 0);
    playsdk_get_last_error(port);
    playsdk_open_stream(port, nullptr, 0, 1 << 20);
    playsdk_get_global_last_error();
    int32_t returned;
    char record[24];
    PLAY_QueryInfo(port, 1, record, 24, &returned);
    // Names appear without their playsdk_ prefix; PLAY_QueryInfo has none and stays whole. The two
    // error queries made in between are missing, so a test can compare the sequence of operations
    // without caring how often the code under test asks for errors.
    const std::string expected = "get_free_port set_stream_open_mode open_stream PLAY_QueryInfo";
    EXPECT_EQ(ops_text(), expected);
    char small[8];
    // The return value is the full length even when the buffer is too small, which is what
    // ops_text relies on for sizing. Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(dbl_ops(small, sizeof small), expected.size());
    EXPECT_STREQ(small, "get_fre");

    DblCall call;
    // A null name counts through all calls, and index 2 is the error query: it is left out of the
    // text but not out of the log. The six calls have indexes 0 to 5, so dbl_get_call(6) finds
    // nothing.
    EXPECT_EQ(dbl_find_call(nullptr, 2, &call), 1);
    EXPECT_STREQ(call.op, "playsdk_get_last_error");
    EXPECT_EQ(dbl_find_call("get_last_error", 1, &call), 0);
    EXPECT_EQ(dbl_get_call(6, &call), 0);

    const std::string long_path(700, 'x');
    PlaysdkRect rect{-1, 2, 300, 400};
    playsdk_open_file(port, long_path.c_str());
    playsdk_set_display_region(port, 1, &rect, nullptr, 1);
    ASSERT_EQ(dbl_find_call("open_file", 0, &call), 1);
    // Recorded text is limited to 511 characters, so the 700-character path is cut. Tests that
    // compare longer paths would compare only their beginning.
    EXPECT_EQ(std::string(call.text), long_path.substr(0, 511));
    ASSERT_EQ(dbl_find_call("set_display_region", 0, &call), 1);
    // The rectangle's four numbers are kept in the entry in addition to its address, so they can
    // be checked after the caller's object is gone.
    EXPECT_EQ(std::vector<int32_t>(call.rect, call.rect + 4), (std::vector<int32_t>{-1, 2, 300, 400}));

    dbl_clear_log();
    EXPECT_EQ(ops_text(), "");
    EXPECT_EQ(dbl_call_count(nullptr), 0u);
}

TEST_F(Double, UnknownOperationNameStopsTheTest) {
    // The threadsafe style runs the test program again for each death test instead of merely
    // forking, which matters when other threads, such as the double's worker, may exist. Stopping
    // on an unknown name keeps a misspelt operation from passing as one with zero calls.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(dbl_call_count("playsdk_get_volum"), "unknown operation \"playsdk_get_volum\"");
    EXPECT_DEATH(dbl_set_result("open_streams", 1), "unknown operation");
}

// ---- callbacks -------------------------------------------------------------------------------

// What the last callback saw. Each callback lingers briefly so that a fire that did not wait
// for it is caught.
struct Seen {
    // Guards the fields below, which are written on the thread running the callback and read by
    // the test.
    std::mutex mu;
    std::vector<int64_t> args;
    uint64_t thread = 0;
    int calls = 0;
};
Seen seen;

void note(std::vector<int64_t> args) {
    // The pause comes before the lock on purpose. If it were taken with the lock held, a test
    // whose fire returned too early would block on the mutex until the callback had finished and
    // then find calls already at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lock(seen.mu);
    seen.args = std::move(args);
    seen.thread = this_thread_id();
    ++seen.calls;
}

void rec_display(int32_t port, char* data, int32_t size, int32_t w, int32_t h, int32_t stamp, int32_t type,
                 void* user) {
    note({port, addr(data), size, w, h, stamp, type, addr(user)});
}
void rec_draw(int32_t port, void* dc, void* user) { note({port, addr(dc), addr(user)}); }
void rec_region_draw(int32_t port, uint32_t region, void* dc, void* user) {
    note({port, region, addr(dc), addr(user)});
}
void rec_notify(int32_t port, void* user) { note({port, addr(user)}); }
void rec_decode(int32_t port, char* data, int32_t size, PlaysdkFrameInfo* info, void* user) {
    // Copies the numbers out of info while the callback is running, so the test compares contents
    // and does not depend on how long the structure lives.
    note({port, addr(data), size, info->field[0], info->field[1], info->field[2], info->field[3], addr(user)});
}
void rec_file_index(int32_t port, uint32_t status, void* user) { note({port, status, addr(user)}); }

// One kind of callback. expected builds the argument list for a given user pointer, so the same
// case serves the registered pointer, an overriding one and a null one.
struct FireCase {
    const char* what;
    std::function<int32_t(void* cb_on, void* user)> set;  // cb_on null: remove
    std::function<int()> fire;
    std::function<std::vector<int64_t>(void* user)> expected;
};

char g_frame[16];
const int32_t g_info[4] = {11, -12, 13, 3};
void* const g_dc = reinterpret_cast<void*>(0xDC);

std::vector<FireCase> fire_cases() {
    constexpr int32_t P = 4;
    // Turns the flag into either the callback or a null pointer of the same function type. What
    // the flag points at is never read.
    auto on = [](void* flag, auto cb) { return flag ? cb : nullptr; };
    return {
        {"display raw", [=](void* f, void* u) { return playsdk_set_display_callback(P, on(f, rec_display), u); },
         [] { return dbl_fire_display_raw(P, g_frame, 16, 4, 2, 99, 5); },
         [](void* u) { return std::vector<int64_t>{P, addr(g_frame), 16, 4, 2, 99, 5, addr(u)}; }},
        {"draw", [=](void* f, void* u) { return playsdk_set_draw_callback(P, on(f, rec_draw), u); },
         [] { return dbl_fire_draw(P, g_dc); },
         [](void* u) { return std::vector<int64_t>{P, addr(g_dc), addr(u)}; }},
        {"region draw",
         [=](void* f, void* u) { return playsdk_set_region_draw_callback(P, 2, on(f, rec_region_draw), u); },
         [] { return dbl_fire_region_draw(P, 2, g_dc); },
         [](void* u) { return std::vector<int64_t>{P, 2, addr(g_dc), addr(u)}; }},
        {"file end", [=](void* f, void* u) { return playsdk_set_file_end_callback(P, on(f, rec_notify), u); },
         [] { return dbl_fire_file_end(P); }, [](void* u) { return std::vector<int64_t>{P, addr(u)}; }},
        {"encode change",
         [=](void* f, void* u) { return playsdk_set_encode_change_callback(P, on(f, rec_notify), u); },
         [] { return dbl_fire_encode_change(P); }, [](void* u) { return std::vector<int64_t>{P, addr(u)}; }},
        {"decode", [=](void* f, void* u) { return playsdk_set_decode_callback(P, on(f, rec_decode), u); },
         [] { return dbl_fire_decode(P, g_frame, 16, g_info); },
         [](void* u) { return std::vector<int64_t>{P, addr(g_frame), 16, 11, -12, 13, 3, addr(u)}; }},
        {"file index",
         [=](void* f, void* u) { return playsdk_set_file_index_callback(P, on(f, rec_file_index), u); },
         [] { return dbl_fire_file_index(P, 0xFFFFFFFFu); },
         [](void* u) { return std::vector<int64_t>{P, 0xFFFFFFFFLL, addr(u)}; }},
    };
}

TEST_F(Double, FiresRunOnTheWorkerAndWaitForTheCallback) {
    // Read once, before the resets in the loop, so the later comparisons also show that a reset
    // keeps the same worker thread.
    const uint64_t worker = dbl_worker_thread_id();
    EXPECT_NE(worker, this_thread_id());
    void* const user = reinterpret_cast<void*>(0xABC);
    void* const other = reinterpret_cast<void*>(0xDEF);
    // Left uninitialised because its address alone is used, as a non-null flag.
    int yes;
    for (const FireCase& c : fire_cases()) {
        SCOPED_TRACE(c.what);
        dbl_reset();
        EXPECT_EQ(c.fire(), 0) << "delivered with nothing registered";
        ASSERT_EQ(c.set(&yes, user), 1);
        {
            std::lock_guard<std::mutex> lock(seen.mu);
            seen.calls = 0;
        }
        EXPECT_EQ(c.fire(), 1);
        {
            std::lock_guard<std::mutex> lock(seen.mu);
            EXPECT_EQ(seen.calls, 1) << "the fire returned before the callback";
            EXPECT_EQ(seen.thread, worker);
            EXPECT_EQ(seen.args, c.expected(user));
        }
        // Replaces the user pointer passed to callbacks without a new registration. The separate
        // on switch is what allows null itself to be delivered, which the step after this one
        // checks.
        dbl_set_user_override(1, other);
        EXPECT_EQ(c.fire(), 1);
        {
            std::lock_guard<std::mutex> lock(seen.mu);
            EXPECT_EQ(seen.args, c.expected(other));
        }
        dbl_set_user_override(1, nullptr);
        EXPECT_EQ(c.fire(), 1);
        {
            std::lock_guard<std::mutex> lock(seen.mu);
            EXPECT_EQ(seen.args, c.expected(nullptr));
        }
        dbl_set_user_override(0, nullptr);
        ASSERT_EQ(c.set(nullptr, nullptr), 1);
        EXPECT_EQ(c.fire(), 0) << "a null callback did not remove the registration";
    }
    // Region draw registrations are per region.
    playsdk_set_region_draw_callback(4, 1, rec_region_draw, nullptr);
    // Registered for port 4, region 1: neither region 2 of the same port nor region 1 of port 5
    // may reach the callback.
    EXPECT_EQ(dbl_fire_region_draw(4, 1, nullptr), 1);
    EXPECT_EQ(dbl_fire_region_draw(4, 2, nullptr), 0);
    EXPECT_EQ(dbl_fire_region_draw(5, 1, nullptr), 0);
}

// Collects what count_frame receives. The callback appends under mu and signals cv, so a test can
// wait for a pump that delivers frames in its own time.
struct Frames {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int32_t> stamps;
    std::vector<uint64_t> threads;
    int64_t checksum = 0;
};
Frames frames;

void count_frame(int32_t, char* data, int32_t size, int32_t w, int32_t h, int32_t stamp, int32_t type, void*) {
    int64_t sum = 0;
    // Bytes are added as unsigned, since plain char may be signed and would make values above 127
    // negative.
    for (int32_t i = 0; i < size; ++i) sum += static_cast<unsigned char>(data[i]);  // every byte readable
    // The frame takes one and a half bytes per pixel: 16 by 8 gives 192 bytes, and 4 by 2 gives
    // 12.
    EXPECT_EQ(size, w * h * 3 / 2);
    EXPECT_EQ(type, w == 16 ? 7 : 0);  // fired with type 7, pumped with 0
    std::lock_guard<std::mutex> lock(frames.mu);
    frames.stamps.push_back(stamp);
    frames.threads.push_back(this_thread_id());
    frames.checksum += sum;
    frames.cv.notify_all();
}

TEST_F(Double, DisplayFramesAreGeneratedPictures) {
    frames.stamps.clear();
    frames.checksum = 0;
    playsdk_set_display_callback(1, count_frame, nullptr);
    EXPECT_EQ(dbl_fire_display(1, 3, 16, 8, 7), 3);
    EXPECT_EQ(frames.stamps, (std::vector<int32_t>{0, 1, 2}));
    // Matches pictures in which all 192 bytes hold the frame's number: 0, 192 and 384 add up to
    // 576. Since each fire waits for its callbacks, the totals are complete when they are read
    // here.
    EXPECT_EQ(frames.checksum, (0 + 1 + 2) * 192);
}

// Unregisters itself and fires a nested callback, from inside a callback on the worker.
void reentrant_display(int32_t port, char*, int32_t, int32_t, int32_t, int32_t, int32_t, void*) {
    // Would hang if the double held its own lock while running a callback.
    EXPECT_EQ(playsdk_set_volume(port, 5), 1);
    // This is already the worker, so the nested fire has to run in place; queued for the worker
    // and waited for, it would wait for itself.
    EXPECT_EQ(dbl_fire_draw(port, nullptr), 1);
    EXPECT_EQ(playsdk_set_display_callback(port, nullptr, nullptr), 1);
}

TEST_F(Double, CallbacksMayCallBackIntoTheDouble) {
    playsdk_set_draw_callback(3, draw_cb, nullptr);
    playsdk_set_display_callback(3, reentrant_display, nullptr);
    // Four frames are requested, but the callback removes itself during the first, so the
    // registration must be looked up again for each frame and the other three are dropped.
    EXPECT_EQ(dbl_fire_display(3, 4, 2, 2, 0), 1) << "a frame went to a removed callback";
    EXPECT_EQ(playsdk_get_volume(3), 5);
    // The nested registration change and volume call are logged in the order they ran. The fires
    // do not appear, since they are controls of the double and not operations of the library.
    EXPECT_EQ(ops_text(),
              "set_draw_callback set_display_callback set_volume set_display_callback get_volume");
}

TEST_F(Double, PumpDeliversOnItsOwnThreadUntilStopped) {
    frames.stamps.clear();
    frames.threads.clear();
    // Stopping a port that has no pump is allowed and reports 0 frames.
    EXPECT_EQ(dbl_stop_display_pump(2), 0);
    playsdk_set_display_callback(2, count_frame, nullptr);
    dbl_start_display_pump(2, 1, 4, 2);
    {
        // The inner scope gives up frames.mu before the pump is stopped. count_frame needs that
        // mutex, so keeping it across the stop could leave the two threads waiting for each other.
        std::unique_lock<std::mutex> lock(frames.mu);
        ASSERT_TRUE(frames.cv.wait_for(lock, std::chrono::seconds(10), [] { return frames.stamps.size() >= 3; }));
    }
    const int delivered = dbl_stop_display_pump(2);
    std::lock_guard<std::mutex> lock(frames.mu);
    // The stop returns how many frames were delivered. Equality with the frames seen means none
    // was still on its way when it returned, and the stamps running 0, 1, 2 and so on show that
    // none was lost or repeated.
    EXPECT_EQ(static_cast<size_t>(delivered), frames.stamps.size());
    for (size_t i = 0; i < frames.stamps.size(); ++i) EXPECT_EQ(frames.stamps[i], static_cast<int32_t>(i));
    // The pump has a thread of its own, different from both the test's and the worker that runs
    // the fires.
    EXPECT_NE(frames.threads[0], this_thread_id());
    EXPECT_NE(frames.threads[0], dbl_worker_thread_id());
}

TEST_F(Double, WaitCallsSeesCallsFromOtherThreads) {
    std::thread caller([] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            playsdk_refresh(0);
        }
    });
    // Starts waiting while the other thread is still pausing between its calls, so the wait has to
    // be woken by calls recorded elsewhere. It returns 1 once the count is reached and 0 when the
    // time runs out, as the last check shows for an operation nobody called.
    EXPECT_EQ(dbl_wait_calls("playsdk_refresh", 3, 10000), 1);
    caller.join();
    EXPECT_EQ(dbl_wait_calls("stop", 1, 10), 0);
}

// Calls back into the double from the worker and from the pump, so that both threads add to the
// log while the host threads do.
void busy_display(int32_t port, char*, int32_t, int32_t, int32_t, int32_t, int32_t, void*) {
    playsdk_get_current_frame(port);
}

// Host threads, the worker and a pump at once; the sanitizer builds check it for races.
TEST_F(Double, ConcurrentCallersAreRecordedCompletely) {
    constexpr int kThreads = 4, kCalls = 300;
    constexpr int32_t kFiring = 900;  // never handed out here, so never released
    playsdk_set_display_callback(kFiring, busy_display, nullptr);
    dbl_start_display_pump(kFiring, 0, 2, 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kCalls; ++i) {
                int32_t port;
                playsdk_get_free_port(&port);
                playsdk_set_volume(port, static_cast<uint16_t>(i));
                playsdk_release_port(port);
                // One thread alone fires, which gives exactly 300 frames. Each fire waits for its
                // callback, so after the joins at least 300 get_current_frame calls are in the
                // log; the pump adds an unknown number more, hence the lower bound. The other
                // counts are exact: 4 * 300 = 1200.
                if (t == 0) dbl_fire_display(kFiring, 1, 2, 2, 0);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    dbl_stop_display_pump(kFiring);
    EXPECT_EQ(dbl_call_count("get_free_port"), static_cast<size_t>(kThreads * kCalls));
    EXPECT_EQ(dbl_call_count("set_volume"), static_cast<size_t>(kThreads * kCalls));
    EXPECT_GE(dbl_call_count("get_current_frame"), static_cast<size_t>(kCalls));
}

// ---- pictures --------------------------------------------------------------------------------

TEST_F(Double, PicturesAreRealFiles) {
    // jpeg selects the file signature to expect. has_port tells whether the operation takes a
    // port, because one without a port has only the global error in which to report a failure.
    struct PictureCase {
        const char* what;
        std::function<int32_t(const char*)> write;
        bool jpeg;
        bool has_port;
    };
    static char data[24];
    const PictureCase cases[] = {
        {"capture bmp", [](const char* p) { return playsdk_capture_picture(6, p, 0); }, false, true},
        {"capture jpeg", [](const char* p) { return playsdk_capture_picture(6, p, 1); }, true, true},
        {"convert bmp", [](const char* p) { return playsdk_convert_to_bmp_file(data, 24, 4, 4, 3, p); }, false, false},
        {"convert jpeg", [](const char* p) { return playsdk_convert_to_jpeg_file(data, 4, 4, 3, 90, p); }, true, false},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case ended with a failed write; without the reset its error would still be
        // there when the check for no error runs.
        dbl_reset();
        const std::string path = dir_ + "/" + c.what;
        ASSERT_EQ(c.write(path.c_str()), 1);
        const std::string bytes = read_file(path);
        // Fatal on purpose: with an empty file, bytes.size() - 2 would wrap round and substr would
        // throw.
        ASSERT_GT(bytes.size(), 4u);
        if (c.jpeg) {
            // A JPEG stream starts with FF D8 and ends with FF D9, so checking both ends also
            // catches a file cut short.
            EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
            EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
        } else {
            EXPECT_EQ(bytes.substr(0, 2), "BM");
            uint32_t declared;
            // A BMP header stores the file size in four little-endian bytes at offset 2. memcpy
            // avoids an unaligned read, and the comparison as it stands assumes a little-endian
            // host.
            std::memcpy(&declared, bytes.data() + 2, 4);
            EXPECT_EQ(declared, bytes.size());
        }
        EXPECT_EQ(playsdk_get_global_last_error(), 0u);

        const std::string missing = dir_ + "/no-such-folder/x";
        EXPECT_EQ(c.write(missing.c_str()), 0);
        EXPECT_EQ(playsdk_get_global_last_error(), DBL_ERR_CREATE_FILE);
        // Port 6 carries the error after a failed capture and stays at 0 after a failed
        // conversion, which names no port.
        EXPECT_EQ(playsdk_get_last_error(6), c.has_port ? DBL_ERR_CREATE_FILE : 0u);
    }
}

// ---- the stream time query -------------------------------------------------------------------

TEST_F(Double, QueryInfoFillsTheTimeRecord) {
    // Six 32-bit fields, 24 bytes in all: year, month, day, hour, minute and second. Until a time
    // is set the double answers 2000-01-01 00:00:00.
    uint32_t record[6];
    int32_t returned = 0;
    EXPECT_EQ(PLAY_QueryInfo(0, 1, reinterpret_cast<char*>(record), 24, &returned), 1);
    EXPECT_EQ(std::vector<uint32_t>(record, record + 6), (std::vector<uint32_t>{2000, 1, 1, 0, 0, 0}));
    EXPECT_EQ(returned, 24);

    dbl_set_query_time(2020, 6, 15, 12, 30, 45);
    EXPECT_EQ(PLAY_QueryInfo(0, 1, reinterpret_cast<char*>(record), 24, &returned), 1);
    EXPECT_EQ(std::vector<uint32_t>(record, record + 6), (std::vector<uint32_t>{2020, 6, 15, 12, 30, 45}));
    // One byte less than the record needs, which must be refused instead of being filled in part.
    EXPECT_EQ(PLAY_QueryInfo(0, 1, reinterpret_cast<char*>(record), 23, &returned), 0);

    // A known pattern, so that a write can be detected. In the mode set below the query reports
    // success yet leaves both the record and returned as they were, so a caller must not take the
    // result 1 as proof of data.
    std::memset(record, 0x5A, sizeof record);
    returned = -3;
    dbl_set_query_mode(DBL_QUERY_EMPTY_SUCCESS);
    EXPECT_EQ(PLAY_QueryInfo(0, 1, reinterpret_cast<char*>(record), 24, &returned), 1);
    EXPECT_EQ(record[0], 0x5A5A5A5Au);
    EXPECT_EQ(returned, -3);
}

// Global because a signal handler receives no pointer from the test; the test fills it with
// sigsetjmp before each query.
sigjmp_buf fault_jump;
volatile sig_atomic_t fault_code;

void on_fpe(int, siginfo_t* info, void*) {
    fault_code = info->si_code;
    // Jumps out instead of returning, since returning from a real divide fault would run the same
    // instruction again and raise the signal without end.
    siglongjmp(fault_jump, 1);
}

TEST_F(Double, QueryInfoFaultsAreRealSignals) {
    struct sigaction action {}, previous{};
    action.sa_sigaction = on_fpe;
    // Needed for the three-argument handler; without it there would be no siginfo_t from which to
    // read the code.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGFPE, &action, &previous), 0);
    const struct {
        int mode;
        // Tells the two faults apart although both arrive as SIGFPE: FPE_INTDIV marks an integer
        // division trapped by the processor, SI_TKILL a signal that was sent to the thread by a
        // call.
        int si_code;
    } cases[] = {{DBL_QUERY_DIVIDE_BY_ZERO, FPE_INTDIV}, {DBL_QUERY_FOREIGN_FAULT, SI_TKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        dbl_set_query_mode(c.mode);
        fault_code = 0;
        char record[24];
        int32_t returned;
        volatile bool faulted = false;
        // The second argument saves the signal mask. SIGFPE is blocked while its handler runs, and
        // leaving by a jump skips the normal unblocking, so without the saved mask the second case
        // would meet a blocked signal and never reach the handler.
        if (sigsetjmp(fault_jump, 1) == 0) {
            PLAY_QueryInfo(0, 1, record, 24, &returned);
        } else {
            faulted = true;
        }
        EXPECT_TRUE(faulted);
        EXPECT_EQ(fault_code, c.si_code);
        // Nothing stays locked when the query is left through the handler.
        EXPECT_EQ(playsdk_get_frame_rate(0), 25u);
    }
    // Puts the earlier handler back, because a later SIGFPE would otherwise jump into a stack
    // frame that no longer exists.
    sigaction(SIGFPE, &previous, nullptr);
}

}  // namespace
