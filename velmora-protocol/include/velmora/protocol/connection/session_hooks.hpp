// The least a connection needs of a translation session: the operations it calls on an
// attached adapter session (speaking to an older peer server) or client session (serving
// an older client). The sessions themselves implement these interfaces; the connection
// holds them by shared reference and never creates one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmora/protocol/decode_error.hpp"

namespace velmora::protocol {

// A packet as read from a connection: its id and the bytes after the id.
struct RawPacket {
    std::int32_t id = 0;
    std::vector<std::uint8_t> body;

    friend bool operator==(const RawPacket&, const RawPacket&) = default;
};

enum class ConnectionState : std::uint8_t {
    Handshake = 0,
    Status = 1,
    Login = 2,
    Configuration = 3,
    Play = 4
};

[[nodiscard]] const char* display_name(ConnectionState state);

class AdapterSessionHook {
  public:
    virtual ~AdapterSessionHook() = default;
    // Under the session's lock: the oldest queued clientbound packet, if any.
    [[nodiscard]] virtual std::optional<RawPacket> pop_pending_clientbound() = 0;
    // Under the session's lock: every queued encoded serverbound packet, in order.
    [[nodiscard]] virtual std::vector<std::vector<std::uint8_t>> take_pending_serverbound() = 0;
    // A packet to deliver, nothing when the session consumed it, or an error.
    [[nodiscard]] virtual DecodeResult<std::optional<RawPacket>> translate_clientbound(
        std::int32_t id, std::vector<std::uint8_t> body) = 0;
    // An encoded packet to send instead, nothing when it is not to be sent, or an error.
    [[nodiscard]] virtual DecodeResult<std::optional<std::vector<std::uint8_t>>>
    translate_serverbound(std::span<const std::uint8_t> packet) = 0;
};

class ClientSessionHook {
  public:
    virtual ~ClientSessionHook() = default;
    // The protocol state byte (values above 4 count as Handshake).
    [[nodiscard]] virtual std::uint8_t protocol_state() const = 0;
    // The client's protocol version index, 0 (newest) to 13.
    [[nodiscard]] virtual std::uint8_t protocol_version_index() const = 0;
    // Under the session's lock: empties the pending packet slot.
    [[nodiscard]] virtual std::optional<RawPacket> take_pending() = 0;
    [[nodiscard]] virtual DecodeResult<std::optional<RawPacket>> translate_serverbound(
        std::int32_t id, std::vector<std::uint8_t> body) = 0;
    // The encoded packets to send in its place: none when dropped, several when split.
    [[nodiscard]] virtual DecodeResult<std::vector<std::vector<std::uint8_t>>>
    translate_clientbound(ConnectionState state, std::span<const std::uint8_t> packet) = 0;
};

}  // namespace velmora::protocol
