// The query protocol's replies, byte for byte: the handshake with its challenge token, the
// basic stat and the full stat with its key-value pairs and player names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::server::query {

inline constexpr std::uint8_t handshake_type = 9;
inline constexpr std::uint8_t stat_type = 0;

struct QueryStatus {
    std::string motd;
    std::string map;
    std::string version = "26.3";
    std::vector<std::string> players;
    std::string host_ip;
    std::int32_t max_players = 20;
    std::uint16_t host_port = 25565;
    friend bool operator==(const QueryStatus&, const QueryStatus&) = default;
};

using SessionId = std::array<std::uint8_t, 4>;

// 9, the session id as UTF-8 (invalid bytes become U+FFFD), the token in decimal, 0.
[[nodiscard]] std::vector<std::uint8_t> handshake_reply(const SessionId& session,
                                                        std::uint32_t token);
[[nodiscard]] std::vector<std::uint8_t> basic_stat(const QueryStatus& status,
                                                   const SessionId& session);
// With four zero bytes where the session id goes; the caller patches a copy.
[[nodiscard]] std::vector<std::uint8_t> full_stat(const QueryStatus& status);

}  // namespace velmora::server::query
