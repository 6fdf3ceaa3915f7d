// The player profile as the protocol carries it: UUID, name and signed properties (skins).
// Used by the login packets, the player list update and the version translators.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"

namespace velmora::protocol {

struct Property {
    std::string name;                      // at most 64 UTF-16 units on read
    std::string value;                     // at most 32767
    std::optional<std::string> signature;  // at most 1024

    friend bool operator==(const Property&, const Property&) = default;
};

struct GameProfile {
    UuidBytes id{};
    std::string name;                  // at most 16 UTF-16 units on read
    std::vector<Property> properties;  // at most 16 on read

    friend bool operator==(const GameProfile&, const GameProfile&) = default;
};

inline constexpr std::size_t profile_name_max_units = 16;
inline constexpr std::size_t profile_properties_max = 16;

[[nodiscard]] DecodeResult<Property> read_profile_property(PacketReader& in);
void write_profile_property(PacketWriter& out, const Property& property);

// A VarInt count of at most 16, then the properties.
[[nodiscard]] DecodeResult<std::vector<Property>> read_profile_properties(PacketReader& in);
void write_profile_properties(PacketWriter& out, const std::vector<Property>& properties);

[[nodiscard]] DecodeResult<GameProfile> read_game_profile(PacketReader& in);
void write_game_profile(PacketWriter& out, const GameProfile& profile);

}  // namespace velmora::protocol
