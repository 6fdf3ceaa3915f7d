// Clientbound play packets that serve the connection and the client's screens: statistics,
// chat completions, ping, resource packs, identifier lists and the advancements tab.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/common_fields.hpp"
#include "velmora/protocol/packets/optional_text_component.hpp"

namespace velmora::protocol {

// Holds unrelated small packets that share one pattern: a struct with a packet_id, a read_body
// that fills it or reports an error, and a write_body that puts it out again. Lists are vectors,
// and fields that may be missing are optionals, so absence stays distinct from an empty or zero
// value. Identifier lists have their own reader and writer because more than one packet needs
// them.
struct StatisticEntry {
    std::int32_t category_id = 0;
    std::int32_t statistic_id = 0;
    std::int32_t value = 0;
    friend bool operator==(const StatisticEntry&, const StatisticEntry&) = default;
};

struct AwardStatistics {
    static constexpr std::int32_t packet_id = 3;
    // Each element is three integers, so the count on the wire is the number of entries, not of
    // integers.
    std::vector<StatisticEntry> statistics;
    friend bool operator==(const AwardStatistics&, const AwardStatistics&) = default;
};

struct CustomChatCompletions {
    static constexpr std::int32_t packet_id = 23;
    // A plain integer rather than an enum, so a value with no known meaning can still be
    // represented.
    std::int32_t action = 0;
    std::vector<std::string> entries;
    friend bool operator==(const CustomChatCompletions&, const CustomChatCompletions&) = default;
};

struct PlayPing {
    static constexpr std::int32_t packet_id = 62;
    // 32 bits wide, while the payload of PingResponse has 64; the two packets are not
    // interchangeable, and moving a payload into this field would cut off its upper half.
    std::int32_t id = 0;
    friend bool operator==(const PlayPing&, const PlayPing&) = default;
};

struct PingResponse {
    static constexpr std::int32_t packet_id = 63;
    std::int64_t payload = 0;
    friend bool operator==(const PingResponse&, const PingResponse&) = default;
};

struct RemoveResourcePack {
    static constexpr std::int32_t packet_id = 81;
    // Empty means that no particular pack is named, which differs from a UUID whose bytes are all
    // zero.
    std::optional<UuidBytes> pack_id;
    friend bool operator==(const RemoveResourcePack&, const RemoveResourcePack&) = default;
};

struct AddResourcePack {
    static constexpr std::int32_t packet_id = 82;
    UuidBytes pack_id{};
    // The string type does not enforce this limit or the one on hash; both are counted in units,
    // which need not equal size() in bytes.
    std::string url;   // at most 32767 units
    std::string hash;  // at most 40 units
    bool required = false;
    // Independent of required: either may be set without the other.
    std::optional<TextComponent> prompt;
    friend bool operator==(const AddResourcePack&, const AddResourcePack&) = default;
};

struct IdentifierListUpdate {
    static constexpr std::int32_t packet_id = 83;
    std::vector<Identifier> identifiers;
    friend bool operator==(const IdentifierListUpdate&, const IdentifierListUpdate&) = default;
};

struct SelectAdvancementsTab {
    static constexpr std::int32_t packet_id = 87;
    // Empty means no tab is named; an Identifier is stored only when one is present.
    std::optional<Identifier> tab;
    friend bool operator==(const SelectAdvancementsTab&, const SelectAdvancementsTab&) = default;
};

// A VarInt count bounded by the bytes left, then one identifier each; also the play login's
// dimension names.
[[nodiscard]] DecodeResult<std::vector<Identifier>> read_identifier_list(PacketReader& in);
// Writes the count before the identifiers, as read_identifier_list expects. An identifier travels
// as a length-prefixed string and so needs at least one byte, which makes the bytes left a valid
// upper bound for the count.
void write_identifier_list(PacketWriter& out, const std::vector<Identifier>& ids);

// The struct passed in is the output; the return value carries nothing but success or the error.
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, AwardStatistics& p);
void write_body(PacketWriter& out, const AwardStatistics& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, CustomChatCompletions& p);
void write_body(PacketWriter& out, const CustomChatCompletions& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PlayPing& p);
void write_body(PacketWriter& out, const PlayPing& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PingResponse& p);
void write_body(PacketWriter& out, const PingResponse& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, RemoveResourcePack& p);
void write_body(PacketWriter& out, const RemoveResourcePack& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, AddResourcePack& p);
void write_body(PacketWriter& out, const AddResourcePack& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, IdentifierListUpdate& p);
void write_body(PacketWriter& out, const IdentifierListUpdate& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SelectAdvancementsTab& p);
void write_body(PacketWriter& out, const SelectAdvancementsTab& p);

}  // namespace velmora::protocol
