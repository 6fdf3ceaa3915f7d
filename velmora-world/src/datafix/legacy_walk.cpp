// The layouts before key 18000: chunks under "Level", capitalised legacy ids, riders through
// "Riding", block names inside entities. Entities of ids the schema does not know are left
// unwalked and, while marking, marked so that no later fix of the upgrade touches them.
#include <string>
#include <vector>

#include "velmora/world/datafix/id_checks.hpp"
#include "velmora/world/datafix/schema_walker.hpp"
#include "walk_support.hpp"

namespace velmora::datafix {
namespace {

using T = DatafixType;
using walk_support::any_of;
using walk_support::child;

}  // namespace

// The result tells whether the kind was dealt with here. False is returned before anything in the
// value is visited, while true does not promise that anything was: Stats below key 14516 reports
// true and walks nothing. Chunk, EntityTree and Entity are accepted at any key, the other kinds
// only inside their key ranges.
bool SchemaWalker::walk_legacy(DatafixType kind, NbtTag& value) {
    switch (kind) {
        case T::Chunk:
            legacy_chunk(value);
            return true;
        case T::BlockEntity:
            // Key 7039 still takes the capitalised block entity ids, 7040 no longer does. Entities
            // change their ids later, at 7050, so the two bounds must not be merged.
            if (key_ >= 7040) return false;
            legacy_block_entity(value);
            return true;
        case T::EntityTree:
            legacy_entity_tree(value);
            return true;
        case T::Entity:
            legacy_entity(value);
            return true;
        case T::SpawnerData:
            if (key_ < 1060) return false;
            legacy_spawner(value);
            return true;
        case T::Stats:
            // There is nothing to visit in old stats, but the kind still has to count as handled
            // up to 14515.
            return key_ < 14516;
        case T::Objective:
            if (key_ >= 14516) return false;
            walk_key(T::TextComponent, value, "DisplayName");
            return true;
        default:
            return false;
    }
}

// Everything hangs below "Level", so a chunk without it is left as it is. Entities are judged as a
// whole list, block entities one by one.
void SchemaWalker::legacy_chunk(NbtTag& value) {
    NbtTag* level = child(value, "Level");
    if (!level) return;
    legacy_known_entities(*level, "Entities");
    // An unknown id skips only its own block entity and the rest of the list is still walked,
    // unlike in legacy_known_entities.
    if (NbtTag* tiles = child(*level, "TileEntities"); tiles && tiles->as_list())
        for (auto& tile : *tiles->as_list())
            if (block_entity_id_known(tile, key_)) walk(T::BlockEntity, tile);
    walk_list_field(T::BlockName, *level, "TileTicks", "i");
    // Palettes hold block states from 14511, while legacy_entity keeps to block names up to and
    // including 14512. At 14512 a chunk therefore has BlockState palettes next to entities with
    // BlockName fields.
    if (key_ >= 14511) {
        if (NbtTag* sections = child(*level, "Sections"); sections && sections->as_list())
            for (auto& section : *sections->as_list()) walk_list(T::BlockState, section, "Palette");
    }
    if (key_ >= 14660 && child(*level, "Structures"))
        walk_structure_starts(*child(*level, "Structures"), "Starts");
}

// All or nothing: the whole list is checked before the first walk, so a single unknown id among
// three entities leaves all three unwalked. An absent key and a tag that is not a list both end
// with a null list and no walk.
void SchemaWalker::legacy_known_entities(NbtTag& compound, std::string_view key) {
    NbtTag* entities = child(compound, key);
    auto* list = entities ? entities->as_list() : nullptr;
    if (list && all_entities_known(std::span(list->data(), list->size()), key_))
        for (auto& entity : *list) walk(T::EntityTree, entity);
}

// Goes from the inside out: first the passengers or the ridden entity, then the fields of this
// entity, last the entity itself. An unknown id stops all three steps, so nothing nested in such
// an entity is reached from here.
void SchemaWalker::legacy_entity_tree(NbtTag& value) {
    if (!entity_id_known(value, key_)) {
        if (mark_untyped()) put_untyped_marker(value);
        return;
    }
    // Key 1350 reads a list under "Passengers", key 1349 a single entity under "Riding". Only one
    // of the two is looked at for a given key.
    if (key_ >= 1350) {
        legacy_known_entities(value, "Passengers");
    } else if (NbtTag* riding = child(value, "Riding")) {
        // The ridden entity is checked before it is walked. If its id is unknown it is marked at
        // most, and the outer entity, whose own id is known, still goes through the steps below.
        if (entity_id_known(*riding, key_)) {
            walk(T::EntityTree, *riding);
        } else if (mark_untyped()) {
            put_untyped_marker(*riding);
        }
    }
    legacy_entity(value);
    // legacy_entity is called directly and does not rewrite the value, so a rewrite aimed at
    // Entity is applied here. It comes last because legacy_entity picks the fields by id, and a
    // rewrite that changed the id earlier would send it to another branch.
    if (target_ == T::Entity) rewrite_(value);
}

// Visits the fields common to all entities first and then those of the particular id. The common
// ones come before the id is read, so an entity without an id still has its equipment walked.
void SchemaWalker::legacy_entity(NbtTag& value) {
    const VersionKey k = key_;
    // Equipment is one list below 1000 and two lists from 1000 on. The custom name becomes a text
    // component to visit only at 7050, the same key at which the ids change form.
    if (k >= 7050) {
        walk_list(T::ItemStack, value, "ArmorItems");
        walk_list(T::ItemStack, value, "HandItems");
        walk_key(T::TextComponent, value, "CustomName");
    } else if (k >= 1000) {
        walk_list(T::ItemStack, value, "ArmorItems");
        walk_list(T::ItemStack, value, "HandItems");
    } else {
        walk_list(T::ItemStack, value, "Equipment");
    }
    // The block shown in a minecart moves from a name to a state after 14512: key 14512 walks
    // "DisplayTile", key 14513 walks "DisplayState".
    const auto display = [&] {
        if (k <= 14512) {
            walk_key(T::BlockName, value, "DisplayTile");
        } else {
            walk_key(T::BlockState, value, "DisplayState");
        }
    };
    if (k >= 7050) {
        const auto id = walk_support::id_view(value);
        if (!id.present) return;
        // These projectiles have no block to visit after 14512. Arrows do, under "inBlockState",
        // which is why they have a branch of their own.
        const auto projectile_block = [&] {
            if (k <= 14512) walk_key(T::BlockName, value, "inTile");
        };
        if (any_of(id, {"minecraft:item", "minecraft:item_frame"})) {
            walk_key(T::ItemStack, value, "Item");
        } else if (any_of(id, {"minecraft:mule", "minecraft:donkey"})) {
            walk_list(T::ItemStack, value, "Items");
            walk_key(T::ItemStack, value, "SaddleItem");
        } else if (id == "minecraft:horse") {
            walk_key(T::ItemStack, value, "ArmorItem");
            walk_key(T::ItemStack, value, "SaddleItem");
        } else if (id == "minecraft:llama") {
            walk_list(T::ItemStack, value, "Items");
            walk_key(T::ItemStack, value, "SaddleItem");
            walk_key(T::ItemStack, value, "DecorItem");
        } else if (any_of(id, {"minecraft:zombie_horse", "minecraft:skeleton_horse"})) {
            walk_key(T::ItemStack, value, "SaddleItem");
        } else if (any_of(id, {"minecraft:arrow", "minecraft:spectral_arrow"})) {
            if (k <= 14512) {
                walk_key(T::BlockName, value, "inTile");
            } else {
                walk_key(T::BlockState, value, "inBlockState");
            }
        } else if (id == "minecraft:trident") {
            // No key test here: the block state field is the one visited at any key from 7050 up.
            walk_key(T::BlockState, value, "inBlockState");
            walk_key(T::ItemStack, value, "Trident");
        } else if (any_of(id, {"minecraft:egg", "minecraft:snowball", "minecraft:fireball",
                               "minecraft:small_fireball", "minecraft:xp_bottle",
                               "minecraft:ender_pearl", "minecraft:wither_skull"})) {
            projectile_block();
        } else if (id == "minecraft:potion") {
            walk_key(T::ItemStack, value, "Potion");
            projectile_block();
        } else if (id == "minecraft:enderman") {
            // The type and the field name hang on the same test and must change together: 14512
            // gives BlockName in "carried", 14513 gives BlockState in "carriedBlockState".
            walk_key(k <= 14512 ? T::BlockName : T::BlockState, value,
                     k <= 14512 ? "carried" : "carriedBlockState");
        } else if (id == "minecraft:villager") {
            walk_list(T::ItemStack, value, "Inventory");
            walk_villager_offers(value);
        } else if (id == "minecraft:zombie_villager") {
            walk_villager_offers(value);
        } else if (id == "minecraft:falling_block") {
            walk_key(k <= 14512 ? T::BlockName : T::BlockState, value,
                     k <= 14512 ? "Block" : "BlockState");
            walk_key(T::BlockEntity, value, "TileEntityData");
        } else if (any_of(id, {"minecraft:minecart", "minecraft:tnt_minecart",
                               "minecraft:furnace_minecart"})) {
            display();
        } else if (any_of(id, {"minecraft:chest_minecart", "minecraft:hopper_minecart"})) {
            display();
            walk_list(T::ItemStack, value, "Items");
        } else if (id == "minecraft:spawner_minecart") {
            display();
            walk_spawner_data(value);
        } else if (id == "minecraft:commandblock_minecart" && k < 15100) {
            // This spelling of the id lasts until 15099 and so spans the change at 14512, hence
            // display() with its two forms.
            display();
            walk_key(T::TextComponent, value, "LastOutput");
        } else if (id == "minecraft:command_block_minecart" && k >= 15100) {
            // The newer spelling starts at 15100, well past 14512, so only the state form can
            // occur.
            walk_key(T::BlockState, value, "DisplayState");
            walk_key(T::TextComponent, value, "LastOutput");
        } else if ((id == "minecraft:fireworks_rocket" && k < 15100) ||
                   (id == "minecraft:firework_rocket" && k >= 15100)) {
            // Only the spelling that belongs to the key matches: "fireworks_rocket" at 15099,
            // "firework_rocket" at 15100. The other one matches no branch and its item is not
            // visited.
            walk_key(T::ItemStack, value, "FireworksItem");
        } else if (id == "minecraft:area_effect_cloud") {
            walk_key(T::Particle, value, "Particle");
        }
        return;
    }
    // Below 7050 the ids are compared in their capitalised form without a namespace. All these
    // keys lie under 14512, so blocks appear as names throughout and no branch needs a key test.
    const auto id = walk_support::id_view(value, false);
    if (!id.present) return;
    if (any_of(id, {"Item", "ItemFrame"})) {
        walk_key(T::ItemStack, value, "Item");
    } else if (any_of(id, {"Mule", "Donkey"})) {
        walk_list(T::ItemStack, value, "Items");
        walk_key(T::ItemStack, value, "SaddleItem");
    } else if (id == "Horse") {
        walk_key(T::ItemStack, value, "ArmorItem");
        walk_key(T::ItemStack, value, "SaddleItem");
    } else if (id == "EntityHorse") {
        // This one id takes the item list together with armour and saddle, which the neighbouring
        // branches split between "Horse" and "Mule" or "Donkey".
        walk_list(T::ItemStack, value, "Items");
        walk_key(T::ItemStack, value, "ArmorItem");
        walk_key(T::ItemStack, value, "SaddleItem");
    } else if (any_of(id, {"ZombieHorse", "SkeletonHorse"})) {
        walk_key(T::ItemStack, value, "SaddleItem");
    } else if (any_of(id, {"Arrow", "TippedArrow", "SpectralArrow", "Snowball", "Fireball",
                           "SmallFireball", "ThrownEgg", "ThrownEnderpearl", "ThrownExpBottle",
                           "WitherSkull"})) {
        walk_key(T::BlockName, value, "inTile");
    } else if (id == "ThrownPotion") {
        walk_key(T::BlockName, value, "inTile");
        walk_key(T::ItemStack, value, "Potion");
    } else if (id == "Enderman") {
        walk_key(T::BlockName, value, "carried");
    } else if (id == "Villager") {
        walk_list(T::ItemStack, value, "Inventory");
        walk_villager_offers(value);
    } else if (id == "ZombieVillager") {
        walk_villager_offers(value);
    } else if (id == "FallingSand") {
        walk_key(T::BlockName, value, "Block");
        // From 7040 to 7049 the entity still has a capitalised id although walk_legacy already
        // declines block entities, so the nested data goes through walk and not straight to
        // legacy_block_entity.
        walk_key(T::BlockEntity, value, "TileEntityData");
    } else if (any_of(id, {"MinecartRideable", "MinecartTNT", "MinecartFurnace"})) {
        walk_key(T::BlockName, value, "DisplayTile");
    } else if (any_of(id, {"Minecart", "MinecartChest", "MinecartHopper"})) {
        // The bare "Minecart" id has its items walked and therefore belongs here, not with
        // "MinecartRideable" above.
        walk_key(T::BlockName, value, "DisplayTile");
        walk_list(T::ItemStack, value, "Items");
    } else if (id == "MinecartSpawner") {
        walk_key(T::BlockName, value, "DisplayTile");
        walk_spawner_data(value);
    } else if (id == "MinecartCommandBlock") {
        walk_key(T::BlockName, value, "DisplayTile");
        walk_key(T::TextComponent, value, "LastOutput");
    } else if (id == "FireworksRocketEntity") {
        walk_key(T::ItemStack, value, "FireworksItem");
    } else if (id == "AreaEffectCloud") {
        walk_key(T::Particle, value, "Particle");
    }
}

// walk_legacy comes here only below key 7040. An id that is not listed has no fields to visit.
void SchemaWalker::legacy_block_entity(NbtTag& value) {
    const auto id = walk_support::id_view(value, false);
    if (any_of(id, {"Chest", "Trap", "Hopper", "Furnace", "Dropper", "Cauldron"})) {
        walk_list(T::ItemStack, value, "Items");
    } else if (id == "Sign") {
        for (std::string_view line : {"Text1", "Text2", "Text3", "Text4"})
            walk_key(T::TextComponent, value, line);
    } else if (id == "Banner") {
        walk_key(T::TextComponent, value, "CustomName");
    } else if (id == "Control") {
        walk_key(T::TextComponent, value, "LastOutput");
    } else if (id == "FlowerPot") {
        // The pot stores the name of an item, not a stack, so this "Item" has another type than
        // the "Item" of entities.
        walk_key(T::ItemName, value, "Item");
    } else if (id == "RecordPlayer") {
        walk_key(T::ItemStack, value, "RecordItem");
    } else if (id == "MobSpawner") {
        walk_spawner_data(value);
    }
}

// The potentials are treated as one group, and "SpawnData" is walked afterwards whatever became of
// them.
void SchemaWalker::legacy_spawner(NbtTag& value) {
    if (NbtTag* potentials = child(value, "SpawnPotentials"); potentials && potentials->as_list()) {
        auto& list = *potentials->as_list();
        bool all_known = true;
        for (auto& potential : list) {
            NbtTag* entity = child(potential, "Entity");
            // A potential without an "Entity" counts as unknown too. An empty list keeps all_known
            // true and then has nothing to walk.
            if (!entity || !entity_id_known(*entity, key_)) {
                all_known = false;
                break;
            }
        }
        if (all_known) {
            // The dereference relies on the loop above having found an "Entity" in every
            // potential.
            for (auto& potential : list) walk(T::EntityTree, *child(potential, "Entity"));
        } else if (mark_untyped()) {
            // Known entities are marked along with the unknown ones, since none of the group is
            // walked. With one known, one unknown and one missing entity, the first two are
            // marked. The pointers lead into the list, which must not grow or shrink before they
            // are used.
            std::vector<NbtTag*> present;
            for (auto& potential : list)
                if (NbtTag* entity = child(potential, "Entity")) present.push_back(entity);
            put_untyped_markers(present);
        }
    }
    walk_key(T::EntityTree, value, "SpawnData");
}

}  // namespace velmora::datafix
