// The server data packet.
#include "velmora/protocol/packets/server_data.hpp"

#include "velmora/core/try.hpp"

namespace velmora::protocol {

// Reads and writes the server data packet, an NBT message followed by an optional icon in a byte
// array. The message is read within a memory budget, and the icon is bounded by the bytes left in
// the packet.
DecodeResult<ServerData> read_server_data(PacketReader& in) {
    ServerData packet;
    PacketBudget budget;
    VELMORA_TRY_ASSIGN(std::optional<core::NbtTag> motd, read_nbt_within(in, budget));
    if (motd) packet.motd = std::move(*motd);
    VELMORA_TRY_ASSIGN(bool has_icon, in.read_bool());
    if (has_icon) {
        VELMORA_TRY_ASSIGN(auto icon, in.read_byte_array(in.remaining()));
        packet.icon = std::move(icon);
    }
    return packet;
}

void write_server_data(PacketWriter& out, const ServerData& packet) {
    // An end tag stands for no message and is written as the single type byte 0.
    if (packet.motd.is_end())
        out.write_u8(0);
    else
        out.write_nbt(packet.motd);
    out.write_bool(packet.icon.has_value());
    if (packet.icon) out.write_byte_array(*packet.icon);
}

}  // namespace velmora::protocol
