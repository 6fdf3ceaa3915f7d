// The ring of texts in one byte buffer.
#include "velmora/server/text_ring.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velmora::server {

TextRing::TextRing(std::size_t max_count) : slots_(std::max<std::size_t>(max_count, 1)) {}

std::size_t TextRing::index(std::size_t i) const {
    const std::size_t at = first_ + i;
    return at >= slots_.size() ? at - slots_.size() : at;
}

std::string_view TextRing::operator[](std::size_t i) const {
    const Slot& s = slots_[index(i)];
    if (s.size == 0) return {};
    return {bytes_.get() + (s.position & (capacity_ - 1)), s.size};
}

void TextRing::rebuild(std::size_t capacity) {
    auto fresh = std::make_unique_for_overwrite<char[]>(capacity);
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        Slot& s = slots_[index(i)];
        if (s.size != 0)
            std::memcpy(fresh.get() + position, bytes_.get() + (s.position & (capacity_ - 1)),
                        s.size);
        s.position = position;
        position += s.size;
    }
    bytes_ = std::move(fresh);
    capacity_ = capacity;
    end_ = position;
}

void TextRing::push_back(std::string_view text) {
    const std::size_t n = text.size();
    std::uint64_t position = end_;
    if (n != 0) {
        // Room for what is held, the new text and the gap a wrap may leave before it, and no
        // more: the buffers of both records stay small enough to live in a core's cache while
        // a flood turns them over.
        const auto fitting = [&] { return std::bit_ceil(std::max(min_bytes, held_ + 2 * n)); };
        if (capacity_ != 0) {
            const auto offset = position & (capacity_ - 1);
            if (offset + n > capacity_) position += capacity_ - offset;
        }
        const std::uint64_t oldest = count_ != 0 ? slots_[first_].position : position;
        if (capacity_ == 0 || position + n - oldest > capacity_) {
            rebuild(fitting());
            position = end_;
        } else if (capacity_ > min_bytes && 8 * (held_ + n) < capacity_) {
            // Far more room than is held: give most of it back.
            rebuild(fitting());
            position = end_;
        }
        std::memcpy(bytes_.get() + (position & (capacity_ - 1)), text.data(), n);
    }
    slots_[index(count_)] = Slot{position, n};
    ++count_;
    end_ = position + n;
    held_ += n;
}

void TextRing::pop_front() {
    held_ -= slots_[first_].size;
    if (++first_ == slots_.size()) first_ = 0;
    if (--count_ == 0) end_ = 0;
}

}  // namespace velmora::server
