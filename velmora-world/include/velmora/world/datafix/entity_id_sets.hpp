// The namespaced entity ids that the schemas from version key 7050 on know: five sets, each
// the one before with the ids that the game added or renamed, built from the upgrade tables'
// `ENTITIES_V1460` on first use.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

#include "velmora/world/datafix/types.hpp"

namespace velmora::datafix {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
using IdSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Set 0 from key 7050, set 1 from 14700, set 2 from 14830, set 3 from 14860, set 4 from
// 15100. Built once; throws tables::TablesUnavailable as tables() does, and the next call
// tries again.
[[nodiscard]] const std::array<IdSet, 5>& entity_id_sets();
[[nodiscard]] const IdSet& entity_id_set_for(VersionKey key);

// A rename inside a set: the new id replaces the old one when the old one is there; when it
// is absent nothing is added.
void id_set_replace(IdSet& set, std::string_view old_id, std::string_view new_id);

}  // namespace velmora::datafix
