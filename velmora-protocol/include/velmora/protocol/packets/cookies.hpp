// Small opaque values a server stores on the client and asks back for, the transfer to
// another server, and the server's own description (message of the day and icon).
// `CookieResponse` is the one body shared by the login and play serverbound packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/protocol/packets/common_fields.hpp"

namespace velmora::protocol {

inline constexpr std::size_t cookie_payload_max = 5120;

struct CookieResponse {
    Identifier key;
    std::optional<std::vector<std::uint8_t>> payload;  // empty differs from absent

    friend bool operator==(const CookieResponse&, const CookieResponse&) = default;
};

struct PlayCookieRequest {  // clientbound play 21
    static constexpr std::int32_t packet_id = 21;
    Identifier key;
    friend bool operator==(const PlayCookieRequest&, const PlayCookieRequest&) = default;
};

struct StoreCookie {  // clientbound play 122
    static constexpr std::int32_t packet_id = 122;
    Identifier key;
    std::vector<std::uint8_t> payload;
    friend bool operator==(const StoreCookie&, const StoreCookie&) = default;
};

struct ServerTransfer {  // clientbound play 132
    static constexpr std::int32_t packet_id = 132;
    std::string host;
    std::int32_t port = 0;  // not checked against the TCP range
    friend bool operator==(const ServerTransfer&, const ServerTransfer&) = default;
};

[[nodiscard]] DecodeResult<CookieResponse> read_cookie_response(PacketReader& in);
void write_cookie_response(PacketWriter& out, const CookieResponse& body);

[[nodiscard]] DecodeResult<PlayCookieRequest> read_play_cookie_request(PacketReader& in);
void write_play_cookie_request(PacketWriter& out, const PlayCookieRequest& packet);

[[nodiscard]] DecodeResult<StoreCookie> read_store_cookie(PacketReader& in);
void write_store_cookie(PacketWriter& out, const StoreCookie& packet);

[[nodiscard]] DecodeResult<ServerTransfer> read_server_transfer(PacketReader& in);
void write_server_transfer(PacketWriter& out, const ServerTransfer& packet);

}  // namespace velmora::protocol
