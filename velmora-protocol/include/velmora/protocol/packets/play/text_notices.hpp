// Clientbound play packets that carry a text or a dialog to show. Texts and dialogs are
// network NBT values carried whole.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/common_fields.hpp"
#include "velmora/protocol/packets/play/scoreboard_titles.hpp"
#include "velmora/protocol/packets/play/small_state.hpp"

namespace velmora::protocol {

using PlayDisconnect = TextPacket<32>;
using ActionBarText = TextPacket<89>;

struct SystemChat {
    static constexpr std::int32_t packet_id = 124;
    TextComponent text;
    bool overlay = false;
    friend bool operator==(const SystemChat&, const SystemChat&) = default;
};

struct TestInstanceStatus {
    static constexpr std::int32_t packet_id = 129;
    TextComponent status;
    std::optional<Vec3i> size;
    friend bool operator==(const TestInstanceStatus&, const TestInstanceStatus&) = default;
};

using ClearDialog = EmptySignal<142>;

struct ShowDialog {
    static constexpr std::int32_t packet_id = 143;
    struct Reference {
        std::int32_t id = 0;  // dialog registry id, not remapped
        friend bool operator==(const Reference&, const Reference&) = default;
    };
    // A registry reference, or an inline dialog (the End tag when its type byte was 0).
    std::variant<Reference, core::NbtTag> dialog = Reference{0};
    friend bool operator==(const ShowDialog&, const ShowDialog&) = default;
};

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, SystemChat& p);
void write_body(PacketWriter& out, const SystemChat& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, TestInstanceStatus& p);
void write_body(PacketWriter& out, const TestInstanceStatus& p);
[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, ShowDialog& p);
void write_body(PacketWriter& out, const ShowDialog& p);

}  // namespace velmora::protocol
