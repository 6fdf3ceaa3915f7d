// Clientbound play packets that keep scoreboard objectives and show titles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/optional_text_component.hpp"
#include "velmora/protocol/packets/play/scores_and_links.hpp"

namespace velmora::protocol {

// Pairs scoreboard and title structs with read_body and write_body overloads. Objective parameters
// form a nested optional whose presence depends on the mode byte, so the reader must know the mode
// before it can tell whether more fields follow. Packets made of a single text component share one
// template, which differs between them only by id.
struct ResetScore {
    static constexpr std::int32_t packet_id = 80;
    std::string owner;
    std::optional<std::string> objective;
    friend bool operator==(const ResetScore&, const ResetScore&) = default;
};

struct SetDisplayObjective {
    static constexpr std::int32_t packet_id = 100;
    std::int32_t display_slot = 0;
    std::string objective;
    friend bool operator==(const SetDisplayObjective&, const SetDisplayObjective&) = default;
};

struct ObjectiveParameters {
    TextComponent display_name;
    std::int32_t render_type = 0;
    // Empty means the objective names no number format of its own.
    std::optional<NumberFormat> number_format;
    friend bool operator==(const ObjectiveParameters&, const ObjectiveParameters&) = default;
};

struct SetObjective {
    static constexpr std::int32_t packet_id = 108;
    std::string objective;
    std::uint8_t mode = 0;                          // kept as read
    // Mode 1, like a mode above 2, has no parameters on the wire, so any set here would be lost in
    // a round trip.
    std::optional<ObjectiveParameters> parameters;  // modes 0 and 2
    friend bool operator==(const SetObjective&, const SetObjective&) = default;
};

// True for modes 0 and 2 only. Reader and writer have to agree on this answer, or the parameters'
// bytes would be left over or missing.
[[nodiscard]] bool objective_mode_has_parameters(std::uint8_t mode);

// A packet whose body is one text component.
template <std::int32_t Id>
struct TextPacket {
    static constexpr std::int32_t packet_id = Id;
    TextComponent text;
    friend bool operator==(const TextPacket&, const TextPacket&) = default;
};
// The id is deduced from the argument, so this one definition covers both title aliases; it stays
// in the header because templates are instantiated where they are used.
template <std::int32_t Id>
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, TextPacket<Id>& p) {
    // A failed read returns its error from here, so success is reported only once the text has
    // been assigned.
    VELMORA_TRY_ASSIGN(p.text, read_nbt_value(in));
    return {};
}
template <std::int32_t Id>
void write_body(PacketWriter& out, const TextPacket<Id>& p) {
    // The id is not written here; the body is the component alone.
    write_nbt_value(out, p.text);
}

using SetSubtitleText = TextPacket<114>;
using SetTitleText = TextPacket<116>;

struct SetTitlesAnimation {
    static constexpr std::int32_t packet_id = 117;
    // Signed and stored without a range check, so a negative time can be represented.
    std::int32_t fade_in = 0;
    std::int32_t stay = 0;
    std::int32_t fade_out = 0;
    friend bool operator==(const SetTitlesAnimation&, const SetTitlesAnimation&) = default;
};

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, ResetScore& p);
void write_body(PacketWriter& out, const ResetScore& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetDisplayObjective& p);
void write_body(PacketWriter& out, const SetDisplayObjective& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetObjective& p);
// Modes 0 and 2 without parameters write the empty ones.
void write_body(PacketWriter& out, const SetObjective& p);
// Three integers of the same type follow one another, so a swapped pair would still decode without
// an error.
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetTitlesAnimation& p);
void write_body(PacketWriter& out, const SetTitlesAnimation& p);

}  // namespace velmora::protocol
