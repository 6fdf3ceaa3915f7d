// An in-process stand-in for the engine's game port, for tests and benchmarks that drive the
// game side packet by packet: it logs the proxy's player in (the forwarding answer is taken,
// not checked), finishes configuration once the player acknowledges it, sends the play login
// and then hands the connection over. Frames can also be written raw, as another encoder
// would have made them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmora/platform/socket.hpp"
#include "velmora/protocol/connection/connection.hpp"
#include "velmora/protocol/packet_writer.hpp"
#include "velmora/protocol/packets/login.hpp"

namespace velmora::server::proxy::testing {

class GamePeer {
  public:
    // Compression the game asks for at login; negative: none.
    explicit GamePeer(std::int32_t compression)
        : listener_(std::move(
              *platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0)))),
          compression_(compression) {}

    [[nodiscard]] platform::SocketAddress address() const { return *listener_.local_address(); }

    // Serves the next login up to the play join; returns the game's connection after it.
    [[nodiscard]] std::expected<protocol::Connection, std::string> accept_join() {
        using protocol::ClientboundLoginPacket;
        auto socket = listener_.accept();
        if (!socket) return std::unexpected("accept: " + socket.error().message());
        auto c = protocol::Connection::configure_socket(std::move(*socket));
        if (!c) return std::unexpected(c.error().message);
        (void)c->set_read_timeout(std::chrono::seconds(10));
        const auto fail = [](const char* step) { return std::unexpected(std::string(step)); };
        if (!c->read_packet() || !c->read_packet()) return fail("handshake and login start");
        if (compression_ >= 0) {
            if (!c->write_packet(
                    ClientboundLoginPacket{ClientboundLoginPacket::Compression{compression_}}
                        .encode()))
                return fail("compression");
            c->set_compression(compression_);
        }
        const ClientboundLoginPacket query{ClientboundLoginPacket::CustomQuery{
            7, protocol::Identifier("velocity:player_info"), {4}}};
        if (!c->write_packet(query.encode()) || !c->read_packet()) return fail("forwarding");
        const ClientboundLoginPacket finished{
            ClientboundLoginPacket::LoginFinished{protocol::GameProfile{{}, "Steve", {}}, {}}};
        if (!c->write_packet(finished.encode())) return fail("login finished");
        auto ack = c->read_packet();
        if (!ack || ack->id != 3) return fail("login acknowledgement");
        if (!c->write_packet(packet(3, {}))) return fail("finish configuration");
        for (;;) {
            auto p = c->read_packet();
            if (!p) return fail("finish configuration acknowledgement");
            if (p->id == 3) break;
        }
        const std::uint8_t join[] = {0, 0, 0, 1};
        if (!c->write_packet(packet(50, join))) return fail("play login");
        return std::move(*c);
    }

    static std::vector<std::uint8_t> packet(std::int32_t id, std::span<const std::uint8_t> body) {
        protocol::PacketWriter out;
        out.write_varint(id);
        out.write_bytes(body);
        return std::move(out).into_bytes();
    }

  private:
    platform::Listener listener_;
    std::int32_t compression_;
};

// Writes bytes as they are to a stream (no framing, no cipher): frames made by hand.
inline bool write_raw(protocol::Stream& stream, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto wrote = stream.write(bytes.subspan(done));
        if (!wrote || *wrote == 0) return false;
        done += *wrote;
    }
    return true;
}

}  // namespace velmora::server::proxy::testing
