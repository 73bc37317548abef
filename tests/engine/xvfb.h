// A private X server for one test program: Xvfb finds a free display number itself
// (-displayfd), so builds and tests can run side by side. Killed when the object goes.
#ifndef ENGINE_TESTS_XVFB_H
#define ENGINE_TESTS_XVFB_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace engine_test {

class Xvfb {
public:
    // extra: more server arguments, e.g. {"-extension", "MIT-SHM"} for a server without SHM;
    // screen: the size and depth of its one screen.
    explicit Xvfb(const std::vector<std::string>& extra = {}, const std::string& screen = "2048x1536x24") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // The write end goes to the server under a fixed number, the only descriptor it keeps.
        const int server_fd = 3;
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(server_fd), "-screen", "0",
                                         screen, "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], server_fd);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char ch;
        while (poll(&p, 1, 15000) == 1 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() { kill(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

    // Ends the server (also: "the server went away" for the fault tests).
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace engine_test

#endif
