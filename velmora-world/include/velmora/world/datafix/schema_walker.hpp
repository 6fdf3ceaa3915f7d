// The schema walker: finds every value of one kind inside an NBT value, by the layout the
// game's saved data had at one version key, and hands each to a rewrite closure after the
// values inside it (post-order). Every fix of the upgrade is a closure plus a walk.
//
//   auto rename = [](NbtTag& name) { ... };
//   SchemaWalker(rename, key - 1, DatafixType::ItemName).walk(DatafixType::ItemStack, stack);
//
// Below key 18000 a value is first offered to the legacy walk, which knows the older layouts.
// The walker has no depth limit of its own: the NBT limits bound how deep a value is, and a
// walk that goes deeper than one stack segment carries on, on a thread with a fresh stack,
// so the deepest value those limits allow fits the smallest stack the server starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "velmora/core/nbt.hpp"
#include "velmora/world/datafix/types.hpp"

namespace velmora::datafix {

using core::NbtTag;

// A borrowed callable that takes one value by mutable reference; it may keep state across
// calls and may replace the value by a tag of any type.
class RewriteFn {
  public:
    template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, RewriteFn>) RewriteFn(F& closure)
    noexcept  // NOLINT: any callable is a closure
        : state_(&closure),
          call_([](void* state, NbtTag& value) { (*static_cast<F*>(state))(value); }) {}

    void operator()(NbtTag& value) const { call_(state_, value); }

  private:
    void* state_;
    void (*call_)(void*, NbtTag&);
};

class SchemaWalker {
  public:
    SchemaWalker(RewriteFn rewrite, VersionKey key, DatafixType target) noexcept
        : rewrite_(rewrite), key_(key), target_(target) {}

    [[nodiscard]] VersionKey key() const noexcept { return key_; }
    [[nodiscard]] DatafixType target() const noexcept { return target_; }

    // The value's children by the kind's schema, then the closure when the kind is the target.
    void walk(DatafixType kind, NbtTag& value);
    void walk_key(DatafixType kind, NbtTag& compound, std::string_view key);
    // The list's elements; below 14514 a numeric array of block names becomes a list first.
    void walk_list(DatafixType kind, NbtTag& compound, std::string_view key);
    void walk_list_field(DatafixType kind, NbtTag& compound, std::string_view list_key,
                         std::string_view field_key);
    // Keys that are values of a kind: each offered to the closure as a String; a String left
    // there is the entry's new key.
    void walk_map_keys(DatafixType kind, NbtTag& compound, std::string_view key);
    void walk_structure_starts(NbtTag& compound, std::string_view key);
    void walk_spawner_data(NbtTag& value) { walk(DatafixType::SpawnerData, value); }
    void walk_level_chunk(NbtTag& level);
    void walk_spawner(NbtTag& value);
    void walk_text_component(NbtTag& value);

    // Block entities and entities, whose children depend on their id.
    void walk_block_entity(NbtTag& value);
    void walk_entity(NbtTag& value);
    void walk_equipment(NbtTag& value);
    void walk_items_and_custom_name(NbtTag& value);
    void walk_listener_game_event(NbtTag& value);

    // The layouts before key 18000: true when it walked the value's children itself.
    bool walk_legacy(DatafixType kind, NbtTag& value);

    // How much stack one segment of a walk may use before the walk moves to a fresh one:
    // measured, not counted in levels, since frames differ by build (sanitizers triple them).
    static constexpr std::size_t segment_stack_budget = 48 * 1024;

  private:
    void walk_here(DatafixType kind, NbtTag& value);
    void walk_children(DatafixType kind, NbtTag& value);
    void walk_item_stack(NbtTag& value);
    void walk_data_components(NbtTag& value);
    void walk_block_predicates(NbtTag& component);
    // A list's elements, or the value itself when it is no list.
    void walk_one_or_list(DatafixType kind, NbtTag& value);
    void walk_villager_offers(NbtTag& value);
    // The item stacks of a pot's four sides.
    void walk_pot_sides(NbtTag& sides);
    void walk_objective(NbtTag& value);
    void walk_world_gen_settings(NbtTag& value);
    void legacy_chunk(NbtTag& value);
    void legacy_entity_tree(NbtTag& value);
    void legacy_entity(NbtTag& value);
    void legacy_block_entity(NbtTag& value);
    void legacy_spawner(NbtTag& value);
    // The entities of a list, all of them or none: one unknown id leaves the list whole.
    void legacy_known_entities(NbtTag& compound, std::string_view key);

    RewriteFn rewrite_;
    VersionKey key_;
    DatafixType target_;
    // Where the outermost walk of the current stack segment began; 0 outside a walk.
    std::uintptr_t segment_origin_ = 0;
};

}  // namespace velmora::datafix
