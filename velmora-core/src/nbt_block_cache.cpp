// Per-thread cache of freed compound entry blocks, by size, with a fixed bound on what it keeps.
#include "velmora/core/nbt_block_cache.hpp"

#include <cstdint>

namespace velmora::core::nbt_detail {

namespace {

// Blocks are cached by size in steps of this many bytes, up to the largest cached size.
constexpr std::size_t STEP = 8;
constexpr std::size_t LARGEST = 1024;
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
    bool closed;  // the thread is ending: nothing more is kept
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

bool cacheable(std::size_t bytes) {
    return bytes >= sizeof(FreeBlock) && bytes <= LARGEST && bytes % STEP == 0;
}

}  // namespace

void* cached_block(std::size_t bytes) {
    if (cacheable(bytes)) {
        FreeBlock*& head = cache.heads[bytes / STEP - 1];
        if (head != nullptr) {
            FreeBlock* block = head;
            head = block->next;
            cache.kept_bytes -= bytes;
            return block;
        }
    }
    return ::operator new(bytes);
}

void release_block(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (cacheable(bytes) && !cache.closed && cache.kept_bytes + bytes <= KEPT_BYTES) {
        thread_local Drainer drainer;
        auto* free_block = static_cast<FreeBlock*>(block);
        FreeBlock*& head = cache.heads[bytes / STEP - 1];
        free_block->next = head;
        head = free_block;
        cache.kept_bytes += bytes;
        return;
    }
    ::operator delete(block);
}

}  // namespace velmora::core::nbt_detail
