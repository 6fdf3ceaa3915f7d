// The player's side of an online-mode login for the proxy benchmarks: the key exchange, the
// switch to encryption and compression, the end of configuration, through to the play join.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packets/handshake.hpp"
#include "velmora/protocol/packets/login.hpp"

namespace velmora::bench {

// online_join plays one login in blocking steps on the calling thread, and rsa_encrypt seals the
// secret and the server's challenge with the public key from its hello. The order is strict:
// encryption starts right after the response is sent and compression right after its packet is
// read, because both ends must switch at the same point in the stream. A failed or unexpected step
// returns no connection.
inline std::vector<std::uint8_t> rsa_encrypt(EVP_PKEY* key, std::span<const std::uint8_t> plain) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    std::size_t length = 0;
    // With no output buffer the call only reports the room needed, 256 bytes for a 2048-bit key.
    // The second call encrypts and sets length to the bytes written, to which the vector is then
    // cut.
    EVP_PKEY_encrypt(ctx, nullptr, &length, plain.data(), plain.size());
    std::vector<std::uint8_t> out(length);
    EVP_PKEY_encrypt(ctx, out.data(), &length, plain.data(), plain.size());
    EVP_PKEY_CTX_free(ctx);
    out.resize(length);
    return out;
}

// Logs "Bench" in online through the proxy on `port` with `secret`; the connection once the
// play join (id 50) has arrived, none when any step fails.
inline std::optional<protocol::Connection> online_join(std::uint16_t port,
                                                       const protocol::SharedSecret& secret) {
    using protocol::ClientboundLoginPacket;
    auto socket = platform::Socket::connect(
        *platform::SocketAddress::from_literal("127.0.0.1", port), std::chrono::seconds(3));
    if (!socket) return std::nullopt;
    auto connection = protocol::Connection::configure_socket(std::move(*socket));
    if (!connection) return std::nullopt;
    auto& c = *connection;
    (void)c.set_read_timeout(std::chrono::seconds(10));
    const auto handshake =
        protocol::ServerboundHandshakePacket{protocol::HandshakePacket{777, "localhost", 25565, 2}}
            .encode();
    const auto start = protocol::ServerboundLoginPacket{
        protocol::ServerboundLoginPacket::LoginStart{
            "Bench", {}}}.encode();
    // Both packets go out before the first read, as the server's hello is the first reply this
    // side waits for.
    if (!c.write_packet(handshake) || !c.write_packet(start)) return std::nullopt;
    auto hello_packet = c.read_packet();
    if (!hello_packet) return std::nullopt;
    protocol::PacketReader in(hello_packet->body);
    auto hello = ClientboundLoginPacket::decode(hello_packet->id, in);
    // get_if gives null for another login packet, such as a disconnect, and the join ends there.
    const auto* h = hello ? std::get_if<ClientboundLoginPacket::Hello>(&hello->value) : nullptr;
    if (h == nullptr) return std::nullopt;
    const unsigned char* der = h->public_key.data();
    // d2i_PUBKEY moves the pointer it is given, hence the local der. The null first argument makes
    // it allocate a key, which is freed below once both encryptions are done.
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &der, static_cast<long>(h->public_key.size()));
    const protocol::ServerboundLoginPacket response{
        protocol::ServerboundLoginPacket::EncryptionResponse{rsa_encrypt(key, secret),
                                                             rsa_encrypt(key, h->challenge)}};
    EVP_PKEY_free(key);
    if (!c.write_packet(response.encode())) return std::nullopt;
    // The response itself had to go out in the clear, since the server learns the secret from it.
    c.enable_encryption(secret);
    auto compression_packet = c.read_packet();
    if (!compression_packet) return std::nullopt;
    protocol::PacketReader compression_in(compression_packet->body);
    auto compression = ClientboundLoginPacket::decode(compression_packet->id, compression_in);
    const auto* z = compression
                        ? std::get_if<ClientboundLoginPacket::Compression>(&compression->value)
                        : nullptr;
    if (z == nullptr) return std::nullopt;
    // Comes after the packet that announces it, which still uses the old framing.
    c.set_compression(z->threshold);
    // One body serves twice, since it is only the packet id 3: first to acknowledge the login,
    // then the end of configuration.
    const std::vector<std::uint8_t> ack{3};
    if (!c.read_packet() || !c.write_packet(ack)) return std::nullopt;  // LoginFinished
    auto finish = c.read_packet();
    // The end of configuration must be the first packet after the login acknowledgement, and the
    // join the first after that; another packet in between ends the attempt.
    if (!finish || finish->id != 3 || !c.write_packet(ack)) return std::nullopt;
    auto join = c.read_packet();
    if (!join || join->id != 50) return std::nullopt;
    return std::move(*connection);
}

}  // namespace velmora::bench
