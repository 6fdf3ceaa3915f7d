// The server-list answer for clients: the engine's own while it accepts, else "restarting".
#include "velmora/server/proxy/status_relay.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/core/try.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packets/status.hpp"
#include "velmora/server/proxy/engine_connect.hpp"
#include "velmora/server/proxy/game_handshake.hpp"
#include "velmora/server/proxy/player_proxy.hpp"

namespace velmora::server::proxy {

using protocol::ClientboundStatusPacket;
using protocol::ServerboundStatusPacket;

// Answers a client's server-list request with the engine's own status, or with a built-in
// "restarting" one when the engine is not accepting or gives no usable answer. Each request to the
// engine uses a fresh connection with its own connect and read timeouts. The relay takes at most
// one status request and ends with success at the first ping. The built-in answer shows zero
// players and reports the protocol number the caller passes in.
std::string restarting_status(std::int32_t protocol_version) {
    const nlohmann::json status{
        {"description",
         {{"fallback", "Restarting, back in a moment"}, {"translate", "velmora.proxy.restarting"}}},
        {"players", {{"max", 0}, {"online", 0}}},
        {"version", {{"name", "26.3"}, {"protocol", protocol_version}}},
    };
    return status.dump();
}

namespace {

// Serves the error text for a reply of the wrong kind. A pong with time 5 reads "PongResponse {
// time: 5 }", as doubled braces print as single ones.
std::string debug_form(const ClientboundStatusPacket& packet) {
    if (const auto* pong = std::get_if<ClientboundStatusPacket::PongResponse>(&packet.value))
        return fmt::format("PongResponse {{ time: {} }}", pong->ping.time);
    if (const auto* unknown = std::get_if<protocol::UnknownPacket>(&packet.value))
        return fmt::format("Unknown({}, {} bytes)", unknown->id, unknown->body.size());
    return "StatusResponse";
}

// The engine's answer, with its connection left open in `engine`: closing it wakes the
// engine, which the client's answer need not wait for.
std::expected<std::string, core::Error> ask_game_status(
    const PlayerProxy& proxy, std::optional<protocol::Connection>& engine) {
    const auto& addr = proxy.game_addr();
    VELMORA_TRY_ASSIGN(auto connected, connect_engine(addr, proxy.timeouts().status_connect));
    auto& game = engine.emplace(std::move(connected));
    // Set before the first read, so a silent engine delays the client's answer for a limited time.
    VELMORA_TRY(game.set_read_timeout(proxy.timeouts().status_read));
    // The handshake waits for the request, so the engine gets both in one segment.
    VELMORA_TRY(game.writer().write_packet(game_handshake(addr, 1), true));
    VELMORA_TRY(game.write_packet(
        ServerboundStatusPacket{ServerboundStatusPacket::StatusRequest{}}.encode()));
    VELMORA_TRY_ASSIGN(const auto packet, game.read_packet());
    protocol::PacketReader in(packet.body);
    VELMORA_TRY_ASSIGN(auto&& decoded, ClientboundStatusPacket::decode(packet.id, in));
    if (auto* response = std::get_if<ClientboundStatusPacket::StatusResponse>(&decoded.value))
        return std::move(response->json);
    return std::unexpected(
        core::Error(fmt::format("unexpected status packet {}", debug_form(decoded))));
}

}  // namespace

// The connection is local here, so it closes on return, once the answer has been read.
std::expected<std::string, core::Error> fetch_game_status(const PlayerProxy& proxy) {
    std::optional<protocol::Connection> engine;
    return ask_game_status(proxy, engine);
}

std::expected<void, core::Error> relay_status(protocol::Connection& client, PlayerProxy& proxy,
                                              std::int32_t protocol_version) {
    // Allows one status request per connection; a second one ends the relay with an error. A ping
    // is answered whether or not a request came before it.
    bool answered = false;
    for (;;) {
        VELMORA_TRY_ASSIGN(const auto packet, client.read_packet());
        protocol::PacketReader in(packet.body);
        VELMORA_TRY_ASSIGN(const auto& decoded, ServerboundStatusPacket::decode(packet.id, in));
        if (std::holds_alternative<protocol::UnknownPacket>(decoded.value))
            return std::unexpected(core::Error("unknown status packet"));
        if (const auto* ping = std::get_if<ServerboundStatusPacket::PingRequest>(&decoded.value)) {
            // The ping's content goes back unchanged, and the exchange is over.
            VELMORA_TRY(client.write_packet(ClientboundStatusPacket{
                ClientboundStatusPacket::PongResponse{
                    ping->ping}}.encode()));
            return {};
        }
        if (answered) return std::unexpected(core::Error("a second status request"));
        std::optional<protocol::Connection> engine;
        std::optional<std::string> answer;
        if (proxy.game_state().mode == ProxyMode::Accepting) {
            // An error from the engine is not passed on. It leaves the answer empty, so the client
            // gets the restarting text just as it does when the game is not accepting.
            if (auto fetched = ask_game_status(proxy, engine)) answer = std::move(*fetched);
        }
        if (!answer) answer = restarting_status(protocol_version);
        VELMORA_TRY(client.write_packet(ClientboundStatusPacket{
            ClientboundStatusPacket::StatusResponse{
                std::move(*answer)}}.encode()));
        // Closed only after the client has its answer, and before the next read, so the engine's
        // connection does not stay open while the client takes its time over the ping.
        engine.reset();
        answered = true;
    }
}

}  // namespace velmora::server::proxy
