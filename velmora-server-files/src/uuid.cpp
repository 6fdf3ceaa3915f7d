// format_uuid and offline_player_uuid belong to the protocol library; they live here until
// that library's versions land, behind the same names, so callers switch without changes.
#include "velmora/server_files/uuid.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "utf8.hpp"
#include "velmora/core/java_number.hpp"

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
    const std::uint64_t limit = negative ? 0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFULL;
    for (; i < s.size(); ++i) {
        const auto d = core::java_digit(s[i]);
        if (!d || *d >= 16) return std::nullopt;
        if (v > (limit - static_cast<std::uint64_t>(*d)) / 16) return std::nullopt;
        v = v * 16 + static_cast<std::uint64_t>(*d);
    }
    return negative ? ~v + 1 : v;
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
    const std::u32string s = decode_utf8_to_scalars(text);
    std::size_t units = 0;
    for (char32_t c : s) units += c > 0xFFFF ? 2 : 1;
    if (units > 36) return std::nullopt;
    std::array<std::u32string_view, 5> parts;
    std::size_t start = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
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
    u.high = ((v[0] & 0xFFFFFFFFULL) << 32) | ((v[1] & 0xFFFFULL) << 16) | (v[2] & 0xFFFFULL);
    u.low = ((v[3] & 0xFFFFULL) << 48) | (v[4] & 0xFFFFFFFFFFFFULL);
    return u;
}

std::string format_uuid(Uuid u) {
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", u.high >> 32, (u.high >> 16) & 0xFFFF,
                       u.high & 0xFFFF, u.low >> 48, u.low & 0xFFFFFFFFFFFFULL);
}

Uuid name_uuid_from_bytes(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_md5(), nullptr);
    md[6] = static_cast<unsigned char>((md[6] & 0x0F) | 0x30);
    md[8] = static_cast<unsigned char>((md[8] & 0x3F) | 0x80);
    Uuid u;
    for (int i = 0; i < 8; ++i) u.high = (u.high << 8) | md[static_cast<std::size_t>(i)];
    for (int i = 8; i < 16; ++i) u.low = (u.low << 8) | md[static_cast<std::size_t>(i)];
    return u;
}

Uuid offline_player_uuid(std::string_view name) {
    return name_uuid_from_bytes(std::string("OfflinePlayer:") + std::string(name));
}

}  // namespace velmora::server_files
