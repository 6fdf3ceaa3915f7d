// Whether an entity or a block entity has an id that the schema of a version key knows, and
// the `\0untyped` marks that keep entities of unknown ids away from later fixes.
#pragma once

#include <optional>
#include <span>

#include "velmora/core/nbt.hpp"
#include "velmora/world/datafix/types.hpp"

namespace velmora::datafix {

using core::NbtTag;

// Loads the upgrade tables when the check needs them (throws tables::TablesUnavailable).
[[nodiscard]] bool entity_id_known(const NbtTag& value, VersionKey key);
// Loads the upgrade tables only below key 7040.
[[nodiscard]] bool block_entity_id_known(const NbtTag& value, VersionKey key);
// True when every element is known; otherwise, while marking, marks every compound element.
[[nodiscard]] bool all_entities_known(std::span<NbtTag> elements, VersionKey key);

void put_untyped_marker(NbtTag& value);
void put_untyped_markers(std::span<NbtTag* const> values);
// Removes every `\0untyped` mark, at any depth.
void strip_untyped_markers(NbtTag& value);

}  // namespace velmora::datafix
