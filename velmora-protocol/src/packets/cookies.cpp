// Cookie and transfer packets.
#include "velmora/protocol/packets/cookies.hpp"

#include "velmora/core/try.hpp"

namespace velmora::protocol {

namespace {
constexpr std::size_t transfer_host_max_units = 32767;
}

// Also reads serverbound id 4 of the Login state. The key comes first, then a presence byte, and
// payload bytes follow only when that byte is true.
DecodeResult<CookieResponse> read_cookie_response(PacketReader& in) {
    CookieResponse body;
    VELMORA_TRY_ASSIGN(body.key, read_identifier(in));
    VELMORA_TRY_ASSIGN(bool present, in.read_bool());
    // An absent payload leaves the optional empty, while a present one of zero length still sets
    // it. The writer relies on that difference to reproduce the presence byte.
    if (present) {
        VELMORA_TRY_ASSIGN(auto payload, in.read_byte_array(cookie_payload_max));
        body.payload = std::move(payload);
    }
    return body;
}

void write_cookie_response(PacketWriter& out, const CookieResponse& body) {
    write_identifier(out, body.key);
    out.write_bool(body.payload.has_value());
    if (body.payload) out.write_byte_array(*body.payload);
}

DecodeResult<PlayCookieRequest> read_play_cookie_request(PacketReader& in) {
    VELMORA_TRY_ASSIGN(Identifier key, read_identifier(in));
    return PlayCookieRequest{std::move(key)};
}

void write_play_cookie_request(PacketWriter& out, const PlayCookieRequest& packet) {
    write_identifier(out, packet.key);
}

// Unlike the cookie response, this layout has no presence byte, so a payload must follow the key.
// Both reads share the cookie_payload_max bound.
DecodeResult<StoreCookie> read_store_cookie(PacketReader& in) {
    StoreCookie packet;
    VELMORA_TRY_ASSIGN(packet.key, read_identifier(in));
    VELMORA_TRY_ASSIGN(packet.payload, in.read_byte_array(cookie_payload_max));
    return packet;
}

void write_store_cookie(PacketWriter& out, const StoreCookie& packet) {
    write_identifier(out, packet.key);
    out.write_byte_array(packet.payload);
}

// The port travels as a varint here, whereas the handshake carries its port as a fixed u16.
DecodeResult<ServerTransfer> read_server_transfer(PacketReader& in) {
    ServerTransfer packet;
    VELMORA_TRY_ASSIGN(packet.host, in.read_string(transfer_host_max_units));
    VELMORA_TRY_ASSIGN(packet.port, in.read_varint());
    return packet;
}

void write_server_transfer(PacketWriter& out, const ServerTransfer& packet) {
    out.write_string(packet.host);
    out.write_varint(packet.port);
}

}  // namespace velmora::protocol
