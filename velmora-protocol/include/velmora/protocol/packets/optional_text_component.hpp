// The optional text component some packets carry: a presence byte, then one network NBT
// value. Codecs of the newest protocol do not look inside a component.
#pragma once

#include <optional>

#include "velmora/core/nbt.hpp"
#include "velmora/protocol/packet_reader.hpp"
#include "velmora/protocol/packet_writer.hpp"

namespace velmora::protocol {

// A text component is an NBT value: a String, a Compound or a List.
using TextComponent = core::NbtTag;

// A zero byte means absent and nothing follows; any other byte, a component follows.
[[nodiscard]] DecodeResult<std::optional<TextComponent>> read_optional_text_component(PacketReader& in);
// The byte 1 and the NBT value, or the byte 0.
void write_optional_text_component(PacketWriter& out, const std::optional<TextComponent>& component);

}  // namespace velmora::protocol
