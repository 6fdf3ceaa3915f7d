// The server-list answer for clients: the engine's own while it accepts, else "restarting".
#include "velmora/server/proxy/status_relay.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packets/status.hpp"
#include "velmora/server/proxy/engine_connect.hpp"
#include "velmora/server/proxy/game_handshake.hpp"
#include "velmora/server/proxy/player_proxy.hpp"

namespace velmora::server::proxy {

using protocol::ClientboundStatusPacket;
using protocol::ServerboundStatusPacket;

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

std::string debug_form(const ClientboundStatusPacket& packet) {
    if (const auto* pong = std::get_if<ClientboundStatusPacket::PongResponse>(&packet.value))
        return fmt::format("PongResponse {{ time: {} }}", pong->ping.time);
    if (const auto* unknown = std::get_if<protocol::UnknownPacket>(&packet.value))
        return fmt::format("Unknown({}, {} bytes)", unknown->id, unknown->body.size());
    return "StatusResponse";
}

}  // namespace

std::expected<std::string, core::Error> fetch_game_status(const PlayerProxy& proxy) {
    const auto& addr = proxy.game_addr();
    auto game = connect_engine(addr, proxy.timeouts().status_connect);
    if (!game) return std::unexpected(core::Error(game.error().message));
    if (auto set = game->set_read_timeout(proxy.timeouts().status_read); !set)
        return std::unexpected(core::Error(set.error().message));
    // The handshake waits for the request, so the engine gets both in one segment.
    if (auto w = game->writer().write_packet(game_handshake(addr, 1), true); !w)
        return std::unexpected(core::Error(w.error().message));
    const ServerboundStatusPacket request{ServerboundStatusPacket::StatusRequest{}};
    if (auto w = game->write_packet(request.encode()); !w)
        return std::unexpected(core::Error(w.error().message));
    auto packet = game->read_packet();
    if (!packet) return std::unexpected(core::Error(packet.error().message));
    protocol::PacketReader in(packet->body);
    auto decoded = ClientboundStatusPacket::decode(packet->id, in);
    if (!decoded) return std::unexpected(core::Error(decoded.error().message));
    if (auto* response = std::get_if<ClientboundStatusPacket::StatusResponse>(&decoded->value))
        return std::move(response->json);
    return std::unexpected(
        core::Error(fmt::format("unexpected status packet {}", debug_form(*decoded))));
}

std::expected<void, core::Error> relay_status(protocol::Connection& client, PlayerProxy& proxy,
                                              std::int32_t protocol_version) {
    bool answered = false;
    for (;;) {
        auto packet = client.read_packet();
        if (!packet) return std::unexpected(core::Error(packet.error().message));
        protocol::PacketReader in(packet->body);
        auto decoded = ServerboundStatusPacket::decode(packet->id, in);
        if (!decoded) return std::unexpected(core::Error(decoded.error().message));
        if (std::holds_alternative<protocol::UnknownPacket>(decoded->value))
            return std::unexpected(core::Error("unknown status packet"));
        if (const auto* ping = std::get_if<ServerboundStatusPacket::PingRequest>(&decoded->value)) {
            const ClientboundStatusPacket pong{ClientboundStatusPacket::PongResponse{ping->ping}};
            if (auto w = client.write_packet(pong.encode()); !w)
                return std::unexpected(core::Error(w.error().message));
            return {};
        }
        if (answered) return std::unexpected(core::Error("a second status request"));
        std::optional<std::string> answer;
        if (proxy.game_state().mode == ProxyMode::Accepting) {
            if (auto fetched = fetch_game_status(proxy)) answer = std::move(*fetched);
        }
        if (!answer) answer = restarting_status(protocol_version);
        const ClientboundStatusPacket response{
            ClientboundStatusPacket::StatusResponse{std::move(*answer)}};
        if (auto w = client.write_packet(response.encode()); !w)
            return std::unexpected(core::Error(w.error().message));
        answered = true;
    }
}

}  // namespace velmora::server::proxy
