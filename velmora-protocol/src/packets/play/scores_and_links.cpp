/*
 * Encodes and decodes score, tab list, game rule, server link and keep-alive packets, together
 * with the building blocks they are made of. The NBT value helpers are the base: number formats,
 * link labels and the tab list texts use them, and so do the chat, team and objective codecs.
 * Number formats and link labels come in alternative forms, so a discriminator is written first
 * and decides how the following bytes are read. Reader and writer of each pair must agree on that
 * discriminator and on field order.
 */
#include "velmora/protocol/packets/play/scores_and_links.hpp"

#include <fmt/format.h>

#include "velmora/protocol/packets/list_codec.hpp"

namespace velmora::protocol {

namespace {
constexpr std::size_t text_max_units = 32767;
}

// Hides the difference between no tag and a tag from callers: an empty result of read_nbt becomes
// a default-constructed NbtTag, so callers always have a value to store.
DecodeResult<core::NbtTag> read_nbt_value(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::optional<core::NbtTag> tag, in.read_nbt());
    return tag ? std::move(*tag) : core::NbtTag();
}

void write_nbt_value(PacketWriter& out, const core::NbtTag& value) {
    // An end tag has no content, so it is written as the single type byte 0 instead of going
    // through write_nbt.
    if (value.is_end())
        out.write_u8(0);
    else
        out.write_nbt(value);
}

DecodeResult<NumberFormat> read_number_format(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::int32_t kind, in.read_varint());
    NumberFormat format;
    switch (kind) {
        case 0:
            // Kind 0 has no payload, so the default-constructed format is returned at once. This
            // relies on its default kind being Blank, which is what the writer treats as having no
            // value.
            return format;
        case 1:
            format.kind = NumberFormat::Kind::Styled;
            break;
        case 2:
            format.kind = NumberFormat::Kind::Fixed;
            break;
        default:
            // An unknown kind is an error because its payload length cannot be known, and guessing
            // would misread the fields after it.
            return std::unexpected(
                DecodeError::from_str(fmt::format("unknown number format {}", kind)));
    }
    VELMORA_TRY_ASSIGN(format.value, read_nbt_value(in));
    return format;
}

void write_number_format(PacketWriter& out, const NumberFormat& format) {
    // One byte is enough although the reader expects a VarInt: values below 128 have the same
    // single byte in both forms. The enumerators must keep the numbers used in the reader's
    // switch.
    out.write_u8(static_cast<std::uint8_t>(format.kind));
    if (format.kind != NumberFormat::Kind::Blank) write_nbt_value(out, format.value);
}

DecodeResult<std::optional<NumberFormat>> read_optional_number_format(PacketReader& in) {
    VELMORA_TRY_ASSIGN(bool present, in.read_bool());
    // An absent format is a successful result holding an empty optional, distinct from a decoding
    // error.
    if (!present) return std::optional<NumberFormat>();
    VELMORA_TRY_ASSIGN(NumberFormat format, read_number_format(in));
    return std::optional<NumberFormat>(std::move(format));
}

void write_optional_number_format(PacketWriter& out, const std::optional<NumberFormat>& format) {
    out.write_bool(format.has_value());
    if (format) write_number_format(out, *format);
}

DecodeResult<ServerLink> read_server_link(PacketReader& in) {
    ServerLink link;
    VELMORA_TRY_ASSIGN(bool built_in, in.read_bool());
    // The flag picks the label's form: true is followed by the VarInt number of a built-in label,
    // false by a text component. The alternative stored in link.label records the choice for the
    // writer.
    if (built_in) {
        VELMORA_TRY_ASSIGN(std::int32_t type, in.read_varint());
        link.label = type;
    } else {
        VELMORA_TRY_ASSIGN(core::NbtTag label, read_nbt_value(in));
        link.label = std::move(label);
    }
    VELMORA_TRY_ASSIGN(link.url, in.read_string(text_max_units));
    return link;
}

void write_server_link(PacketWriter& out, const ServerLink& link) {
    // The variant's active alternative determines the flag, so flag and label cannot disagree.
    if (const auto* type = std::get_if<std::int32_t>(&link.label)) {
        out.write_bool(true);
        out.write_varint(*type);
    } else {
        out.write_bool(false);
        write_nbt_value(out, std::get<TextComponent>(link.label));
    }
    out.write_string(link.url);
}

DecodeResult<GameRuleEntry> read_game_rule_entry(PacketReader& in) {
    GameRuleEntry entry;
    VELMORA_TRY_ASSIGN(entry.rule, read_identifier(in));
    // The value is carried as text whatever the rule is, so no parsing or type check happens here.
    VELMORA_TRY_ASSIGN(entry.value, in.read_string(text_max_units));
    return entry;
}

void write_game_rule_entry(PacketWriter& out, const GameRuleEntry& entry) {
    write_identifier(out, entry.rule);
    out.write_string(entry.value);
}

DecodeResult<std::vector<ServerLink>> read_server_link_list(PacketReader& in) {
    return read_list<ServerLink>(in, [](PacketReader& r) { return read_server_link(r); });
}

// Also usable apart from the ServerLinks packet, as it takes a plain vector of links.
void write_server_link_list(PacketWriter& out, const std::vector<ServerLink>& links) {
    write_list(out, links, write_server_link);
}

DecodeResult<void> read_body(PacketReader& in, GameRuleValues& p) {
    VELMORA_TRY_ASSIGN(p.entries, read_list<GameRuleEntry>(
                                      in, [](PacketReader& r) { return read_game_rule_entry(r); }));
    return {};
}

void write_body(PacketWriter& out, const GameRuleValues& p) {
    write_list(out, p.entries, write_game_rule_entry);
}

DecodeResult<void> read_body(PacketReader& in, PlayKeepAlive& p) {
    // A fixed 64-bit number, so the body always has the same length.
    VELMORA_TRY_ASSIGN(p.id, in.read_i64());
    return {};
}

void write_body(PacketWriter& out, const PlayKeepAlive& p) {
    out.write_i64(p.id);
}

DecodeResult<void> read_body(PacketReader& in, SetScore& p) {
    VELMORA_TRY_ASSIGN(p.owner, in.read_string(text_max_units));
    VELMORA_TRY_ASSIGN(p.objective, in.read_string(text_max_units));
    VELMORA_TRY_ASSIGN(p.score, in.read_varint());
    // Display text and number format are both optional and independent of each other; each has its
    // own presence mark, so one can be sent without the other.
    VELMORA_TRY_ASSIGN(p.display, read_optional_text_component(in));
    VELMORA_TRY_ASSIGN(p.number_format, read_optional_number_format(in));
    return {};
}

void write_body(PacketWriter& out, const SetScore& p) {
    out.write_string(p.owner);
    out.write_string(p.objective);
    out.write_varint(p.score);
    write_optional_text_component(out, p.display);
    write_optional_number_format(out, p.number_format);
}

DecodeResult<void> read_body(PacketReader& in, TabList& p) {
    // Header and footer have no presence flag. An empty one still has to be written, as an end
    // tag, or the footer would be read as the header.
    VELMORA_TRY_ASSIGN(p.header, read_nbt_value(in));
    VELMORA_TRY_ASSIGN(p.footer, read_nbt_value(in));
    return {};
}

void write_body(PacketWriter& out, const TabList& p) {
    write_nbt_value(out, p.header);
    write_nbt_value(out, p.footer);
}

DecodeResult<void> read_body(PacketReader& in, ServerLinks& p) {
    VELMORA_TRY_ASSIGN(p.links, read_server_link_list(in));
    return {};
}

void write_body(PacketWriter& out, const ServerLinks& p) {
    write_server_link_list(out, p.links);
}

}  // namespace velmora::protocol
