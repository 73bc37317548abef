// Child processes of a test or benchmark program (a sound server, its recorder, a peer player):
// started with an environment and standard streams of the caller's choosing, killed with the
// thread that made them (PR_SET_PDEATHSIG: make them on the main thread, so that a watchdog's
// exit or a crash takes them along), and ended with a grace period.
#ifndef ENGINE_TESTS_CHILD_PROCESS_H
#define ENGINE_TESTS_CHILD_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace engine_test {

// Where a child's standard streams go. in: a descriptor of the caller's for its standard input
// (-1: /dev/null); out: a file for its standard output ("": /dev/null); err: a file for its
// standard error ("": where out goes).
struct ChildStreams {
    int in = -1;
    std::string out, err;
};

// This process's environment with each NAME=value of overrides in place of its own.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env = overrides;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const std::string key = kv.substr(0, kv.find('=') + 1);
        if (std::none_of(overrides.begin(), overrides.end(), [&](const std::string& x) { return x.rfind(key, 0) == 0; }))
            env.push_back(kv);
    }
    return env;
}

// Runs args (args[0] looked up in this process's PATH) with exactly the environment env; -1 when
// it cannot fork. No descriptor of this process but the streams reaches the child.
inline pid_t spawn_child(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const ChildStreams& streams = {}) {
    // Everything the child needs is built before fork: after it only exec-safe calls.
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    const char* out = streams.out.empty() ? "/dev/null" : streams.out.c_str();
    const char* err = streams.err.empty() ? nullptr : streams.err.c_str();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid < 0 ? -1 : pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int in = streams.in >= 0 ? streams.in : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int o = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int r = err ? ::open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : o;
    if (in < 0 || o < 0 || r < 0) _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(r, 2);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
}

// Waits up to wait_s for the child to exit by itself, then asks it to (SIGTERM) and gives it
// grace_s more, then kills it; pid is -1 afterwards.
inline void end_child(pid_t& pid, double wait_s, double grace_s = 2) {
    if (pid <= 0) return;
    const auto exited_within = [&](double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    if (!exited_within(wait_s)) {
        ::kill(pid, SIGTERM);
        if (!exited_within(grace_s)) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid = -1;
}

}  // namespace engine_test

#endif
