// The sound device's start while SDL's start blocks. SDL asks D-Bus for the session bus as its
// audio starts; here the bus address names a socket that takes the connection and never
// answers, as a hung bus does (a forked dbus-launch that never runs blocks it the same way).
// The sound calls must come back failing while it blocks, and once the bus goes away and SDL
// carries on, the device that opens is used. SDL's disk driver, chosen before the first call.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine_test_util.h"

using enginetest::PortHandle;
using enginetest::wait_for;

namespace {

std::string out_file(const char* name) {
    return std::string(ENGINE_CLIP_DIR) + "/out/" + name + "-" + std::to_string(getpid());
}

const std::string& bus_path() {
    static const std::string path = out_file("bus") + ".sock";
    return path;
}

const std::string& disk_file() {
    static const std::string path = out_file("start") + ".raw";
    return path;
}

// Chosen before any thread starts: the device opens on the first sound call.
const bool g_env_chosen = [] {
    std::filesystem::create_directories(std::string(ENGINE_CLIP_DIR) + "/out");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", disk_file().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus_path()).c_str(), 1);
    return true;
}();

// A listening socket that never accepts: a client's connect succeeds (the kernel queues it) and
// its wait for the bus's answer lasts until the socket closes. Closed at the latest by a
// watchdog, so that a call that blocks on it fails the test instead of hanging it.
class SilentBus {
public:
    SilentBus() {
        std::remove(bus_path().c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        if (fd_ < 0 || bus_path().size() >= sizeof(sa.sun_path)) return;
        bus_path().copy(sa.sun_path, sizeof(sa.sun_path) - 1);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd_, 8) != 0) return;
        up_ = true;
        watchdog_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(lock_);
            if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return closed_; })) {
                timed_out_.store(true);
                lock.unlock();
                close();
            }
        });
    }
    ~SilentBus() {
        close();
        if (watchdog_.joinable()) watchdog_.join();
        std::remove(bus_path().c_str());
    }
    bool up() const { return up_; }
    // Whether a client is connected and waiting for an answer (the connection not taken yet).
    bool client_waiting() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }
    // Its waiting clients see the connection reset.
    void close() {
        std::lock_guard<std::mutex> lock(lock_);
        if (closed_) return;
        closed_ = true;
        if (fd_ >= 0) ::close(fd_);
        cv_.notify_all();
    }
    bool timed_out() const { return timed_out_.load(); }

private:
    int fd_ = -1;
    bool up_ = false;
    std::mutex lock_;
    std::condition_variable cv_;
    bool closed_ = false;
    std::atomic<bool> timed_out_{false};
    std::thread watchdog_;
};

size_t disk_size() {
    std::error_code error;
    const auto size = std::filesystem::file_size(disk_file(), error);
    return error ? 0 : static_cast<size_t>(size);
}

TEST(SoundStart, CallsComeBackWhileSDLsStartBlocksAndTheDeviceOpeningLaterIsUsed) {
    SilentBus bus;
    ASSERT_TRUE(bus.up()) << bus_path();
    PortHandle a, b;
    // The bus never answers until it is closed: each call comes back while SDL waits on it.
    // Its own bound is 1.5 s; 10 s only tells a bounded wait from one that is not.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(playsdk_play_sound(a.port), 0);
    EXPECT_EQ(playsdk_get_last_error(a.port), static_cast<uint32_t>(PLAYSDK_ERR_NO_SOUND));
    EXPECT_EQ(playsdk_play_shared_sound(b.port), 0);
    EXPECT_EQ(playsdk_get_last_error(b.port), static_cast<uint32_t>(PLAYSDK_ERR_NO_SOUND));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 10000);
    EXPECT_FALSE(bus.timed_out()) << "a sound call waited until the bus went away";
    EXPECT_TRUE(bus.client_waiting()) << "SDL's start did not ask the bus";

    // The bus goes away: SDL's start carries on without it, and the device opens.
    bus.close();
    EXPECT_TRUE(wait_for([&] { return playsdk_play_sound(a.port) == 1; }));
    EXPECT_EQ(playsdk_play_shared_sound(b.port), 1);
    // It plays: SDL's disk driver writes what the device mixes.
    EXPECT_TRUE(wait_for([] { return disk_size() > 0; }));
    EXPECT_EQ(playsdk_stop_sound(), 1);
    EXPECT_EQ(playsdk_stop_shared_sound(b.port), 1);
}

struct RemoveDiskFile : ::testing::Environment {
    void TearDown() override { std::remove(disk_file().c_str()); }
};
const auto* const g_remove = ::testing::AddGlobalTestEnvironment(new RemoveDiskFile);

}  // namespace
