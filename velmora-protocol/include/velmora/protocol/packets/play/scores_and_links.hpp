// Clientbound play packets of names and settings: game rule values, keep-alive, scores with
// their number format, the tab list's header and footer, and the server links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/common_fields.hpp"
#include "velmora/protocol/packets/optional_text_component.hpp"

namespace velmora::protocol {

struct GameRuleEntry {
    Identifier rule;
    std::string value;
    friend bool operator==(const GameRuleEntry&, const GameRuleEntry&) = default;
};

struct GameRuleValues {  // also the body of serverbound play 58
    static constexpr std::int32_t packet_id = 40;
    std::vector<GameRuleEntry> entries;
    friend bool operator==(const GameRuleValues&, const GameRuleValues&) = default;
};

struct PlayKeepAlive {
    static constexpr std::int32_t packet_id = 45;
    std::int64_t id = 0;
    friend bool operator==(const PlayKeepAlive&, const PlayKeepAlive&) = default;
};

// How a score is shown: blank (kind 0), styled (1, a style) or fixed (2, a component).
struct NumberFormat {
    enum class Kind : std::uint8_t { Blank = 0, Styled = 1, Fixed = 2 };
    Kind kind = Kind::Blank;
    core::NbtTag value;  // the End tag for Blank
    friend bool operator==(const NumberFormat&, const NumberFormat&) = default;
};

struct SetScore {
    static constexpr std::int32_t packet_id = 112;
    std::string owner;
    std::string objective;
    std::int32_t score = 0;
    std::optional<TextComponent> display;
    std::optional<NumberFormat> number_format;
    friend bool operator==(const SetScore&, const SetScore&) = default;
};

struct TabList {
    static constexpr std::int32_t packet_id = 125;
    TextComponent header;
    TextComponent footer;
    friend bool operator==(const TabList&, const TabList&) = default;
};

struct ServerLink {
    std::variant<std::int32_t, TextComponent> label;  // a built-in type id or a custom label
    std::string url;
    friend bool operator==(const ServerLink&, const ServerLink&) = default;
};

struct ServerLinks {  // also configuration 17
    static constexpr std::int32_t packet_id = 140;
    std::vector<ServerLink> links;
    friend bool operator==(const ServerLinks&, const ServerLinks&) = default;
};

// One network NBT value, its absence (type byte 0) read as the End tag.
[[nodiscard]] DecodeResult<core::NbtTag> read_nbt_value(PacketReader& in);
// The End tag as the single byte 0, anything else as network NBT.
void write_nbt_value(PacketWriter& out, const core::NbtTag& value);

[[nodiscard]] DecodeResult<NumberFormat> read_number_format(PacketReader& in);
void write_number_format(PacketWriter& out, const NumberFormat& format);
[[nodiscard]] DecodeResult<std::optional<NumberFormat>> read_optional_number_format(
    PacketReader& in);
void write_optional_number_format(PacketWriter& out, const std::optional<NumberFormat>& format);
[[nodiscard]] DecodeResult<ServerLink> read_server_link(PacketReader& in);
void write_server_link(PacketWriter& out, const ServerLink& link);
[[nodiscard]] DecodeResult<GameRuleEntry> read_game_rule_entry(PacketReader& in);
void write_game_rule_entry(PacketWriter& out, const GameRuleEntry& entry);
[[nodiscard]] DecodeResult<std::vector<ServerLink>> read_server_link_list(PacketReader& in);
void write_server_link_list(PacketWriter& out, const std::vector<ServerLink>& links);

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, GameRuleValues& p);
void write_body(PacketWriter& out, const GameRuleValues& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PlayKeepAlive& p);
void write_body(PacketWriter& out, const PlayKeepAlive& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SetScore& p);
void write_body(PacketWriter& out, const SetScore& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, TabList& p);
void write_body(PacketWriter& out, const TabList& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, ServerLinks& p);
void write_body(PacketWriter& out, const ServerLinks& p);

}  // namespace velmora::protocol
