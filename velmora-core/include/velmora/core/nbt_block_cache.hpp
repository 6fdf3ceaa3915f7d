// The allocator of compound entries, list elements and texts. A chunk read makes and frees
// hundreds of small blocks of a few sizes; the general allocator keeps only a handful of each
// size at hand, so each thread keeps a bounded number of freed blocks per size for the next
// read.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace velmora::core {

namespace nbt_detail {
// A block of at least `bytes`, from the thread's cache when one of that size is there.
[[nodiscard]] void* cached_block(std::size_t bytes);
// Gives a block of `bytes` back: to the cache while it has room, else to the heap.
void release_block(void* block, std::size_t bytes) noexcept;
}  // namespace nbt_detail

template <class T>
struct NbtBlockAllocator {
    using value_type = T;

    NbtBlockAllocator() noexcept = default;
    template <class U>
    NbtBlockAllocator(const NbtBlockAllocator<U>&) noexcept {}  // NOLINT: rebinding

    [[nodiscard]] T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(nbt_detail::cached_block(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept {
        nbt_detail::release_block(block, n * sizeof(T));
    }

    template <class U>
    friend bool operator==(const NbtBlockAllocator&, const NbtBlockAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace velmora::core
