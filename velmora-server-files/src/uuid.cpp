// UUIDs as the game's files hold them.
#include "velmora/server_files/uuid.hpp"

#include <array>

#include "velmora/protocol/md5.hpp"

#include "velmora/core/java_number.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::server_files {

namespace {

// Long.parseLong(group, 16): optional sign, at least one digit, no overflow of a signed long.
std::optional<std::uint64_t> parse_hex_long(std::u32string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == U'+' || s[0] == U'-')) {
        negative = s[0] == U'-';
        i = 1;
    }
    if (i >= s.size()) return std::nullopt;
    std::uint64_t v = 0;
    // The negative side reaches one further, as in a signed 64-bit number: "-8000000000000000" is
    // accepted and the same digits without the sign are not.
    const std::uint64_t limit = negative ? 0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFULL;
    for (; i < s.size(); ++i) {
        const auto d = core::java_digit(s[i]);
        if (!d || *d >= 16) return std::nullopt;
        // Tested before v grows, so the unsigned value cannot pass the limit or wrap.
        if (v > (limit - static_cast<std::uint64_t>(*d)) / 16) return std::nullopt;
        v = v * 16 + static_cast<std::uint64_t>(*d);
    }
    // A negative group becomes its two's complement, so "-1" gives all 64 bits set.
    return negative ? ~v + 1 : v;
}

}  // namespace

// Needs five groups but not their full width, so "0-0-0-0-1" is valid. format_uuid may therefore
// write a different text from the one read.
std::optional<Uuid> parse_uuid(std::string_view text) {
    const std::u32string s = core::decode_utf8(text);
    std::size_t units = 0;
    // Counts UTF-16 units, as the length of a Java string does, so a character above U+FFFF counts
    // as two.
    for (char32_t c : s) units += c > 0xFFFF ? 2 : 1;
    if (units > 36) return std::nullopt;
    std::array<std::u32string_view, 5> parts;
    std::size_t start = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        // The end of the text closes the last group. A trailing dash leaves an empty group, which
        // parse_hex_long refuses.
        if (i == s.size() || s[i] == U'-') {
            if (n == 5) return std::nullopt;
            parts[n++] = std::u32string_view(s).substr(start, i - start);
            start = i + 1;
        }
    }
    if (n != 5) return std::nullopt;
    std::array<std::uint64_t, 5> v{};
    for (std::size_t k = 0; k < 5; ++k) {
        auto part = parse_hex_long(parts[k]);
        if (!part) return std::nullopt;
        v[k] = *part;
    }
    Uuid u;
    // Groups longer than their field lose the high bits instead of failing: "100000001" as the
    // first group gives 1.
    u.most_significant =
        ((v[0] & 0xFFFFFFFFULL) << 32) | ((v[1] & 0xFFFFULL) << 16) | (v[2] & 0xFFFFULL);
    u.least_significant = ((v[3] & 0xFFFFULL) << 48) | (v[4] & 0xFFFFFFFFFFFFULL);
    return u;
}

// Builds a version 3 UUID from the MD5 of the bytes, so the same bytes give the same UUID each
// time.
Uuid name_uuid_from_bytes(std::string_view bytes) {
    auto md = protocol::md5_digest(bytes);
    // These two lines set the version and variant bits: AB in byte 6 becomes 3B, and FF in byte 8
    // becomes BF.
    md[6] = static_cast<std::uint8_t>((md[6] & 0x0F) | 0x30);
    md[8] = static_cast<std::uint8_t>((md[8] & 0x3F) | 0x80);
    return protocol::uuid_from_bytes(md);
}

}  // namespace velmora::server_files
