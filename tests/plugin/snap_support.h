// Helpers of the snapshot, file-name and concurrency tests: a scratch folder per test, a
// snapshot record builder and a recorder of the host's snapshot-done callbacks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playplugin.h"
#include "playsdk_double.h"

namespace snaptest {

namespace fs = std::filesystem;

enum Mode : int32_t { kSingle = 0, kBurst = 1, kFrames = 2, kSingleAlias = 3 };

// The separator that the path builder appends to a folder lacking one.
#if defined(_WIN32)
inline const std::string kSep = "\\";
#else
inline const std::string kSep = "/";
#endif
enum Format : int32_t { kJpeg = 0, kBmp = 1 };

// A folder of its own for each test, under the test's working directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "scratch_";
        name += info ? std::string(info->test_suite_name()) + "_" + info->name() : "any";
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
        m_path = name;
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
        fs::create_directory(m_path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Relative to the working directory, with "/" separators.
    std::string rel() const { return m_path.generic_string(); }
    std::string abs() const { return fs::absolute(m_path).generic_string(); }
    fs::path path() const { return m_path; }
    std::string operator/(const std::string& rest) const { return rel() + "/" + rest; }

private:
    fs::path m_path;
};

inline SnapParam make_param(int32_t mode, int32_t format, int32_t count, uint32_t interval,
                            const std::string& folder, const std::string& prefix) {
    SnapParam p;
    std::memset(&p, 0, sizeof p);
    p.mode = mode;
    p.format = format;
    p.quality = 80;
    p.count = count;
    p.interval = interval;
    std::strncpy(p.folder, folder.c_str(), sizeof p.folder - 1);
    std::strncpy(p.prefix, prefix.c_str(), sizeof p.prefix - 1);
    return p;
}

// One call of the snapshot-done callback as the host saw it.
struct Shot {
    int64_t reserved = -1;
    std::string path;
    int32_t code = 0;
    SnapParam* param = nullptr;
    SnapParam copy{};  // the record as it stood during the call
    void* user = nullptr;
    std::thread::id thread;
    bool file_existed = false;  // the picture file was on disk when the callback ran
};

// Records every callback; user value = the recorder. An optional hook runs inside the
// callback (after recording), e.g. to call back into the plug-in.
class Recorder {
public:
    static void callback(int64_t reserved, const char* path, int32_t code, SnapParam* param,
                         void* user) {
        auto* self = static_cast<Recorder*>(user);
        Shot shot;
        shot.reserved = reserved;
        shot.path = path ? path : "<null>";
        shot.code = code;
        shot.param = param;
        if (param) std::memcpy(&shot.copy, param, sizeof shot.copy);
        shot.user = user;
        shot.thread = std::this_thread::get_id();
        std::error_code ignored;
        shot.file_existed = path && fs::is_regular_file(path, ignored);
        std::function<void(const Shot&)> hook;
        {
            // Notified under the lock: a waiter may destroy the recorder once it wakes.
            std::lock_guard<std::mutex> hold(self->m_lock);
            self->m_shots.push_back(shot);
            hook = self->m_hook;
            self->m_changed.notify_all();
        }
        if (hook) hook(shot);
    }

    void set_hook(std::function<void(const Shot&)> hook) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_hook = std::move(hook);
    }
    size_t size() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_shots.size();
    }
    std::vector<Shot> shots() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_shots;
    }
    // True once at least n callbacks came (within a generous bound).
    bool wait_for(size_t n, int timeout_ms = 10000) const {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                  [&] { return m_shots.size() >= n; });
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<Shot> m_shots;
    std::function<void(const Shot&)> m_hook;
};

// Waits until the channel's job has ended by itself. The probe is a start with an invalid
// mode: refused as busy (8001) while a job runs, otherwise refused with nothing recorded and
// no side effect on later jobs. Only while the channel plays (else every start is refused
// without a record), and not for frame mode, whose running job a start replaces.
inline bool wait_idle(PLAY_HANDLE h, int timeout_ms = 10000) {
    SnapParam probe = make_param(4, kJpeg, 0, 0, "", "");
    Play_GetLastError(h);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const int32_t result = Play_StartSnapShot(h, &probe, nullptr, nullptr);
        const int32_t error = Play_GetLastError(h);
        if (result == -1 && error == 0) return true;
        if (error != PLUGIN_ERR_PARAM) {
            ADD_FAILURE() << "probe: result " << result << ", error " << error;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The fields of a picture name of the shape head + "_" + field + "_" + field ... + tail, or
// nothing when the name has another shape. (No std::regex: GCC 12 warns inside it under
// the sanitizers.)
inline std::vector<std::string> name_fields(const std::string& path, const std::string& head,
                                            const std::string& tail) {
    if (path.size() < head.size() + tail.size() + 1 || path.compare(0, head.size(), head) != 0 ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0 || path[head.size()] != '_')
        return {};
    const std::string middle =
        path.substr(head.size() + 1, path.size() - head.size() - 1 - tail.size());
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t bar = middle.find('_', from);
        fields.push_back(middle.substr(from, bar == std::string::npos ? bar : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return fields;
}

inline bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

inline bool upper_hex16(const std::string& text) {
    if (text.size() != 16) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The handle as the file names print it: sixteen upper-case hex digits.
inline std::string handle_hex(PLAY_HANDLE h) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    return text;
}

inline std::vector<DblCall> calls_of(const char* op) {
    std::vector<DblCall> out;
    DblCall c{};
    for (int i = 0; dbl_find_call(op, i, &c); ++i) out.push_back(c);
    return out;
}

}  // namespace snaptest
