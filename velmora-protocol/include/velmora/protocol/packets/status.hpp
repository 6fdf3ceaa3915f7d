// The Status state's two packet pairs: the server list request and its JSON answer, and the
// ping that the client times. The status JSON is opaque text here.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmora/protocol/packets/packet_dispatch.hpp"

namespace velmora::protocol {

struct Ping {
    std::int64_t time = 0;
    friend bool operator==(const Ping&, const Ping&) = default;
};

struct ServerboundStatusPacket {
    struct StatusRequest {
        friend bool operator==(const StatusRequest&, const StatusRequest&) = default;
    };
    struct PingRequest {
        Ping ping;
        friend bool operator==(const PingRequest&, const PingRequest&) = default;
    };
    using Unknown = UnknownPacket;  // ids without a typed variant
    using Variant = std::variant<StatusRequest, PingRequest, UnknownPacket>;
    Variant value;

    [[nodiscard]] static DecodeResult<ServerboundStatusPacket> decode(std::int32_t id,
                                                                      PacketReader& in);
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    [[nodiscard]] std::int32_t id() const;

    friend bool operator==(const ServerboundStatusPacket&,
                           const ServerboundStatusPacket&) = default;
};

struct ClientboundStatusPacket {
    struct StatusResponse {
        std::string json;
        friend bool operator==(const StatusResponse&, const StatusResponse&) = default;
    };
    struct PongResponse {
        Ping ping;
        friend bool operator==(const PongResponse&, const PongResponse&) = default;
    };
    using Unknown = UnknownPacket;  // ids without a typed variant
    using Variant = std::variant<StatusResponse, PongResponse, UnknownPacket>;
    Variant value;

    [[nodiscard]] static DecodeResult<ClientboundStatusPacket> decode(std::int32_t id,
                                                                      PacketReader& in);
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    [[nodiscard]] std::int32_t id() const;

    friend bool operator==(const ClientboundStatusPacket&,
                           const ClientboundStatusPacket&) = default;
};

}  // namespace velmora::protocol
