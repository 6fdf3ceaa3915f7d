// The clientbound configuration state: what the server sends between login and play.
// Only the sessions and translators look inside these packets, so the enum is encode
// only; they read the bodies they rewrite (registry data, tags, known packs) with the
// readers here and relay everything else as bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/protocol/packets/common_fields.hpp"
#include "velmora/protocol/packets/cookies.hpp"
#include "velmora/protocol/packets/custom_payload.hpp"
#include "velmora/protocol/packets/packet_dispatch.hpp"
#include "velmora/protocol/packets/play/housekeeping.hpp"
#include "velmora/protocol/packets/play/scores_and_links.hpp"

namespace velmora::protocol {

struct RegistryEntry {
    Identifier id;
    std::optional<core::NbtTag> data;
    friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

struct RegistryData {
    Identifier registry;
    std::vector<RegistryEntry> entries;  // wire order
    friend bool operator==(const RegistryData&, const RegistryData&) = default;
};

struct TagEntries {
    Identifier name;
    std::vector<std::int32_t> ids;
    friend bool operator==(const TagEntries&, const TagEntries&) = default;
};

struct RegistryTags {
    Identifier registry;
    std::vector<TagEntries> tags;
    friend bool operator==(const RegistryTags&, const RegistryTags&) = default;
};

// Also the body of clientbound play 137; duplicates are kept as they come.
struct UpdateTags {
    std::vector<RegistryTags> registries;
    friend bool operator==(const UpdateTags&, const UpdateTags&) = default;
};

// Plain strings, not identifiers: nothing is normalised.
struct KnownPack {
    std::string namespace_name;
    std::string id;
    std::string version;
    friend bool operator==(const KnownPack&, const KnownPack&) = default;
};

struct ClientboundConfigurationPacket {
    struct CookieRequest {
        Identifier key;
        friend bool operator==(const CookieRequest&, const CookieRequest&) = default;
    };
    struct Disconnect {
        TextComponent reason;
        friend bool operator==(const Disconnect&, const Disconnect&) = default;
    };
    struct FinishConfiguration {
        friend bool operator==(const FinishConfiguration&, const FinishConfiguration&) = default;
    };
    struct KeepAlive {
        std::int64_t value = 0;
        friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
    };
    struct Ping {
        std::int32_t value = 0;
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct ResetChat {
        friend bool operator==(const ResetChat&, const ResetChat&) = default;
    };
    struct UpdateEnabledFeatures {
        std::vector<Identifier> features;
        friend bool operator==(const UpdateEnabledFeatures&,
                               const UpdateEnabledFeatures&) = default;
    };
    struct SelectKnownPacks {
        std::vector<KnownPack> packs;
        friend bool operator==(const SelectKnownPacks&, const SelectKnownPacks&) = default;
    };
    struct ClearDialog {
        friend bool operator==(const ClearDialog&, const ClearDialog&) = default;
    };
    struct ShowDialog {
        core::NbtTag dialog;
        friend bool operator==(const ShowDialog&, const ShowDialog&) = default;
    };
    struct CodeOfConduct {
        std::string text;
        friend bool operator==(const CodeOfConduct&, const CodeOfConduct&) = default;
    };
    using Unknown = UnknownPacket;
    // Ids 0 to 9, 11 to 15, 17 to 20 in this order; 10 and 16 are only ever Unknown.
    using Variant =
        std::variant<CookieRequest, CustomPayload, Disconnect, FinishConfiguration, KeepAlive, Ping,
                     ResetChat, RegistryData, RemoveResourcePack, AddResourcePack, StoreCookie,
                     ServerTransfer, UpdateEnabledFeatures, UpdateTags, SelectKnownPacks,
                     ServerLinks, ClearDialog, ShowDialog, CodeOfConduct, UnknownPacket>;
    Variant value;

    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    [[nodiscard]] std::int32_t id() const;

    friend bool operator==(const ClientboundConfigurationPacket&,
                           const ClientboundConfigurationPacket&) = default;
};

// Clientbound configuration 14 with the size check: the UpdateTags variant.
[[nodiscard]] DecodeResult<ClientboundConfigurationPacket> decode_configuration_update_tags(
    PacketReader& in);

[[nodiscard]] DecodeResult<RegistryData> read_registry_data(PacketReader& in);
void write_registry_data(PacketWriter& out, const RegistryData& body);
[[nodiscard]] DecodeResult<UpdateTags> read_update_tags(PacketReader& in);
void encode_update_tags(PacketWriter& out, const UpdateTags& body);
void write_registry_tags(PacketWriter& out, const RegistryTags& registry);
[[nodiscard]] DecodeResult<std::vector<KnownPack>> read_known_packs(PacketReader& in);
void write_known_packs(PacketWriter& out, const std::vector<KnownPack>& packs);

}  // namespace velmora::protocol
