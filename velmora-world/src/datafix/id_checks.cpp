// The id checks of the schemas and the untyped marks.
#include "velmora/world/datafix/id_checks.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "velmora/world/datafix/entity_id_sets.hpp"
#include "velmora/world/datafix/tables.hpp"
#include "walk_support.hpp"

namespace velmora::datafix {
namespace {

bool listed(const std::vector<std::string>& list, const walk_support::IdView& id) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return id == e; });
}

// The fourteen legacy names whose schema membership their version bounds alone decide.
std::optional<bool> legacy_entity_by_bounds(const walk_support::IdView& id, VersionKey k) {
    // Each bound is half-open. EntityHorse and the five separate horse names trade places at 7030:
    // at 7029 only EntityHorse is known, at 7030 only the five are. An empty result means that the
    // name is not bounded here and the caller must look elsewhere.
    if (id == "Minecart") return k < 1070;
    if (id == "TippedArrow") return k < 1430;
    if (id == "PolarBear") return k >= 5010;
    if (id == "ElderGuardian") return k >= 7000;
    if (id == "Stray" || id == "WitherSkeleton") return k >= 7010;
    if (id == "Husk" || id == "ZombieVillager") return k >= 7020;
    if (id == "Horse" || id == "Donkey" || id == "Mule" || id == "ZombieHorse" ||
        id == "SkeletonHorse")
        return k >= 7030;
    if (id == "EntityHorse") return k < 7030;
    return std::nullopt;
}

// A row is known at every key from its own onwards. The value 0 works as "from the start" because
// the table is read only for keys of 18000 and above. Ids that also disappear at some key do not
// fit this shape and are tested by hand in block_entity_id_known.
struct FirstKey {
    std::string_view id;
    VersionKey from;
};

// Block entity ids from key 18000 on, with the key each first appears at.
constexpr FirstKey modern_block_entities[] = {
    {"minecraft:furnace", 0},
    {"minecraft:chest", 0},
    {"minecraft:trapped_chest", 0},
    {"minecraft:ender_chest", 0},
    {"minecraft:jukebox", 0},
    {"minecraft:dispenser", 0},
    {"minecraft:dropper", 0},
    {"minecraft:sign", 0},
    {"minecraft:mob_spawner", 0},
    {"minecraft:piston", 0},
    {"minecraft:brewing_stand", 0},
    {"minecraft:enchanting_table", 0},
    {"minecraft:end_portal", 0},
    {"minecraft:beacon", 0},
    {"minecraft:skull", 0},
    {"minecraft:daylight_detector", 0},
    {"minecraft:hopper", 0},
    {"minecraft:comparator", 0},
    {"minecraft:banner", 0},
    {"minecraft:structure_block", 0},
    {"minecraft:end_gateway", 0},
    {"minecraft:command_block", 0},
    {"minecraft:shulker_box", 0},
    {"minecraft:conduit", 0},
    {"minecraft:barrel", 0},
    {"minecraft:smoker", 0},
    {"minecraft:blast_furnace", 0},
    {"minecraft:lectern", 0},
    {"minecraft:bell", 0},
    {"minecraft:jigsaw", 0},
    {"minecraft:campfire", 0},
    {"minecraft:beehive", 0},
    {"minecraft:sculk_sensor", 0},
    {"minecraft:sculk_catalyst", 30760},
    {"minecraft:sculk_shrieker", 30780},
    {"minecraft:hanging_sign", 32020},
    {"minecraft:chiseled_bookshelf", 32040},
    {"minecraft:decorated_pot", 33270},
    {"minecraft:brushable_block", 34380},
    {"minecraft:calibrated_sculk_sensor", 34380},
    {"minecraft:crafter", 36820},
    {"minecraft:trial_spawner", 36890},
    {"minecraft:vault", 38070},
    {"minecraft:creaking_heart", 40710},
    {"minecraft:test_block", 43020},
    {"minecraft:test_instance_block", 43020},
    {"minecraft:copper_golem_statue", 45320},
    {"minecraft:shelf", 45330},
    {"minecraft:potent_sulfur", 48810},
};

// Known at every key from 7040 to 17999.
constexpr std::string_view flattening_block_entities[] = {
    "minecraft:furnace",
    "minecraft:chest",
    "minecraft:ender_chest",
    "minecraft:jukebox",
    "minecraft:dispenser",
    "minecraft:dropper",
    "minecraft:sign",
    "minecraft:mob_spawner",
    "minecraft:piston",
    "minecraft:brewing_stand",
    "minecraft:enchanting_table",
    "minecraft:end_portal",
    "minecraft:beacon",
    "minecraft:skull",
    "minecraft:daylight_detector",
    "minecraft:hopper",
    "minecraft:comparator",
    "minecraft:banner",
    "minecraft:structure_block",
    "minecraft:end_gateway",
    "minecraft:command_block",
};

bool has_marker(const NbtTag& value) {
    const auto* compound = value.as_compound();
    return compound && compound->contains(untyped_key);
}

}  // namespace

// Three sources answer in turn: the untyped marker, then the staged id sets from key 7050 on, and
// below that the version bounds followed by the oldest entity table.
bool entity_id_known(const NbtTag& value, VersionKey key) {
    // A marked value counts as unknown at every key, whatever its id says, until
    // strip_untyped_markers removes the mark.
    if (has_marker(value)) return false;
    // The modern sets are searched with the normalized id, while the legacy checks below compare
    // the id as id_view gives it.
    if (key >= 7050) return entity_id_set_for(key).contains(walk_support::normalized_id(value));
    const auto id = walk_support::id_view(value);
    // The bounds take precedence over the table, so a bounded name gets its answer here even if
    // the table lists it too.
    if (auto bounded = legacy_entity_by_bounds(id, key)) return *bounded;
    return listed(tables::tables().ENTITIES_V99, id);
}

// Splits the keys into three ranges, below 7040, 7040 to 17999, and 18000 on, each with its own
// source. Unlike the entity check, this one does not look at the untyped marker.
bool block_entity_id_known(const NbtTag& value, VersionKey key) {
    const auto id = walk_support::id_view(value);
    if (key < 7040) return listed(tables::tables().BLOCK_ENTITIES_V99, id);
    if (key < 18000) {
        for (auto known : flattening_block_entities)
            if (id == known) return true;
        // These ids join or leave inside the middle range, so each carries its own bound. For
        // example, minecraft:noteblock is known from 7040 to 14514 and minecraft:conduit from
        // 14810.
        if (id == "minecraft:shulker_box") return key >= 8080;
        if (id == "minecraft:bed") return key >= 11250;
        if (id == "minecraft:trapped_chest") return key >= 14510;
        if (id == "DUMMY") return key >= 14660;
        if (id == "minecraft:conduit") return key >= 14810;
        if (id == "minecraft:noteblock" || id == "minecraft:flower_pot") return key < 14515;
        return false;
    }
    // The bed and the suspicious sand have an upper bound, which the table cannot express, so they
    // are answered before it is searched. Suspicious sand is known from 33270 to 34379, and
    // minecraft:brushable_block begins at 34380.
    if (id == "minecraft:bed") return key < 48850;
    if (id == "minecraft:suspicious_sand") return key >= 33270 && key < 34380;
    for (const auto& known : modern_block_entities)
        if (id == known.id) return key >= known.from;
    return false;
}

// One unknown element settles the answer for the whole span; an empty span counts as known.
bool all_entities_known(std::span<NbtTag> elements, VersionKey key) {
    for (const auto& element : elements) {
        if (entity_id_known(element, key)) continue;
        // The mark goes on every element, including those already found known, so that later
        // entity checks refuse the group as a whole rather than element by element.
        if (mark_untyped())
            for (auto& marked : elements) put_untyped_marker(marked);
        return false;
    }
    return true;
}

// Values that are not compounds cannot carry the key and are left as they are.
void put_untyped_marker(NbtTag& value) {
    if (auto* compound = value.as_compound())
        compound->insert(core::JavaString(untyped_key), NbtTag::of_byte(1));
}

// Null pointers are allowed and skipped, so callers can pass optional children without filtering
// them.
void put_untyped_markers(std::span<NbtTag* const> values) {
    for (NbtTag* value : values)
        if (value) put_untyped_marker(*value);
}

void strip_untyped_markers(NbtTag& value) {
    // A work list, not recursion: the value may be nested as deep as NBT allows.
    std::vector<NbtTag*> pending{&value};
    while (!pending.empty()) {
        NbtTag* tag = pending.back();
        pending.pop_back();
        if (auto* list = tag->as_list()) {
            // Children are pushed last to first, so the stack hands them back in their stored
            // order.
            for (auto it = list->rbegin(); it != list->rend(); ++it) pending.push_back(&*it);
        } else if (auto* compound = tag->as_compound()) {
            (void)compound->remove(untyped_key);
            // The addresses are taken only after the marker is removed, so the removal cannot
            // disturb them. Later steps change only the inside of the children, which leaves this
            // compound's entries in place while their pointers wait.
            for (auto it = compound->end(); it != compound->begin();)
                pending.push_back(&(--it)->value);
        }
    }
}

}  // namespace velmora::datafix
