// Codecs of the scoreboard objective and title packets.
#include "velmora/protocol/packets/play/scoreboard_titles.hpp"

namespace velmora::protocol {

namespace {
constexpr std::size_t score_text_max_units = 32767;
}

// Decides for both reader and writer whether a parameter block follows the mode byte. Modes 0 and
// 2 have one; with mode 1 or an unknown mode the body ends at that byte.
bool objective_mode_has_parameters(std::uint8_t mode) {
    return mode == 0 || mode == 2;
}

DecodeResult<void> read_body(PacketReader& in, ResetScore& p) {
    VELMORA_TRY_ASSIGN(p.owner, in.read_string(score_text_max_units));
    VELMORA_TRY_ASSIGN(const bool present, in.read_bool());
    if (present) {
        VELMORA_TRY_ASSIGN(p.objective, in.read_string(score_text_max_units));
    }
    return {};
}
void write_body(PacketWriter& out, const ResetScore& p) {
    out.write_string(p.owner);
    // The flag tells the reader whether an objective name follows; without it an absent name could
    // not be told from an empty one.
    out.write_bool(p.objective.has_value());
    if (p.objective) out.write_string(*p.objective);
}

DecodeResult<void> read_body(PacketReader& in, SetDisplayObjective& p) {
    // The slot number is taken as it comes, with no range check.
    VELMORA_TRY_ASSIGN(p.display_slot, in.read_varint());
    VELMORA_TRY_ASSIGN(p.objective, in.read_string(score_text_max_units));
    return {};
}
void write_body(PacketWriter& out, const SetDisplayObjective& p) {
    out.write_varint(p.display_slot);
    out.write_string(p.objective);
}

DecodeResult<void> read_body(PacketReader& in, SetObjective& p) {
    VELMORA_TRY_ASSIGN(p.objective, in.read_string(score_text_max_units));
    VELMORA_TRY_ASSIGN(p.mode, in.read_u8());
    if (!objective_mode_has_parameters(p.mode)) return {};
    // The block is collected in a local and moved into the packet only after its last field has
    // been read, so the packet does not receive a half-filled block.
    ObjectiveParameters params;
    VELMORA_TRY_ASSIGN(params.display_name, read_nbt_value(in));
    VELMORA_TRY_ASSIGN(params.render_type, in.read_varint());
    VELMORA_TRY_ASSIGN(params.number_format, read_optional_number_format(in));
    p.parameters = std::move(params);
    return {};
}
void write_body(PacketWriter& out, const SetObjective& p) {
    out.write_string(p.objective);
    out.write_u8(p.mode);
    if (!objective_mode_has_parameters(p.mode)) return;
    // Stands in when the mode calls for parameters but the caller gave none, because the reader
    // will expect the block. Being static, it is built once, and the reference below can bind to
    // it without copying.
    static const ObjectiveParameters empty;
    const ObjectiveParameters& params = p.parameters ? *p.parameters : empty;
    write_nbt_value(out, params.display_name);
    out.write_varint(params.render_type);
    write_optional_number_format(out, params.number_format);
}

DecodeResult<void> read_body(PacketReader& in, SetTitlesAnimation& p) {
    // The three times are fixed 32-bit integers of equal form, so only their order tells them
    // apart.
    VELMORA_TRY_ASSIGN(p.fade_in, in.read_i32());
    VELMORA_TRY_ASSIGN(p.stay, in.read_i32());
    VELMORA_TRY_ASSIGN(p.fade_out, in.read_i32());
    return {};
}
void write_body(PacketWriter& out, const SetTitlesAnimation& p) {
    out.write_i32(p.fade_in);
    out.write_i32(p.stay);
    out.write_i32(p.fade_out);
}

}  // namespace velmora::protocol
