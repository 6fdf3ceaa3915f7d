/*
 * Converts the bodies of chat packets to and from bytes: signed player messages, disguised
 * messages and message deletions. Small readers and writers for signatures, filter masks and bound
 * chat types come first, and the read_body and write_body overloads assemble them into whole
 * packets. Fields follow each other without markers, so a reader and its writer have to name the
 * same fields in the same order. Optional and alternative parts are announced by a flag or number
 * in front of them, which both sides must interpret alike.
 */
#include "velmora/protocol/packets/play/chat.hpp"

#include <cstring>

#include <fmt/format.h>

#include "velmora/protocol/packets/list_codec.hpp"
#include "velmora/protocol/packets/play/scores_and_links.hpp"

namespace velmora::protocol {

// A signature is a fixed run of raw bytes with no length prefix. Exactly message_signature_size
// bytes are taken before the copy, so changing that constant changes the wire format.
DecodeResult<MessageSignature> read_message_signature(PacketReader& in) {
    VELMORA_TRY_ASSIGN(auto bytes, in.take(message_signature_size));
    MessageSignature signature;
    std::memcpy(signature.bytes.data(), bytes.data(), message_signature_size);
    return signature;
}

void write_message_signature(PacketWriter& out, const MessageSignature& signature) {
    out.write_bytes(signature.bytes);
}

// The leading VarInt selects the form: 0 means a full signature follows, and a positive n refers
// to index n - 1. For example, 5 on the wire gives index 4 and nothing more is read.
DecodeResult<PackedMessageSignature> read_packed_message_signature(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::int32_t n, in.read_varint());
    if (n < 0)
        return std::unexpected(DecodeError::from_str(fmt::format("message signature index {}", n)));
    if (n > 0) return PackedMessageSignature{n - 1};
    VELMORA_TRY_ASSIGN(MessageSignature full, read_message_signature(in));
    return PackedMessageSignature{full};
}

void write_packed_message_signature(PacketWriter& out, const PackedMessageSignature& signature) {
    if (const auto* index = std::get_if<std::int32_t>(&signature.value)) {
        // Adds the offset that the reader takes off, so index 4 goes out as 5. The index must not
        // be -1, because that would produce 0, the mark of a full signature.
        out.write_varint(static_cast<std::int32_t>(static_cast<std::uint32_t>(*index) + 1));
        return;
    }
    out.write_varint(0);
    write_message_signature(out, std::get<MessageSignature>(signature.value));
}

DecodeResult<std::vector<PackedMessageSignature>> read_last_seen_signatures(PacketReader& in) {
    return read_list<PackedMessageSignature>(in, read_packed_message_signature);
}

void write_last_seen_signatures(PacketWriter& out,
                                const std::vector<PackedMessageSignature>& last_seen) {
    write_list(out, last_seen, write_packed_message_signature);
}

DecodeResult<FilterMask> read_filter_mask(PacketReader& in) {
    FilterMask mask;
    VELMORA_TRY_ASSIGN(mask.kind, in.read_varint());
    // Only kind 2 is followed by a long array. Other kinds, unknown ones included, are kept as
    // read and leave the bits as they were, so the next field starts right after the number.
    if (mask.kind == 2) {
        VELMORA_TRY_ASSIGN(mask.bits, in.read_long_array());
    }
    return mask;
}

void write_filter_mask(PacketWriter& out, const FilterMask& mask) {
    out.write_varint(mask.kind);
    // Bits stored under another kind are dropped, since the reader would take them for the next
    // field.
    if (mask.kind == 2) out.write_long_array(mask.bits);
}

DecodeResult<BoundChatType> read_bound_chat_type(PacketReader& in) {
    BoundChatType bound;
    VELMORA_TRY_ASSIGN(std::int32_t n, in.read_varint());
    if (n == 0)
        return std::unexpected(DecodeError::from_str("inline registry values are not supported"));
    // The wire value is the id plus one, so 1 means chat type 0. Unsigned arithmetic keeps the
    // extreme case defined: -2147483648 becomes 2147483647, and the writer turns that back into
    // the same wire value.
    bound.chat_type = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) - 1);
    VELMORA_TRY_ASSIGN(bound.name, read_nbt_value(in));
    VELMORA_TRY_ASSIGN(bound.target_name, read_optional_text_component(in));
    return bound;
}

void write_bound_chat_type(PacketWriter& out, const BoundChatType& bound) {
    out.write_varint(static_cast<std::int32_t>(static_cast<std::uint32_t>(bound.chat_type) + 1));
    write_nbt_value(out, bound.name);
    write_optional_text_component(out, bound.target_name);
}

DecodeResult<void> read_body(PacketReader& in, DeleteChat& p) {
    VELMORA_TRY_ASSIGN(p.signature, read_packed_message_signature(in));
    return {};
}

void write_body(PacketWriter& out, const DeleteChat& p) {
    write_packed_message_signature(out, p.signature);
}

DecodeResult<void> read_body(PacketReader& in, DisguisedChat& p) {
    VELMORA_TRY_ASSIGN(p.message, read_nbt_value(in));
    VELMORA_TRY_ASSIGN(p.chat_type, read_bound_chat_type(in));
    return {};
}

void write_body(PacketWriter& out, const DisguisedChat& p) {
    write_nbt_value(out, p.message);
    write_bound_chat_type(out, p.chat_type);
}

DecodeResult<void> read_body(PacketReader& in, PlayerChat& p) {
    VELMORA_TRY_ASSIGN(p.global_index, in.read_varint());
    VELMORA_TRY_ASSIGN(p.sender, in.read_uuid());
    VELMORA_TRY_ASSIGN(p.index, in.read_varint());
    VELMORA_TRY_ASSIGN(bool signed_message, in.read_bool());
    // The caller's packet may already hold a signature, which has to be cleared in case the flag
    // says none follows.
    p.signature.reset();
    if (signed_message) {
        VELMORA_TRY_ASSIGN(p.signature, read_message_signature(in));
    }
    VELMORA_TRY_ASSIGN(p.body.content, in.read_string(chat_content_max_units));
    VELMORA_TRY_ASSIGN(p.body.timestamp, in.read_i64());
    VELMORA_TRY_ASSIGN(p.body.salt, in.read_i64());
    VELMORA_TRY_ASSIGN(p.body.last_seen, read_last_seen_signatures(in));
    VELMORA_TRY_ASSIGN(p.unsigned_content, read_optional_text_component(in));
    VELMORA_TRY_ASSIGN(p.filter_mask, read_filter_mask(in));
    VELMORA_TRY_ASSIGN(p.chat_type, read_bound_chat_type(in));
    return {};
}

void write_body(PacketWriter& out, const PlayerChat& p) {
    out.write_varint(p.global_index);
    out.write_uuid(p.sender);
    out.write_varint(p.index);
    out.write_bool(p.signature.has_value());
    if (p.signature) write_message_signature(out, *p.signature);
    out.write_string(p.body.content);
    out.write_i64(p.body.timestamp);
    out.write_i64(p.body.salt);
    write_last_seen_signatures(out, p.body.last_seen);
    write_optional_text_component(out, p.unsigned_content);
    write_filter_mask(out, p.filter_mask);
    write_bound_chat_type(out, p.chat_type);
}

}  // namespace velmora::protocol
