// The optional text component field.
#include "velmora/protocol/packets/optional_text_component.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"

namespace velmora::protocol {

// Adds to the running total unless that would pass the bound. Landing exactly on the bound is
// allowed, and a refused charge leaves the total as it was.
DecodeResult<void> PacketBudget::charge(std::uint64_t bytes) {
    // Comparing with the room left avoids overflow that total + bytes could cause. With a bound of
    // 10 and a total of 7, a charge of 3 passes and 4 fails. This needs total to be no greater
    // than bound.
    if (bytes > quota_.bound - quota_.total) {
        return std::unexpected(DecodeError::from_str(
            fmt::format("packet holds more than {} bytes once decoded", quota_.bound)));
    }
    quota_.total += bytes;
    return {};
}

DecodeResult<std::optional<core::NbtTag>> read_nbt_within(PacketReader& in, PacketBudget& budget) {
    if (in.at_end())
        return std::unexpected(DecodeError::from_str(
            fmt::format("NBT: {}", core::NbtError{"truncated input", 0}.text())));
    // Read from a copy, so that a failure leaves the position where it was.
    PacketReader ahead = in;
    auto value =
        core::read_network_nbt(ahead.rest(), core::NBT_NETWORK_READ_LIMITS, budget.nbt_quota());
    if (!value)
        return std::unexpected(DecodeError::from_str(fmt::format("NBT: {}", value.error().text())));
    // Only the bytes the NBT value used are taken from the real reader, so the next field starts
    // right after it.
    VELMORA_TRY(in.take(static_cast<std::size_t>(value->consumed)));
    if (value->value.is_end()) return std::optional<core::NbtTag>{};
    return std::optional<core::NbtTag>{std::move(value->value)};
}

// Starts a fresh budget for this one field. Callers that want several fields counted together must
// use the overload taking a budget.
DecodeResult<std::optional<TextComponent>> read_optional_text_component(PacketReader& in) {
    PacketBudget budget;
    return read_optional_text_component(in, budget);
}

DecodeResult<std::optional<TextComponent>> read_optional_text_component(PacketReader& in,
                                                                        PacketBudget& budget) {
    VELMORA_TRY_ASSIGN(bool present, in.read_bool());
    if (!present) return std::optional<TextComponent>();
    VELMORA_TRY_ASSIGN(std::optional<core::NbtTag> tag, read_nbt_within(in, budget));
    // An End type byte after a set presence byte reads as the empty value.
    return std::optional<TextComponent>(tag ? std::move(*tag) : TextComponent());
}

// An empty optional is one false byte; otherwise the component follows as NBT.
void write_optional_text_component(PacketWriter& out,
                                   const std::optional<TextComponent>& component) {
    out.write_bool(component.has_value());
    if (component) out.write_nbt(*component);
}

}  // namespace velmora::protocol
