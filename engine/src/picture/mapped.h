// Large blocks in anonymous mappings of their own. The heap keeps a freed block for reuse in
// the arena of the thread that made it, and freeing one it mapped raises the sizes below
// which it keeps what is freed (its dynamic thresholds, process-wide): a one-hour index or a
// picture freed there would make every thread's arena hold that much more after it.
#ifndef PLAYSDK_MAPPED_H
#define PLAYSDK_MAPPED_H

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace playsdk {

// From this size on a block is mapped; smaller ones come from the heap.
constexpr size_t kMappedFrom = 64 * 1024;

// size bytes, mapped from kMappedFrom on; throws std::bad_alloc.
void* allocate_large(size_t size);
// Frees a block of allocate_large with the same size.
void free_large(void* p, size_t size) noexcept;

// A standard allocator over allocate_large, for containers that grow to the size of a file.
template <class T>
struct MappedAllocator {
    using value_type = T;
    MappedAllocator() = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocate_large(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { free_large(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const MappedAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const MappedAllocator<U>&) const noexcept { return false; }
};

template <class T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace playsdk

#endif
