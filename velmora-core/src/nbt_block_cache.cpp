// Per-thread cache of freed NBT blocks (entries, lists, texts), by size, with a fixed bound on
// what it keeps.
#include "velmora/core/nbt_block_cache.hpp"

#include <cstdint>

namespace velmora::core::nbt_detail {

namespace {

// Blocks are cached by size in steps of this many bytes, up to the largest cached size.
constexpr std::size_t STEP = 8;
constexpr std::size_t LARGEST = 2048;
constexpr std::size_t CLASSES = LARGEST / STEP;
// Per thread at most this many bytes wait in the cache.
constexpr std::size_t KEPT_BYTES = 256 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

// Plain data, so it stays usable while other thread-local objects are destroyed.
struct Cache {
    FreeBlock* heads[CLASSES];
    std::size_t kept_bytes;
    bool drained_at_exit;  // the thread's Drainer exists
    bool closed;           // the thread is ending: nothing more is kept
};
thread_local Cache cache{};

void drain() noexcept {
    for (auto& head : cache.heads) {
        while (head != nullptr) {
            FreeBlock* block = head;
            head = block->next;
            ::operator delete(block);
        }
    }
    cache.kept_bytes = 0;
}

// Frees the cache when its thread ends.
struct Drainer {
    Drainer() = default;
    Drainer(const Drainer&) = delete;
    Drainer& operator=(const Drainer&) = delete;
    ~Drainer() {
        drain();
        cache.closed = true;
    }
};

// Blocks are handed out rounded up to their class, so any size up to LARGEST is cached.
bool cacheable(std::size_t bytes) {
    return bytes <= LARGEST;
}
std::size_t class_of(std::size_t bytes) {
    return bytes <= sizeof(FreeBlock) ? 0 : (bytes - 1) / STEP;
}

}  // namespace

void* cached_block(std::size_t bytes) {
    if (cacheable(bytes)) {
        const std::size_t k = class_of(bytes);
        FreeBlock*& head = cache.heads[k];
        if (head != nullptr) {
            FreeBlock* block = head;
            head = block->next;
            // The next block of this size is likely the next one asked for: fetch its line
            // now, as a read usually takes many of one size in a row.
            if (head != nullptr) __builtin_prefetch(head, 1);
            cache.kept_bytes -= (k + 1) * STEP;
            return block;
        }
        return ::operator new((k + 1) * STEP);
    }
    return ::operator new(bytes);
}

void release_block(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (cacheable(bytes)) {
        const std::size_t k = class_of(bytes);
        if (!cache.closed && cache.kept_bytes + (k + 1) * STEP <= KEPT_BYTES) {
            if (!cache.drained_at_exit) {
                thread_local Drainer drainer;
                cache.drained_at_exit = true;
            }
            auto* free_block = static_cast<FreeBlock*>(block);
            FreeBlock*& head = cache.heads[k];
            free_block->next = head;
            head = free_block;
            cache.kept_bytes += (k + 1) * STEP;
            return;
        }
    }
    ::operator delete(block);
}

}  // namespace velmora::core::nbt_detail
