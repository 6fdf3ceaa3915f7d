// The 32 keys of the upgrade tables file, in the file's order, as the tests write them.
#pragma once

namespace velmora::datafix::testing {

inline constexpr const char* table_keys[32] = {
    "ITEM_FLATTENING",
    "ITEM_DAMAGE_IDS",
    "BLOCK_IDS",
    "ITEM_IDS",
    "SPECIAL_OBJECTIVE_CRITERIA",
    "STATS_SKIP",
    "STATS_CUSTOM",
    "STATS_ITEM_KEYS",
    "STATS_ENTITY_KEYS",
    "STATS_ENTITIES",
    "RECIPES",
    "RECIPES_RENAMENING",
    "ADVANCEMENTS",
    "GENERATOR_BIOMES",
    "SPAWN_EGGS",
    "ENCHANTMENTS",
    "CORAL",
    "CORAL_FANS",
    "THE_RENAMENING_ENTITIES",
    "THE_RENAMENING_BLOCKS",
    "COD_SALMON",
    "COD_SALMON_EGGS",
    "ENTITIES_V1460",
    "ENTITIES_V99",
    "BLOCK_ENTITIES_V99",
    "SPAWN_EGG_ENTITIES",
    "ENTITY_IDS",
    "BLOCK_ENTITY_IDS",
    "ITEM_TO_BLOCK_ENTITY_V99",
    "ITEM_POTIONS",
    "STRUCTURE_TEMPLATE_RENAMES",
    "BLOCK_STATE_DATA",
};

}  // namespace velmora::datafix::testing
