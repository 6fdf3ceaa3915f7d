// Small reads the walkers share: a child by key, a String compared with ASCII text without
// building it, and the normalized id of a block entity or entity.
#pragma once

#include <string>
#include <string_view>

#include "velmora/core/nbt.hpp"
#include "velmora/world/datafix/nbt_helpers.hpp"

namespace velmora::datafix::walk_support {

using core::NbtTag;

inline NbtTag* child(NbtTag& tag, std::string_view key) {
    auto* compound = tag.as_compound();
    return compound ? compound->get(key) : nullptr;
}

// A String whose UTF-16 text is exactly the ASCII `text`.
inline bool text_is(const NbtTag* tag, std::string_view text) {
    const auto* units = tag ? tag->as_string() : nullptr;
    if (!units || units->size() != text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((*units)[i] != static_cast<unsigned char>(text[i])) return false;
    return true;
}

// The `id` when it is a String, as UTF-8; empty otherwise.
inline std::string raw_id(const NbtTag& value) {
    const NbtTag* id = value.get("id");
    const auto* units = id ? id->as_string() : nullptr;
    return units ? core::java_string_to_string(*units) : std::string();
}

inline std::string normalized_id(const NbtTag& value) {
    const NbtTag* id = value.get("id");
    const auto* units = id ? id->as_string() : nullptr;
    return units ? normalize_namespaced_id(core::java_string_to_string(*units)) : std::string();
}

}  // namespace velmora::datafix::walk_support
