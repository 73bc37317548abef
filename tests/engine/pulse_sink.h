// A sound server of one test program's own: PulseAudio with a null sink ("rec", 48 kHz, paced
// by the system clock as a real card is by its crystal) on a private socket, and parec
// recording the sink's monitor into a file. The daemon and the recorder get an environment of
// their own (HOME and XDG_RUNTIME_DIR in a private folder, no display, no D-Bus); this process's
// environment is left alone: the program names the server to the engine (PULSE_SERVER) itself.
// Both children die with the thread that made them (child_process.h: make it on the main
// thread, e.g. in a test environment's SetUp) and are ended by the destructor.
#ifndef ENGINE_TESTS_PULSE_SINK_H
#define ENGINE_TESTS_PULSE_SINK_H

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace engine_test {

class PulseSink {
public:
    // folder: an empty folder of the caller's for the socket, the daemon's home and the recording.
    explicit PulseSink(const std::string& folder) : dir_(folder) {
        std::filesystem::create_directories(dir_ + "/run");
        ::chmod((dir_ + "/run").c_str(), 0700);
        daemon_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                         "--disable-shm=yes", "--log-target=stderr",
                         "-L", "module-null-sink sink_name=rec rate=48000 format=s16le channels=2",
                         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket()},
                        dir_ + "/pulseaudio.log");
        // Up once its socket is there (10 s at most); recording once parec has written.
        for (int i = 0; i < 200 && daemon_ > 0 && !std::filesystem::exists(socket()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(socket())) return;
        recorder_ = spawn({"parec", "-d", "rec.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                           "--latency-msec=5"},
                          recording(), dir_ + "/parec.log");
        for (int i = 0; i < 200 && recorder_ > 0 && recorded() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~PulseSink() {
        end(recorder_);
        end(daemon_);
    }
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    // Running and recording.
    bool ok() const { return recorder_ > 0 && recorded() > 0; }
    std::string socket() const { return dir_ + "/native"; }
    std::string server() const { return "unix:" + socket(); }
    // The sink's monitor as parec writes it: 48 kHz stereo s16, silence included.
    std::string recording() const { return dir_ + "/rec.raw"; }
    size_t recorded() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(recording(), error);
        return error ? 0 : static_cast<size_t>(size);
    }

private:
    // Runs args with stdout to out (and stderr to err, or both to out).
    pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err = "") {
        return spawn_child(args,
                           {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_ + "/run", "PULSE_SERVER=" + server(),
                            "DBUS_SESSION_BUS_ADDRESS=disabled:", "PATH=/usr/bin:/bin:/usr/sbin:/sbin"},
                           ChildStreams{-1, out, err});
    }

    static void end(pid_t& pid) { end_child(pid, 0); }

    std::string dir_;
    pid_t daemon_ = -1;
    pid_t recorder_ = -1;
};

}  // namespace engine_test

#endif
