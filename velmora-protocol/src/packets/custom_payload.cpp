/*
 * Reads and writes custom payload packets, which are a channel identifier followed by raw bytes up
 * to the end of the body. Reading takes the channel first, because the channel decides whether the
 * size limit for the direction applies. The bytes are then copied out, and two channels get a
 * further check: one is refused when serverbound, and the brand must hold exactly one string.
 * Writing emits the channel and the bytes without a length, so nothing can follow them in the
 * body.
 */
#include "velmora/protocol/packets/custom_payload.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"

namespace velmora::protocol {

namespace {
constexpr std::size_t brand_max_units = 32767;
}

// Tells whether a channel is known for the given flags; read_custom_payload passes true for p and
// its clientbound flag for c. Each name sits under the case of its exact length, so a new or
// renamed channel must go under its new length or it will not match.
bool classify_custom_channel(std::string_view channel, bool p, bool c) {
    // The lengths first: most channels are rejected on one comparison.
    switch (channel.size()) {
        case 11:
            return channel == "velmora:lod" && (p || c);
        case 14:
            return channel == "velmora:levels" && (c || !p);
        case 15:
            return channel == "minecraft:brand";
        case 16:
            return channel == "velmora:mod_list" && !p && !c;
        case 18:
            if (channel == "velmora:anvil_cost") return p && c;
            if (channel == "velmora:menu_extra") return c || !p;
            return false;
        case 20:
            return channel == "velmora:passage_sync" && p && c;
        case 21:
            return channel == "velmora:passage_cross" && p && !c;
        case 22:
            if (channel == "velmora:block_registry") return !p;
            if (channel == "velmora:quiet_commands") return p != c;
            if (channel == "velmora:recipe_content") return p && c;
            return false;
        case 23:
            if (channel == "velmora:attachment_sync") return p && c;
            if (channel == "velmora:selector_tokens") return p && c;
            if (channel == "velmora:recipe_transfer") return p;
            return false;
        case 28:
            return channel == "velmora:recipe_book_settings" && (p || c);
        default:
            return false;
    }
}

// Other channels pass untouched. For the brand, the string must use up the whole payload, so even
// one byte after it is an error.
DecodeResult<void> check_brand_payload(std::string_view channel,
                                       std::span<const std::uint8_t> data) {
    if (channel != "minecraft:brand") return {};
    PacketReader brand(data);
    VELMORA_TRY(brand.read_string(brand_max_units));
    if (!brand.at_end())
        return std::unexpected(DecodeError::from_str("brand payload has trailing bytes"));
    return {};
}

DecodeResult<CustomPayload> read_custom_payload(PacketReader& in, PacketDirection direction) {
    const bool clientbound = direction == PacketDirection::Clientbound;
    CustomPayload payload;
    VELMORA_TRY_ASSIGN(payload.channel, read_identifier(in));
    const bool recognised = classify_custom_channel(payload.channel.text, true, clientbound);
    const std::size_t n = in.remaining();
    const std::size_t limit =
        clientbound ? clientbound_custom_payload_max : serverbound_custom_payload_max;
    // The limit binds only channels that are not recognised, and a payload of exactly the limit
    // passes.
    if (n > limit && !recognised)
        return std::unexpected(DecodeError::payload_too_large(payload.channel.text, n, limit));
    auto rest = in.rest();
    payload.data.assign(rest.begin(), rest.end());
    // With p true and c false the classifier refuses this channel too, so an oversized payload has
    // already failed above with the size error.
    if (!clientbound && payload.channel.text == "velmora:levels")
        return std::unexpected(DecodeError::from_str(
            fmt::format("{} is clientbound only in play", payload.channel.text)));
    VELMORA_TRY(check_brand_payload(payload.channel.text, payload.data));
    return payload;
}

void write_custom_payload(PacketWriter& out, const CustomPayload& payload) {
    write_identifier(out, payload.channel);
    out.write_bytes(payload.data);
}

}  // namespace velmora::protocol
