// Snapshot file names and the folders they go into.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os.h"
#include "plugin/channel.h"
#include "snapshot/snapshot.h"

namespace snapshot {

std::string build_path(CPlayChannel& ch, const char* folder, const char* prefix,
                       const char* extension) {
    if (!folder || folder[0] == '\0') folder = plat::kDefaultFolder;
    create_folder(folder);
    if (!extension) extension = "unknow";
    std::string path(folder);
    const char last = path.back();
    if (last != '\\' && last != '/') path += plat::kPathSeparator;
    if (prefix) path += prefix;
    const int32_t seq = ch.m_snapSeq.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t seconds = plat::time_seconds();
    const uint32_t thread = plat::current_thread_id();
    // The channel's address as sixteen upper-case hex digits, on every platform (the C
    // libraries do not agree on what %p prints).
    char suffix[100];
    std::memset(suffix, 0, sizeof suffix);
    std::snprintf(suffix, sizeof suffix - 1, "_%" PRIu32 "_%016" PRIX64 "_%" PRId64 "%" PRId32 ".%s",
                  thread, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&ch)), seconds, seq,
                  extension);
    path += suffix;
    return path;
}

void create_folder(const char* path) {
    if (!path) return;
    std::string copy(path);
    const size_t dot = copy.rfind('.');
    size_t separator = copy.rfind('/');
    if (separator == std::string::npos) separator = copy.rfind('\\');
    if (separator == std::string::npos) {
        copy += '/';
        separator = copy.size() - 1;
    }
    if (dot != std::string::npos && dot > separator) copy.resize(separator);

    // The walk ends the copy at each separator in turn, creating that level where missing.
    size_t end = copy.size();
    for (size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] != '\\' && copy[i] != '/') continue;
        const std::string level = copy.substr(0, i);
        // Only "/" names the root; a leading backslash is an ordinary (uncreatable) first level.
        const bool root = i == 0 && copy[0] == '/' && plat::kLeadingSeparatorIsRoot;
        if (!root && !plat::path_exists(level.c_str()) &&
            !plat::create_directory(level.c_str())) {
            end = i;
            break;
        }
        copy[i] = '/';
    }
    copy.resize(end);
    if (!copy.empty() && !plat::path_exists(copy.c_str())) plat::create_directory(copy.c_str());
}

}  // namespace snapshot
