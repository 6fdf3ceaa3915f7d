// The optional text component field.
#include "velmora/protocol/packets/optional_text_component.hpp"

#include "velmora/core/try.hpp"

namespace velmora::protocol {

DecodeResult<std::optional<TextComponent>> read_optional_text_component(PacketReader& in) {
    VELMORA_TRY_ASSIGN(bool present, in.read_bool());
    if (!present) return std::optional<TextComponent>();
    VELMORA_TRY_ASSIGN(std::optional<core::NbtTag> tag, in.read_nbt());
    // An End type byte after a set presence byte reads as the empty value.
    return std::optional<TextComponent>(tag ? std::move(*tag) : TextComponent());
}

void write_optional_text_component(PacketWriter& out, const std::optional<TextComponent>& component) {
    out.write_bool(component.has_value());
    if (component) out.write_nbt(*component);
}

}  // namespace velmora::protocol
