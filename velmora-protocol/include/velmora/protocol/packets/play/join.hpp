// The two packets that put a player into a world: the play login (the first packet of the
// play state) and the respawn on death or change of dimension, with the spawn information
// they share.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/common_fields.hpp"

namespace velmora::protocol {

struct PlayerSpawnInfo {
    std::int32_t dimension_type = 0;  // registry id, not renumbered
    Identifier dimension_name;
    std::int64_t hashed_seed = 0;
    std::int32_t game_mode = 0;
    std::optional<std::int32_t> previous_game_mode;
    bool debug_world = false;
    bool flat_world = false;
    std::optional<GlobalPos> death_location;
    std::int32_t portal_cooldown = 0;
    std::int32_t sea_level = 0;
    friend bool operator==(const PlayerSpawnInfo&, const PlayerSpawnInfo&) = default;
};

struct PlayLogin {
    static constexpr std::int32_t packet_id = 50;
    std::int32_t entity_id = 0;
    bool hardcore = false;
    std::vector<Identifier> dimension_names;
    std::int32_t max_players = 0;
    std::int32_t view_distance = 0;
    std::int32_t simulation_distance = 0;
    bool reduced_debug_info = false;
    bool show_death_screen = false;
    bool limited_crafting = false;
    PlayerSpawnInfo spawn;
    bool enforces_secure_chat = false;
    bool second_trailing_flag = false;
    friend bool operator==(const PlayLogin&, const PlayLogin&) = default;
};

struct Respawn {
    static constexpr std::int32_t packet_id = 84;
    PlayerSpawnInfo spawn;
    std::uint8_t data_kept = 0;  // flags, kept exactly as read
    friend bool operator==(const Respawn&, const Respawn&) = default;
};

[[nodiscard]] DecodeResult<PlayerSpawnInfo> read_player_spawn_info(PacketReader& in);
void write_player_spawn_info(PacketWriter& out, const PlayerSpawnInfo& info);

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PlayLogin& p);
void write_body(PacketWriter& out, const PlayLogin& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, Respawn& p);
void write_body(PacketWriter& out, const Respawn& p);

}  // namespace velmora::protocol
