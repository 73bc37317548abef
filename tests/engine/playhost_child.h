// playhost as a child process with its standard input and output in the test's hands, and
// reading its --json lines.
#ifndef PLAYHOST_CHILD_H
#define PLAYHOST_CHILD_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// As in plugin_e2e_test.cpp: playhost reaches the engine through dlopen.
#define PLAYHOST_CHILD_ENV "export ASAN_OPTIONS=\"intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}\"; "
#else
#define PLAYHOST_CHILD_ENV ""
#endif

namespace playhosttest {

// ---- a child process with its standard input and output in our hands ------------------------

class Child {
public:
    // env: shell statements run before it (export, unset), each ending in ";".
    Child(const std::string& env, const std::string& args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        const std::string cmd = std::string(PLAYHOST_CHILD_ENV) + env + " exec " + PLAYHOST_PATH + " --plugin " +
                                PLAYPLUGIN_PATH + " " + args + " 2>&1";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Child() {
        if (to_ >= 0) close(to_);
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0) close(from_);
    }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(to_, text.data(), text.size()));
    }
    void close_input() {
        close(to_);
        to_ = -1;
    }
    // The next line for which pred holds (earlier ones are kept in all()); "" when the output
    // ends or nothing comes for a long time (a hang, not a speed check).
    std::string expect(const std::function<bool(const std::string&)>& pred) {
        for (;;) {
            std::string line;
            if (!next_line(&line)) return "";
            if (pred(line)) return line;
        }
    }
    std::string expect(const std::string& part) {
        return expect([&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // Reads to the end; the exit status.
    int wait() {
        std::string line;
        while (next_line(&line)) {
        }
        int st = 0;
        waitpid(pid_, &st, 0);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    const std::string& all() const { return all_; }

private:
    bool next_line(std::string* line) {
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                *line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                all_ += *line + "\n";
                return true;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) return false;
            char buf[4096];
            const ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) return false;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int status_ = -1;
    std::string buffer_, all_;
};

// The value of "key": in a --json line, as text (numbers and booleans as they stand).
inline std::string field(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return "";
    size_t b = at + tag.size();
    if (line[b] == '"') return line.substr(b + 1, line.find('"', b + 1) - b - 1);
    const size_t e = line.find_first_of(",}", b);
    return line.substr(b, e - b);
}

inline bool is_event(const std::string& line, const std::string& event) { return field(line, "event") == event; }

}  // namespace playhosttest

#endif
