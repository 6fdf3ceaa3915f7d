// The schema walker's order and the children of every kind but block entities, entities,
// item stacks and data components (children.cpp) and the layouts before 18000
// (legacy_walk.cpp).
#include "velmora/world/datafix/schema_walker.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>

#include "velmora/platform/thread_stack.hpp"
#include "velmora/world/datafix/id_checks.hpp"
#include "walk_support.hpp"

namespace velmora::datafix {
namespace {

using T = DatafixType;
using walk_support::child;
using walk_support::text_is;

// Each further segment's stack: the budget of one segment and ample room for the closures
// and the one walk level that may run past it.
constexpr std::size_t segment_stack_bytes = 1024 * 1024;

// Turns a packed numeric array into a list of tags of the same width, so that walk_list can offer
// each number to the rewrite as a value of its own. The bytes 1, 2 become a list of two byte tags.
// An element type other than the three below would give an empty list.
template <class Element>
core::NbtList as_list(const std::vector<Element>& values) {
    core::NbtList out;
    out.reserve(values.size());
    for (Element v : values) {
        if constexpr (std::is_same_v<Element, std::int8_t>) out.push_back(NbtTag::of_byte(v));
        if constexpr (std::is_same_v<Element, std::int32_t>) out.push_back(NbtTag::of_int(v));
        if constexpr (std::is_same_v<Element, std::int64_t>) out.push_back(NbtTag::of_long(v));
    }
    return out;
}

}  // namespace

// Entry point of every step down the tree: it decides which stack the step runs on and leaves the
// work to walk_here. The walk helpers recurse through here, so the depth test is made again at
// each level and deeply nested data cannot exhaust one thread's stack.
void SchemaWalker::walk(DatafixType kind, NbtTag& value) {
    // Stacks grow down on every platform the server runs on.
    char marker = 0;
    const auto here = reinterpret_cast<std::uintptr_t>(&marker);
    // Puts the saved origin back when the scope ends, by return or by throw, so a rewrite that
    // throws cannot leave a stale stack address behind for the next walk.
    struct Origin {
        std::uintptr_t& slot;
        std::uintptr_t saved;
        ~Origin() { slot = saved; }
    };
    // Zero means no walk is running on this stack. The outermost call makes its own frame the
    // origin, and nested calls measure their depth from it.
    if (segment_origin_ == 0) {
        const Origin restore{segment_origin_, 0};
        segment_origin_ = here;
        walk_here(kind, value);
        return;
    }
    // The address falls as calls nest, so origin minus here is the number of bytes used since the
    // segment began: an origin of 0x20000 and a marker at 0x18000 give 0x8000, or 32768 bytes.
    if (segment_origin_ - here < segment_stack_budget) {
        walk_here(kind, value);
        return;
    }
    // The segment is used up: go on on a fresh stack. The thread waits for it, so the walk
    // still runs as one sequence with exclusive access to the value and the closure.
    const bool marking = mark_untyped();
    // Saves the present origin before the closure below zeroes it. Once the other thread is done,
    // this stack's own origin is needed again, because the callers still have siblings to walk
    // here.
    const Origin restore{segment_origin_, segment_origin_};
    std::exception_ptr failure;
    const auto continued = platform::run_on_thread_with_stack(segment_stack_bytes, [&] {
        // An exception must not leave a thread's entry function, so it is carried over and
        // rethrown below on the waiting thread with its type intact. The upgrade driver relies on
        // that to catch TablesUnavailable.
        try {
            // The marking flag is thread-local and starts out false on the new thread, so the
            // caller's state has to be set again there.
            std::optional<UntypedMarking> flag;
            if (marking) flag.emplace();
            // Zero makes the nested call take the outermost branch, which measures from a frame on
            // the new stack. The old origin belongs to another stack, and a distance to it would
            // mean nothing.
            segment_origin_ = 0;
            walk(kind, value);
        } catch (...) {
            failure = std::current_exception();
        }
        return 0;
    });
    if (!continued) {
        // No thread to be had: carry on here rather than leave the value half walked.
        walk_here(kind, value);
        return;
    }
    if (failure) std::rethrow_exception(failure);
}

// Works from the bottom up: the children are walked first and the value itself is offered last, so
// a rewrite sees a value whose parts have already been rewritten. When walk_legacy reports a kind
// as handled, the newer layout's children are skipped, but the target test at the end still
// applies.
void SchemaWalker::walk_here(DatafixType kind, NbtTag& value) {
    const bool handled = key_ < 18000 && walk_legacy(kind, value);
    if (!handled) {
        // Kinds numbered above 34 bypass the switch and go straight to the target test.
        if (static_cast<std::uint8_t>(kind) <= 34) walk_children(kind, value);
        // A level is also offered to a rewrite that targets LevelSummary, since no parent value
        // leads to a summary from here. This happens after the level's own children are done.
        if (kind == T::Level && target_ == T::LevelSummary) rewrite_(value);
    }
    if (kind == target_) rewrite_(value);
}

void SchemaWalker::walk_key(DatafixType kind, NbtTag& compound, std::string_view key) {
    if (NbtTag* value = child(compound, key)) walk(kind, *value);
}

// Walks every element of the list under the key. An absent key or a value of another type is
// passed over without a change, except for the packed block arrays converted below.
void SchemaWalker::walk_list(DatafixType kind, NbtTag& compound, std::string_view key) {
    NbtTag* entry = child(compound, key);
    if (!entry) return;
    // Block names in these layouts may be numbers, which can be stored as a packed array instead
    // of a list. The array is replaced in the value for good, whatever the target of the walk, and
    // the new list then goes through the loop below like any other.
    if (kind == T::BlockName && key_ < 14514) {
        // In each branch the list is built in full before the assignment destroys the array it was
        // read from.
        if (const auto* bytes = entry->as_byte_array()) {
            *entry = NbtTag(as_list(*bytes));
        } else if (const auto* ints = entry->as_int_array()) {
            *entry = NbtTag(as_list(*ints));
        } else if (const auto* longs = entry->as_long_array()) {
            *entry = NbtTag(as_list(*longs));
        }
    }
    if (auto* list = entry->as_list())
        for (auto& element : *list) walk(kind, element);
}

// For lists of compounds in which only one field matters: each element stays as it is and just its
// field is walked, such as the "i" of every entry in "TileTicks".
void SchemaWalker::walk_list_field(DatafixType kind, NbtTag& compound, std::string_view list_key,
                                   std::string_view field_key) {
    NbtTag* entry = child(compound, list_key);
    if (auto* list = entry ? entry->as_list() : nullptr)
        for (auto& element : *list) walk_key(kind, element, field_key);
}

// Rewrites ids that serve as the keys of a map. Keys are not tags, so each is wrapped in a string
// tag and handed straight to the rewrite instead of through walk. They have no children, so a walk
// with another target returns at once and spares the map a rebuild.
void SchemaWalker::walk_map_keys(DatafixType kind, NbtTag& compound, std::string_view key) {
    if (target_ != kind) return;
    NbtTag* entry = child(compound, key);
    auto* map = entry ? entry->as_compound() : nullptr;
    if (!map) return;
    // The map is emptied and filled again in the old order, because renaming keys while iterating
    // over them would disturb the loop. The entries' values are moved, not copied.
    core::NbtCompound taken = std::move(*map);
    *map = core::NbtCompound{};
    map->reserve(taken.size());
    for (auto& [old_key, value] : taken) {
        NbtTag offered(old_key.str());
        rewrite_(offered);
        // A rewrite that leaves something other than a string gives no usable key, so the entry
        // goes back under its old one and no value is lost.
        if (auto* renamed = offered.as_string()) {
            map->insert(std::move(*renamed), std::move(value));  // a repeat replaces the earlier
        } else {
            map->insert(old_key.str(), std::move(value));
        }
    }
}

void SchemaWalker::walk_structure_starts(NbtTag& compound, std::string_view key) {
    NbtTag* entry = child(compound, key);
    if (auto* starts = entry ? entry->as_compound() : nullptr)
        for (auto& [name, start] : *starts) walk(T::StructureFeature, start);
}

// Covers chunks whose content still sits under "Level", which walk_children uses for keys below
// 28420. Sections changed earlier, at 28320, so keys from 28320 to 28419 have the new section form
// inside the old wrapper.
void SchemaWalker::walk_level_chunk(NbtTag& level) {
    walk_list(T::EntityTree, level, "Entities");
    // An entry that block_entity_id_known rejects for this version is skipped along with
    // everything nested in it.
    if (NbtTag* entities = child(level, "TileEntities"); entities && entities->as_list())
        for (auto& entity : *entities->as_list())
            if (block_entity_id_known(entity, key_)) walk(T::BlockEntity, entity);
    walk_list_field(T::BlockName, level, "TileTicks", "i");
    if (NbtTag* sections = child(level, "Sections"); sections && sections->as_list()) {
        for (auto& section : *sections->as_list()) {
            if (key_ >= 28320) {
                if (NbtTag* biomes = child(section, "biomes"))
                    walk_list(T::Biome, *biomes, "palette");
                if (NbtTag* states = child(section, "block_states"))
                    walk_list(T::BlockState, *states, "palette");
            } else {
                walk_list(T::BlockState, section, "Palette");
            }
        }
    }
    if (NbtTag* structures = child(level, "Structures"))
        walk_structure_starts(*structures, "Starts");
}

// Below 1060 nothing is walked. Up to 28309 "SpawnData" is the entity itself and each potential
// holds one under "Entity"; from 28310 both wrap it in a compound with an "entity" field, which
// adds one step to each path.
void SchemaWalker::walk_spawner(NbtTag& value) {
    if (key_ < 1060) return;
    if (key_ < 28310) {
        walk_list_field(T::EntityTree, value, "SpawnPotentials", "Entity");
        walk_key(T::EntityTree, value, "SpawnData");
        return;
    }
    if (NbtTag* potentials = child(value, "SpawnPotentials"); potentials && potentials->as_list())
        for (auto& potential : *potentials->as_list())
            if (NbtTag* data = child(potential, "data")) walk_key(T::EntityTree, *data, "entity");
    if (NbtTag* data = child(value, "SpawnData")) walk_key(T::EntityTree, *data, "entity");
}

// Walks the components nested in a component. Below 42900 the value is still offered to a rewrite
// as a whole by walk_here, but its parts are not visited. A list is a component made of
// components, and a plain string is a leaf.
void SchemaWalker::walk_text_component(NbtTag& value) {
    if (key_ < 42900) return;
    if (auto* list = value.as_list()) {
        for (auto& element : *list) walk(T::TextComponent, element);
        return;
    }
    if (!value.as_compound()) return;
    walk_list(T::TextComponent, value, "extra");
    walk_key(T::TextComponent, value, "separator");
    // Up to 42919 the hover data sits in a "contents" field under "hoverEvent"; from 42920 it lies
    // directly in "hover_event". The action decides the kind of the payload in both forms.
    if (key_ < 42920) {
        NbtTag* hover = child(value, "hoverEvent");
        if (!hover) return;
        const NbtTag* action = child(*hover, "action");
        if (text_is(action, "show_text")) {
            walk_key(T::TextComponent, *hover, "contents");
        } else if (text_is(action, "show_item")) {
            // The item is either a whole stack in a compound or just an item id, so the tag's type
            // picks the kind.
            if (NbtTag* contents = child(*hover, "contents"))
                walk(contents->as_compound() ? T::ItemStack : T::ItemName, *contents);
        } else if (text_is(action, "show_entity")) {
            if (NbtTag* contents = child(*hover, "contents")) {
                walk_key(T::EntityName, *contents, "type");
                walk_key(T::TextComponent, *contents, "name");
            }
        }
        return;
    }
    NbtTag* hover = child(value, "hover_event");
    if (!hover) return;
    const NbtTag* action = child(*hover, "action");
    if (text_is(action, "show_text")) {
        walk_key(T::TextComponent, *hover, "value");
    } else if (text_is(action, "show_item")) {
        // Here the event compound doubles as the stack: the id and the stack's other fields lie
        // beside "action", so the event itself is walked as an ItemStack.
        walk(T::ItemStack, *hover);
    } else if (text_is(action, "show_entity")) {
        walk_key(T::EntityName, *hover, "id");
        walk_key(T::TextComponent, *hover, "name");
    }
}

// The kind of the criterion's id depends on its type: with "minecraft:mined" the id
// "minecraft:stone" is a block name, with "minecraft:used" an item name. Other types, among them
// the "_special" that unpack_objective_criteria writes, leave the kind unset and the id unvisited.
// "CriteriaType" is the unpacked form, so objectives must be unpacked before a walk can reach
// these ids.
void SchemaWalker::walk_objective(NbtTag& value) {
    if (NbtTag* criteria = child(value, "CriteriaType")) {
        const NbtTag* type = child(*criteria, "type");
        std::optional<T> kind;
        if (text_is(type, "minecraft:mined")) {
            kind = T::BlockName;
        } else if (text_is(type, "minecraft:used") || text_is(type, "minecraft:crafted") ||
                   text_is(type, "minecraft:broken") || text_is(type, "minecraft:picked_up") ||
                   text_is(type, "minecraft:dropped")) {
            kind = T::ItemName;
        } else if (text_is(type, "minecraft:killed") || text_is(type, "minecraft:killed_by")) {
            kind = T::EntityName;
        }
        if (kind) walk_key(*kind, *criteria, "id");
    }
    walk_key(T::TextComponent, value, "DisplayName");
}

void SchemaWalker::walk_world_gen_settings(NbtTag& value) {
    if (key_ < 25510) return;
    NbtTag* dimensions = child(value, "dimensions");
    auto* map = dimensions ? dimensions->as_compound() : nullptr;
    if (!map) return;
    for (auto& [name, dimension] : *map) {
        NbtTag* generator = child(dimension, "generator");
        if (!generator) continue;
        const NbtTag* type = child(*generator, "type");
        if (text_is(type, "minecraft:flat")) {
            if (NbtTag* settings = child(*generator, "settings")) {
                walk_key(T::Biome, *settings, "biome");
                walk_list_field(T::BlockName, *settings, "layers", "block");
            }
        } else if (text_is(type, "minecraft:noise")) {
            if (NbtTag* source = child(*generator, "biome_source")) {
                const NbtTag* source_type = child(*source, "type");
                if (text_is(source_type, "minecraft:fixed")) {
                    walk_key(T::Biome, *source, "biome");
                } else if (text_is(source_type, "minecraft:checkerboard")) {
                    walk_list(T::Biome, *source, "biomes");
                }
            }
            NbtTag* settings = child(*generator, "settings");
            // Only settings written out as a compound contain block names to visit; any other form
            // is left alone.
            if (settings && settings->as_compound()) {
                walk_key(T::BlockName, *settings, "default_block");
                walk_key(T::BlockName, *settings, "default_fluid");
            }
        }
    }
}

// Lists where each kind keeps its children. A path missing here hides everything below it from
// every rewrite, and one given the wrong kind sends its values to the wrong fixes. Version tests
// pick the layout of key_, the version of the data as it stands at the time of the walk.
void SchemaWalker::walk_children(DatafixType kind, NbtTag& value) {
    switch (kind) {
        case T::Level:
            // From 47710 on, boss events are reached through SavedDataBossEvents, where the same
            // map lies under "data".
            if (key_ < 47710) {
                NbtTag* events = child(value, "CustomBossEvents");
                if (auto* map = events ? events->as_compound() : nullptr)
                    for (auto& [name, event] : *map) walk_key(T::TextComponent, event, "Name");
            }
            return;
        case T::Player:
            if (key_ >= 43120) walk_equipment(value);
            if (NbtTag* vehicle = child(value, "RootVehicle"))
                walk_key(T::EntityTree, *vehicle, "Entity");
            walk_list(T::EntityTree, value, "ender_pearls");
            walk_list(T::ItemStack, value, "Inventory");
            walk_list(T::ItemStack, value, "EnderItems");
            walk_key(T::EntityTree, value, "ShoulderEntityLeft");
            walk_key(T::EntityTree, value, "ShoulderEntityRight");
            if (NbtTag* book = child(value, "recipeBook")) {
                walk_list(T::Recipe, *book, "recipes");
                walk_list(T::Recipe, *book, "toBeDisplayed");
            }
            return;
        case T::Chunk:
            if (key_ < 28420) {
                if (NbtTag* level = child(value, "Level")) walk_level_chunk(*level);
                return;
            }
            walk_list(T::EntityTree, value, "entities");
            if (NbtTag* entities = child(value, "block_entities"); entities && entities->as_list())
                for (auto& entity : *entities->as_list())
                    if (block_entity_id_known(entity, key_)) walk(T::BlockEntity, entity);
            walk_list_field(T::BlockName, value, "block_ticks", "i");
            if (NbtTag* sections = child(value, "sections"); sections && sections->as_list()) {
                for (auto& section : *sections->as_list()) {
                    if (NbtTag* biomes = child(section, "biomes"))
                        walk_list(T::Biome, *biomes, "palette");
                    if (NbtTag* states = child(section, "block_states"))
                        walk_list(T::BlockState, *states, "palette");
                }
            }
            if (NbtTag* structures = child(value, "structures"))
                walk_structure_starts(*structures, "starts");
            return;
        case T::EntityChunk:
            walk_list(T::EntityTree, value, "Entities");
            return;
        case T::BlockEntity:
            walk_block_entity(value);
            return;
        case T::EntityTree:
            // The untyped marker ends the descent: neither the passengers nor the entity's own
            // content is walked.
            if (auto* compound = value.as_compound(); compound && compound->contains(untyped_key))
                return;
            // Passengers are trees of their own, so stacks of riders recurse here. They come
            // before the carrier, which keeps the order of children first.
            walk_list(T::EntityTree, value, "Passengers");
            // The same tag is walked a second time as Entity. This is how a rewrite that targets
            // Entity reaches the entities in chunks, players and spawners, which are all walked as
            // EntityTree.
            walk(T::Entity, value);
            return;
        case T::Entity:
            walk_entity(value);
            return;
        case T::ItemStack:
            walk_item_stack(value);
            return;
        case T::DataComponents:
            walk_data_components(value);
            return;
        case T::TextComponent:
            walk_text_component(value);
            return;
        case T::VillagerTrade:
            walk_key(T::ItemStack, value, "buy");
            walk_key(T::ItemStack, value, "buyB");
            walk_key(T::ItemStack, value, "sell");
            return;
        case T::SpawnerData:
            walk_spawner(value);
            return;
        case T::Particle:
            if (key_ >= 38184) {
                walk_key(T::ItemStack, value, "item");
                walk_key(T::BlockState, value, "block_state");
            }
            return;
        case T::Advancements:
            // The criteria of these advancements are named after biome or entity ids, so the ids
            // to rewrite are map keys. Criteria of other advancements are not visited.
            if (NbtTag* time = child(value, "minecraft:adventure/adventuring_time"))
                walk_map_keys(T::Biome, *time, "criteria");
            for (std::string_view name :
                 {"minecraft:adventure/kill_a_mob", "minecraft:adventure/kill_all_mobs",
                  "minecraft:husbandry/bred_all_animals"})
                if (NbtTag* advancement = child(value, name))
                    walk_map_keys(T::EntityName, *advancement, "criteria");
            return;
        case T::Stats:
            if (NbtTag* stats = child(value, "stats")) {
                walk_map_keys(T::BlockName, *stats, "minecraft:mined");
                // walk_map_keys would turn away another target by itself; testing here saves
                // building the five names for nothing.
                if (target_ == T::ItemName)
                    for (std::string_view name :
                         {"crafted", "used", "broken", "picked_up", "dropped"})
                        walk_map_keys(T::ItemName, *stats, fmt::format("minecraft:{}", name));
                walk_map_keys(T::EntityName, *stats, "minecraft:killed");
                walk_map_keys(T::EntityName, *stats, "minecraft:killed_by");
            }
            return;
        case T::Hotbar:
            // Entries that are not lists, such as a version number beside the bars, are passed
            // over.
            if (auto* bars = value.as_compound())
                for (auto& [name, bar] : *bars)
                    if (auto* items = bar.as_list())
                        for (auto& item : *items) walk(T::ItemStack, item);
            return;
        case T::Objective:
            walk_objective(value);
            return;
        case T::Team:
            walk_key(T::TextComponent, value, "MemberNamePrefix");
            walk_key(T::TextComponent, value, "MemberNameSuffix");
            walk_key(T::TextComponent, value, "DisplayName");
            return;
        case T::WorldGenSettings:
            walk_world_gen_settings(value);
            return;
        case T::SavedDataBossEvents: {
            NbtTag* data = child(value, "data");
            if (auto* map = data ? data->as_compound() : nullptr)
                for (auto& [name, event] : *map) walk_key(T::TextComponent, event, "Name");
            return;
        }
        case T::SavedDataMap:
            if (NbtTag* data = child(value, "data"))
                walk_list_field(T::TextComponent, *data, "banners", key_ < 38130 ? "Name" : "name");
            return;
        case T::SavedDataScoreboard:
            if (NbtTag* data = child(value, "data")) {
                walk_list(T::Objective, *data, "Objectives");
                walk_list(T::Team, *data, "Teams");
                walk_list_field(T::TextComponent, *data, "PlayerScores", "display");
            }
            return;
        case T::SavedDataWorldGenSettings:
            walk_key(T::WorldGenSettings, value, "data");
            return;
        case T::SavedDataStructureFeatures:
            // The features map has the same shape as a chunk's structure starts, from names to
            // StructureFeature values, so the same helper serves both.
            if (NbtTag* data = child(value, "data")) walk_structure_starts(*data, "Features");
            return;
        default:
            return;  // no children
    }
}

}  // namespace velmora::datafix
