// The player list update (clientbound play 71): one actions byte chooses which parts every
// entry carries, in bit order from "add player" to "show hat".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/protocol/packets/game_profile.hpp"
#include "velmora/protocol/packets/optional_text_component.hpp"

namespace velmora::protocol {

namespace player_info_action {
inline constexpr std::uint8_t add_player = 0x01;
inline constexpr std::uint8_t chat_session = 0x02;
inline constexpr std::uint8_t game_mode = 0x04;
inline constexpr std::uint8_t listed = 0x08;
inline constexpr std::uint8_t latency = 0x10;
inline constexpr std::uint8_t display_name = 0x20;
inline constexpr std::uint8_t list_order = 0x40;
inline constexpr std::uint8_t show_hat = 0x80;
}  // namespace player_info_action

struct ChatSessionData {
    UuidBytes session_id{};
    std::int64_t key_expiry = 0;
    std::vector<std::uint8_t> public_key;     // at most 512 bytes on read
    std::vector<std::uint8_t> key_signature;  // at most 4096 bytes on read

    friend bool operator==(const ChatSessionData&, const ChatSessionData&) = default;
};

// Each optional is set exactly when its action bit was set on decoding.
struct PlayerInfoEntry {
    UuidBytes uuid{};
    std::optional<std::string> name;
    std::vector<Property> properties;  // given with the name
    std::optional<ChatSessionData> chat_session;
    std::optional<std::int32_t> game_mode;
    std::optional<bool> listed;
    std::optional<std::int32_t> latency;
    // Not given, given as absent, or given as a component.
    std::optional<std::optional<TextComponent>> display_name;
    std::optional<std::int32_t> list_order;
    std::optional<bool> show_hat;

    friend bool operator==(const PlayerInfoEntry&, const PlayerInfoEntry&) = default;
};

struct PlayerInfoUpdate {
    static constexpr std::int32_t packet_id = 71;
    std::uint8_t actions = 0;
    std::vector<PlayerInfoEntry> entries;

    friend bool operator==(const PlayerInfoUpdate&, const PlayerInfoUpdate&) = default;
};

[[nodiscard]] DecodeResult<PlayerInfoUpdate> decode_player_info_update(PacketReader& in);
// For a set bit whose value an entry lacks, writes the neutral form (empty, 0 or absent).
void encode_player_info_update(PacketWriter& out, const PlayerInfoUpdate& packet);

}  // namespace velmora::protocol
