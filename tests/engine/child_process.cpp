/*
 * Runs a child process with its output, and optionally its input, on pipes, and hands that output
 * back line by line. Reading goes through next_line(), which expect() and wait() both loop on, so
 * a line taken by one is gone for the others and remains only in all_. wait() reaps the child and
 * clears pid_; otherwise the destructor kills and reaps it.
 */
#include "child_process.h"

#include <poll.h>

#include <cstdio>

namespace engine_test {

namespace {
// Limits each poll, not a whole line: any bytes that arrive start the minute again.
constexpr int kSilenceMs = 60000;
}  // namespace

// Follows the shell's convention: a child killed by SIGKILL (9) gives 137.
int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           bool with_input) {
    int in[2] = {-1, -1}, out[2];
    if (with_input && pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        if (with_input) {
            close(in[0]);
            close(in[1]);
        }
        return;
    }
    pid_ = spawn_child(args, env, ChildStreams{in[0], "", "", out[1]});
    if (with_input) close(in[0]);
    // While the parent held this write end, read() would never see end of file after the child
    // exits.
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ < 0) close_input();
}

ChildProcess::~ChildProcess() {
    close_input();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) close(from_);
}

ssize_t ChildProcess::write_input(const std::string& text) { return write(to_, text.data(), text.size()); }

void ChildProcess::close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
}

bool ChildProcess::next_line(std::string* line) {
    for (;;) {
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            // After reading "ab\ncd", "ab" is returned and "cd" waits here for its newline.
            buffer_.erase(0, nl + 1);
            all_ += *line + "\n";
            return true;
        }
        pollfd p{from_, POLLIN, 0};
        if (from_ < 0 || poll(&p, 1, kSilenceMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(from_, buf, sizeof buf);
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

std::string ChildProcess::expect(const std::function<bool(const std::string&)>& pred) {
    std::string line;
    while (next_line(&line))
        if (pred(line)) return line;
    return "";
}

int ChildProcess::wait(int sig) {
    if (pid_ <= 0) return -1;
    if (sig != 0) ::kill(pid_, sig);
    std::string line;
    // Draining first lets a child blocked on a full pipe finish, and puts its last lines in all_.
    while (next_line(&line)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling a reaped pid, which the system may have reused.
    pid_ = -1;
    return exit_status(status);
}

CommandResult run_command(const std::string& command) {
    CommandResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = pclose(p);
    if (status != -1) r.status = exit_status(status);
    return r;
}

}  // namespace engine_test
