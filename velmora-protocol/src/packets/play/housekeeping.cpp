/*
 * Translates assorted play packets between structs and bytes, among them statistics, chat
 * completions, pings, resource packs and advancement tabs. Each packet has a read_body that fills
 * a caller's struct and a write_body that emits the same fields in the same order. Lists go
 * through the shared list helpers with a small lambda per element, and optional values are
 * preceded by a boolean. The identifier list functions are separate so that other packets can use
 * them too, as the login packet does.
 */
#include "velmora/protocol/packets/play/housekeeping.hpp"

#include "velmora/protocol/packets/list_codec.hpp"

namespace velmora::protocol {

namespace {
// These limits are passed to read_string when decoding. The writers here do not compare against
// them, so a caller building a packet has to stay within them for the result to be readable again.
constexpr std::size_t url_max_units = 32767;
constexpr std::size_t hash_max_units = 40;
constexpr std::size_t completion_max_units = 32767;
}  // namespace

// Used for IdentifierListUpdate and for the dimension names of PlayLogin, so a change to the
// element format affects both.
DecodeResult<std::vector<Identifier>> read_identifier_list(PacketReader& in) {
    return read_list<Identifier>(in, [](PacketReader& r) { return read_identifier(r); });
}

void write_identifier_list(PacketWriter& out, const std::vector<Identifier>& ids) {
    write_list(out, ids, [](PacketWriter& w, const Identifier& id) { write_identifier(w, id); });
}

DecodeResult<void> read_body(PacketReader& in, AwardStatistics& p) {
    VELMORA_TRY_ASSIGN(p.statistics, read_list<StatisticEntry>(
                                         in, [](PacketReader& r) -> DecodeResult<StatisticEntry> {
                                             // A new entry is built for each element, so no field
                                             // can carry over from the one before. An entry is
                                             // three VarInts in a row, and their order alone tells
                                             // them apart.
                                             StatisticEntry e;
                                             VELMORA_TRY_ASSIGN(e.category_id, r.read_varint());
                                             VELMORA_TRY_ASSIGN(e.statistic_id, r.read_varint());
                                             VELMORA_TRY_ASSIGN(e.value, r.read_varint());
                                             return e;
                                         }));
    return {};
}

void write_body(PacketWriter& out, const AwardStatistics& p) {
    write_list(out, p.statistics, [](PacketWriter& w, const StatisticEntry& e) {
        w.write_varint(e.category_id);
        w.write_varint(e.statistic_id);
        w.write_varint(e.value);
    });
}

DecodeResult<void> read_body(PacketReader& in, CustomChatCompletions& p) {
    // The action is stored without a range check, and the entry list is read whatever its value
    // is.
    VELMORA_TRY_ASSIGN(p.action, in.read_varint());
    VELMORA_TRY_ASSIGN(p.entries, read_list<std::string>(in, [](PacketReader& r) {
                           return r.read_string(completion_max_units);
                       }));
    return {};
}

void write_body(PacketWriter& out, const CustomChatCompletions& p) {
    out.write_varint(p.action);
    write_list(out, p.entries, [](PacketWriter& w, const std::string& s) { w.write_string(s); });
}

DecodeResult<void> read_body(PacketReader& in, PlayPing& p) {
    // This id is a fixed 32-bit integer, while the payload of PingResponse below is 64 bits wide;
    // the two cannot share a codec.
    VELMORA_TRY_ASSIGN(p.id, in.read_i32());
    return {};
}

void write_body(PacketWriter& out, const PlayPing& p) {
    out.write_i32(p.id);
}

DecodeResult<void> read_body(PacketReader& in, PingResponse& p) {
    VELMORA_TRY_ASSIGN(p.payload, in.read_i64());
    return {};
}

void write_body(PacketWriter& out, const PingResponse& p) {
    out.write_i64(p.payload);
}

DecodeResult<void> read_body(PacketReader& in, RemoveResourcePack& p) {
    VELMORA_TRY_ASSIGN(bool present, in.read_bool());
    // Clears an id left from earlier use of the struct, so that a false flag really ends up as no
    // pack.
    p.pack_id.reset();
    if (present) {
        VELMORA_TRY_ASSIGN(UuidBytes id, in.read_uuid());
        p.pack_id = id;
    }
    return {};
}

void write_body(PacketWriter& out, const RemoveResourcePack& p) {
    out.write_bool(p.pack_id.has_value());
    if (p.pack_id) out.write_uuid(*p.pack_id);
}

DecodeResult<void> read_body(PacketReader& in, AddResourcePack& p) {
    VELMORA_TRY_ASSIGN(p.pack_id, in.read_uuid());
    VELMORA_TRY_ASSIGN(p.url, in.read_string(url_max_units));
    VELMORA_TRY_ASSIGN(p.hash, in.read_string(hash_max_units));
    VELMORA_TRY_ASSIGN(p.required, in.read_bool());
    // The prompt is the optional last field; its helper handles presence itself, so no separate
    // flag is read here.
    VELMORA_TRY_ASSIGN(p.prompt, read_optional_text_component(in));
    return {};
}

void write_body(PacketWriter& out, const AddResourcePack& p) {
    out.write_uuid(p.pack_id);
    out.write_string(p.url);
    out.write_string(p.hash);
    out.write_bool(p.required);
    write_optional_text_component(out, p.prompt);
}

DecodeResult<void> read_body(PacketReader& in, IdentifierListUpdate& p) {
    VELMORA_TRY_ASSIGN(p.identifiers, read_identifier_list(in));
    return {};
}

void write_body(PacketWriter& out, const IdentifierListUpdate& p) {
    write_identifier_list(out, p.identifiers);
}

DecodeResult<void> read_body(PacketReader& in, SelectAdvancementsTab& p) {
    VELMORA_TRY_ASSIGN(bool present, in.read_bool());
    // Reset comes before the branch because an absent tab must overwrite whatever the caller's
    // struct held.
    p.tab.reset();
    if (present) {
        VELMORA_TRY_ASSIGN(Identifier tab, read_identifier(in));
        p.tab = std::move(tab);
    }
    return {};
}

void write_body(PacketWriter& out, const SelectAdvancementsTab& p) {
    out.write_bool(p.tab.has_value());
    // The identifier is written only after a true flag; after false the body ends.
    if (p.tab) write_identifier(out, *p.tab);
}

}  // namespace velmora::protocol
