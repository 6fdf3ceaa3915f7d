// Player UUIDs as the game forms and writes them: the canonical 8-4-4-4-12 text and the
// name-based UUID an offline-mode server gives a player.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::protocol {

// A UUID as its 128-bit value, split in two halves like Java's UUID.
struct Uuid {
    std::uint64_t most_significant = 0;
    std::uint64_t least_significant = 0;

    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;
};

// The 16 bytes big-endian (the usual byte order of a UUID) and back.
[[nodiscard]] Uuid uuid_from_bytes(const std::array<std::uint8_t, 16>& bytes);
[[nodiscard]] std::array<std::uint8_t, 16> uuid_to_bytes(const Uuid& uuid);

// 36 characters: 32 lower-case, zero-padded hex digits grouped 8-4-4-4-12.
[[nodiscard]] std::string format_uuid(const Uuid& uuid);

// The version-3 UUID of MD5("OfflinePlayer:" + name), as Java's UUID.nameUUIDFromBytes makes
// it. The name is taken as it is, unchecked.
[[nodiscard]] Uuid offline_player_uuid(std::string_view name);

}  // namespace velmora::protocol
