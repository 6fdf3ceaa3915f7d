// A disconnect reason the game gave as JSON text, turned into the NBT text component that a
// configuration or play Disconnect carries.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/core/nbt.hpp"

namespace velmora::server::proxy {

// The NBT form of a JSON text component; never fails. Works without recursion, so a deeply
// nested reason is safe on a small thread stack.
[[nodiscard]] core::NbtTag json_to_nbt(const nlohmann::json& value);

// `text` as JSON through json_to_nbt, or, when it is not JSON, a string tag of the text.
[[nodiscard]] core::NbtTag reason_component(std::string_view text);

}  // namespace velmora::server::proxy
