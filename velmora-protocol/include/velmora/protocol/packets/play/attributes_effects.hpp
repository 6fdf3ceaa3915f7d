// Clientbound play packets with nested lists: an entity's attributes and their modifiers,
// one mob effect, and the registry tags.
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/common_fields.hpp"
#include "velmora/protocol/packets/configuration.hpp"

namespace velmora::protocol {

struct AttributeModifier {
    Identifier id;
    double amount = 0;
    std::int32_t operation = 0;  // not checked
    friend bool operator==(const AttributeModifier&, const AttributeModifier&) = default;
};

struct AttributeEntry {
    std::int32_t attribute = 0;  // registry id, not remapped
    double base_value = 0;
    std::vector<AttributeModifier> modifiers;
    friend bool operator==(const AttributeEntry&, const AttributeEntry&) = default;
};

struct UpdateAttributes {
    static constexpr std::int32_t packet_id = 134;
    std::int32_t entity_id = 0;
    std::vector<AttributeEntry> attributes;
    friend bool operator==(const UpdateAttributes&, const UpdateAttributes&) = default;
};

struct UpdateMobEffect {
    static constexpr std::int32_t packet_id = 135;
    std::int32_t entity_id = 0;
    std::int32_t effect = 0;  // registry id, not remapped
    std::int32_t amplifier = 0;
    std::int32_t duration = 0;
    std::uint8_t flags = 0;  // kept as read
    friend bool operator==(const UpdateMobEffect&, const UpdateMobEffect&) = default;
};

// The configuration state's tag body.
struct PlayUpdateTags {
    static constexpr std::int32_t packet_id = 137;
    UpdateTags tags;
    friend bool operator==(const PlayUpdateTags&, const PlayUpdateTags&) = default;
};

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, UpdateAttributes& p);
void write_body(PacketWriter& out, const UpdateAttributes& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, UpdateMobEffect& p);
void write_body(PacketWriter& out, const UpdateMobEffect& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PlayUpdateTags& p);
void write_body(PacketWriter& out, const PlayUpdateTags& p);

}  // namespace velmora::protocol
