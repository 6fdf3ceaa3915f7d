// The player's side of the login: name check, offline profile or the online-mode handshake.
#include "velmora/server/proxy/player_login.hpp"

#include <openssl/crypto.h>

#include "velmora/platform/random.hpp"
#include "velmora/protocol/login_hash.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/protocol/uuid.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/session_check.hpp"
#include "velmora/server_launch/quoted_text.hpp"

namespace velmora::proxy {

using protocol::ClientboundLoginPacket;
using protocol::ServerboundLoginPacket;

namespace {

protocol::DecodeResult<ServerboundLoginPacket> read_login_packet(protocol::Connection& client) {
    auto packet = client.read_packet();
    if (!packet) return std::unexpected(packet.error());
    protocol::PacketReader in(packet->body);
    return ServerboundLoginPacket::decode(packet->id, in);
}

}  // namespace

std::expected<void, core::Error> check_player_name(const std::string& name) {
    bool ok = !name.empty() && name.size() <= 16;
    for (const char c : name) ok = ok && c >= 33 && c <= 126;
    if (!ok)
        return std::unexpected(
            core::Error(server_launch::quote_text(name) + " is not a player name"));
    return {};
}

std::expected<void, core::Error> login_player(protocol::Connection client, PlayerProxy& proxy,
                                              const std::string& client_ip, std::int32_t intent,
                                              std::shared_ptr<LoginDeadline> deadline) {
    // Every way out before admission cancels the deadline; the connection closes with `client`.
    const auto fail = [&](std::string message) -> std::expected<void, core::Error> {
        deadline->cancel();
        return std::unexpected(core::Error(std::move(message)));
    };
    auto first = read_login_packet(client);
    if (!first) return fail(first.error().message);
    const auto* start = std::get_if<ServerboundLoginPacket::LoginStart>(&first->value);
    if (start == nullptr) return fail("expected a login hello");
    if (auto ok = check_player_name(start->name); !ok) return fail(ok.error().message);
    const std::string typed = start->name;

    protocol::GameProfile profile;
    if (!proxy.key_pair()) {
        profile = {protocol::uuid_to_bytes(protocol::offline_player_uuid(typed)), typed, {}};
    } else {
        const auto& key = *proxy.key_pair();
        std::array<std::uint8_t, 4> token{};
        if (auto drawn = platform::fill_os_random(std::as_writable_bytes(std::span(token))); !drawn)
            return fail(drawn.error().message());
        const ClientboundLoginPacket hello{ClientboundLoginPacket::Hello{
            "", key.public_der, std::vector<std::uint8_t>(token.begin(), token.end()), true}};
        if (auto w = client.write_packet(hello.encode()); !w) return fail(w.error().message);
        auto answer = read_login_packet(client);
        if (!answer) return fail(answer.error().message);
        const auto* response =
            std::get_if<ServerboundLoginPacket::EncryptionResponse>(&answer->value);
        if (response == nullptr) return fail("Unexpected packet during login");
        const auto echoed = protocol::rsa_decrypt(key.pair, response->challenge);
        if (!echoed || echoed->size() != token.size() ||
            CRYPTO_memcmp(echoed->data(), token.data(), token.size()) != 0)
            return fail("Protocol error");
        const auto secret = protocol::rsa_decrypt(key.pair, response->shared_secret);
        if (!secret || secret->size() != 16) return fail("Protocol error");
        const auto server_hash = protocol::login_server_hash("", *secret, key.public_der);
        protocol::SharedSecret shared{};
        std::copy(secret->begin(), secret->end(), shared.begin());
        client.enable_encryption(shared);

        auto checked = verify_session(discovery_address(proxy.discovery_url()), typed, server_hash,
                                      proxy.timeouts().session_request);
        if (auto* found = std::get_if<protocol::GameProfile>(&checked)) {
            profile = std::move(*found);
        } else {
            const bool unverified = std::holds_alternative<Unverified>(checked);
            const ClientboundLoginPacket refusal{ClientboundLoginPacket::Disconnect{
                unverified
                    ? login_disconnect_text("multiplayer.disconnect.unverified_username",
                                            "Failed to verify username!")
                    : login_disconnect_text(
                          "multiplayer.disconnect.authservers_down",
                          "Authentication servers are down. Please try again later, sorry!")}};
            deadline->cancel();
            (void)client.write_packet(refusal.encode());
            return {};
        }
    }
    return proxy.admit(AdmissionRequest{std::move(client), std::move(profile), client_ip, intent,
                                        std::move(deadline)});
}

}  // namespace velmora::proxy
