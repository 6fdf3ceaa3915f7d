// Compression, LoginFinished and the client's acknowledgement, ending a player's login.
#include "client_login_finish.hpp"

#include <variant>

#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packets/login.hpp"

namespace velmora::server::proxy {

using protocol::ClientboundLoginPacket;
using protocol::ServerboundLoginPacket;

namespace {

// Failed writes, a failed read, an undecodable packet and a packet of another kind all give the
// same false.
bool acknowledged(AdmissionRequest& request, std::int32_t threshold) {
    auto& client = request.client;
    if (threshold >= 0) {
        const ClientboundLoginPacket compression{ClientboundLoginPacket::Compression{threshold}};
        if (!client.write_packet(compression.encode())) return false;
        // Switched on only after the packet announcing it has gone out, since the client reads
        // that one uncompressed. A threshold of 0 still takes this path; -1 skips both steps, so
        // the two ends stay in step.
        client.set_compression(threshold);
    }
    const ClientboundLoginPacket finished{
        ClientboundLoginPacket::LoginFinished{request.profile, request.profile.id}};
    if (!client.write_packet(finished.encode())) return false;
    auto ack = client.read_packet();
    if (!ack) return false;
    protocol::PacketReader in(ack->body);
    auto decoded = ServerboundLoginPacket::decode(ack->id, in);
    return decoded &&
           std::holds_alternative<ServerboundLoginPacket::LoginAcknowledged>(decoded->value);
}

}  // namespace

bool finish_client_login(AdmissionRequest& request, std::int32_t compression_threshold,
                         std::chrono::milliseconds client_read) {
    const bool done = acknowledged(request, compression_threshold);
    // Cancelled before the result matters, so an admitted player isn't cut off later by the
    // login's time limit.
    request.deadline->cancel();
    // A timeout that can't be set doesn't undo the finished login.
    if (done) (void)request.client.set_read_timeout(client_read);
    return done;
}

}  // namespace velmora::server::proxy
