// Port lifecycles a host drives from the engine's own callbacks, and the port's threads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"

using namespace enginetest;

namespace {

// Set up by a callback on the engine thread it runs on; its destructor runs when that thread
// exits, slowly, so that a thread still exiting after the call that ended it is seen.
std::atomic<int> g_witnessed{0};
std::atomic<int> g_witnesses_gone{0};
struct ExitWitness {
    bool armed = false;
    void arm() {
        if (!armed) {
            armed = true;
            g_witnessed.fetch_add(1);
        }
    }
    ~ExitWitness() {
        if (!armed) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_witnesses_gone.fetch_add(1);
    }
};
thread_local ExitWitness t_witness;

struct LoopCase {
    const char* name;
    // The calls the file-end callback makes to play the clip again, each expected to succeed.
    std::vector<std::function<int32_t(int32_t port, const std::string& path)>> calls;
};

const auto kStop = [](int32_t p, const std::string&) { return playsdk_stop(p); };
const auto kClose = [](int32_t p, const std::string&) { return playsdk_close_file(p); };
const auto kOpen = [](int32_t p, const std::string& path) { return playsdk_open_file(p, path.c_str()); };
const auto kPlay = [](int32_t p, const std::string&) { return playsdk_play(p, nullptr); };
const auto kFaster = [](int32_t p, const std::string&) {
    for (int i = 0; i < 4; ++i)
        if (playsdk_fast(p) != 1) return 0;
    return 1;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class LoopFromFileEnd : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopFromFileEnd, PlaysTheClipAgainEveryTime) {
    const std::string path = clip("h264.mp4");
    constexpr int kPasses = 3;
    PortHandle h;
    Recorder rec(h.port);
    std::atomic<int> ends{0};
    std::atomic<int> failed_calls{0};
    rec.on_file_end = [&] {
        if (ends.fetch_add(1) + 1 >= kPasses) return;
        for (const auto& call : GetParam().calls)
            if (call(h.port, path) != 1) failed_calls.fetch_add(1);
    };
    ASSERT_EQ(1, playsdk_open_file(h.port, path.c_str()));
    ASSERT_EQ(1, kFaster(h.port, path));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_TRUE(rec.wait([&] { return ends.load() == kPasses || failed_calls.load() > 0; }));
    EXPECT_EQ(0, failed_calls.load()) << "last error " << playsdk_get_last_error(h.port);
    EXPECT_EQ(static_cast<size_t>(50 * kPasses), rec.shown().size());
    EXPECT_EQ(1, playsdk_stop(h.port));
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, LoopFromFileEnd,
    ::testing::Values(LoopCase{"stop_play", {kStop, kPlay}},
                      LoopCase{"stop_close_open_play", {kStop, kClose, kOpen, kFaster, kPlay}},
                      LoopCase{"close_open_play", {kClose, kOpen, kFaster, kPlay}}),
    [](const ::testing::TestParamInfo<LoopCase>& p) { return std::string(p.param.name); });

TEST(Lifecycle, ReleaseReturnsWithEveryThreadOfThePortJoined) {
    int32_t port = -1;
    ASSERT_NE(0, playsdk_get_free_port(&port));
    g_witnessed.store(0);
    g_witnesses_gone.store(0);
    // The presentation, decode and index threads each arm a witness.
    ASSERT_EQ(1, playsdk_set_display_callback(
                     port, [](int32_t, char*, int32_t, int32_t, int32_t, int32_t, int32_t, void*) { t_witness.arm(); },
                     nullptr));
    ASSERT_EQ(1, playsdk_set_decode_callback(
                     port, [](int32_t, char*, int32_t, PlaysdkFrameInfo*, void*) { t_witness.arm(); }, nullptr));
    ASSERT_EQ(1, playsdk_set_file_index_callback(port, [](int32_t, uint32_t, void*) { t_witness.arm(); }, nullptr));
    ASSERT_EQ(1, playsdk_open_file(port, clip("h264.mp4").c_str()));
    ASSERT_EQ(1, playsdk_play(port, nullptr));
    for (int i = 0; i < 2000 && g_witnessed.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(3, g_witnessed.load());
    ASSERT_EQ(1, playsdk_release_port(port));
    EXPECT_EQ(3, g_witnesses_gone.load());
}


// A local TCP listener that never answers: whatever connects to it is seen, and would wait.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { close_now(); }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    bool connected() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    // Resets what connected, so that a reader waiting on it gives up.
    void close_now() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct PathCase {
    const char* name;
    std::function<std::string(const std::string& dir, const SilentListener& net)> make;
    uint32_t code;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class OpenLocalFilesOnly : public ::testing::TestWithParam<PathCase> {};

TEST_P(OpenLocalFilesOnly, RefusesWhatIsNoLocalFileAtOnceAndReachesNothingElse) {
    SilentListener net;
    const std::string dir = out_dir();
    const std::string path = GetParam().make(dir, net);
    PortHandle h;
    auto opened = std::async(std::launch::async, [&] { return playsdk_open_file(h.port, path.c_str()); });
    // Refused at once when it is refused; the bound only keeps a blocked open from hanging the run.
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "open blocked";
        net.close_now();
        // A FIFO's reader waits for a writer, then reads to the end of what it wrote.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        opened.wait();
    }
    EXPECT_EQ(0, opened.get());
    EXPECT_EQ(GetParam().code, playsdk_get_last_error(h.port));
    EXPECT_FALSE(net.connected());
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, OpenLocalFilesOnly,
    ::testing::Values(
        PathCase{"fifo",
                 [](const std::string& dir, const SilentListener&) {
                     const std::string p = dir + "/fifo";
                     ::unlink(p.c_str());
                     EXPECT_EQ(0, mkfifo(p.c_str(), 0600));
                     return p;
                 },
                 PLAYSDK_ERR_FILE_TYPE},
        PathCase{"folder", [](const std::string& dir, const SilentListener&) { return dir; }, PLAYSDK_ERR_FILE_TYPE},
        PathCase{"character_device", [](const std::string&, const SilentListener&) { return std::string("/dev/null"); },
                 PLAYSDK_ERR_FILE_TYPE},
        PathCase{"url", [](const std::string&, const SilentListener& net) { return net.url("/clip.mp4"); },
                 PLAYSDK_ERR_OPEN}),
    [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.name); });

}  // namespace
