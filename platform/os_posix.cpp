#include "os.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace plat {

namespace {

// The kernel id of this thread, asked once: every failure path and every read of the last
// error needs it, and the system call costs more than the rest of such a call.
thread_local uint32_t t_thread_id = 0;
std::atomic<uint32_t> g_forks{0};

// A forked child's one thread has a new id.
void forget_thread_id() {
    t_thread_id = 0;
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

uint32_t current_thread_id() {
    if (t_thread_id != 0) return t_thread_id;
    static const bool forget_in_child = pthread_atfork(nullptr, nullptr, forget_thread_id) == 0;
    (void)forget_in_child;
    t_thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
    return t_thread_id;
}

uint32_t fork_generation() { return g_forks.load(std::memory_order_relaxed); }

bool path_exists(const char* path) {
    struct stat info;
    return path && stat(path, &info) == 0;
}

bool create_directory(const char* path) {
    return path && mkdir(path, 0777) == 0;
}

int64_t time_seconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

int random_number() {
    return std::rand();
}

bool remove_file(const char* path) {
    return path && unlink(path) == 0;
}

const char kPathSeparator[] = "/";
const char kDefaultFolder[] = "./";
const bool kLeadingSeparatorIsRoot = true;

}  // namespace plat
