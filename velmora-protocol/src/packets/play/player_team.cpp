// Codec of the scoreboard team packet.
#include "velmora/protocol/packets/play/player_team.hpp"

#include "velmora/protocol/packets/common_fields.hpp"
#include "velmora/protocol/packets/list_codec.hpp"
#include "velmora/protocol/packets/play/scores_and_links.hpp"

namespace velmora::protocol {

namespace {

constexpr std::size_t team_text_max_units = 32767;

// Reads the settings block that exists only for some methods; decode_set_player_team decides
// whether to call it. The three text values are plain NBT and told apart by position alone.
DecodeResult<TeamParameters> read_parameters(PacketReader& in) {
    TeamParameters t;
    VELMORA_TRY_ASSIGN(t.display_name, read_nbt_value(in));
    VELMORA_TRY_ASSIGN(t.prefix, read_nbt_value(in));
    VELMORA_TRY_ASSIGN(t.suffix, read_nbt_value(in));
    VELMORA_TRY_ASSIGN(t.nametag_visibility, in.read_varint());
    VELMORA_TRY_ASSIGN(t.collision_rule, in.read_varint());
    VELMORA_TRY_ASSIGN(t.colour, read_optional_varint(in));
    VELMORA_TRY_ASSIGN(t.options, in.read_u8());
    return t;
}

void write_parameters(PacketWriter& out, const TeamParameters& t) {
    write_nbt_value(out, t.display_name);
    write_nbt_value(out, t.prefix);
    write_nbt_value(out, t.suffix);
    out.write_varint(t.nametag_visibility);
    out.write_varint(t.collision_rule);
    write_optional_varint(out, t.colour);
    out.write_u8(t.options);
}

}  // namespace

namespace {
// Compares the raw wire byte with an enumerator, so a byte that matches no TeamMethod needs no
// conversion and simply yields false.
constexpr bool is(std::uint8_t method, TeamMethod m) {
    return method == static_cast<std::uint8_t>(m);
}
}  // namespace

// Decoder and encoder both ask this function and the next one, which keeps them agreed on which
// sections are present. Create has both sections, Update only parameters, and AddPlayers and
// RemovePlayers only members.
bool team_method_has_parameters(std::uint8_t method) {
    return is(method, TeamMethod::Create) || is(method, TeamMethod::Update);
}

bool team_method_has_members(std::uint8_t method) {
    return is(method, TeamMethod::Create) || is(method, TeamMethod::AddPlayers) ||
           is(method, TeamMethod::RemovePlayers);
}

DecodeResult<std::vector<std::string>> read_team_member_names(PacketReader& in) {
    return read_list<std::string>(
        in, [](PacketReader& r) { return r.read_string(team_text_max_units); });
}

DecodeResult<SetPlayerTeam> decode_set_player_team(PacketReader& in) {
    // Starting from a fresh packet means that sections skipped for this method stay at their
    // defaults.
    SetPlayerTeam p;
    VELMORA_TRY_ASSIGN(p.name, in.read_string(team_text_max_units));
    VELMORA_TRY_ASSIGN(p.method, in.read_u8());
    // Parameters come before members, which matters for Create, where both are present. With an
    // unknown method neither section is read and the body ends after the method byte.
    if (team_method_has_parameters(p.method)) {
        VELMORA_TRY_ASSIGN(p.parameters, read_parameters(in));
    }
    if (team_method_has_members(p.method)) {
        VELMORA_TRY_ASSIGN(p.members, read_team_member_names(in));
    }
    return p;
}

void encode_set_player_team(PacketWriter& out, const SetPlayerTeam& p) {
    out.write_string(p.name);
    out.write_u8(p.method);
    if (team_method_has_parameters(p.method))
        write_parameters(out, p.parameters.value_or(TeamParameters{}));
    if (team_method_has_members(p.method))
        write_list(out, p.members,
                   [](PacketWriter& w, const std::string& m) { w.write_string(m); });
}

DecodeResult<void> read_body(PacketReader& in, SetPlayerTeam& p) {
    // Replaces the caller's whole struct, so no members or parameters from an earlier decode
    // remain.
    VELMORA_TRY_ASSIGN(p, decode_set_player_team(in));
    return {};
}

void write_body(PacketWriter& out, const SetPlayerTeam& p) {
    encode_set_player_team(out, p);
}

}  // namespace velmora::protocol
