// Reading and writing the game profile field.
#include "velmora/protocol/packets/game_profile.hpp"

#include <algorithm>

#include "velmora/core/try.hpp"

namespace velmora::protocol {

namespace {
constexpr std::size_t property_name_max_units = 64;
constexpr std::size_t property_value_max_units = 32767;
constexpr std::size_t property_signature_max_units = 1024;
// Caps the first reservation, not the number of properties.
constexpr std::size_t initial_property_room = 4;
}  // namespace

// Name, value and a flag byte, then a signature only if the flag is true. An empty signature that
// is present stays distinct from no signature, and the writer derives the flag from that.
DecodeResult<Property> read_profile_property(PacketReader& in) {
    Property p;
    VELMORA_TRY_ASSIGN(p.name, in.read_string(property_name_max_units));
    VELMORA_TRY_ASSIGN(p.value, in.read_string(property_value_max_units));
    VELMORA_TRY_ASSIGN(bool signed_, in.read_bool());
    if (signed_) {
        VELMORA_TRY_ASSIGN(std::string signature, in.read_string(property_signature_max_units));
        p.signature = std::move(signature);
    }
    return p;
}

void write_profile_property(PacketWriter& out, const Property& property) {
    out.write_string(property.name);
    out.write_string(property.value);
    out.write_bool(property.signature.has_value());
    if (property.signature) out.write_string(*property.signature);
}

DecodeResult<std::vector<Property>> read_profile_properties(PacketReader& in) {
    // The count is checked against profile_properties_max before any element is read.
    VELMORA_TRY_ASSIGN(std::size_t count, in.read_count(profile_properties_max));
    std::vector<Property> properties;
    // The count comes from the packet, so it does not decide the allocation alone: a count of 2
    // reserves 2, a count of 10 reserves 4 and the vector grows as properties really arrive.
    properties.reserve(std::min(count, initial_property_room));
    for (std::size_t i = 0; i < count; ++i) {
        // The first property that fails ends the read with its error, and the partial list is
        // dropped.
        VELMORA_TRY_ASSIGN(Property p, read_profile_property(in));
        properties.push_back(std::move(p));
    }
    return properties;
}

void write_profile_properties(PacketWriter& out, const std::vector<Property>& properties) {
    out.write_varint(static_cast<std::int32_t>(properties.size()));
    for (const auto& p : properties) write_profile_property(out, p);
}

// The Login state embeds this field in LoginFinished and reads a session id straight after it, so
// exactly the profile's own bytes must be consumed here.
DecodeResult<GameProfile> read_game_profile(PacketReader& in) {
    GameProfile profile;
    VELMORA_TRY_ASSIGN(profile.id, in.read_uuid());
    VELMORA_TRY_ASSIGN(profile.name, in.read_string(profile_name_max_units));
    VELMORA_TRY_ASSIGN(profile.properties, read_profile_properties(in));
    return profile;
}

void write_game_profile(PacketWriter& out, const GameProfile& profile) {
    out.write_uuid(profile.id);
    out.write_string(profile.name);
    write_profile_properties(out, profile.properties);
}

}  // namespace velmora::protocol
