// Child processes of a test program: a program started with its output read line by line
// (and its input written, where the test drives it), and a shell command run to its end.
#ifndef TEST_SUPPORT_CHILD_PROCESS_H
#define TEST_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace test_support {

// This process's environment as NAME=VALUE entries, less the variables named.
std::vector<std::string> environment(const std::vector<std::string>& without = {});

// A wait status as a shell gives it: the exit code, or 128 + the signal that ended it.
int exit_status(int wait_status);

// Not thread-safe: one test thread drives it.
class ChildProcess {
public:
    // argv[0] is a path, or a name looked up in $PATH; env is the child's whole environment.
    // Its standard output and error go into one stream, read with next_line(); its standard
    // input is a pipe written with write_input() when with_input, /dev/null otherwise.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool with_input);
    // A child still running then is killed (SIGKILL), after its input is closed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // What write(2) returns.
    ssize_t write_input(const std::string& text);
    void close_input();
    // The next line of output, kept in output() too; false when the output ends or nothing
    // comes for a minute (a hang, not a speed check).
    bool next_line(std::string* line);
    // The next line for which pred holds (earlier ones are kept in output()); "" when none comes.
    std::string expect(const std::function<bool(const std::string&)>& pred);
    // Sends sig unless it is 0, reads the output to its end and collects the child: its
    // exit_status(), or -1 when there is none to collect (it did not start, or was collected).
    int wait(int sig = 0);
    const std::string& output() const { return all_; }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_, all_;
};

struct CommandResult {
    int status = -1;  // exit_status(), -1 when the shell did not start
    std::string output;
};
// Runs command with /bin/sh, as popen does: its standard output (bytes as they come) read to the end.
CommandResult run_command(const std::string& command);

}  // namespace test_support

#endif
