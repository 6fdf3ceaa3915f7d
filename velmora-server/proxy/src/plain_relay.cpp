// Admission without holds: the player joins the running game and leaves with it.
#include "velmora/server/proxy/plain_relay.hpp"

#include <fmt/format.h>

#include <thread>

#include "velmora/platform/thread_name.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/game_login.hpp"

namespace velmora::proxy {

using protocol::ClientboundLoginPacket;
using protocol::ServerboundLoginPacket;

namespace {

std::vector<std::uint8_t> encode_raw(const protocol::RawPacket& packet) {
    protocol::PacketWriter out;
    out.write_varint(packet.id);
    out.write_bytes(packet.body);
    return std::move(out).into_bytes();
}

void pump(protocol::ConnectionReader& from, protocol::ConnectionWriter& to) {
    for (;;) {
        auto packet = from.read_packet();
        if (!packet) break;
        if (!to.write_packet(encode_raw(*packet))) break;
    }
    from.stream().shutdown();
    to.stream().shutdown();
}

std::string hex_uuid(const protocol::UuidBytes& uuid) {
    std::string out;
    for (const auto b : uuid) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace

std::expected<void, std::string> admit_and_relay(PlayerProxy& proxy, AdmissionRequest request) {
    auto& client = request.client;
    const auto end_quietly = [&]() -> std::expected<void, std::string> {
        request.deadline->cancel();
        return {};
    };
    const auto refuse = [&](std::string reason) {
        const ClientboundLoginPacket refusal{ClientboundLoginPacket::Disconnect{std::move(reason)}};
        (void)client.write_packet(refusal.encode());
        return end_quietly();
    };
    const auto unavailable = [&] {
        return refuse(
            login_disconnect_text("velmora.proxy.unavailable",
                                  "The server is not available right now. Try again in a moment."));
    };
    if (proxy.game_state().mode != ProxyMode::Accepting) return unavailable();
    GameLoginRequest login{request.profile.name,
                           request.profile.id,
                           request.profile.properties,
                           request.intent,
                           request.client_ip,
                           proxy.game_addr(),
                           proxy.forwarding_secret(),
                           proxy.timeouts().game_connect,
                           proxy.timeouts().game_login_read};
    auto game = login_to_game(login);
    if (!game) {
        if (game.error().kind == GameLoginError::Kind::Refused)
            return refuse(game.error().reason_json);
        proxy.log("DEBUG", fmt::format("{} can't join the game: {}", request.profile.name,
                                       game.error().text));
        return unavailable();
    }
    if (proxy.compression_threshold() >= 0) {
        const ClientboundLoginPacket compression{
            ClientboundLoginPacket::Compression{proxy.compression_threshold()}};
        if (!client.write_packet(compression.encode())) return end_quietly();
        client.set_compression(proxy.compression_threshold());
    }
    const ClientboundLoginPacket finished{
        ClientboundLoginPacket::LoginFinished{request.profile, request.profile.id}};
    if (!client.write_packet(finished.encode())) return end_quietly();
    auto ack = client.read_packet();
    if (!ack) return end_quietly();
    protocol::PacketReader in(ack->body);
    auto decoded = ServerboundLoginPacket::decode(ack->id, in);
    if (!decoded ||
        !std::holds_alternative<ServerboundLoginPacket::LoginAcknowledged>(decoded->value))
        return end_quietly();
    request.deadline->cancel();
    (void)client.set_read_timeout(proxy.timeouts().client_read);
    if (!send_login_acknowledged(*game)) return {};
    (void)game->set_read_timeout(std::nullopt);

    proxy.log("INFO", fmt::format("{} joined through the proxy (UUID {})", request.profile.name,
                                  hex_uuid(request.profile.id)));
    auto [client_reader, client_writer] = std::move(client).split();
    auto [game_reader, game_writer] = std::move(*game).split();
    std::thread game_to_client([&] {
        platform::set_current_thread_name("Proxy game reader");
        pump(game_reader, client_writer);
    });
    pump(client_reader, game_writer);
    game_to_client.join();
    proxy.log("INFO", fmt::format("{} left through the proxy", request.profile.name));
    return {};
}

}  // namespace velmora::proxy
