// The server's description for the client (clientbound play 88): the message of the day as
// one network NBT value and an optional icon.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/protocol/packets/optional_text_component.hpp"

namespace velmora::protocol {

struct ServerData {
    static constexpr std::int32_t packet_id = 88;
    TextComponent motd;  // the End tag when the value was absent (type byte 0)
    std::optional<std::vector<std::uint8_t>> icon;

    friend bool operator==(const ServerData&, const ServerData&) = default;
};

[[nodiscard]] DecodeResult<ServerData> read_server_data(PacketReader& in);
void write_server_data(PacketWriter& out, const ServerData& packet);

}  // namespace velmora::protocol
