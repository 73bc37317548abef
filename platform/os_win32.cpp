// The operating-system seam over Win32 and the Microsoft C runtime.
#include "os.h"

#include <windows.h>

#include <stdlib.h>
#include <time.h>

namespace plat {

uint32_t current_thread_id() {
    return static_cast<uint32_t>(GetCurrentThreadId());
}

// Windows has no fork, so ids cached per thread never go stale.
uint32_t fork_generation() {
    return 0;
}

bool path_exists(const char* path) {
    return path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// False also when the folder already exists, so false alone does not mean it is absent.
bool create_directory(const char* path) {
    return path && CreateDirectoryA(path, nullptr) != 0;
}

int64_t time_seconds() {
    return static_cast<int64_t>(_time64(nullptr));
}

// Microsoft's rand yields 0 to 32767 and keeps its seed per thread.
int random_number() {
    return rand();
}

// Unlike unlink, DeleteFileA refuses a read-only file.
bool remove_file(const char* path) {
    return path && DeleteFileA(path) != 0;
}

const char kPathSeparator[] = "\\";
const char kDefaultFolder[] = ".\\";
const bool kLeadingSeparatorIsRoot = false;

}  // namespace plat
