// The children of the kinds whose layout depends on an id or on the item format: block
// entities, entities and their equipment, item stacks and data components.
#include <string>

#include "velmora/world/datafix/schema_walker.hpp"
#include "walk_support.hpp"

namespace velmora::datafix {
namespace {

using T = DatafixType;
using walk_support::any_of;
using walk_support::child;

}  // namespace

// Shared by the plain containers, the furnaces and, from key 36820, the crafter. Kinds that have
// items but no name to walk call walk_list directly.
void SchemaWalker::walk_items_and_custom_name(NbtTag& value) {
    walk_list(T::ItemStack, value, "Items");
    walk_key(T::TextComponent, value, "CustomName");
}

// For fields that hold either a single value or a list of them: "minecraft:stone" is walked as one
// block name, a list of two names element by element. The elements are taken by reference, so what
// a fix changes stays in the list.
void SchemaWalker::walk_one_or_list(DatafixType kind, NbtTag& value) {
    if (auto* list = value.as_list()) {
        for (auto& element : *list) walk(kind, element);
    } else {
        walk(kind, value);
    }
}

// Trades lie two levels down, in Offers.Recipes. An entity without Offers is left as it is.
void SchemaWalker::walk_villager_offers(NbtTag& value) {
    if (NbtTag* offers = child(value, "Offers")) walk_list(T::VillagerTrade, *offers, "Recipes");
}

// The layout with one named key per side, used by the pot's block entity and by the item component
// in their newer forms. Each side is walked as an item stack, where the older list held item
// names.
void SchemaWalker::walk_pot_sides(NbtTag& sides) {
    for (std::string_view side : {"back", "left", "right", "front"})
        walk_key(T::ItemStack, sides, side);
}

// The event name sits at listener.event.game_event; if either outer level is absent there is
// nothing to walk.
void SchemaWalker::walk_listener_game_event(NbtTag& value) {
    if (NbtTag* listener = child(value, "listener"))
        if (NbtTag* event = child(*listener, "event"))
            walk_key(T::GameEventName, *event, "game_event");
}

// Walks the children that the block entity's id calls for, under the field names in force at the
// walk's key. Components come before the id test, so they are reached even without an id or with
// one that no branch lists. Thresholds are version keys: 36820 is data version 3682, sub-version
// 0. A new branch must use the names of the layout before the fix that runs at that key, because a
// fix walks the old schema.
void SchemaWalker::walk_block_entity(NbtTag& value) {
    walk_key(T::DataComponents, value, "components");
    const auto id = walk_support::id_view(value);
    if (!id.present) return;
    const VersionKey k = key_;
    if (any_of(id, {"minecraft:sign", "minecraft:hanging_sign"})) {
        // Each side has its own compound with two lists, so a sign can have up to four lists of
        // text; a missing side is skipped.
        for (std::string_view side : {"front_text", "back_text"})
            if (NbtTag* text = child(value, side)) {
                walk_list(T::TextComponent, *text, "messages");
                walk_list(T::TextComponent, *text, "filtered_messages");
            }
    } else if (any_of(id, {"minecraft:chest", "minecraft:trapped_chest", "minecraft:barrel",
                           "minecraft:hopper", "minecraft:dispenser", "minecraft:dropper",
                           "minecraft:shulker_box", "minecraft:brewing_stand"})) {
        walk_items_and_custom_name(value);
    } else if (any_of(id, {"minecraft:furnace", "minecraft:smoker", "minecraft:blast_furnace"})) {
        walk_items_and_custom_name(value);
        // The recipe names are the keys of this map, not its values, hence the walk over keys.
        walk_map_keys(T::Recipe, value, "RecipesUsed");
    } else if (any_of(id, {"minecraft:campfire", "minecraft:chiseled_bookshelf"})) {
        walk_list(T::ItemStack, value, "Items");
    } else if (id == "minecraft:crafter") {
        // Below this key a crafter gets no walk beyond its components.
        if (k >= 36820) walk_items_and_custom_name(value);
    } else if (id == "minecraft:shelf") {
        if (k >= 45330) walk_list(T::ItemStack, value, "Items");
    } else if (id == "minecraft:skull") {
        // The skull spells this key in lower case, unlike the CustomName of the other block
        // entities here.
        walk_key(T::TextComponent, value, "custom_name");
    } else if (any_of(id, {"minecraft:beacon", "minecraft:banner", "minecraft:enchanting_table"})) {
        walk_key(T::TextComponent, value, "CustomName");
    } else if (id == "minecraft:command_block") {
        walk_key(T::TextComponent, value, "CustomName");
        walk_key(T::TextComponent, value, "LastOutput");
    } else if (id == "minecraft:vault") {
        // Returning is fine because nothing follows the chain of branches. The three compounds
        // below are tested one by one, so a vault that lacks one still has the others walked.
        if (k < 38070) return;
        if (NbtTag* config = child(value, "config")) walk_key(T::ItemStack, *config, "key_item");
        if (NbtTag* server = child(value, "server_data"))
            walk_list(T::ItemStack, *server, "items_to_eject");
        if (NbtTag* shared = child(value, "shared_data"))
            walk_key(T::ItemStack, *shared, "display_item");
    } else if (id == "minecraft:piston") {
        walk_key(T::BlockState, value, "blockState");
    } else if (id == "minecraft:jigsaw") {
        // A different kind from the piston's blockState: a fix for BlockState values has to cover
        // FlatBlockState separately to reach this one.
        walk_key(T::FlatBlockState, value, "final_state");
    } else if (id == "minecraft:jukebox") {
        walk_key(T::ItemStack, value, "RecordItem");
    } else if (id == "minecraft:lectern") {
        walk_key(T::ItemStack, value, "Book");
    } else if (id == "minecraft:beehive") {
        // The list and the field inside it change names together. Key 38179 still looks for
        // EntityData in Bees, key 38180 for entity_data in bees.
        if (k < 38180) {
            walk_list_field(T::EntityTree, value, "Bees", "EntityData");
        } else {
            walk_list_field(T::EntityTree, value, "bees", "entity_data");
        }
    } else if (id == "minecraft:flower_pot") {
        // The bound is inclusive: 14514, data version 1451 with sub-version 4, is the last key at
        // which the pot's item is walked as a name.
        if (k <= 14514) walk_key(T::ItemName, value, "Item");
    } else if (id == "minecraft:mob_spawner") {
        // The spawner's fields lie in the block entity itself, so the same value is walked again
        // as another kind. The spawner minecart does likewise.
        walk(T::SpawnerData, value);
    } else if (id == "minecraft:trial_spawner") {
        if (k < 36890) return;
        // The key may hold something other than a list, so the type is tested before the loop.
        // Each potential keeps its entity under data.entity, while spawn_data below holds its
        // entity directly.
        if (NbtTag* potentials = child(value, "spawn_potentials");
            potentials && potentials->as_list())
            for (auto& potential : *potentials->as_list())
                if (NbtTag* data = child(potential, "data"))
                    walk_key(T::EntityTree, *data, "entity");
        if (NbtTag* data = child(value, "spawn_data")) walk_key(T::EntityTree, *data, "entity");
    } else if (id == "minecraft:decorated_pot") {
        // Three layouts: a list named shards below 34480, the same kind of list named sherds up to
        // and including 49960, and after that a compound of four sides under the name sherds. The
        // item in the pot is walked at any key.
        if (k < 34480) {
            walk_list(T::ItemName, value, "shards");
        } else if (k <= 49960) {
            walk_list(T::ItemName, value, "sherds");
        } else if (NbtTag* sherds = child(value, "sherds")) {
            walk_pot_sides(*sherds);
        }
        walk_key(T::ItemStack, value, "item");
    } else if (any_of(id, {"minecraft:brushable_block", "minecraft:suspicious_sand"})) {
        walk_key(T::ItemStack, value, "item");
    } else if (any_of(id, {"minecraft:sculk_sensor", "minecraft:sculk_shrieker"})) {
        walk_listener_game_event(value);
    } else if (id == "minecraft:test_instance_block") {
        // Below this key neither the message nor the error list is walked.
        if (k < 43020) return;
        if (NbtTag* data = child(value, "data")) walk_key(T::TextComponent, *data, "error_message");
        walk_list_field(T::TextComponent, value, "errors", "text");
    }
}

// Called for every entity, before its id is looked at. Below 43010 the gear is spread over two
// lists and two single keys on the entity; from 43010 it is one compound with a key per slot. The
// return keeps the two layouts apart, so old keys left on a newer entity are not walked.
void SchemaWalker::walk_equipment(NbtTag& value) {
    if (key_ < 43010) {
        walk_list(T::ItemStack, value, "ArmorItems");
        walk_list(T::ItemStack, value, "HandItems");
        walk_key(T::ItemStack, value, "body_armor_item");
        walk_key(T::ItemStack, value, "saddle");
        return;
    }
    NbtTag* equipment = child(value, "equipment");
    if (!equipment) return;
    for (std::string_view slot :
         {"mainhand", "offhand", "feet", "legs", "chest", "head", "body", "saddle"})
        walk_key(T::ItemStack, *equipment, slot);
}

// Equipment and name are walked first because they do not depend on the id; an entity with no id,
// or one without a branch, gets just those two. The rest follows the same pattern as the block
// entities: one branch per id, with keys deciding between old and new field names.
void SchemaWalker::walk_entity(NbtTag& value) {
    walk_equipment(value);
    walk_key(T::TextComponent, value, "CustomName");
    const auto id = walk_support::id_view(value);
    if (!id.present) return;
    const VersionKey k = key_;
    if (id == "minecraft:tnt") {
        // An older tnt entity has no block state to walk.
        if (k >= 36830) walk_key(T::BlockState, value, "block_state");
    } else if (any_of(id,
                      {"minecraft:item", "minecraft:item_frame", "minecraft:glow_item_frame"})) {
        walk_key(T::ItemStack, value, "Item");
    } else if (any_of(id, {"minecraft:donkey", "minecraft:mule"})) {
        walk_list(T::ItemStack, value, "Items");
        // From 43000 on the saddle is left to walk_equipment, which looks for `saddle` on the
        // entity up to key 43009 and in the equipment compound after that. The other mounts below
        // stop at the same key.
        if (k < 43000) walk_key(T::ItemStack, value, "SaddleItem");
    } else if (any_of(id, {"minecraft:llama", "minecraft:trader_llama"})) {
        walk_list(T::ItemStack, value, "Items");
        if (k < 43000) walk_key(T::ItemStack, value, "SaddleItem");
        // The two llamas stop one sub-version apart: at key 38081 DecorItem is still walked for a
        // trader llama but no longer for a llama. The thresholds are unsigned to match VersionKey.
        if (k < (id == "minecraft:llama" ? 38081u : 38082u))
            walk_key(T::ItemStack, value, "DecorItem");
    } else if (id == "minecraft:horse") {
        if (k >= 43000) return;
        walk_key(T::ItemStack, value, "SaddleItem");
        // Between 38080 and 42999 only the saddle is walked here; armor in body_armor_item is
        // reached through walk_equipment.
        if (k < 38080) walk_key(T::ItemStack, value, "ArmorItem");
    } else if (any_of(id, {"minecraft:zombie_horse", "minecraft:skeleton_horse"})) {
        if (k < 43000) walk_key(T::ItemStack, value, "SaddleItem");
    } else if (any_of(id, {"minecraft:arrow", "minecraft:spectral_arrow"})) {
        walk_key(T::BlockState, value, "inBlockState");
        // The item and the weapon came in at different keys: at 37000 an arrow has its item walked
        // but not yet a weapon.
        if (k >= 36850) walk_key(T::ItemStack, value, "item");
        if (k >= 39380) walk_key(T::ItemStack, value, "weapon");
    } else if (id == "minecraft:trident") {
        walk_key(T::BlockState, value, "inBlockState");
        // One stack under two names: Trident up to key 36849, item from 36850.
        walk_key(T::ItemStack, value, k < 36850 ? "Trident" : "item");
    } else if (id == "minecraft:potion") {
        // The stack is Potion below 25111 and Item from there to 43059. From 43060 this id is not
        // walked any more, and the splash and lingering ids in the next branch take over with the
        // same field.
        if (k < 43060) walk_key(T::ItemStack, value, k < 25111 ? "Potion" : "Item");
    } else if (any_of(id, {"minecraft:splash_potion", "minecraft:lingering_potion"})) {
        if (k >= 43060) walk_key(T::ItemStack, value, "Item");
    } else if (id == "minecraft:allay") {
        walk_list(T::ItemStack, value, "Inventory");
        walk_listener_game_event(value);
    } else if (id == "minecraft:warden") {
        walk_listener_game_event(value);
    } else if (any_of(id, {"minecraft:piglin", "minecraft:pillager"})) {
        walk_list(T::ItemStack, value, "Inventory");
    } else if (any_of(id, {"minecraft:villager", "minecraft:wandering_trader"})) {
        walk_list(T::ItemStack, value, "Inventory");
        walk_villager_offers(value);
    } else if (id == "minecraft:zombie_villager") {
        walk_villager_offers(value);
    } else if (id == "minecraft:enderman") {
        walk_key(T::BlockState, value, "carriedBlockState");
    } else if (any_of(id, {"minecraft:minecart", "minecraft:tnt_minecart",
                           "minecraft:furnace_minecart"})) {
        walk_key(T::BlockState, value, "DisplayState");
    } else if (any_of(id, {"minecraft:chest_minecart", "minecraft:hopper_minecart"})) {
        walk_key(T::BlockState, value, "DisplayState");
        walk_list(T::ItemStack, value, "Items");
    } else if (id == "minecraft:spawner_minecart") {
        walk_key(T::BlockState, value, "DisplayState");
        walk(T::SpawnerData, value);
    } else if (id == "minecraft:command_block_minecart") {
        walk_key(T::BlockState, value, "DisplayState");
        walk_key(T::TextComponent, value, "LastOutput");
    } else if (id == "minecraft:falling_block") {
        walk_key(T::BlockState, value, "BlockState");
        // A falling block can carry a whole block entity, which is walked as that kind and so by
        // its own id.
        walk_key(T::BlockEntity, value, "TileEntityData");
    } else if (id == "minecraft:block_display") {
        walk_key(T::BlockState, value, "block_state");
    } else if (id == "minecraft:item_display") {
        walk_key(T::ItemStack, value, "item");
    } else if (id == "minecraft:text_display") {
        walk_key(T::TextComponent, value, "text");
    } else if (id == "minecraft:firework_rocket") {
        walk_key(T::ItemStack, value, "FireworksItem");
    } else if (id == "minecraft:area_effect_cloud") {
        // The field changes its name at 44200, the kind of its value stays the same.
        walk_key(T::Particle, value, k < 44200 ? "Particle" : "custom_particle");
    } else if (id == "minecraft:ominous_item_spawner") {
        if (k >= 38250) walk_key(T::ItemStack, value, "item");
    } else if (id == "minecraft:chest_boat") {
        // Up to key 40669 one id stands for all chest boats; from 40670 the next branch matches an
        // id per wood. "minecraft:oak_chest_boat" passes its suffix test, while
        // "minecraft:chest_boat" does not, as a colon and not an underscore comes before "chest".
        // The bamboo raft is named there because it lacks the suffix.
        if (k < 40670) walk_list(T::ItemStack, value, "Items");
    } else if (id.ends_with("_chest_boat") || id == "minecraft:bamboo_chest_raft") {
        if (k >= 40670) walk_list(T::ItemStack, value, "Items");
    }
}

// The name is walked at any key, the contents by one of two layouts: `components` from 38185,
// `tag` below. Stacks found inside the tag go through the walk as stacks again, so a box within a
// box is reached at any depth.
void SchemaWalker::walk_item_stack(NbtTag& value) {
    walk_key(T::ItemName, value, "id");
    // The return means that a `tag` still present on a newer stack is not walked.
    if (key_ >= 38185) {
        walk_key(T::DataComponents, value, "components");
        return;
    }
    NbtTag* tag = child(value, "tag");
    if (!tag) return;
    walk_key(T::EntityTree, *tag, "EntityTag");
    walk_key(T::BlockEntity, *tag, "BlockEntityTag");
    walk_list(T::BlockName, *tag, "CanDestroy");
    walk_list(T::BlockName, *tag, "CanPlaceOn");
    walk_list(T::ItemStack, *tag, "Items");
    walk_list(T::ItemStack, *tag, "ChargedProjectiles");
    walk_list(T::TextComponent, *tag, "pages");
    // Unlike `pages`, this is a compound keyed by page index, so its values are walked and the
    // keys ignored.
    if (NbtTag* filtered = child(*tag, "filtered_pages"); filtered && filtered->as_compound())
        for (auto& [index, page] : *filtered->as_compound()) walk(T::TextComponent, page);
    if (NbtTag* display = child(*tag, "display")) {
        walk_key(T::TextComponent, *display, "Name");
        walk_list(T::TextComponent, *display, "Lore");
    }
}

// Finds the block names in a can_break or can_place_on component. Below 43070 the predicates are a
// list inside a compound, as in {predicates:[{blocks:"minecraft:stone"}]}. From 43070 the
// component is itself the list, or a single predicate such as {blocks:"minecraft:stone"}.
void SchemaWalker::walk_block_predicates(NbtTag& component) {
    // `blocks` may be one name or a list of names; a predicate without it is skipped.
    const auto blocks = [this](NbtTag& predicate) {
        if (NbtTag* found = child(predicate, "blocks")) walk_one_or_list(T::BlockName, *found);
    };
    if (key_ < 43070) {
        if (!component.as_compound()) return;
        NbtTag* predicates = child(component, "predicates");
        if (auto* list = predicates ? predicates->as_list() : nullptr)
            for (auto& predicate : *list) blocks(predicate);
        return;
    }
    if (auto* list = component.as_list()) {
        for (auto& predicate : *list) blocks(predicate);
    } else {
        blocks(component);
    }
}

// Walks the components that hold values of other kinds. The key test matters because
// walk_block_entity asks for `components` at any key; below 38183 that walk ends here with nothing
// touched.
void SchemaWalker::walk_data_components(NbtTag& value) {
    if (key_ < 38183 || !value.as_compound()) return;
    walk_list_field(T::EntityTree, value, "minecraft:bees", "entity_data");
    walk_key(T::BlockEntity, value, "minecraft:block_entity_data");
    walk_list(T::ItemStack, value, "minecraft:bundle_contents");
    for (std::string_view key : {"minecraft:can_break", "minecraft:can_place_on"})
        if (NbtTag* component = child(value, key)) walk_block_predicates(*component);
    walk_list(T::ItemStack, value, "minecraft:charged_projectiles");
    // Entries here wrap their stack in a field `item`, whereas the elements of bundle_contents and
    // charged_projectiles are the stacks themselves.
    walk_list_field(T::ItemStack, value, "minecraft:container", "item");
    walk_key(T::EntityTree, value, "minecraft:entity_data");
    // The older form is a list of item names, the newer one a compound of sides shared with the
    // pot's block entity.
    if (key_ < 49960) {
        walk_list(T::ItemName, value, "minecraft:pot_decorations");
    } else if (NbtTag* pot = child(value, "minecraft:pot_decorations")) {
        walk_pot_sides(*pot);
    }
    // Below 40590 the item left after eating is nested in the food component; from 40590 it is the
    // component use_remainder. The other components of the second branch are walked from the same
    // key on.
    if (key_ < 40590) {
        if (NbtTag* food = child(value, "minecraft:food"))
            walk_key(T::ItemStack, *food, "using_converts_to");
    } else {
        walk_key(T::ItemStack, value, "minecraft:use_remainder");
        if (NbtTag* equippable = child(value, "minecraft:equippable")) {
            // Holds one entity name or a list of them.
            if (NbtTag* allowed = child(*equippable, "allowed_entities"))
                walk_one_or_list(T::EntityName, *allowed);
        }
        walk_key(T::ItemStack, value, "minecraft:sulfur_cube_content");
    }
    walk_key(T::TextComponent, value, "minecraft:custom_name");
    walk_key(T::TextComponent, value, "minecraft:item_name");
    walk_list(T::TextComponent, value, "minecraft:lore");
    if (NbtTag* book = child(value, "minecraft:written_book_content")) {
        NbtTag* pages = child(*book, "pages");
        if (auto* list = pages ? pages->as_list() : nullptr)
            for (auto& page : *list) {
                // A page comes in two shapes: a compound with the text under `raw` and perhaps a
                // second one under `filtered`, or the bare text. A compound is taken as the
                // wrapper, so its two fields are walked and not the page as a whole.
                if (page.as_compound()) {
                    walk_key(T::TextComponent, page, "raw");
                    walk_key(T::TextComponent, page, "filtered");
                } else {
                    walk(T::TextComponent, page);
                }
            }
    }
}

}  // namespace velmora::datafix
