// Signed chat as the clientbound play packets carry it: message signatures (opaque 256
// bytes, never verified here), packed references into the client's signature cache,
// filter masks and bound chat types, and the three packets built from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/optional_text_component.hpp"

namespace velmora::protocol {

// Models signed chat as small parts that nest into three packets, each part with its own read and
// write function. A signature is either stored whole or packed as a cache index; packed ones make
// up the last-seen list inside a ChatMessageBody and the single reference in DeleteChat.
// PlayerChat joins that body with the sender, an optional whole signature, a filter mask and a
// bound chat type, while DisguisedChat carries just a message and a chat type. Since the parts sit
// back to back in a body, a part reader that takes too few or too many bytes spoils what follows
// it.
inline constexpr std::size_t message_signature_size = 256;
// A limit in units, whereas std::string::size() counts bytes, so the two can differ for the same
// text. It equals the signature size by value only; the two constants are independent.
inline constexpr std::size_t chat_content_max_units = 256;

struct MessageSignature {
    std::array<std::uint8_t, message_signature_size> bytes{};
    friend bool operator==(const MessageSignature&, const MessageSignature&) = default;
};

// By cache index (wire: index + 1) or in full (wire: 0, then the 256 bytes).
struct PackedMessageSignature {
    // Index 0 travels as 1 and index 5 as 6, which leaves 0 free to announce a full signature. An
    // index of -1 would therefore collide with that marker. A default-constructed value holds the
    // first alternative, cache index 0, not an empty signature.
    std::variant<std::int32_t, MessageSignature> value;
    friend bool operator==(const PackedMessageSignature&, const PackedMessageSignature&) = default;
};

struct FilterMask {
    std::int32_t kind = 0;           // 2 is partly filtered; other kinds are kept as they came
    // Bits stored under another kind have no place on the wire, so such a mask would not compare
    // equal after a round trip.
    std::vector<std::int64_t> bits;  // only for kind 2
    friend bool operator==(const FilterMask&, const FilterMask&) = default;
};

struct BoundChatType {
    std::int32_t chat_type = 0;  // registry id
    TextComponent name;
    std::optional<TextComponent> target_name;
    friend bool operator==(const BoundChatType&, const BoundChatType&) = default;
};

struct ChatMessageBody {
    std::string content;  // at most 256 units
    std::int64_t timestamp = 0;
    std::int64_t salt = 0;
    // Entries may mix cache indexes and full signatures, as each one chooses its own form.
    std::vector<PackedMessageSignature> last_seen;
    friend bool operator==(const ChatMessageBody&, const ChatMessageBody&) = default;
};

struct DeleteChat {
    static constexpr std::int32_t packet_id = 31;
    PackedMessageSignature signature;
    friend bool operator==(const DeleteChat&, const DeleteChat&) = default;
};

struct DisguisedChat {
    static constexpr std::int32_t packet_id = 33;
    TextComponent message;
    BoundChatType chat_type;
    friend bool operator==(const DisguisedChat&, const DisguisedChat&) = default;
};

struct PlayerChat {
    static constexpr std::int32_t packet_id = 66;
    std::int32_t global_index = 0;
    UuidBytes sender{};
    std::int32_t index = 0;
    // Held in full when present, never as a cache index, unlike the entries of body.last_seen.
    std::optional<MessageSignature> signature;
    ChatMessageBody body;
    std::optional<TextComponent> unsigned_content;
    FilterMask filter_mask;
    BoundChatType chat_type;
    friend bool operator==(const PlayerChat&, const PlayerChat&) = default;
};

[[nodiscard]] DecodeResult<MessageSignature> read_message_signature(PacketReader& in);
void write_message_signature(PacketWriter& out, const MessageSignature& signature);
// Reads the VarInt first and lets it decide the form: 0 means 256 more bytes follow, while 6 means
// cache index 5 and nothing more.
[[nodiscard]] DecodeResult<PackedMessageSignature> read_packed_message_signature(PacketReader& in);
void write_packed_message_signature(PacketWriter& out, const PackedMessageSignature& signature);
[[nodiscard]] DecodeResult<std::vector<PackedMessageSignature>> read_last_seen_signatures(
    PacketReader& in);
void write_last_seen_signatures(PacketWriter& out,
                                const std::vector<PackedMessageSignature>& last_seen);
[[nodiscard]] DecodeResult<FilterMask> read_filter_mask(PacketReader& in);
void write_filter_mask(PacketWriter& out, const FilterMask& mask);
[[nodiscard]] DecodeResult<BoundChatType> read_bound_chat_type(PacketReader& in);
void write_bound_chat_type(PacketWriter& out, const BoundChatType& chat_type);

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, DeleteChat& p);
void write_body(PacketWriter& out, const DeleteChat& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, DisguisedChat& p);
void write_body(PacketWriter& out, const DisguisedChat& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, PlayerChat& p);
void write_body(PacketWriter& out, const PlayerChat& p);

}  // namespace velmora::protocol
