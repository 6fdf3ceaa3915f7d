// The entity id sets, built on first use under their own one-time guard.
#include "velmora/world/datafix/entity_id_sets.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "velmora/world/datafix/tables.hpp"

namespace velmora::datafix {
namespace {

using Sets = std::array<IdSet, 5>;

std::string minecraft(std::string_view path) {
    return fmt::format("minecraft:{}", path);
}

// One running set is edited in place and copied into a slot after each stage, so each slot holds
// its own stage's edits plus all earlier ones. The order of the stages matters: the renames below
// look for ids that an earlier stage added.
std::unique_ptr<const Sets> build_sets() {
    const auto& names = tables::tables().ENTITIES_V1460;
    auto sets = std::make_unique<Sets>();
    IdSet running(names.begin(), names.end());
    (*sets)[0] = running;
    for (std::string_view added : {"turtle", "cod_mob", "tropical_fish", "salmon_mob",
                                   "puffer_fish", "phantom", "dolphin", "drowned", "trident"})
        running.insert(minecraft(added));
    (*sets)[1] = running;
    // The second stage added puffer_fish, so slot 1 still has the old spelling and slot 2 onwards
    // has the new one.
    id_set_replace(running, "minecraft:puffer_fish", "minecraft:pufferfish");
    (*sets)[2] = running;
    id_set_replace(running, "minecraft:cod_mob", "minecraft:cod");
    id_set_replace(running, "minecraft:salmon_mob", "minecraft:salmon");
    (*sets)[3] = running;
    const std::pair<std::string_view, std::string_view> renames[] = {
        {"commandblock_minecart", "command_block_minecart"},
        {"ender_crystal", "end_crystal"},
        {"snowman", "snow_golem"},
        {"evocation_illager", "evoker"},
        {"evocation_fangs", "evoker_fangs"},
        {"illusion_illager", "illusioner"},
        {"vindication_illager", "vindicator"},
        {"villager_golem", "iron_golem"},
        {"xp_orb", "experience_orb"},
        {"xp_bottle", "experience_bottle"},
        {"eye_of_ender_signal", "eye_of_ender"},
        {"fireworks_rocket", "firework_rocket"},
    };
    for (const auto& [old_id, new_id] : renames)
        id_set_replace(running, minecraft(old_id), minecraft(new_id));
    (*sets)[4] = std::move(running);
    return sets;
}

std::atomic<const Sets*> built{nullptr};
std::mutex building;  // held by the one thread that builds; the others wait on it

}  // namespace

// Does nothing when old_id is absent, so new_id is never added on its own. A new_id that is
// already in the set simply stays there once.
void id_set_replace(IdSet& set, std::string_view old_id, std::string_view new_id) {
    const auto found = set.find(old_id);
    if (found == set.end()) return;
    set.erase(found);
    set.emplace(new_id);
}

const std::array<IdSet, 5>& entity_id_sets() {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished sets, and later calls never touch the mutex.
    if (const Sets* ready = built.load(std::memory_order_acquire)) return *ready;
    const std::lock_guard lock(building);
    // Another thread may have finished the build while this one waited for the lock; without this
    // second look the sets would be built twice.
    if (const Sets* ready = built.load(std::memory_order_acquire)) return *ready;
    const Sets* made = build_sets().release();  // kept for the life of the process
    built.store(made, std::memory_order_release);
    return *made;
}

// Each bound is the first key of the next set: 14829 still gets sets[1], while 14830 gets sets[2].
const IdSet& entity_id_set_for(VersionKey key) {
    const auto& sets = entity_id_sets();
    if (key < 14700) return sets[0];
    if (key < 14830) return sets[1];
    if (key < 14860) return sets[2];
    if (key < 15100) return sets[3];
    return sets[4];
}

}  // namespace velmora::datafix
