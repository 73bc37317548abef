/*
 * Takes small blocks from the heap and large ones from mmap, storing no header: free_large picks
 * the matching release from the size alone, so callers must keep it.
 */
#include "picture/mapped.h"

#include <sys/mman.h>
#include <unistd.h>

namespace playsdk {

namespace {

size_t mapped_length(size_t size) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 65537 gives 17 pages, 69632 bytes.
    return (size + page - 1) / page * page;
}

}  // namespace

void* allocate_large(size_t size) {
    if (size < kMappedFrom) return ::operator new(size);
    void* p = mmap(nullptr, mapped_length(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

void free_large(void* p, size_t size) noexcept {
    if (!p) return;
    if (size < kMappedFrom) ::operator delete(p);
    else munmap(p, mapped_length(size));
}

}  // namespace playsdk
