// The Login state in both directions: the client names itself, the server may ask for
// encryption, a custom query or a cookie, sets compression and sends the profile; the client
// acknowledges. The proxy uses both enums on both of its sides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/protocol/packets/common_fields.hpp"
#include "velmora/protocol/packets/cookies.hpp"
#include "velmora/protocol/packets/game_profile.hpp"
#include "velmora/protocol/packets/packet_dispatch.hpp"

namespace velmora::protocol {

inline constexpr std::size_t login_payload_max = 1048576;

// Every byte left in the body, or "Payload may not be larger than 1048576 bytes".
[[nodiscard]] DecodeResult<std::vector<std::uint8_t>> read_rest_payload(PacketReader& in);

struct ClientboundLoginPacket {
    struct Disconnect {
        std::string reason_json;
        friend bool operator==(const Disconnect&, const Disconnect&) = default;
    };
    struct Hello {
        std::string server_id;
        std::vector<std::uint8_t> public_key;
        std::vector<std::uint8_t> challenge;
        bool should_authenticate = false;
        friend bool operator==(const Hello&, const Hello&) = default;
    };
    struct LoginFinished {
        GameProfile profile;
        UuidBytes session{};
        friend bool operator==(const LoginFinished&, const LoginFinished&) = default;
    };
    struct Compression {
        std::int32_t threshold = 0;
        friend bool operator==(const Compression&, const Compression&) = default;
    };
    struct CustomQuery {
        std::int32_t transaction = 0;
        Identifier channel;
        std::vector<std::uint8_t> data;
        friend bool operator==(const CustomQuery&, const CustomQuery&) = default;
    };
    struct CookieRequest {
        Identifier key;
        friend bool operator==(const CookieRequest&, const CookieRequest&) = default;
    };
    // Alternative k (below Unknown) is packet id k.
    using Unknown = UnknownPacket;  // ids without a typed variant
    using Variant = std::variant<Disconnect, Hello, LoginFinished, Compression, CustomQuery,
                                 CookieRequest, UnknownPacket>;
    Variant value;

    [[nodiscard]] static DecodeResult<ClientboundLoginPacket> decode(std::int32_t id,
                                                                     PacketReader& in);
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    [[nodiscard]] std::int32_t id() const;

    friend bool operator==(const ClientboundLoginPacket&, const ClientboundLoginPacket&) = default;
};

struct ServerboundLoginPacket {
    struct LoginStart {
        std::string name;
        UuidBytes uuid{};
        friend bool operator==(const LoginStart&, const LoginStart&) = default;
    };
    struct EncryptionResponse {
        std::vector<std::uint8_t> shared_secret;
        std::vector<std::uint8_t> challenge;
        friend bool operator==(const EncryptionResponse&, const EncryptionResponse&) = default;
    };
    struct CustomQueryAnswer {
        std::int32_t transaction = 0;
        std::optional<std::vector<std::uint8_t>> data;
        friend bool operator==(const CustomQueryAnswer&, const CustomQueryAnswer&) = default;
    };
    struct LoginAcknowledged {
        friend bool operator==(const LoginAcknowledged&, const LoginAcknowledged&) = default;
    };
    using Unknown = UnknownPacket;  // ids without a typed variant
    using Variant = std::variant<LoginStart, EncryptionResponse, CustomQueryAnswer,
                                 LoginAcknowledged, CookieResponse, UnknownPacket>;
    Variant value;

    [[nodiscard]] static DecodeResult<ServerboundLoginPacket> decode(std::int32_t id,
                                                                     PacketReader& in);
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    [[nodiscard]] std::int32_t id() const;

    friend bool operator==(const ServerboundLoginPacket&, const ServerboundLoginPacket&) = default;
};

}  // namespace velmora::protocol
