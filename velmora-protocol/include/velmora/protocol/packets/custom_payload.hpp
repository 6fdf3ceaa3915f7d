// Custom payloads: a channel and opaque data, in play (clientbound 24, serverbound 22) and
// in configuration (clientbound 1). Recognised channels lift the size limit; their owners
// bound the data themselves.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "velmora/protocol/packets/common_fields.hpp"
#include "velmora/protocol/packets/packet_dispatch.hpp"

namespace velmora::protocol {

inline constexpr std::size_t serverbound_custom_payload_max = 32767;
inline constexpr std::size_t clientbound_custom_payload_max = 1048576;

struct CustomPayload {
    Identifier channel;
    std::vector<std::uint8_t> data;  // every byte after the channel
    friend bool operator==(const CustomPayload&, const CustomPayload&) = default;
};

// Whether the system knows `channel` in that state and direction.
[[nodiscard]] bool classify_custom_channel(std::string_view channel, bool play, bool clientbound);

// "minecraft:brand" data must be exactly one string; other channels pass.
[[nodiscard]] DecodeResult<void> check_brand_payload(std::string_view channel,
                                                     std::span<const std::uint8_t> data);

// Reads the channel and the rest of the body with the direction's limit and checks.
[[nodiscard]] DecodeResult<CustomPayload> read_custom_payload(PacketReader& in,
                                                              PacketDirection direction);
void write_custom_payload(PacketWriter& out, const CustomPayload& payload);

}  // namespace velmora::protocol
