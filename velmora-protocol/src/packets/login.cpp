// The Login state's packets in both directions.
#include "velmora/protocol/packets/login.hpp"

#include <fmt/format.h>

#include "overloaded.hpp"
#include "velmora/core/try.hpp"

namespace velmora::protocol {

namespace {

constexpr std::size_t disconnect_reason_max_units = 262144;
constexpr std::size_t server_id_max_units = 20;
constexpr std::uint32_t clientbound_login_ids = 6;
constexpr std::uint32_t serverbound_login_ids = 5;

// The variant's index is its id for the typed alternatives.
template <class Variant>
std::int32_t id_of(const Variant& value) {
    // An unknown packet must answer with the id it was read with, since its position in the
    // variant says nothing about that id.
    if (const auto* unknown = std::get_if<UnknownPacket>(&value)) return unknown->id;
    return static_cast<std::int32_t>(value.index());
}

using CB = ClientboundLoginPacket;
using SB = ServerboundLoginPacket;

// Reads the fields of one typed packet. The case numbers must agree with the order of the
// alternatives in CB::Variant, because encode and id derive the number from the variant index. The
// caller has already sorted out ids beyond the table.
DecodeResult<CB::Variant> read_clientbound(std::int32_t id, PacketReader& in) {
    switch (id) {
        case 0: {
            VELMORA_TRY_ASSIGN(std::string reason, in.read_string(disconnect_reason_max_units));
            return CB::Disconnect{std::move(reason)};
        }
        case 1: {
            CB::Hello h;
            VELMORA_TRY_ASSIGN(h.server_id, in.read_string(server_id_max_units));
            // The bound is whatever is left in the body, so a declared length larger than the
            // bytes present is refused. The second array is bounded by what remains after the
            // first.
            VELMORA_TRY_ASSIGN(h.public_key, in.read_byte_array(in.remaining()));
            VELMORA_TRY_ASSIGN(h.challenge, in.read_byte_array(in.remaining()));
            VELMORA_TRY_ASSIGN(h.should_authenticate, in.read_bool());
            return h;
        }
        case 2: {
            CB::LoginFinished f;
            // The profile carries its own property count, which is how the reader knows where the
            // session id begins.
            VELMORA_TRY_ASSIGN(f.profile, read_game_profile(in));
            VELMORA_TRY_ASSIGN(f.session, in.read_uuid());
            return f;
        }
        case 3: {
            VELMORA_TRY_ASSIGN(std::int32_t threshold, in.read_varint());
            return CB::Compression{threshold};
        }
        case 4: {
            CB::CustomQuery q;
            VELMORA_TRY_ASSIGN(q.transaction, in.read_varint());
            VELMORA_TRY_ASSIGN(q.channel, read_identifier(in));
            // The data has no length prefix and takes the rest of the body, so it has to be the
            // last field read.
            VELMORA_TRY_ASSIGN(q.data, read_rest_payload(in));
            return q;
        }
        // Reached for id 5 alone, because decode sends ids outside the table to
        // read_unknown_packet. A sixth-numbered packet needs its own case and a larger
        // clientbound_login_ids, or it would be read as a cookie request.
        default: {  // 5
            VELMORA_TRY_ASSIGN(Identifier key, read_identifier(in));
            return CB::CookieRequest{std::move(key)};
        }
    }
}

// The serverbound counterpart of read_clientbound, with the same tie between case numbers and the
// order of SB::Variant.
DecodeResult<SB::Variant> read_serverbound(std::int32_t id, PacketReader& in) {
    switch (id) {
        case 0: {
            SB::LoginStart s;
            VELMORA_TRY_ASSIGN(s.name, in.read_string(profile_name_max_units));
            VELMORA_TRY_ASSIGN(s.uuid, in.read_uuid());
            return s;
        }
        case 1: {
            SB::EncryptionResponse r;
            VELMORA_TRY_ASSIGN(r.shared_secret, in.read_byte_array(in.remaining()));
            VELMORA_TRY_ASSIGN(r.challenge, in.read_byte_array(in.remaining()));
            return r;
        }
        case 2: {
            SB::CustomQueryAnswer a;
            VELMORA_TRY_ASSIGN(a.transaction, in.read_varint());
            VELMORA_TRY_ASSIGN(bool present, in.read_bool());
            // When the flag is true the rest of the body is the answer, even if it is zero bytes
            // long. That gives a set but empty value, which encode writes back as true with
            // nothing after it; a false flag leaves the value unset.
            if (present) {
                VELMORA_TRY_ASSIGN(auto data, read_rest_payload(in));
                a.data = std::move(data);
            }
            return a;
        }
        case 3:
            // This packet has no fields, so its id is its entire content.
            return SB::LoginAcknowledged{};
        default: {  // 4
            VELMORA_TRY_ASSIGN(CookieResponse body, read_cookie_response(in));
            return body;
        }
    }
}

}  // namespace

// Takes all remaining bytes as the payload. The size is tested before anything is copied; exactly
// login_payload_max bytes pass, and an empty rest gives an empty vector.
DecodeResult<std::vector<std::uint8_t>> read_rest_payload(PacketReader& in) {
    if (in.remaining() > login_payload_max)
        return std::unexpected(
            DecodeError{fmt::format("Payload may not be larger than {} bytes", login_payload_max),
                        std::nullopt});
    auto rest = in.rest();
    return std::vector<std::uint8_t>(rest.begin(), rest.end());
}

// An id outside the table is kept with its raw body, so encode can send it on unchanged. Known ids
// go through decode_typed, which receives the id and direction along with the field reader.
DecodeResult<CB> CB::decode(std::int32_t id, PacketReader& in) {
    if (!in_packet_table(id, clientbound_login_ids)) return CB{read_unknown_packet(id, in)};
    return decode_typed<CB>(id, in, PacketDirection::Clientbound,
                            [id](PacketReader& r) { return read_clientbound(id, r); });
}

std::vector<std::uint8_t> CB::encode() const {
    PacketWriter out;
    // The index doubles as the packet id and one byte is enough: a varint below 128 is that same
    // single byte. Unknown packets are skipped because write_unknown_packet writes their id as a
    // full varint.
    if (!std::holds_alternative<UnknownPacket>(value))
        out.write_u8(static_cast<std::uint8_t>(value.index()));
    // Each lambda must write its fields in the order read_clientbound reads them. Overloaded has
    // no catch-all here, so an alternative added without a lambda does not compile.
    std::visit(Overloaded{
                   [&](const Disconnect& d) { out.write_string(d.reason_json); },
                   [&](const Hello& h) {
                       out.write_string(h.server_id);
                       out.write_byte_array(h.public_key);
                       out.write_byte_array(h.challenge);
                       out.write_bool(h.should_authenticate);
                   },
                   [&](const LoginFinished& f) {
                       write_game_profile(out, f.profile);
                       out.write_uuid(f.session);
                   },
                   [&](const Compression& c) { out.write_varint(c.threshold); },
                   [&](const CustomQuery& q) {
                       out.write_varint(q.transaction);
                       write_identifier(out, q.channel);
                       out.write_bytes(q.data);
                   },
                   [&](const CookieRequest& c) { write_identifier(out, c.key); },
                   [&](const UnknownPacket& u) { write_unknown_packet(out, u); },
               },
               value);
    return std::move(out).into_bytes();
}

std::int32_t CB::id() const {
    return id_of(value);
}

// Works as CB::decode does, but against the serverbound table, where the same id number stands for
// a different packet.
DecodeResult<SB> SB::decode(std::int32_t id, PacketReader& in) {
    if (!in_packet_table(id, serverbound_login_ids)) return SB{read_unknown_packet(id, in)};
    return decode_typed<SB>(id, in, PacketDirection::Serverbound,
                            [id](PacketReader& r) { return read_serverbound(id, r); });
}

std::vector<std::uint8_t> SB::encode() const {
    PacketWriter out;
    // As in CB::encode, typed packets take their id from the index. LoginAcknowledged, the
    // alternative at index 3, therefore encodes to the single byte 3.
    if (!std::holds_alternative<UnknownPacket>(value))
        out.write_u8(static_cast<std::uint8_t>(value.index()));
    std::visit(Overloaded{
                   [&](const LoginStart& s) {
                       out.write_string(s.name);
                       out.write_uuid(s.uuid);
                   },
                   [&](const EncryptionResponse& r) {
                       out.write_byte_array(r.shared_secret);
                       out.write_byte_array(r.challenge);
                   },
                   [&](const CustomQueryAnswer& a) {
                       out.write_varint(a.transaction);
                       // The flag is written even when there is no data, since the reader expects
                       // it before deciding whether a payload follows.
                       out.write_bool(a.data.has_value());
                       if (a.data) out.write_bytes(*a.data);
                   },
                   [&](const LoginAcknowledged&) {},
                   [&](const CookieResponse& c) { write_cookie_response(out, c); },
                   [&](const UnknownPacket& u) { write_unknown_packet(out, u); },
               },
               value);
    return std::move(out).into_bytes();
}

std::int32_t SB::id() const {
    return id_of(value);
}

}  // namespace velmora::protocol
