// Looking inside text components, which the newest protocol otherwise carries as opaque
// NBT: reading the JSON form older peers send, and rewriting click and hover events into
// the spelling older clients expect.
#pragma once

#include "velmora/protocol/packets/optional_text_component.hpp"
#include "velmora/world/datafix/json.hpp"

namespace velmora::protocol {

inline constexpr std::size_t legacy_text_max_units = 262144;

// A string of JSON text, parsed, checked and normalised, then turned into the NBT form.
[[nodiscard]] DecodeResult<TextComponent> read_json_text_component(PacketReader& in);

// Checks a parsed legacy component and brings it to the shape the NBT form expects:
// scalars become strings, style flags booleans, a bare {"text": s} the string s.
[[nodiscard]] DecodeResult<void> normalize_legacy_text_component(datafix::json::Value& value);

// "click_event" and "hover_event" become "clickEvent" and "hoverEvent" with the older
// fields, in this component and every nested one; what has no older form is dropped.
void downgrade_text_component_keys(core::NbtTag& component);

}  // namespace velmora::protocol
