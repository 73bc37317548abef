// playhost as a child process with its standard input and output in the test's hands, and
// reading its --json lines.
#ifndef PLAYHOST_CHILD_H
#define PLAYHOST_CHILD_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "child_process.h"

#if defined(__SANITIZE_ADDRESS__)
// As in dlopen_asan_options.cpp: playhost reaches the engine through dlopen.
#define PLAYHOST_CHILD_ENV "export ASAN_OPTIONS=\"intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}\"; "
#else
#define PLAYHOST_CHILD_ENV ""
#endif

namespace playhosttest {

// The shell command that runs playhost on the built plug-in, after env: shell statements
// (export, unset), each ending in ";".
inline std::string playhost_command(const std::string& env, const std::string& args) {
    return std::string(PLAYHOST_CHILD_ENV) + env + " exec " + PLAYHOST_PATH + " --plugin " + PLAYPLUGIN_PATH + " " +
           args;
}

// ---- a child process with its standard input and output in our hands ------------------------

class Child {
public:
    // env: shell statements run before it (export, unset), each ending in ";".
    Child(const std::string& env, const std::string& args)
        : process_({"/bin/sh", "-c", playhost_command(env, args)}, engine_test::environment_with({}), true) {}
    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(static_cast<ssize_t>(text.size()), process_.write_input(text));
    }
    void close_input() { process_.close_input(); }
    // The next line for which pred holds (earlier ones are kept in all()); "" when the output
    // ends or nothing comes for a long time (a hang, not a speed check).
    std::string expect(const std::function<bool(const std::string&)>& pred) { return process_.expect(pred); }
    std::string expect(const std::string& part) {
        return expect([&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // Reads to the end; the exit status.
    int wait() { return process_.wait(); }
    const std::string& all() const { return process_.output(); }

private:
    engine_test::ChildProcess process_;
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
