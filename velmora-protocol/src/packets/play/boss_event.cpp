// Codec of the boss bar packet.
#include "velmora/protocol/packets/play/boss_event.hpp"

#include <fmt/format.h>

#include "velmora/protocol/packets/play/scores_and_links.hpp"

namespace velmora::protocol {

namespace {

namespace Op = boss_event_op;

// One bit per flag: 1 darkens the screen, 2 plays music, 4 creates fog. A byte of 5 gives
// darkening and fog without music. Higher bits are ignored, so they are lost when the packet is
// written again.
DecodeResult<BossBarFlags> read_flags(PacketReader& in) {
    VELMORA_TRY_ASSIGN(const std::uint8_t bits, in.read_u8());
    return BossBarFlags{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

// Must use the same bit values as read_flags.
void write_flags(PacketWriter& out, const BossBarFlags& f) {
    out.write_u8(static_cast<std::uint8_t>((f.darken_screen ? 1 : 0) | (f.play_music ? 2 : 0) |
                                           (f.create_fog ? 4 : 0)));
}

// The number read first selects which fields follow. It must equal the position of the matching
// alternative in the operation variant, because encode_boss_event writes that index as the number.
DecodeResult<BossEventOperation> read_operation(PacketReader& in) {
    VELMORA_TRY_ASSIGN(const std::int32_t number, in.read_varint());
    switch (number) {
        case 0: {
            Op::Add add;
            VELMORA_TRY_ASSIGN(add.title, read_nbt_value(in));
            VELMORA_TRY_ASSIGN(add.progress, in.read_f32());
            VELMORA_TRY_ASSIGN(add.colour, in.read_varint());
            VELMORA_TRY_ASSIGN(add.overlay, in.read_varint());
            VELMORA_TRY_ASSIGN(add.flags, read_flags(in));
            return BossEventOperation{std::move(add)};
        }
        // Removal has no fields; the bar's id, read earlier by decode_boss_event, is enough.
        case 1:
            return BossEventOperation{Op::Remove{}};
        case 2: {
            VELMORA_TRY_ASSIGN(const float progress, in.read_f32());
            return BossEventOperation{Op::UpdateProgress{progress}};
        }
        case 3: {
            VELMORA_TRY_ASSIGN(TextComponent title, read_nbt_value(in));
            return BossEventOperation{Op::UpdateName{std::move(title)}};
        }
        case 4: {
            Op::UpdateStyle style;
            VELMORA_TRY_ASSIGN(style.colour, in.read_varint());
            VELMORA_TRY_ASSIGN(style.overlay, in.read_varint());
            return BossEventOperation{style};
        }
        // The flags byte has the same form as the one that ends an Add, so both go through
        // read_flags.
        case 5: {
            VELMORA_TRY_ASSIGN(const BossBarFlags flags, read_flags(in));
            return BossEventOperation{Op::UpdateProperties{flags}};
        }
        // The fields of an unknown operation cannot be located, so the packet is refused with the
        // number in the message.
        default:
            return std::unexpected(
                DecodeError::from_str(fmt::format("unknown boss event operation {}", number)));
    }
}

}  // namespace

DecodeResult<BossEvent> decode_boss_event(PacketReader& in) {
    BossEvent p;
    VELMORA_TRY_ASSIGN(p.id, in.read_uuid());
    VELMORA_TRY_ASSIGN(p.operation, read_operation(in));
    return p;
}

void encode_boss_event(PacketWriter& out, const BossEvent& p) {
    out.write_uuid(p.id);
    // The number comes from the variant index, so reordering the alternatives changes what goes on
    // the wire: UpdateStyle must stay at index 4 to be read back by case 4.
    out.write_varint(static_cast<std::int32_t>(p.operation.op.index()));
    std::visit(
        [&out](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            // Each branch mirrors one case of read_operation. Remove matches none of them and
            // writes nothing more. A new alternative without a branch would still compile and send
            // its number with no fields.
            if constexpr (std::is_same_v<T, Op::Add>) {
                write_nbt_value(out, op.title);
                out.write_f32(op.progress);
                out.write_varint(op.colour);
                out.write_varint(op.overlay);
                write_flags(out, op.flags);
            } else if constexpr (std::is_same_v<T, Op::UpdateProgress>) {
                out.write_f32(op.progress);
            } else if constexpr (std::is_same_v<T, Op::UpdateName>) {
                write_nbt_value(out, op.title);
            } else if constexpr (std::is_same_v<T, Op::UpdateStyle>) {
                out.write_varint(op.colour);
                out.write_varint(op.overlay);
            } else if constexpr (std::is_same_v<T, Op::UpdateProperties>) {
                write_flags(out, op.flags);
            }
        },
        p.operation.op);
}

// Gives the packet the same read_body form as the other play packets. The event is decoded whole
// before it is assigned, so a failure leaves p unchanged.
DecodeResult<void> read_body(PacketReader& in, BossEvent& p) {
    VELMORA_TRY_ASSIGN(p, decode_boss_event(in));
    return {};
}

void write_body(PacketWriter& out, const BossEvent& p) {
    encode_boss_event(out, p);
}

}  // namespace velmora::protocol
