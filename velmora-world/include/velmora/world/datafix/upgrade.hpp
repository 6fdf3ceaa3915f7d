// The upgrade engine's entry: rewrites an NBT value saved under an older data version into
// the layout of a newer one, through the registered fixes in version-key order. Each fix
// walks the value by the schema in force before it and rewrites the values of its kind.
//
//   auto done = datafix::upgrade(DatafixType::ItemStack, stack, 1343, 5023);
//
// While it runs the value carries markers (`\0last_read` snapshots, `\0untyped` marks); none
// is left when it returns.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/core/nbt.hpp"
#include "velmora/world/datafix/types.hpp"

namespace velmora::datafix {

using core::NbtTag;

// What a fix step is handed.
struct FixStep {
    NbtTag& value;
    VersionKey key;
    DatafixType root;
};

struct FixEntry {
    VersionKey key;
    void (*step)(FixStep&);
};

// The fixes in key order; entries of equal keys keep the order they were registered in.
class FixRegistry {
  public:
    explicit FixRegistry(std::vector<FixEntry> entries,
                         void (*fill_item_tag_ids)(NbtTag&, VersionKey) = nullptr);

    [[nodiscard]] std::span<const FixEntry> entries() const noexcept { return entries_; }
    // Completes the block-entity and entity ids of an item stack below key 38185; none
    // leaves such stacks as they are.
    [[nodiscard]] auto fill_item_tag_ids() const noexcept { return fill_item_tag_ids_; }

  private:
    std::vector<FixEntry> entries_;
    void (*fill_item_tag_ids_)(NbtTag&, VersionKey);
};

// The fix catalogue's registry, built on first use and kept for the process.
[[nodiscard]] const FixRegistry& fix_registry();

// Rewrites `value` from data version `from` to `to` in place. The one failure is that of
// the upgrade tables, which fixes of data before 1.13 need: the value is then part way and
// must be dropped; the error names the file and how to repair it.
[[nodiscard]] std::expected<void, core::Error> upgrade(const FixRegistry& registry,
                                                       DatafixType root, NbtTag& value,
                                                       std::int32_t from, std::int32_t to);
[[nodiscard]] std::expected<void, core::Error> upgrade(DatafixType root, NbtTag& value,
                                                       std::int32_t from, std::int32_t to);

// The marker operations the fixes share.
void strip_markers(NbtTag& value);
void restore_last_read(NbtTag& value, std::string_view key);
void snapshot_entity(VersionKey key, NbtTag& value);
[[nodiscard]] bool is_empty_compound(const NbtTag& value);

// The driver's closures, which the fix catalogue uses as well.
void snapshot_last_read(NbtTag& value);
void prepass_block_name(NbtTag& value, VersionKey key);
void prepass_namespaced_name(NbtTag& value);
void unpack_objective_criteria(NbtTag& value);
void pack_objective_criteria(NbtTag& value);

}  // namespace velmora::datafix
