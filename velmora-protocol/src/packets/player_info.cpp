// The player list update packet.
#include "velmora/protocol/packets/player_info.hpp"

#include <algorithm>

#include "velmora/core/try.hpp"

namespace velmora::protocol {

namespace {

// Decodes and encodes the player list update, in which one action byte at the front decides which
// fields every entry carries. The decoder reads entries one by one and charges their memory to a
// single budget as it goes, so a small packet cannot ask for unlimited room. The encoder tests the
// same bits in the same order. As the bits are shared by the whole packet, an entry cannot leave
// out a field that another one has.
constexpr std::size_t entry_room_max = 256;
constexpr std::size_t chat_key_max = 512;
constexpr std::size_t chat_signature_max = 4096;

namespace act = player_info_action;

DecodeResult<std::optional<ChatSessionData>> read_chat_session(PacketReader& in) {
    VELMORA_TRY_ASSIGN(bool present, in.read_bool());
    // A false flag gives an empty optional, the same as an entry whose action bit was clear. The
    // packet's action byte is needed to tell the two apart.
    if (!present) return std::optional<ChatSessionData>();
    ChatSessionData s;
    VELMORA_TRY_ASSIGN(s.session_id, in.read_uuid());
    VELMORA_TRY_ASSIGN(s.key_expiry, in.read_i64());
    VELMORA_TRY_ASSIGN(s.public_key, in.read_byte_array(chat_key_max));
    VELMORA_TRY_ASSIGN(s.key_signature, in.read_byte_array(chat_signature_max));
    return std::optional<ChatSessionData>(std::move(s));
}

// What an entry holds beyond its own place: texts, properties and keys.
std::uint64_t held_by(const PlayerInfoEntry& e) {
    // Capacity is counted rather than size, since it is the memory really held. The display name
    // is missing from this sum because its reader is handed the budget directly.
    std::uint64_t bytes = e.properties.capacity() * sizeof(Property);
    if (e.name) bytes += e.name->capacity();
    for (const auto& p : e.properties) {
        bytes +=
            p.name.capacity() + p.value.capacity() + (p.signature ? p.signature->capacity() : 0);
    }
    if (e.chat_session)
        bytes += e.chat_session->public_key.capacity() + e.chat_session->key_signature.capacity();
    return bytes;
}

DecodeResult<PlayerInfoEntry> read_entry(PacketReader& in, std::uint8_t actions,
                                         PacketBudget& budget) {
    PlayerInfoEntry e;
    VELMORA_TRY_ASSIGN(e.uuid, in.read_uuid());
    // This one bit covers two fields, the name and then the properties. The checks below follow
    // wire order, so moving one would misread the bytes after it.
    if (actions & act::add_player) {
        VELMORA_TRY_ASSIGN(std::string name, in.read_string(profile_name_max_units));
        e.name = std::move(name);
        VELMORA_TRY_ASSIGN(e.properties, read_profile_properties(in));
    }
    if (actions & act::chat_session) {
        VELMORA_TRY_ASSIGN(e.chat_session, read_chat_session(in));
    }
    if (actions & act::game_mode) {
        VELMORA_TRY_ASSIGN(std::int32_t mode, in.read_varint());
        e.game_mode = mode;
    }
    if (actions & act::listed) {
        VELMORA_TRY_ASSIGN(bool listed, in.read_bool());
        e.listed = listed;
    }
    if (actions & act::latency) {
        VELMORA_TRY_ASSIGN(std::int32_t latency, in.read_varint());
        e.latency = latency;
    }
    if (actions & act::display_name) {
        VELMORA_TRY_ASSIGN(std::optional<TextComponent> name,
                           read_optional_text_component(in, budget));
        // The outer optional says the field was sent and the inner one whether a name was given,
        // so a cleared display name differs from one that was not mentioned.
        e.display_name = std::move(name);
    }
    if (actions & act::list_order) {
        VELMORA_TRY_ASSIGN(std::int32_t order, in.read_varint());
        e.list_order = order;
    }
    if (actions & act::show_hat) {
        VELMORA_TRY_ASSIGN(bool hat, in.read_bool());
        e.show_hat = hat;
    }
    return e;
}

}  // namespace

DecodeResult<PlayerInfoUpdate> decode_player_info_update(PacketReader& in) {
    PlayerInfoUpdate packet;
    VELMORA_TRY_ASSIGN(packet.actions, in.read_u8());
    // The count may not exceed the bytes left, a loose bound as an entry takes at least its UUID.
    VELMORA_TRY_ASSIGN(std::size_t count, in.read_count(in.remaining()));
    // Room is reserved for at most 256 entries whatever the count claims. The vector grows past
    // that only as entries are really decoded.
    packet.entries.reserve(std::min(count, entry_room_max));
    // One budget for the whole packet: the entries' places, what they hold and their NBT.
    PacketBudget budget;
    VELMORA_TRY(budget.charge(packet.entries.capacity() * sizeof(PlayerInfoEntry)));
    for (std::size_t i = 0; i < count; ++i) {
        // A full vector is about to grow, so as many places again are charged before the push.
        // With 300 entries and 256 reserved, 256 places are charged at the start and 256 more
        // before entry 257.
        if (packet.entries.size() == packet.entries.capacity()) {
            VELMORA_TRY(budget.charge(packet.entries.capacity() * sizeof(PlayerInfoEntry)));
        }
        VELMORA_TRY_ASSIGN(PlayerInfoEntry entry, read_entry(in, packet.actions, budget));
        VELMORA_TRY(budget.charge(held_by(entry)));
        packet.entries.push_back(std::move(entry));
    }
    return packet;
}

void encode_player_info_update(PacketWriter& out, const PlayerInfoUpdate& packet) {
    const std::uint8_t actions = packet.actions;
    out.write_u8(actions);
    out.write_varint(static_cast<std::int32_t>(packet.entries.size()));
    for (const auto& e : packet.entries) {
        out.write_uuid(e.uuid);
        // The action bits decide what is written, not the optionals. A field that is set while its
        // bit is clear is left out, and a missing one under a set bit is sent as a default.
        if (actions & act::add_player) {
            out.write_string(e.name.value_or(std::string()));
            write_profile_properties(out, e.properties);
        }
        if (actions & act::chat_session) {
            out.write_bool(e.chat_session.has_value());
            if (e.chat_session) {
                out.write_uuid(e.chat_session->session_id);
                out.write_i64(e.chat_session->key_expiry);
                out.write_byte_array(e.chat_session->public_key);
                out.write_byte_array(e.chat_session->key_signature);
            }
        }
        if (actions & act::game_mode) out.write_varint(e.game_mode.value_or(0));
        if (actions & act::listed) out.write_bool(e.listed.value_or(false));
        if (actions & act::latency) out.write_varint(e.latency.value_or(0));
        // Not mentioned and explicitly empty both go out as an absent name here.
        if (actions & act::display_name)
            write_optional_text_component(out, e.display_name ? *e.display_name : std::nullopt);
        if (actions & act::list_order) out.write_varint(e.list_order.value_or(0));
        if (actions & act::show_hat) out.write_bool(e.show_hat.value_or(false));
    }
}

}  // namespace velmora::protocol
