// Texts kept oldest first in one byte buffer, each text in one piece, at most a fixed number of
// them. The log ring and the event log hold their log lines here: a push copies the bytes in
// and a drop moves an offset, so once the buffer has grown to what the ring holds, a steady
// flood of lines allocates nothing. The buffer grows to fit and shrinks when it holds far less
// than it could, so memory follows what is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora::server {

class TextRing {
  public:
    static constexpr std::size_t min_bytes = 16 * 1024;

    explicit TextRing(std::size_t max_count);

    [[nodiscard]] std::size_t size() const { return count_; }
    [[nodiscard]] bool full() const { return count_ == slots_.size(); }
    // The i-th text held, 0 the oldest; valid until the next push.
    [[nodiscard]] std::string_view operator[](std::size_t i) const;

    // Appends a copy of `text`; the ring must not be full.
    void push_back(std::string_view text);
    // Drops the oldest text; the ring must not be empty.
    void pop_front();

    // The size of the byte buffer, for tests of its growth.
    [[nodiscard]] std::size_t byte_capacity() const { return capacity_; }

  private:
    // Where a text lies: positions count bytes from the buffer's last rebuild and map to
    // position % capacity_; a text that would cross the buffer's end starts at its beginning.
    struct Slot {
        std::uint64_t position = 0;
        std::size_t size = 0;
    };
    // The slot of the i-th text held.
    [[nodiscard]] std::size_t index(std::size_t i) const;
    // Moves the held texts into a buffer of `capacity` bytes, from position 0.
    void rebuild(std::size_t capacity);

    std::vector<Slot> slots_;  // circular; slots_[first_] is the oldest
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;  // a power of two, or 0 before the first push
    std::uint64_t end_ = 0;     // the position after the newest text
    std::size_t held_ = 0;      // the bytes of the texts held
};

}  // namespace velmora::server
