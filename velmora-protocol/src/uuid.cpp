// Player UUIDs: their text forms and the offline-mode UUID.
#include "velmora/protocol/uuid.hpp"

#include <string>

#include "velmora/protocol/md5.hpp"

namespace velmora::protocol {

// Packs sixteen bytes into two 64-bit halves, most significant byte first, and unpacks them again;
// the dashed text and the name-derived UUID both go through that byte order. Eight shifts of eight
// bits push out whatever a half held before.
Uuid uuid_from_bytes(const std::array<std::uint8_t, 16>& bytes) {
    Uuid uuid;
    for (int i = 0; i < 8; ++i) {
        uuid.most_significant = (uuid.most_significant << 8) | bytes[i];
        uuid.least_significant = (uuid.least_significant << 8) | bytes[8 + i];
    }
    return uuid;
}

std::array<std::uint8_t, 16> uuid_to_bytes(const Uuid& uuid) {
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(uuid.most_significant >> (56 - 8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(uuid.least_significant >> (56 - 8 * i));
    }
    return bytes;
}

std::string format_uuid(const Uuid& uuid) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    int n = 0;
    for (const auto b : uuid_to_bytes(uuid)) {
        // n counts bytes, not digits, so the dashes split the text into 8, 4, 4, 4 and 12 digits,
        // 36 characters in all.
        if (n == 4 || n == 6 || n == 8 || n == 10) text.push_back('-');
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
        ++n;
    }
    return text;
}

Uuid offline_player_uuid(std::string_view name) {
    std::string text = "OfflinePlayer:";
    text.append(name);
    auto bytes = md5_digest(text);
    // Stamps version 3 and the RFC variant over the digest: 0xff in bytes 6 and 8 becomes 0x3f and
    // 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x30);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return uuid_from_bytes(bytes);
}

}  // namespace velmora::protocol
