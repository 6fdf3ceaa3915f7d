// The upgrade driver with stand-in fixes that record what they are handed: which registry
// entries run for a pair of versions, the snapshots and marks the fixes see and that none
// survives, the pre-passes, and the tables failure as an error with the flag reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "catalogue_keys.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/world/datafix/upgrade.hpp"
#include "walk_recorder.hpp"

namespace velmora::datafix {
namespace {

using testing::snbt;
using T = DatafixType;
using world::snbt_text::to_snbt;

thread_local std::vector<VersionKey> ran;
void record_key(FixStep& step) {
    ran.push_back(step.key);
}

const FixRegistry& stand_in_catalogue() {
    static const FixRegistry registry = [] {
        std::vector<FixEntry> entries;
        for (VersionKey k : testing::catalogue_keys()) entries.push_back({k, &record_key});
        return FixRegistry(std::move(entries));
    }();
    return registry;
}

TEST(FixRegistry, the_catalogue_keys_in_stable_order) {
    const auto entries = stand_in_catalogue().entries();
    EXPECT_EQ(entries.size(), 333u);
    EXPECT_EQ(entries.front().key, 1000u);
    EXPECT_EQ(entries.back().key, 50160u);
    // Registered out of order: equal keys keep the order they were registered in.
    constexpr auto tagged = [](FixStep& step) { ran.push_back(step.key); };
    void (*const a)(FixStep&) = tagged;
    void (*const b)(FixStep&) = &record_key;
    const FixRegistry registry({{300, a}, {100, b}, {300, b}, {100, a}, {200, a}});
    std::vector<std::pair<VersionKey, bool>> order;
    for (const auto& e : registry.entries()) order.emplace_back(e.key, e.step == a);
    EXPECT_EQ(order, (std::vector<std::pair<VersionKey, bool>>{
                         {100, false}, {100, true}, {200, true}, {300, true}, {300, false}}));
    EXPECT_EQ(&fix_registry(), &fix_registry());
}

TEST(Upgrade, which_entries_run_for_each_pair_of_versions) {
    struct Case {
        std::int32_t from, to;
        std::size_t count;
        VersionKey first, last;  // 0: none ran
    };
    const Case cases[] = {
        {-5, 5023, 333, 1000, 50160},
        {0, 5023, 333, 1000, 50160},
        {1451, 5023, 298, 14511, 50160},  // 14500 and below count as applied
        {1343, 1451, 15, 14500, 14517},   // all sub-versions of 1451 run, 14560 not
        {100, 101, 1, 1010, 1010},        // 1000 is applied; the two at 1020 are 102's
        {3700, 3817, 10, 38000, 38140},
        {3817, 3818, 7, 38180, 38186},
        {1000, 99, 0, 0, 0},  // to below from
        {5016, 5023, 0, 0, 0},
        {5015, 5023, 1, 50160, 50160},
        {4000, 2147483647, 83, 40540, 50160},
        {2147483646, 2147483647, 0, 0, 0},  // keys of huge versions saturate, never wrap
    };
    for (const auto& c : cases) {
        ran.clear();
        NbtTag value = snbt("{}");
        ASSERT_TRUE(upgrade(stand_in_catalogue(), T::ItemStack, value, c.from, c.to));
        EXPECT_EQ(ran.size(), c.count) << c.from << " -> " << c.to;
        EXPECT_EQ(ran.empty() ? 0 : ran.front(), c.first) << c.from << " -> " << c.to;
        EXPECT_EQ(ran.empty() ? 0 : ran.back(), c.last) << c.from << " -> " << c.to;
    }
}

// Steps that record the value they see, and one that changes it.
thread_local std::vector<std::string> seen;
void record_value(FixStep& step) {
    seen.push_back(fmt::format("{} {}", step.key, to_snbt(step.value)));
}
void add_key(FixStep& step) {
    step.value.as_compound()->insert(std::string_view("added"), NbtTag::of_int(step.key));
}
void record_marking(FixStep& step) {
    seen.push_back(fmt::format("{} marking={}", step.key, mark_untyped()));
}

std::string markers_shown(std::string text) {
    // The SNBT of a key beginning with NUL holds it raw; show it.
    for (std::size_t at; (at = text.find('\0')) != std::string::npos;) text.replace(at, 1, "\\0");
    return text;
}

TEST(Upgrade, snapshots_are_taken_before_the_fixes_and_again_at_17999) {
    const FixRegistry registry(
        {{17010, &add_key}, {18000, &record_value}, {18010, &add_key}, {18020, &record_value}});
    seen.clear();
    NbtTag entity = snbt(R"({id:"minecraft:pig"})");
    ASSERT_TRUE(upgrade(registry, T::Entity, entity, 1700, 1802));
    ASSERT_EQ(seen.size(), 2u);
    // Retaken at 17999 just before 18000: the snapshot holds what the fix at 17010 added.
    EXPECT_EQ(
        markers_shown(seen[0]),
        R"(18000 {"\0last_read":{added:17010,id:"minecraft:pig"},added:17010,id:"minecraft:pig"})");
    // Not retaken afterwards.
    EXPECT_EQ(
        markers_shown(seen[1]),
        R"(18020 {"\0last_read":{added:17010,id:"minecraft:pig"},added:18010,id:"minecraft:pig"})");
    EXPECT_EQ(to_snbt(entity), R"({added:18010,id:"minecraft:pig"})");

    seen.clear();
    NbtTag later = snbt(R"({id:"minecraft:pig"})");
    ASSERT_TRUE(upgrade(registry, T::Entity, later, 1800, 1802));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(markers_shown(seen[0]),
              R"(18020 {"\0last_read":{id:"minecraft:pig"},added:18010,id:"minecraft:pig"})");
}

TEST(Upgrade, markers_live_only_while_the_upgrade_runs) {
    NbtTag incoming = snbt(R"({id:"minecraft:pig",Passengers:[{id:"minecraft:cow"}]})");
    incoming.as_compound()->insert(core::JavaString(last_read_key), snbt("{old:1b}"));
    incoming.as_compound()->insert(core::JavaString(untyped_key), NbtTag::of_byte(1));
    const std::string before = to_snbt(incoming);
    NbtTag untouched = incoming;
    const FixRegistry registry({{30000, &record_value}});
    ASSERT_TRUE(upgrade(registry, T::Entity, untouched, 3000, 3000));
    EXPECT_EQ(to_snbt(untouched), before);  // nothing to do: not even the markers go
    ASSERT_TRUE(upgrade(registry, T::Entity, untouched, 3001, 3000));
    EXPECT_EQ(to_snbt(untouched), before);
    ASSERT_TRUE(upgrade(registry, T::Entity, incoming, 2999, 3000));
    EXPECT_EQ(to_snbt(incoming), R"({Passengers:[{id:"minecraft:cow"}],id:"minecraft:pig"})");

    // Below 18000 a marking walk marks the entities of a list with an unknown id; the fixes
    // see the marks, the flag is off while they run, and nothing is left afterwards.
    seen.clear();
    const FixRegistry marking({{1010, &record_marking}, {1020, &record_value}});
    NbtTag chunk = snbt(R"({Level:{Entities:[{id:"Minecart"},{id:"PolarBear"}]}})");
    ASSERT_TRUE(upgrade(marking, T::Chunk, chunk, 100, 102));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "1010 marking=false");
    EXPECT_EQ(
        markers_shown(seen[1]),
        R"(1020 {Level:{Entities:[{"\0untyped":1b,id:"Minecart"},{"\0untyped":1b,id:"PolarBear"}]}})");
    EXPECT_EQ(to_snbt(chunk), R"({Level:{Entities:[{id:"Minecart"},{id:"PolarBear"}]}})");
    EXPECT_FALSE(mark_untyped());
}

TEST(Upgrade, pre_passes_bring_names_stacks_and_objectives_into_the_common_form) {
    const FixRegistry registry({{1, &record_value}, {50160, &record_value}});
    seen.clear();
    NbtTag bare = NbtTag::of_string("stick");
    ASSERT_TRUE(upgrade(registry, T::ItemStack, bare, 3900, 5023));
    EXPECT_EQ(seen.at(0), R"(50160 {count:1,id:"minecraft:stick"})");

    seen.clear();
    NbtTag objective = snbt(R"({CriteriaName:"minecraft.mined:minecraft.stone"})");
    ASSERT_TRUE(upgrade(registry, T::Objective, objective, 1500, 5023));
    EXPECT_EQ(
        seen.at(0),
        R"(50160 {CriteriaName:"minecraft.mined:minecraft.stone",CriteriaType:{id:"minecraft:stone",type:"minecraft:mined"}})");
    EXPECT_EQ(to_snbt(objective), R"({CriteriaName:"minecraft.mined:minecraft.stone"})");
    NbtTag special = snbt(R"({CriteriaName:"dummy"})");
    ASSERT_TRUE(upgrade(registry, T::Objective, special, 1500, 5023));
    EXPECT_EQ(to_snbt(special), R"({CriteriaName:"dummy"})");

    // Block names: normalised, and numbers made Int below 14514.
    seen.clear();
    NbtTag stack = snbt(R"({id:"Stone",tag:{CanDestroy:[1b,"dirt"]}})");
    ASSERT_TRUE(upgrade(registry, T::ItemStack, stack, 1000, 1001));
    EXPECT_EQ(to_snbt(stack), R"({id:"Stone",tag:{CanDestroy:[1,"minecraft:dirt"]}})");
}

TEST(Upgrade, missing_tables_are_an_error_with_the_flag_reset_and_no_marks_left) {
    velmora::testing::TempDir empty;
    ::setenv("VELMORA_RESOURCES", empty.path().c_str(), 1);
    const FixRegistry registry({{1010, &record_value}});
    NbtTag chunk = snbt(R"({Level:{Entities:[{id:"PolarBear"}],TileEntities:[{id:"Chest"}]}})");
    const auto result = upgrade(registry, T::Chunk, chunk, 100, 102);
    ASSERT_FALSE(result);
    const std::string file = (empty.path() / "datafix-tables.json").string();
    EXPECT_EQ(result.error().message.substr(0, file.size() + 2), file + ": ");
    EXPECT_NE(result.error().message.find("(velmora-prepare --prepare)"), std::string::npos);
    EXPECT_FALSE(mark_untyped());
    EXPECT_EQ(to_snbt(chunk).find('\0'), std::string::npos);
    ::unsetenv("VELMORA_RESOURCES");
}

TEST(Markers, restore_and_empty_compound) {
    NbtTag value = snbt(R"({a:1,b:2})");
    snapshot_last_read(value);
    value.as_compound()->insert(std::string_view("a"), NbtTag::of_int(9));
    restore_last_read(value, "a");
    restore_last_read(value, "c");
    (void)value.as_compound()->remove(std::string_view("b"));
    restore_last_read(value, "b");
    strip_markers(value);
    EXPECT_EQ(to_snbt(value), "{a:1,b:2}");
    NbtTag plain = snbt("{x:1}");
    restore_last_read(plain, "x");  // no snapshot: the key goes
    EXPECT_EQ(to_snbt(plain), "{}");

    EXPECT_TRUE(is_empty_compound(snbt("{}")));
    NbtTag only_snapshot = snbt("{}");
    snapshot_last_read(only_snapshot);
    EXPECT_TRUE(is_empty_compound(only_snapshot));
    EXPECT_FALSE(is_empty_compound(snbt("{a:1}")));
    EXPECT_FALSE(is_empty_compound(snbt("[]")));
}

}  // namespace
}  // namespace velmora::datafix
