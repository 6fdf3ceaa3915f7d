// The scoreboard team packet: create, remove or change a team and its members. Values are
// carried as they are; methods above 4 are kept and carry nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/optional_text_component.hpp"

namespace velmora::protocol {

enum class TeamMethod : std::uint8_t {
    Create = 0,
    Remove = 1,
    Update = 2,
    AddPlayers = 3,
    RemovePlayers = 4,
};

struct TeamParameters {
    TextComponent display_name;
    TextComponent prefix;
    TextComponent suffix;
    std::int32_t nametag_visibility = 0;  // 0 "always" .. 3 "hideForOwnTeam", not checked
    std::int32_t collision_rule = 0;      // 0 "always" .. 3 "pushOwnTeam", not checked
    std::optional<std::int32_t> colour;
    std::uint8_t options = 0;
    friend bool operator==(const TeamParameters&, const TeamParameters&) = default;
};

struct SetPlayerTeam {
    static constexpr std::int32_t packet_id = 111;
    std::string name;
    std::uint8_t method = 0;                   // a TeamMethod, or a higher value kept as read
    std::optional<TeamParameters> parameters;  // methods 0 and 2
    std::vector<std::string> members;          // methods 0, 3 and 4
    friend bool operator==(const SetPlayerTeam&, const SetPlayerTeam&) = default;
};

[[nodiscard]] bool team_method_has_parameters(std::uint8_t method);
[[nodiscard]] bool team_method_has_members(std::uint8_t method);

[[nodiscard]] DecodeResult<std::vector<std::string>> read_team_member_names(PacketReader& in);

[[nodiscard]] DecodeResult<SetPlayerTeam> decode_set_player_team(PacketReader& in);
// Methods 0 and 2 without parameters write the neutral ones.
void encode_set_player_team(PacketWriter& out, const SetPlayerTeam& p);

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetPlayerTeam& p);
void write_body(PacketWriter& out, const SetPlayerTeam& p);

}  // namespace velmora::protocol
