// The player's side of the login: name check, offline profile or the online-mode handshake.
#include "velmora/server/proxy/player_login.hpp"

#include <openssl/crypto.h>

#include <array>
#include <span>

#include "velmora/core/try.hpp"
#include "velmora/platform/random.hpp"
#include "velmora/protocol/login_hash.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packets/login.hpp"
#include "velmora/protocol/uuid.hpp"
#include "velmora/server/proxy/disconnect_text.hpp"
#include "velmora/server/proxy/session_check.hpp"
#include "velmora/server_launch/quoted_text.hpp"

namespace velmora::server::proxy {

using protocol::ClientboundLoginPacket;
using protocol::ServerboundLoginPacket;

namespace {

// Runs the client's login up to a known profile. login_player calls player_profile, which reads
// the login start, checks the name, and then either derives an offline profile or, with a key
// configured, goes through online_profile's encryption and session check. The result has three
// forms: an admission request, an error, or nothing when the player has already been told why. The
// deadline is cancelled on the last two and travels on, still armed, inside the request.
protocol::DecodeResult<ServerboundLoginPacket> read_login_packet(protocol::Connection& client) {
    VELMORA_TRY_ASSIGN(auto packet, client.read_packet());
    protocol::PacketReader in(packet.body);
    return ServerboundLoginPacket::decode(packet.id, in);
}

// The online-mode handshake: the client's proof that it holds `key`'s secret, then encryption
// and the account service's word on the name. None when the service did not vouch for the
// player, who has been told why.
std::expected<std::optional<protocol::GameProfile>, core::Error> online_profile(
    protocol::Connection& client, const LoginSettings& settings, const std::string& typed) {
    // player_profile comes here only when the key is set, so the pointer is not null.
    const auto& key = *settings.key;
    // A fresh random token for this login: its return, decrypted, shows that the answer was made
    // for this hello and not copied from an earlier one.
    std::array<std::uint8_t, 4> token{};
    VELMORA_TRY(platform::fill_os_random(std::as_writable_bytes(std::span(token))));
    const ClientboundLoginPacket hello{ClientboundLoginPacket::Hello{
        "", key.public_der, std::vector<std::uint8_t>(token.begin(), token.end()), true}};
    VELMORA_TRY(client.write_packet(hello.encode()));
    VELMORA_TRY_ASSIGN(const auto answer, read_login_packet(client));
    const auto* response = std::get_if<ServerboundLoginPacket::EncryptionResponse>(&answer.value);
    if (response == nullptr) return std::unexpected(core::Error("Unexpected packet during login"));
    const auto echoed = protocol::rsa_decrypt(key.pair, response->challenge);
    // The sizes are compared first, since CRYPTO_memcmp reads token.size() bytes from both sides.
    // It takes the same time wherever the bytes differ.
    if (!echoed || echoed->size() != token.size() ||
        CRYPTO_memcmp(echoed->data(), token.data(), token.size()) != 0)
        return std::unexpected(core::Error("Protocol error"));
    const auto secret = protocol::rsa_decrypt(key.pair, response->shared_secret);
    // The length is checked before the copy below, which writes as many bytes as the secret has
    // into a fixed-size array.
    if (!secret || secret->size() != 16) return std::unexpected(core::Error("Protocol error"));
    // The client hashes the same three things, so the server id given here has to be the one sent
    // in the hello, or the session check finds no match.
    const auto server_hash = protocol::login_server_hash("", *secret, key.public_der);
    protocol::SharedSecret shared{};
    std::copy(secret->begin(), secret->end(), shared.begin());
    // Switched on before the session check, because the client encrypts from its response onwards:
    // a refusal sent in the clear would be unreadable to it.
    client.enable_encryption(shared);

    auto checked = verify_session(discovery_address(settings.discovery_url), typed, server_hash,
                                  settings.session_request);
    // The profile used from here on is the one the service returned, not one built from the typed
    // name.
    if (auto* found = std::get_if<protocol::GameProfile>(&checked)) return std::move(*found);
    const bool unverified = std::holds_alternative<Unverified>(checked);
    const ClientboundLoginPacket refusal{ClientboundLoginPacket::Disconnect{
        unverified ? login_disconnect_text("multiplayer.disconnect.unverified_username",
                                           "Failed to verify username!")
                   : login_disconnect_text(
                         "multiplayer.disconnect.authservers_down",
                         "Authentication servers are down. Please try again later, sorry!")}};
    (void)client.write_packet(refusal.encode());
    return std::nullopt;
}

std::expected<std::optional<protocol::GameProfile>, core::Error> player_profile(
    protocol::Connection& client, const LoginSettings& settings) {
    VELMORA_TRY_ASSIGN(const auto first, read_login_packet(client));
    const auto* start = std::get_if<ServerboundLoginPacket::LoginStart>(&first.value);
    if (start == nullptr) return std::unexpected(core::Error("expected a login hello"));
    // The name is checked before it goes into a session request or an offline UUID.
    VELMORA_TRY(check_player_name(start->name));
    if (settings.key != nullptr) return online_profile(client, settings, start->name);
    // The offline UUID is worked out from the name alone, so the same name gets the same UUID at
    // each login. There are no properties.
    return protocol::GameProfile{
        protocol::uuid_to_bytes(protocol::offline_player_uuid(start->name)), start->name, {}};
}

}  // namespace

std::expected<void, core::Error> check_player_name(const std::string& name) {
    // The length counts bytes, from 1 to 16. The range 33 to 126 is printable ASCII without the
    // space, so "Ann Lee" fails at its space. Bytes above 127 fail whether char is signed or not:
    // they are either negative or too large.
    bool ok = !name.empty() && name.size() <= 16;
    for (const char c : name) ok = ok && c >= 33 && c <= 126;
    if (!ok)
        return std::unexpected(
            core::Error(server_launch::quote_text(name) + " is not a player name"));
    return {};
}

std::expected<std::optional<AdmissionRequest>, core::Error> login_player(
    protocol::Connection client, const LoginSettings& settings, std::string client_ip,
    std::int32_t intent, std::shared_ptr<LoginDeadline> deadline) {
    // The client is lent by reference here and moved only into the finished request; on the other
    // ways out it closes with this function.
    auto profile = player_profile(client, settings);
    if (!profile || !*profile) {
        deadline->cancel();
        // An error is passed up to be logged, while an empty profile is a finished refusal and
        // returns as nothing.
        if (!profile) return std::unexpected(std::move(profile).error());
        return std::nullopt;
    }
    return AdmissionRequest{std::move(client), std::move(**profile), std::move(client_ip), intent,
                            std::move(deadline)};
}

}  // namespace velmora::server::proxy
