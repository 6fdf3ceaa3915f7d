// Logging a player in to the engine with signed forwarding data.
#include "velmora/server/proxy/game_login.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "velmora/core/try.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/protocol/uuid.hpp"
#include "velmora/server/proxy/engine_connect.hpp"
#include "velmora/server/proxy/game_handshake.hpp"

namespace velmora::server::proxy {

using protocol::ClientboundLoginPacket;
using protocol::ServerboundLoginPacket;

// Logs one player in to the engine and hands back the open connection. login_to_game connects,
// sends the handshake and the login start, then answers the engine's packets until one says the
// login is finished. A query on the forwarding channel is answered with the player's address,
// UUID, name and properties behind an HMAC made with the shared secret. The acknowledgement is a
// call of its own, which must follow on the same connection. debug_form turns an unexpected packet
// into text for the error.
std::vector<std::uint8_t> forwarding_fields(const GameLoginRequest& request) {
    protocol::PacketWriter out;
    out.write_varint(1);
    out.write_string(request.client_ip);
    out.write_uuid(request.uuid);
    out.write_string(request.name);
    // The count goes first because the list has no end mark: a reader learns from it how many
    // properties follow.
    out.write_varint(static_cast<std::int32_t>(request.properties.size()));
    for (const auto& property : request.properties) {
        out.write_string(property.name);
        out.write_string(property.value);
        // The flag says whether a signature string follows; an unsigned property ends right here.
        out.write_bool(property.signature.has_value());
        if (property.signature) out.write_string(*property.signature);
    }
    return std::move(out).into_bytes();
}

std::vector<std::uint8_t> forwarding_data(const GameLoginRequest& request) {
    const auto fields = forwarding_fields(request);
    // Room for the HMAC-SHA256, which is 32 bytes long. The fields are appended behind it, so 60
    // bytes of fields give 92 bytes in all, and the signature covers just the part that follows
    // it.
    std::vector<std::uint8_t> data(32);
    unsigned int length = 0;
    HMAC(EVP_sha256(), request.forwarding_secret.data(),
         static_cast<int>(request.forwarding_secret.size()), fields.data(), fields.size(),
         data.data(), &length);
    data.insert(data.end(), fields.begin(), fields.end());
    return data;
}

namespace {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // A quote or a backslash gets a backslash in front, so that the closing quote can be told
        // from one inside the text.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string bytes_form(const std::vector<std::uint8_t>& bytes) {
    // Bytes print as decimal numbers: 1 and 255 give [1, 255], and an empty vector gives [].
    return fmt::format("[{}]", fmt::join(bytes, ", "));
}

}  // namespace

std::string debug_form(const ClientboundLoginPacket& packet) {
    // The branch is picked at compile time from the alternative's type. The last one takes
    // whatever is not named above it and needs an id and a body, so a new alternative without them
    // does not compile until it has a branch.
    return std::visit(
        [](const auto& p) -> std::string {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, ClientboundLoginPacket::Disconnect>) {
                return fmt::format("Disconnect {{ reason_json: {} }}", debug_quoted(p.reason_json));
            } else if constexpr (std::is_same_v<T, ClientboundLoginPacket::Hello>) {
                return fmt::format(
                    "Hello {{ server_id: {}, public_key: {}, challenge: {}, should_authenticate: "
                    "{} }}",
                    debug_quoted(p.server_id), bytes_form(p.public_key), bytes_form(p.challenge),
                    p.should_authenticate);
            } else if constexpr (std::is_same_v<T, ClientboundLoginPacket::LoginFinished>) {
                return fmt::format(
                    "LoginFinished {{ profile: GameProfile {{ uuid: {}, name: {}, .. }} }}",
                    protocol::format_uuid(protocol::uuid_from_bytes(p.profile.id)),
                    debug_quoted(p.profile.name));
            } else if constexpr (std::is_same_v<T, ClientboundLoginPacket::Compression>) {
                return fmt::format("Compression {{ threshold: {} }}", p.threshold);
            } else if constexpr (std::is_same_v<T, ClientboundLoginPacket::CustomQuery>) {
                return fmt::format("CustomQuery {{ transaction: {}, channel: {}, data: {} }}",
                                   p.transaction, debug_quoted(p.channel.text), bytes_form(p.data));
            } else if constexpr (std::is_same_v<T, ClientboundLoginPacket::CookieRequest>) {
                return fmt::format("CookieRequest {{ key: {} }}", debug_quoted(p.key.text));
            } else {
                return fmt::format("Unknown({}, {})", p.id, bytes_form(p.body));
            }
        },
        packet.value);
}

std::expected<protocol::Connection, GameLoginError> login_to_game(const GameLoginRequest& request) {
    using Kind = GameLoginError::Kind;
    VELMORA_TRY_ASSIGN(auto game, connect_engine(request.game_addr, request.connect_timeout));
    // Set before the first read, so an engine that takes the connection and then stays silent
    // cannot block the login for good.
    VELMORA_TRY(game.set_read_timeout(request.read_timeout));
    VELMORA_TRY(
        game.writer().write_packet(game_handshake(request.game_addr, request.intent), true));
    const ServerboundLoginPacket start{
        ServerboundLoginPacket::LoginStart{request.name, request.uuid}};
    VELMORA_TRY(game.write_packet(start.encode()));
    for (;;) {
        VELMORA_TRY_ASSIGN(const auto packet, game.read_packet());
        protocol::PacketReader in(packet.body);
        VELMORA_TRY_ASSIGN(const auto decoded, ClientboundLoginPacket::decode(packet.id, in));
        // The engine's reason is kept as its own JSON beside the error text, so a caller can show
        // it to the client unchanged.
        if (const auto* refusal = std::get_if<ClientboundLoginPacket::Disconnect>(&decoded.value))
            return std::unexpected(GameLoginError{Kind::Refused, "refused: " + refusal->reason_json,
                                                  refusal->reason_json});
        if (const auto* compression =
                std::get_if<ClientboundLoginPacket::Compression>(&decoded.value)) {
            // This has to come before the next read, because the engine's packets after this one
            // use the compressed format.
            game.set_compression(compression->threshold);
            continue;
        }
        // A query on another channel is not answered: it falls through to the protocol error at
        // the end of the loop.
        if (const auto* query = std::get_if<ClientboundLoginPacket::CustomQuery>(&decoded.value);
            query != nullptr && query->channel.text == forwarding_channel) {
            const ServerboundLoginPacket answer{ServerboundLoginPacket::CustomQueryAnswer{
                query->transaction, forwarding_data(request)}};
            VELMORA_TRY(game.write_packet(answer.encode()));
            continue;
        }
        if (std::holds_alternative<ClientboundLoginPacket::LoginFinished>(decoded.value))
            return game;
        return std::unexpected(GameLoginError{
            Kind::Protocol, fmt::format("unexpected login packet {}", debug_form(decoded))});
    }
}

// Kept apart from login_to_game so that a caller can finish the client's login in between, as
// admit_and_relay does; the engine is told to go on only after that has worked.
protocol::DecodeResult<void> send_login_acknowledged(protocol::Connection& game) {
    const ServerboundLoginPacket ack{ServerboundLoginPacket::LoginAcknowledged{}};
    return game.write_packet(ack.encode());
}

}  // namespace velmora::server::proxy
