// The operating-system calls the plug-in needs, behind one seam so that the subsystems
// build unchanged on Linux (os_posix.cpp) and Windows (os_win32.cpp).
#pragma once

#include <cstdint>

namespace plat {

// GetCurrentThreadId on Windows, the kernel thread id on Linux.
uint32_t current_thread_id();

// How many forks made this process, counted from the first current_thread_id (always 0 on
// Windows): what a thread found under its id holds while the count is unchanged.
uint32_t fork_generation();

// GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES: any object (a file counts too).
bool path_exists(const char* path);

// CreateDirectoryA(path, NULL): one level.
bool create_directory(const char* path);

// _time64(NULL): whole seconds since the Unix epoch.
int64_t time_seconds();

// The C library's rand, which the plug-in never seeds: seeding is the host's business.
int random_number();

// Deletes a file; false when there was none or it cannot be deleted.
bool remove_file(const char* path);

// Folder conventions of the platform's snapshot paths.
extern const char kPathSeparator[];  // "\\" on Windows, "/" on Linux
extern const char kDefaultFolder[];  // ".\\" on Windows, "./" on Linux
// On Linux a path that starts with a separator is absolute and its root exists; on Windows
// such a path (\snap, \\server\share) yields an empty first level that is never created.
extern const bool kLeadingSeparatorIsRoot;

}  // namespace plat
