// The upgrade driver with stand-in fixes that record what they are handed: which registry
// entries run for a pair of versions, the snapshots and marks the fixes see and that none
// survives, the pre-passes, and the tables failure as an error with the flag reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "velmora/testing/temp_dir.hpp"
#include "velmora/world/datafix/upgrade.hpp"
#include "walk_recorder.hpp"

namespace velmora::datafix {
namespace {

using testing::snbt;
using T = DatafixType;
using world::snbt_text::to_snbt;

// The catalogue's 333 registry keys, repeats included, in registration order.
constexpr std::string_view catalogue_keys =
    "1000 1010 1020 1020 1050 1060 1070 1080 1090 1100 1110 1130 1350 1430 1470 1650 1650 5020 "
    "5020 7000 7010 7020 7030 7040 7050 8040 8060 8081 8130 8130 8200 10220 11250 11250 14500 "
    "14511 14512 14513 14513 14514 14514 14515 14515 14515 14515 14515 14516 14516 14517 14560 "
    "14580 14580 14580 14600 14660 14740 14740 14740 14750 14800 14800 14830 14830 14840 14840 "
    "14840 14860 14860 14870 14870 14880 14880 14880 14880 14880 14900 14900 14920 14940 14960 "
    "15000 15010 15020 15060 15100 15100 15100 15100 15100 15140 15140 15140 15150 16240 18000 "
    "18020 18020 18030 19040 19050 19110 19140 19170 19180 19180 19200 19250 19280 19280 19460 "
    "19480 19530 19550 19550 19610 19630 21000 21000 22020 22090 22090 22110 22180 25010 25030 "
    "25030 25050 25080 25080 25090 25090 25110 25111 25140 25140 25140 25140 25140 25140 25160 "
    "25160 25180 25180 25230 25270 25280 25280 25290 25310 25330 25350 25370 25380 25500 25520 "
    "25530 26790 26800 26800 26900 26900 26910 26910 26930 26960 26960 27000 27010 27020 27070 "
    "27100 27170 27170 28250 28310 28320 28320 28380 28410 28420 28430 28430 28460 29670 29700 "
    "30770 30840 30860 30860 30870 30900 30930 30940 30970 30970 30970 30970 30970 31080 32090 "
    "33220 34380 34380 34380 34390 34391 34400 34400 34470 34480 34500 34510 34590 35640 35641 "
    "35650 35660 35680 36830 36850 36920 36920 38000 38030 38071 38080 38081 38082 38090 38120 "
    "38130 38140 38180 38180 38181 38182 38184 38185 38186 38200 38200 38250 38250 38250 38280 "
    "38330 39380 39390 39450 39450 40540 40550 40590 40610 40640 40670 40670 40680 40680 40810 "
    "41730 41750 41750 41760 41760 41800 41810 41810 41810 41870 41870 41870 41870 41870 41870 "
    "42900 42910 42910 42920 42930 42940 42960 42970 42990 43000 43010 43030 43030 43050 43060 "
    "43070 43090 43090 43110 43120 43140 44200 44240 44240 44240 45350 45370 45410 45410 45440 "
    "45480 45480 46490 46570 46580 47630 47630 47660 47690 47690 47710 47710 48850 48880 49960 "
    "49961 49970 50020 50020 50060 50070 50080 50080 50090 50120 50130 50140 50160";

thread_local std::vector<VersionKey> ran;
void record_key(FixStep& step) {
    ran.push_back(step.key);
}

std::vector<VersionKey> keys_of(std::string_view text) {
    std::vector<VersionKey> out;
    std::istringstream in{std::string(text)};
    for (VersionKey k; in >> k;) out.push_back(k);
    return out;
}

const FixRegistry& stand_in_catalogue() {
    static const FixRegistry registry = [] {
        std::vector<FixEntry> entries;
        for (VersionKey k : keys_of(catalogue_keys)) entries.push_back({k, &record_key});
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
