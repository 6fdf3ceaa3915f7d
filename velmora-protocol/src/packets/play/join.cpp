// Codecs of the play login and respawn packets and the spawn information they share.
#include "velmora/protocol/packets/play/join.hpp"

#include "velmora/protocol/packets/play/housekeeping.hpp"

namespace velmora::protocol {

// Reads the block that PlayLogin and Respawn have in common. It carries no length of its own, so
// adding, removing or reordering a field here shifts whatever follows it in both packets.
DecodeResult<PlayerSpawnInfo> read_player_spawn_info(PacketReader& in) {
    PlayerSpawnInfo s;
    VELMORA_TRY_ASSIGN(s.dimension_type, in.read_varint());
    VELMORA_TRY_ASSIGN(s.dimension_name, read_identifier(in));
    VELMORA_TRY_ASSIGN(s.hashed_seed, in.read_i64());
    VELMORA_TRY_ASSIGN(s.game_mode, in.read_varint());
    // Unlike game_mode just before it, the previous mode can be absent and needs its own encoding,
    // so the two fields cannot use the same read call.
    VELMORA_TRY_ASSIGN(s.previous_game_mode, read_optional_id_plus_one(in));
    VELMORA_TRY_ASSIGN(s.debug_world, in.read_bool());
    VELMORA_TRY_ASSIGN(s.flat_world, in.read_bool());
    VELMORA_TRY_ASSIGN(s.death_location, read_optional_global_pos(in));
    VELMORA_TRY_ASSIGN(s.portal_cooldown, in.read_varint());
    VELMORA_TRY_ASSIGN(s.sea_level, in.read_varint());
    return s;
}

// Mirrors read_player_spawn_info field by field; the two have to be changed together.
void write_player_spawn_info(PacketWriter& out, const PlayerSpawnInfo& s) {
    out.write_varint(s.dimension_type);
    write_identifier(out, s.dimension_name);
    out.write_i64(s.hashed_seed);
    out.write_varint(s.game_mode);
    write_optional_id_plus_one(out, s.previous_game_mode);
    out.write_bool(s.debug_world);
    out.write_bool(s.flat_world);
    write_optional_global_pos(out, s.death_location);
    out.write_varint(s.portal_cooldown);
    out.write_varint(s.sea_level);
}

DecodeResult<void> read_body(PacketReader& in, PlayLogin& p) {
    // The entity id is a fixed 32-bit integer here, not a VarInt as in many other entity packets.
    // A VarInt read would stop at a different byte and misalign the rest of the body.
    VELMORA_TRY_ASSIGN(p.entity_id, in.read_i32());
    VELMORA_TRY_ASSIGN(p.hardcore, in.read_bool());
    VELMORA_TRY_ASSIGN(p.dimension_names, read_identifier_list(in));
    VELMORA_TRY_ASSIGN(p.max_players, in.read_varint());
    VELMORA_TRY_ASSIGN(p.view_distance, in.read_varint());
    VELMORA_TRY_ASSIGN(p.simulation_distance, in.read_varint());
    VELMORA_TRY_ASSIGN(p.reduced_debug_info, in.read_bool());
    VELMORA_TRY_ASSIGN(p.show_death_screen, in.read_bool());
    VELMORA_TRY_ASSIGN(p.limited_crafting, in.read_bool());
    // The spawn block sits in the middle of the login body, so its reader has to consume exactly
    // its own bytes for the two flags after it to be right.
    VELMORA_TRY_ASSIGN(p.spawn, read_player_spawn_info(in));
    VELMORA_TRY_ASSIGN(p.enforces_secure_chat, in.read_bool());
    VELMORA_TRY_ASSIGN(p.second_trailing_flag, in.read_bool());
    return {};
}

void write_body(PacketWriter& out, const PlayLogin& p) {
    out.write_i32(p.entity_id);
    out.write_bool(p.hardcore);
    write_identifier_list(out, p.dimension_names);
    out.write_varint(p.max_players);
    out.write_varint(p.view_distance);
    out.write_varint(p.simulation_distance);
    out.write_bool(p.reduced_debug_info);
    out.write_bool(p.show_death_screen);
    out.write_bool(p.limited_crafting);
    write_player_spawn_info(out, p.spawn);
    out.write_bool(p.enforces_secure_chat);
    // Both closing flags are single booleans, so exchanging them would go unnoticed by the
    // decoder.
    out.write_bool(p.second_trailing_flag);
}

DecodeResult<void> read_body(PacketReader& in, Respawn& p) {
    VELMORA_TRY_ASSIGN(p.spawn, read_player_spawn_info(in));
    // Kept as the raw byte with no bits interpreted, so the value read is the value written back.
    VELMORA_TRY_ASSIGN(p.data_kept, in.read_u8());
    return {};
}

void write_body(PacketWriter& out, const Respawn& p) {
    write_player_spawn_info(out, p.spawn);
    out.write_u8(p.data_kept);
}

}  // namespace velmora::protocol
