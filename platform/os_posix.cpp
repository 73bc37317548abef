#include "os.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace plat {

uint32_t current_thread_id() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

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

const char kPathSeparator[] = "/";
const char kDefaultFolder[] = "./";
const bool kLeadingSeparatorIsRoot = true;

}  // namespace plat
