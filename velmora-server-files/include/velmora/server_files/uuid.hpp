// UUIDs as the game's files hold them: the 128-bit value, and its reading with the rules of
// Java's UUID.fromString (short groups, a '+' sign, digits of any script, as the JDK accepts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::server_files {

struct Uuid {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// UUID.fromString: at most 36 UTF-16 units, exactly five '-'-separated groups, each read as
// Long.parseLong(group, 16) and cut to 32/16/16/16/48 bits. None where Java throws.
[[nodiscard]] std::optional<Uuid> parse_uuid(std::string_view text);

// The 36-character lower-case 8-4-4-4-12 text.
[[nodiscard]] std::string format_uuid(Uuid uuid);

// The version-3 name UUID of "OfflinePlayer:" + name (UUID.nameUUIDFromBytes).
[[nodiscard]] Uuid offline_player_uuid(std::string_view name);

// UUID.nameUUIDFromBytes of arbitrary bytes: MD5 with the version and variant bits set.
[[nodiscard]] Uuid name_uuid_from_bytes(std::string_view bytes);

}  // namespace velmora::server_files
