// The static tables of the world-data upgrade, read from `datafix-tables.json` of the
// prepared resources: legacy numeric ids, renames, statistics keys, the entity and block
// entity lists of old schemas and the legacy block-state table. The file is read the first
// time an upgrade needs a table, once per process; a server that never meets data older than
// 1.13 never opens it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::datafix::tables {

using Names = std::vector<std::string>;
struct Pair {
    std::string first;
    std::string second;
    friend bool operator==(const Pair&, const Pair&) = default;
};
using Pairs = std::vector<Pair>;
struct NumberedName {
    std::int32_t number = 0;
    std::string name;
    friend bool operator==(const NumberedName&, const NumberedName&) = default;
};
using NumberedNames = std::vector<NumberedName>;
struct NamedNumber {
    std::string name;
    std::int32_t number = 0;
    friend bool operator==(const NamedNumber&, const NamedNumber&) = default;
};
using NamedNumbers = std::vector<NamedNumber>;
struct TemplateRename {
    std::string structure;
    std::string piece;
    Pairs renames;
    friend bool operator==(const TemplateRename&, const TemplateRename&) = default;
};
using TemplateRenames = std::vector<TemplateRename>;

// The 32 keys in file order, which is also the order of the array form and of the check for
// absent keys: X(key, list type).
#define VELMORA_DATAFIX_TABLES(X)                  \
    X(ITEM_FLATTENING, Pairs)                      \
    X(ITEM_DAMAGE_IDS, Names)                      \
    X(BLOCK_IDS, NamedNumbers)                     \
    X(ITEM_IDS, NumberedNames)                     \
    X(SPECIAL_OBJECTIVE_CRITERIA, Names)           \
    X(STATS_SKIP, Names)                           \
    X(STATS_CUSTOM, Pairs)                         \
    X(STATS_ITEM_KEYS, Pairs)                      \
    X(STATS_ENTITY_KEYS, Pairs)                    \
    X(STATS_ENTITIES, Pairs)                       \
    X(RECIPES, Pairs)                              \
    X(RECIPES_RENAMENING, Pairs)                   \
    X(ADVANCEMENTS, Pairs)                         \
    X(GENERATOR_BIOMES, Pairs)                     \
    X(SPAWN_EGGS, Pairs)                           \
    X(ENCHANTMENTS, NumberedNames)                 \
    X(CORAL, Pairs)                                \
    X(CORAL_FANS, Pairs)                           \
    X(THE_RENAMENING_ENTITIES, Pairs)              \
    X(THE_RENAMENING_BLOCKS, Pairs)                \
    X(COD_SALMON, Pairs)                           \
    X(COD_SALMON_EGGS, Pairs)                      \
    X(ENTITIES_V1460, Names)                       \
    X(ENTITIES_V99, Names)                         \
    X(BLOCK_ENTITIES_V99, Names)                   \
    X(SPAWN_EGG_ENTITIES, NumberedNames)           \
    X(ENTITY_IDS, Pairs)                           \
    X(BLOCK_ENTITY_IDS, Pairs)                     \
    X(ITEM_TO_BLOCK_ENTITY_V99, Pairs)             \
    X(ITEM_POTIONS, NumberedNames)                 \
    X(STRUCTURE_TEMPLATE_RENAMES, TemplateRenames) \
    X(BLOCK_STATE_DATA, Names)

// The file's 32 lists in file order, repeats and all; nothing is checked or sorted.
struct Raw {
#define VELMORA_DATAFIX_FIELD(key, type) type key;
    VELMORA_DATAFIX_TABLES(VELMORA_DATAFIX_FIELD)
#undef VELMORA_DATAFIX_FIELD

    // The record from the file's whole text, or the mapping's message (with its position).
    [[nodiscard]] static std::expected<Raw, core::Error> deserialize(std::string_view text);
    friend bool operator==(const Raw&, const Raw&) = default;
};

// The process-wide tables: the lists of the file, sized to fit, never changed once loaded.
struct Tables : Raw {};

// The tables could not be loaded: the upgrade of data older than 1.13 cannot go on. Raised
// from deep inside a walk, where there is no error channel, and caught by
// `datafix::upgrade`, which hands it to its caller as an error value.
class TablesUnavailable : public std::runtime_error {
  public:
    explicit TablesUnavailable(core::Error error)
        : std::runtime_error(error.message), error_(std::move(error)) {}
    [[nodiscard]] const core::Error& error() const noexcept { return error_; }

  private:
    core::Error error_;
};

// The tables, loaded on the first call in the process. Throws TablesUnavailable when the
// file cannot be read or mapped; the next call tries again from the start.
[[nodiscard]] const Tables& tables();

// Where the tables are read from: `VELMORA_RESOURCES` (an empty value is the current
// folder), else, in development builds only, the source tree's prepared resources.
[[nodiscard]] std::expected<std::filesystem::path, core::Error> tables_file_path();

// The whole file, or "path: system error" with the system's code kept.
[[nodiscard]] std::expected<std::string, core::Error> read_tables_file(
    const std::filesystem::path& path);

// The error that ends a failed load, with the advice to prepare the resources again.
[[noreturn]] void tables_unavailable(const std::filesystem::path& path, const core::Error& error);

}  // namespace velmora::datafix::tables
