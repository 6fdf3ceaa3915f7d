// UUIDs as the game's files hold them: the 128-bit value, and its reading with the rules of
// Java's UUID.fromString (short groups, a '+' sign, digits of any script, as the JDK accepts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/protocol/uuid.hpp"

namespace velmora::server_files {

using protocol::format_uuid;
using protocol::offline_player_uuid;
using protocol::Uuid;

// UUID.fromString: at most 36 UTF-16 units, exactly five '-'-separated groups, each read as
// Long.parseLong(group, 16) and cut to 32/16/16/16/48 bits. None where Java throws.
[[nodiscard]] std::optional<Uuid> parse_uuid(std::string_view text);

// UUID.nameUUIDFromBytes of arbitrary bytes: MD5 with the version and variant bits set.
[[nodiscard]] Uuid name_uuid_from_bytes(std::string_view bytes);

}  // namespace velmora::server_files
