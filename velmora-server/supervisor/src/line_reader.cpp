// Bounded line splitting and UTF-8 repair.
#include "velmora/server/supervisor/line_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::server::supervisor {

namespace {

// The length of the longest valid UTF-8 start of `text`.
std::size_t valid_utf8_prefix(std::string_view text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const auto* p = begin;
    // One top bit per byte. A word that has none of them set is eight ASCII bytes, whatever the
    // byte order.
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    // Game output is mostly ASCII: look for a high bit 32 bytes at a time, then eight.
    while (end - p >= 32) {
        std::uint64_t words[4];
        std::memcpy(words, p, 32);
        // Leaves `p` at the start of the block, so the loop below looks at these 32 bytes again
        // and finds the exact place.
        if (((words[0] | words[1] | words[2] | words[3]) & high_bits) != 0) break;
        p += 32;
    }
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t word;
            // memcpy, because `p` can stand at an address not aligned for a 64-bit load.
            std::memcpy(&word, p, 8);
            if ((word & high_bits) == 0) {
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const auto c = core::decode_utf8_at(text, static_cast<std::size_t>(p - begin));
        if (!c.well_formed) break;
        p += c.length;
    }
    return static_cast<std::size_t>(p - begin);
}

// Appends `text` from `from` on, each invalid sequence replaced by U+FFFD.
void append_repaired(std::string& out, std::string_view text, std::size_t from) {
    while (from < text.size()) {
        const auto c = core::decode_utf8_at(text, from);
        if (c.well_formed) {
            out.append(text.substr(from, c.length));
        } else {
            core::append_utf8(out, U'\uFFFD');
        }
        // Steps over malformed sequences too, so decode_utf8_at must report a length of at least 1
        // for them or this loop would not end.
        from += c.length;
    }
}

}  // namespace

std::string repair_utf8(std::string text) {
    const auto valid = valid_utf8_prefix(text);
    if (valid == text.size()) return text;
    std::string out(text.data(), valid);
    append_repaired(out, text, valid);
    return out;
}

// The result points into `text` when that is valid already, else into `scratch`, so it lasts only
// as long as both are left alone. `text` must not itself view `scratch`, which is overwritten
// while `text` is still being read.
std::string_view repair_utf8(std::string_view text, std::string& scratch) {
    const auto valid = valid_utf8_prefix(text);
    if (valid == text.size()) return text;
    scratch.assign(text.data(), valid);
    append_repaired(scratch, text, valid);
    return scratch;
}

// With "abc" followed by the two bytes C3 A9, a limit of 4 ends on C3, which needs 2 bytes but has
// 1, so the cut is 3. A limit of 5 skips A9 as a continuation byte, finds C3 with both bytes
// present and returns 5.
std::size_t utf8_cut(std::string_view text, std::size_t limit) {
    const std::size_t size = std::min(text.size(), limit);
    // Find the start of the last character in the prefix; when that character needs more
    // bytes than the prefix holds, cut before it.
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t needed = byte < 0x80    ? 1
                                   : byte >= 0xF0 ? 4
                                   : byte >= 0xE0 ? 3
                                   : byte >= 0xC0 ? 2
                                                  : 1;
        // Never cuts to 0 for a character that starts the text: a caller that loops over the
        // pieces would make no progress.
        if (needed > back && size - back > 0) return size - back;
        return size;
    }
    return size;
}

// The minimum of 4 lets the longest UTF-8 character fit in one piece. An empty buffer could only
// ever read 0 bytes, which next_view takes for the end.
LineReader::LineReader(ReadSome source, std::size_t max_line, std::size_t buffer_size)
    : source_(std::move(source)),
      max_line_(std::max<std::size_t>(max_line, 4)),
      buffer_(std::max<std::size_t>(buffer_size, 1)) {}

// Copies the view, so the result stays valid across later calls, unlike that of next_view.
std::expected<std::optional<std::string>, std::error_code> LineReader::next() {
    VELMORA_TRY_ASSIGN(const auto line, next_view());
    if (!line) return std::optional<std::string>();
    return std::optional<std::string>(*line);
}

// The view points into `buffer_` or `line_` and holds only until the next call. An empty line
// comes back as an empty view; nullopt means the end of the source.
std::expected<std::optional<std::string_view>, std::error_code> LineReader::next_view() {
    for (;;) {
        if (begin_ == end_) {
            if (ended_) {
                // A last line without a newline is handed out once. `carry_` is empty after that,
                // so further calls return nullopt without reading the source again.
                if (carry_.empty()) return std::optional<std::string_view>();
                line_.swap(carry_);
                carry_.clear();
                return std::optional<std::string_view>(line_);
            }
            // Runs just before each read, repeats after an interruption included, but not while
            // the buffer still holds data.
            if (before_read_) before_read_();
            auto got = source_(buffer_);
            if (!got) {
                if (got.error() == std::errc::interrupted) continue;
                return std::unexpected(got.error());
            }
            if (*got == 0) {
                ended_ = true;
                continue;
            }
            begin_ = 0;
            end_ = *got;
        }
        const auto* start = reinterpret_cast<const char*>(buffer_.data()) + begin_;
        const auto available = end_ - begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t take =
            newline != nullptr ? static_cast<std::size_t>(newline - start) : available;
        // Can't wrap around: `carry_` never grows past `max_line_`, because longer input takes the
        // branch below.
        const std::size_t room = max_line_ - carry_.size();
        // With a cap of 4, "abcdefg\n" gives "abcd" and then "efg". A line of exactly 4 bytes is
        // not split, since `take` equals `room`.
        if (take > room) {
            // Over the cap: hand out a piece cut at a character boundary; the few bytes past
            // the cut start the next piece.
            carry_.append(start, room);
            begin_ += room;
            const auto cut = utf8_cut(carry_, max_line_);
            line_.assign(carry_, 0, cut);
            carry_.erase(0, cut);
            return std::optional<std::string_view>(line_);
        }
        if (newline != nullptr && carry_.empty()) {
            // The whole line is in the buffer: hand it out from there.
            begin_ += take + 1;
            std::string_view line(start, take);
            if (line.ends_with('\r')) line.remove_suffix(1);
            return std::optional(line);
        }
        carry_.append(start, take);
        begin_ += take;
        if (newline == nullptr) continue;
        // Steps over the newline, which `take` does not count; otherwise the next call would
        // return an extra empty line.
        ++begin_;
        line_.swap(carry_);
        carry_.clear();
        if (line_.ends_with('\r')) line_.pop_back();
        return std::optional<std::string_view>(line_);
    }
}

}  // namespace velmora::server::supervisor
