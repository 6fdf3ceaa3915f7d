// Admission without holds: the player joins the running game and leaves with it.
#include "velmora/server/proxy/plain_relay.hpp"

#include <fmt/format.h>

#include <thread>

#include "client_login_finish.hpp"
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

// Joins a player to the running game and copies packets both ways until one side ends.
// admit_and_relay logs in to the engine first, then finishes the client's login, acknowledges the
// engine's, and splits both connections into a reader and a writer. One pump runs on a new thread
// and the other on the calling thread. Either pump shuts both streams down as it ends, which is
// what stops its partner.
std::vector<std::uint8_t> encode_raw(const protocol::RawPacket& packet) {
    protocol::PacketWriter out;
    out.write_varint(packet.id);
    out.write_bytes(packet.body);
    return std::move(out).into_bytes();
}

void pump(protocol::ConnectionReader& from, protocol::ConnectionWriter& to) {
    for (;;) {
        // Packets are read and written whole, not as raw bytes, because the two connections can
        // differ in compression and encryption.
        auto packet = from.read_packet();
        if (!packet) break;
        if (!to.write_packet(encode_raw(*packet))) break;
    }
    // Both streams go down, not just the failed one: the other pump may be blocked reading from
    // `to`'s connection and would otherwise not wake, leaving the join in admit_and_relay waiting.
    from.stream().shutdown();
    to.stream().shutdown();
}

std::string hex_uuid(const protocol::UuidBytes& uuid) {
    std::string out;
    // Two digits per byte keep the leading zero, so 5 gives 05; there are no hyphens.
    for (const auto b : uuid) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace

std::expected<void, std::string> admit_and_relay(PlayerProxy& proxy, AdmissionRequest request) {
    auto& client = request.client;
    // Success is returned on a refusal too: the player has been answered, and the caller has no
    // error left to report.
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
    // Asked before connecting, so that no login is tried while the game is stopping or not yet up.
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
    // The engine comes before the client's own login is finished: while the client is still in its
    // login, a refusal can reach it as a login disconnect.
    auto game = login_to_game(login);
    if (!game) {
        // Only the engine's own refusal is shown to the player. Other failures go to the log, and
        // the player reads the general notice.
        if (game.error().kind == GameLoginError::Kind::Refused)
            return refuse(game.error().reason_json);
        proxy.log("DEBUG", fmt::format("{} can't join the game: {}", request.profile.name,
                                       game.error().text));
        return unavailable();
    }
    if (!finish_client_login(proxy, request)) return {};
    if (!send_login_acknowledged(*game)) return {};
    (void)game->set_read_timeout(std::nullopt);

    proxy.log("INFO", fmt::format("{} joined through the proxy (UUID {})", request.profile.name,
                                  hex_uuid(request.profile.id)));
    auto [client_reader, client_writer] = std::move(client).split();
    auto [game_reader, game_writer] = std::move(*game).split();
    // The thread borrows this function's locals by reference, so it must be joined before they go
    // out of scope.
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
