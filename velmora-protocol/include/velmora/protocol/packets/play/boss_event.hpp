// The boss bar packet: one operation on the bar a UUID names. Values pass through
// unchanged; only the operation number is checked.
#pragma once

#include <cstdint>
#include <variant>

#include "velmora/protocol/packets/body_codec.hpp"
#include "velmora/protocol/packets/optional_text_component.hpp"

namespace velmora::protocol {

// Bits 0, 1 and 2 of one byte; other bits are not kept.
struct BossBarFlags {
    bool darken_screen = false;
    bool play_music = false;
    bool create_fog = false;
    friend bool operator==(const BossBarFlags&, const BossBarFlags&) = default;
};

// The operations, by their wire number.
namespace boss_event_op {

struct Add {
    TextComponent title;
    float progress = 0;
    std::int32_t colour = 0;
    std::int32_t overlay = 0;
    BossBarFlags flags;
    friend bool operator==(const Add&, const Add&) = default;
};
struct Remove {
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct UpdateProgress {
    float progress = 0;
    friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};
struct UpdateName {
    TextComponent title;
    friend bool operator==(const UpdateName&, const UpdateName&) = default;
};
struct UpdateStyle {
    std::int32_t colour = 0;
    std::int32_t overlay = 0;
    friend bool operator==(const UpdateStyle&, const UpdateStyle&) = default;
};
struct UpdateProperties {
    BossBarFlags flags;
    friend bool operator==(const UpdateProperties&, const UpdateProperties&) = default;
};
}  // namespace boss_event_op

struct BossEventOperation {
    // The index is the operation number on the wire.
    std::variant<boss_event_op::Add, boss_event_op::Remove, boss_event_op::UpdateProgress,
                 boss_event_op::UpdateName, boss_event_op::UpdateStyle,
                 boss_event_op::UpdateProperties>
        op;
    friend bool operator==(const BossEventOperation&, const BossEventOperation&) = default;
};

struct BossEvent {
    static constexpr std::int32_t packet_id = 9;
    UuidBytes id{};
    BossEventOperation operation;
    friend bool operator==(const BossEvent&, const BossEvent&) = default;
};

[[nodiscard]] DecodeResult<BossEvent> decode_boss_event(PacketReader& in);
void encode_boss_event(PacketWriter& out, const BossEvent& p);

[[nodiscard]] DecodeResult<void> read_body(PacketReader& in, BossEvent& p);
void write_body(PacketWriter& out, const BossEvent& p);

}  // namespace velmora::protocol
