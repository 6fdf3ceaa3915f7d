/*
 * Reads and writes the registry, tag and known-pack bodies of clientbound configuration packets,
 * and encodes a whole packet as its id followed by its body. The readers nest, each list reader
 * taking a reader for one element, and a failure at any depth ends the whole read. Encoding starts
 * from the variant the packet holds: its index selects the id from a table and its type selects
 * the body writer. The table must therefore follow the order of the alternatives, with
 * UnknownPacket last, because that one has no entry and carries its own id.
 */
#include "velmora/protocol/packets/configuration.hpp"

#include <array>

#include "overloaded.hpp"
#include "velmora/protocol/packets/list_codec.hpp"

namespace velmora::protocol {

namespace {

using CB = ClientboundConfigurationPacket;

constexpr std::size_t pack_string_max_units = 32767;
constexpr std::size_t code_of_conduct_max_units = 32767;
// Must equal the entry for UpdateTags in variant_ids, since the decoder passes this constant while
// encode() uses the table.
constexpr std::int32_t update_tags_id = 14;

// The id of each typed alternative, in variant order.
constexpr std::array<std::int32_t, std::variant_size_v<CB::Variant> - 1> variant_ids = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 17, 18, 19, 20};

DecodeResult<RegistryEntry> read_registry_entry(PacketReader& in) {
    RegistryEntry entry;
    VELMORA_TRY_ASSIGN(entry.id, read_identifier(in));
    VELMORA_TRY_ASSIGN(bool present, in.read_bool());
    if (present) {
        VELMORA_TRY_ASSIGN(std::optional<core::NbtTag> data, in.read_nbt());
        // A present flag followed by an End tag is kept as a default tag rather than as no data,
        // so write_registry_data still sets the flag when the entry is written back.
        entry.data = data ? std::move(*data) : core::NbtTag();
    }
    return entry;
}

// The ids are kept exactly as read, with no remapping at this stage.
DecodeResult<TagEntries> read_tag(PacketReader& in) {
    TagEntries tag;
    VELMORA_TRY_ASSIGN(tag.name, read_identifier(in));
    VELMORA_TRY_ASSIGN(
        tag.ids, read_list<std::int32_t>(in, [](PacketReader& r) { return r.read_varint(); }));
    return tag;
}

DecodeResult<RegistryTags> read_registry_tags(PacketReader& in) {
    RegistryTags registry;
    VELMORA_TRY_ASSIGN(registry.registry, read_identifier(in));
    VELMORA_TRY_ASSIGN(registry.tags, read_list<TagEntries>(in, read_tag));
    return registry;
}

// All three strings are read in wire order, each with its own limit, and write_known_packs has to
// keep the same order.
DecodeResult<KnownPack> read_known_pack(PacketReader& in) {
    KnownPack pack;
    VELMORA_TRY_ASSIGN(pack.namespace_name, in.read_string(pack_string_max_units));
    VELMORA_TRY_ASSIGN(pack.id, in.read_string(pack_string_max_units));
    VELMORA_TRY_ASSIGN(pack.version, in.read_string(pack_string_max_units));
    return pack;
}

}  // namespace

DecodeResult<RegistryData> read_registry_data(PacketReader& in) {
    RegistryData body;
    VELMORA_TRY_ASSIGN(body.registry, read_identifier(in));
    VELMORA_TRY_ASSIGN(body.entries, read_list<RegistryEntry>(in, read_registry_entry));
    return body;
}

// The flag written before each entry's data tells the reader whether a tag follows; an entry
// without data ends at the flag.
void write_registry_data(PacketWriter& out, const RegistryData& body) {
    write_identifier(out, body.registry);
    write_list(out, body.entries, [](PacketWriter& w, const RegistryEntry& e) {
        write_identifier(w, e.id);
        w.write_bool(e.data.has_value());
        if (e.data) w.write_nbt(*e.data);
    });
}

DecodeResult<UpdateTags> read_update_tags(PacketReader& in) {
    VELMORA_TRY_ASSIGN(auto registries, read_list<RegistryTags>(in, read_registry_tags));
    return UpdateTags{std::move(registries)};
}

// Mirrors read_registry_tags: the registry name, then a list of tags, each with its name and its
// own list of ids. A change to one nesting needs the same change in the other.
void write_registry_tags(PacketWriter& out, const RegistryTags& registry) {
    write_identifier(out, registry.registry);
    write_list(out, registry.tags, [](PacketWriter& w, const TagEntries& tag) {
        write_identifier(w, tag.name);
        write_list(w, tag.ids, [](PacketWriter& ww, std::int32_t id) { ww.write_varint(id); });
    });
}

void encode_update_tags(PacketWriter& out, const UpdateTags& body) {
    write_list(out, body.registries, write_registry_tags);
}

DecodeResult<std::vector<KnownPack>> read_known_packs(PacketReader& in) {
    return read_list<KnownPack>(in, read_known_pack);
}

void write_known_packs(PacketWriter& out, const std::vector<KnownPack>& packs) {
    write_list(out, packs, [](PacketWriter& w, const KnownPack& p) {
        w.write_string(p.namespace_name);
        w.write_string(p.id);
        w.write_string(p.version);
    });
}

// Expects the reader to stand just past the packet id, as only the body is read here. The packet
// is built only once expect_body_end has succeeded.
DecodeResult<ClientboundConfigurationPacket> decode_configuration_update_tags(PacketReader& in) {
    VELMORA_TRY_ASSIGN(UpdateTags tags, read_update_tags(in));
    VELMORA_TRY(expect_body_end(in, update_tags_id, PacketDirection::Clientbound));
    return ClientboundConfigurationPacket{std::move(tags)};
}

// Unknown packets are answered first because the table has no entry for them.
std::int32_t ClientboundConfigurationPacket::id() const {
    if (const auto* unknown = std::get_if<UnknownPacket>(&value)) return unknown->id;
    // The ids leave out 10 and 16, so the index cannot serve as the id: index 10 gives 11 and
    // index 15 gives 17.
    return variant_ids[value.index()];
}

std::vector<std::uint8_t> ClientboundConfigurationPacket::encode() const {
    PacketWriter out;
    if (const auto* unknown = std::get_if<UnknownPacket>(&value)) {
        write_unknown_packet(out, *unknown);
        return std::move(out).into_bytes();
    }
    // One byte is enough because every id in the table is below 0x80, where a VarInt is that same
    // single byte.
    out.write_u8(static_cast<std::uint8_t>(id()));
    // Overloads are chosen by type, so their order here does not matter, but std::visit will not
    // compile if an alternative has none. Empty ones stand for packets that are only an id. The
    // one for UnknownPacket merely completes the set, as that case has returned above.
    std::visit(Overloaded{
                   [&](const CookieRequest& p) { write_identifier(out, p.key); },
                   [&](const CustomPayload& p) { write_custom_payload(out, p); },
                   [&](const Disconnect& p) { write_nbt_value(out, p.reason); },
                   [&](const FinishConfiguration&) {},
                   [&](const KeepAlive& p) { out.write_i64(p.value); },
                   [&](const Ping& p) { out.write_i32(p.value); },
                   [&](const ResetChat&) {},
                   [&](const RegistryData& p) { write_registry_data(out, p); },
                   [&](const RemoveResourcePack& p) { write_body(out, p); },
                   [&](const AddResourcePack& p) { write_body(out, p); },
                   [&](const StoreCookie& p) { write_store_cookie(out, p); },
                   [&](const ServerTransfer& p) { write_server_transfer(out, p); },
                   [&](const UpdateEnabledFeatures& p) { write_identifier_list(out, p.features); },
                   [&](const UpdateTags& p) { encode_update_tags(out, p); },
                   [&](const SelectKnownPacks& p) { write_known_packs(out, p.packs); },
                   [&](const ServerLinks& p) { write_body(out, p); },
                   [&](const ClearDialog&) {},
                   [&](const ShowDialog& p) { write_nbt_value(out, p.dialog); },
                   [&](const CodeOfConduct& p) { out.write_string(p.text); },
                   [&](const UnknownPacket&) {},
               },
               value);
    return std::move(out).into_bytes();
}

}  // namespace velmora::protocol
