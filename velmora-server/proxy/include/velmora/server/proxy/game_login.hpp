// The proxy's login to the engine on a player's behalf, answering the engine's forwarding
// query with data signed by HMAC-SHA256 under the shared secret.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packets/game_profile.hpp"
#include "velmora/protocol/packets/login.hpp"

namespace velmora::server::proxy {

inline constexpr std::string_view forwarding_channel = "velocity:player_info";

struct GameLoginRequest {
    std::string name;
    protocol::UuidBytes uuid{};
    std::vector<protocol::Property> properties;
    std::int32_t intent = 2;
    std::string client_ip;
    platform::SocketAddress game_addr;
    std::string forwarding_secret;
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds read_timeout{25000};
};

struct GameLoginError {
    enum class Kind : std::uint8_t { Io, Refused, Protocol };
    Kind kind = Kind::Io;
    std::string text;  // the log form: the message, "refused: …" or "unexpected login packet …"
    std::string reason_json;  // Refused only

    GameLoginError(Kind k, std::string log_text, std::string reason = {})
        : kind(k), text(std::move(log_text)), reason_json(std::move(reason)) {}
    // A read or write on the game connection that failed, so VELMORA_TRY passes it up.
    GameLoginError(const protocol::DecodeError& error)  // NOLINT(google-explicit-constructor)
        : text(error.message) {}
};

// Fields 2 to 7 of the forwarding answer (version 1 … properties).
[[nodiscard]] std::vector<std::uint8_t> forwarding_fields(const GameLoginRequest& request);
// The whole answer: HMAC-SHA256(secret, fields) then the fields.
[[nodiscard]] std::vector<std::uint8_t> forwarding_data(const GameLoginRequest& request);

[[nodiscard]] std::expected<protocol::Connection, GameLoginError> login_to_game(
    const GameLoginRequest& request);

[[nodiscard]] protocol::DecodeResult<void> send_login_acknowledged(protocol::Connection& game);

// Rust-style debug text of a clientbound login packet, for "unexpected login packet {}".
[[nodiscard]] std::string debug_form(const protocol::ClientboundLoginPacket& packet);

}  // namespace velmora::server::proxy
