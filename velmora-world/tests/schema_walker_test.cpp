// The schema walker: every version threshold of the layouts at k-1 and k, with a closure
// that records what it is handed; the post-order; map keys; the numeric block lists; the
// legacy walk's marks; and a walk of the deepest value NBT allows on a 128 KiB stack.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "velmora/platform/thread_stack.hpp"
#include "velmora/world/datafix/id_checks.hpp"
#include "velmora/world/datafix/schema_walker.hpp"
#include "walk_recorder.hpp"

namespace velmora::datafix {
namespace {

using testing::snbt;
using testing::visits;
using T = DatafixType;

// Walks small SNBT values with SchemaWalker at chosen version keys and checks which nested values
// reach the closure and in what order. Many tests go through visits(), which yields the labels as
// one space-separated string; tests that look at the tag afterwards build the walker themselves.
// Marking is state outside the walker: it lasts while an UntypedMarking object is in scope, so a
// test closes that scope before it checks that marking is off. The environment is registered here
// during static initialisation, because gtest sets environments up before the first test runs.
const auto* const tables_fixture = ::testing::AddGlobalTestEnvironment(new testing::TablesFixture);

// One row is walked twice, and the order of the labels counts as well as their presence. The
// Player row expects "inv" at 43119 and "helm inv" at 43120, so equipment has to be walked before
// Inventory.
struct Boundary {
    T kind;
    // Only values of this type are recorded. When it equals kind, the root can be handed over too,
    // which is why the item stack row at 38185 ends in "outer" on both sides.
    T target;
    VersionKey k;  // the first key of the newer layout
    // Many rows hold the old and the new field side by side, so a walker that reads both, or the
    // wrong one, gives a different string. The chunk row at 28420 has "old" under Level.Sections
    // and "new" under sections, and just one may show up at either key.
    std::string_view value;
    std::string_view before;  // visited at k - 1
    std::string_view after;   // visited at k
};

// Each row is one threshold: the same value walked at k - 1 and at k.
const Boundary boundaries[] = {
    // Kinds of the walker itself.
    {T::Level, T::TextComponent, 47710, R"({CustomBossEvents:{a:{Name:"boss"}}})", "boss", ""},
    {T::Player, T::ItemStack, 43120, R"({equipment:{head:{n:"helm"}},Inventory:[{n:"inv"}]})",
     "inv", "helm inv"},
    {T::Chunk, T::BlockState, 28420,
     R"({Level:{Sections:[{biomes:{palette:["b"]},block_states:{palette:["old"]}}]},
         sections:[{block_states:{palette:["new"]}}]})",
     "old", "new"},
    {T::Chunk, T::BlockState, 28320,
     R"({Level:{Sections:[{Palette:["flat"],block_states:{palette:["nested"]}}]}})", "flat",
     "nested"},
    {T::Chunk, T::Biome, 28320, R"({Level:{Sections:[{biomes:{palette:["plains"]}}]}})", "",
     "plains"},
    {T::Particle, T::ItemStack, 38184, R"({item:{n:"p"}})", "", "p"},
    {T::WorldGenSettings, T::Biome, 25510,
     R"({dimensions:{o:{generator:{type:"minecraft:flat",settings:{biome:"b1"}}}}})", "", "b1"},
    {T::SavedDataMap, T::TextComponent, 38130, R"({data:{banners:[{Name:"Old",name:"new"}]}})",
     "Old", "new"},
    {T::TextComponent, T::TextComponent, 42900, R"({extra:["e"],separator:"s",n:"c"})", "c",
     "e s c"},
    {T::TextComponent, T::TextComponent, 42900, R"([["in"],"x"])", R"([["in"],"x"])",
     R"(in ["in"] x [["in"],"x"])"},
    {T::TextComponent, T::ItemName, 42920,
     R"({hoverEvent:{action:"show_item",contents:"stick"},
         hover_event:{action:"show_item",id:"apple"}})",
     "stick", "apple"},
    {T::TextComponent, T::EntityName, 42920,
     R"({hoverEvent:{action:"show_entity",contents:{type:"pig"}},
         hover_event:{action:"show_entity",id:"cow"}})",
     "pig", "cow"},
    // Block entities.
    {T::BlockEntity, T::ItemStack, 36820, R"({id:"crafter",Items:[{n:"i"}]})", "", "i"},
    {T::BlockEntity, T::ItemStack, 45330, R"({id:"minecraft:shelf",Items:[{n:"i"}]})", "", "i"},
    {T::BlockEntity, T::ItemStack, 38070, R"({id:"vault",config:{key_item:{n:"key"}}})", "", "key"},
    {T::BlockEntity, T::EntityTree, 38180,
     R"({id:"beehive",Bees:[{EntityData:{n:"old"}}],bees:[{entity_data:{n:"new"}}]})", "old",
     "new"},
    {T::BlockEntity, T::ItemName, 14515, R"({id:"flower_pot",Item:"rose"})", "rose", ""},
    {T::BlockEntity, T::EntityTree, 36890, R"({id:"trial_spawner",spawn_data:{entity:{n:"e"}}})",
     "", "e"},
    {T::BlockEntity, T::ItemName, 34480, R"({id:"decorated_pot",shards:["a"],sherds:["b"]})", "a",
     "b"},
    {T::BlockEntity, T::ItemStack, 49961, R"({id:"decorated_pot",sherds:[{n:"l"}],item:{n:"it"}})",
     "it", "it"},
    {T::BlockEntity, T::ItemName, 49961, R"({id:"decorated_pot",sherds:["l"]})", "l", ""},
    {T::BlockEntity, T::TextComponent, 43020,
     R"({id:"test_instance_block",data:{error_message:"m"},errors:[{text:"t"}]})", "", "m t"},
    // Entities.
    {T::Entity, T::BlockState, 36830, R"({id:"tnt",block_state:{n:"s"}})", "", "s"},
    {T::Entity, T::ItemStack, 43000, R"({id:"mule",Items:[{n:"i"}],SaddleItem:{n:"s"}})", "i s",
     "i"},
    {T::Entity, T::ItemStack, 38081, R"({id:"llama",DecorItem:{n:"d"}})", "d", ""},
    {T::Entity, T::ItemStack, 38082, R"({id:"trader_llama",DecorItem:{n:"d"}})", "d", ""},
    {T::Entity, T::ItemStack, 43000, R"({id:"horse",SaddleItem:{n:"s"}})", "s", ""},
    {T::Entity, T::ItemStack, 38080, R"({id:"horse",SaddleItem:{n:"s"},ArmorItem:{n:"a"}})", "s a",
     "s"},
    {T::Entity, T::ItemStack, 43000, R"({id:"skeleton_horse",SaddleItem:{n:"s"}})", "s", ""},
    {T::Entity, T::ItemStack, 36850, R"({id:"arrow",item:{n:"i"}})", "", "i"},
    {T::Entity, T::ItemStack, 39380, R"({id:"spectral_arrow",weapon:{n:"w"}})", "", "w"},
    {T::Entity, T::ItemStack, 36850, R"({id:"trident",Trident:{n:"old"},item:{n:"new"}})", "old",
     "new"},
    {T::Entity, T::ItemStack, 25111, R"({id:"potion",Potion:{n:"old"},Item:{n:"new"}})", "old",
     "new"},
    {T::Entity, T::ItemStack, 43060, R"({id:"potion",Item:{n:"i"}})", "i", ""},
    {T::Entity, T::ItemStack, 43060, R"({id:"splash_potion",Item:{n:"i"}})", "", "i"},
    {T::Entity, T::Particle, 44200,
     R"({id:"area_effect_cloud",Particle:{n:"old"},custom_particle:{n:"new"}})", "old", "new"},
    {T::Entity, T::ItemStack, 38250, R"({id:"ominous_item_spawner",item:{n:"i"}})", "", "i"},
    {T::Entity, T::ItemStack, 40670, R"({id:"chest_boat",Items:[{n:"i"}]})", "i", ""},
    {T::Entity, T::ItemStack, 40670, R"({id:"oak_chest_boat",Items:[{n:"i"}]})", "", "i"},
    {T::Entity, T::ItemStack, 40670, R"({id:"bamboo_chest_raft",Items:[{n:"i"}]})", "", "i"},
    {T::Entity, T::ItemStack, 43010,
     R"({id:"zombie",ArmorItems:[{n:"a"}],equipment:{mainhand:{n:"m"},saddle:{n:"s"}}})", "a",
     "m s"},
    // Item stacks and data components.
    {T::ItemStack, T::ItemStack, 38185,
     R"({n:"outer",tag:{Items:[{n:"tagged"}]},
         components:{"minecraft:bundle_contents":[{n:"component"}]}})",
     "tagged outer", "component outer"},
    {T::ItemStack, T::TextComponent, 38185,
     R"({tag:{display:{Name:"name",Lore:["l1"]},pages:["p"],filtered_pages:{"0":"f"}},
         components:{"minecraft:custom_name":"c"}})",
     "p f name l1", "c"},
    {T::DataComponents, T::TextComponent, 38183, R"({"minecraft:item_name":"x"})", "", "x"},
    {T::DataComponents, T::ItemName, 49960, R"({"minecraft:pot_decorations":["brick"]})", "brick",
     ""},
    {T::DataComponents, T::ItemStack, 49960,
     R"({"minecraft:pot_decorations":{back:{n:"b"},front:{n:"f"}}})", "", "b f"},
    {T::DataComponents, T::ItemStack, 40590,
     R"({"minecraft:food":{using_converts_to:{n:"bowl"}},"minecraft:use_remainder":{n:"rem"}})",
     "bowl", "rem"},
    {T::DataComponents, T::EntityName, 40590,
     R"({"minecraft:equippable":{allowed_entities:"horse"}})", "", "horse"},
    {T::DataComponents, T::BlockName, 43070,
     R"({"minecraft:can_break":{predicates:[{blocks:["stone"]}],blocks:"dirt"}})", "stone", "dirt"},
    {T::DataComponents, T::BlockName, 43070, R"({"minecraft:can_place_on":[{blocks:"sand"}]})", "",
     "sand"},
    // Spawners, walked as spawner data from a mob spawner.
    {T::BlockEntity, T::EntityTree, 28310,
     R"({id:"mob_spawner",SpawnPotentials:[{Entity:{n:"old"},data:{entity:{n:"new"}}}],
         SpawnData:{n:"sd",entity:{n:"sde"}}})",
     "old sd", "new sde"},
    // The legacy layouts.
    {T::Chunk, T::BlockState, 14511, R"({Level:{Sections:[{Palette:["s"]}]}})", "", "s"},
    {T::Chunk, T::StructureFeature, 14660, R"({Level:{Structures:{Starts:{a:"f"}}}})", "", "f"},
    {T::EntityTree, T::EntityTree, 1350,
     R"({id:"Zombie",n:"rider",Riding:{id:"Pig",n:"mount"},Passengers:[{id:"Pig",n:"p"}]})",
     "mount rider", "p rider"},
    {T::Entity, T::ItemStack, 1000, R"({id:"Zombie",Equipment:[{n:"e"}],ArmorItems:[{n:"a"}]})",
     "e", "a"},
    {T::Entity, T::TextComponent, 7050, R"({id:"zombie",CustomName:"name"})", "", "name"},
    {T::Entity, T::BlockName, 14513, R"({id:"minecart",DisplayTile:"rail"})", "rail", ""},
    {T::Entity, T::BlockState, 14513, R"({id:"minecart",DisplayState:{n:"rail"}})", "", "rail"},
    {T::Entity, T::TextComponent, 15100, R"({id:"commandblock_minecart",LastOutput:"o"})", "o", ""},
    {T::Entity, T::ItemStack, 15100, R"({id:"firework_rocket",FireworksItem:{n:"f"}})", "", "f"},
    {T::BlockEntity, T::ItemStack, 7040, R"({id:"Chest",Items:[{n:"i"}]})", "i", ""},
    {T::Stats, T::BlockName, 14516, R"({stats:{"minecraft:mined":{"minecraft:stone":1}}})", "",
     "minecraft:stone"},
    {T::Objective, T::TextComponent, 14516, R"({DisplayName:"d"})", "d", "d"},
    {T::SpawnerData, T::EntityTree, 1060, R"({SpawnData:{id:"Pig",n:"sd"}})", "", "sd"},
};

// Both calls start from the row's text, so whatever the first walk does to its tag cannot reach
// the second. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
TEST(SchemaWalker, every_threshold_at_k_minus_one_and_k) {
    for (const auto& b : boundaries) {
        // Keys are whole numbers, so k - 1 is the last key of the older layout: for k = 28420 the
        // walks run at 28419 and 28420. The message carries key and value because the loop shares
        // one source line among the rows.
        EXPECT_EQ(visits(b.kind, b.target, b.k - 1, b.value), b.before)
            << "key " << b.k - 1 << ": " << b.value;
        EXPECT_EQ(visits(b.kind, b.target, b.k, b.value), b.after)
            << "key " << b.k << ": " << b.value;
    }
}

// Calls walk_spawner on the bare spawner data, so its thresholds are checked without a block
// entity or an id around it.
TEST(SchemaWalker, spawner_thresholds_walked_directly) {
    const std::string_view value =
        R"({SpawnPotentials:[{Entity:{n:"old"},data:{entity:{n:"new"}}}],SpawnData:{n:"sd"}})";
    // Two thresholds, tried on both sides. From 1060 the walker takes Entity of a potential and
    // SpawnData itself, giving "old sd". From 28310 it takes data.entity, and SpawnData.entity in
    // place of SpawnData; this SpawnData has no entity inside, so "sd" drops out and "new" is
    // left.
    const std::pair<VersionKey, std::string_view> cases[] = {
        {1059, ""}, {1060, "old sd"}, {28309, "old sd"}, {28310, "new"}};
    for (const auto& [key, expected] : cases) {
        // Parsed again for each key, because the walker takes the tag by mutable reference and can
        // rewrite parts of it.
        NbtTag tag = snbt(value);
        testing::Recorder recorder;
        SchemaWalker(recorder, key, T::EntityTree).walk_spawner(tag);
        EXPECT_EQ(testing::joined(recorder.seen), expected) << key;
    }
}

// The order matters to a closure that rewrites values: by the time it gets an outer value, the
// values inside have already been through it.
TEST(SchemaWalker, values_are_handed_over_after_everything_inside_them) {
    // A shulker box inside a bundle inside a stack: innermost first, the root last.
    const std::string_view stack = R"({n:"root",components:{"minecraft:bundle_contents":[
        {n:"box",components:{"minecraft:container":[{item:{n:"inner"}},{item:{n:"inner2"}}]}}]}})";
    // Siblings come in list order and a parent follows its children: the container gives inner and
    // inner2, then the box that holds them, then the root that holds the box.
    EXPECT_EQ(visits(T::ItemStack, T::ItemStack, 50000, stack), "inner inner2 box root");
    // A kind without children is only handed over when it is the target.
    EXPECT_EQ(visits(T::Biome, T::Biome, 50000, R"("plains")"), "plains");
    // The root is of type Biome, so a closure that asks for ItemName gets nothing, although the
    // value is a plain string in both cases.
    EXPECT_EQ(visits(T::Biome, T::ItemName, 50000, R"("plains")"), "");
    // A level is handed to a LevelSummary closure once, after its boss-event names.
    NbtTag level = snbt(R"({n:"level",CustomBossEvents:{a:{Name:"boss"}}})");
    // The root is walked as Level but the closure asks for LevelSummary. The boss name is a
    // TextComponent at this key, so it must not show up, and a second hand-over of the root would
    // read "level level".
    testing::Recorder names;
    SchemaWalker(names, 40000, T::LevelSummary).walk(T::Level, level);
    EXPECT_EQ(testing::joined(names.seen), "level");
    EXPECT_EQ(visits(T::LevelSummary, T::LevelSummary, 40000, R"({n:"s"})"), "s");
    // Unknown action and type texts have no children; ids are matched exactly.
    EXPECT_EQ(visits(T::Objective, T::BlockName, 40000,
                     R"({CriteriaType:{type:"minecraft:custom",id:"x"},DisplayName:"d"})"),
              "");
    // The type text decides what id means. With minecraft:mined it is a block name and "x" is
    // handed over; with minecraft:custom the same field is left alone.
    EXPECT_EQ(visits(T::Objective, T::BlockName, 40000,
                     R"({CriteriaType:{type:"minecraft:mined",id:"x"}})"),
              "x");
    // The generator type needs its namespace: "minecraft:flat" yields its biome in the boundary
    // table, while plain "flat" yields none.
    EXPECT_EQ(visits(T::WorldGenSettings, T::Biome, 30000,
                     R"({dimensions:{o:{generator:{type:"flat",settings:{biome:"b"}}}}})"),
              "");
    // "Chest" is the id of the layout below 7040, where the boundary table finds its items. At
    // 40000 it no longer matches, so Items is not entered.
    EXPECT_EQ(visits(T::BlockEntity, T::ItemStack, 40000, R"({id:"Chest",Items:[{n:"i"}]})"), "");
    // No id is given here, so the components of a block entity are reached without knowing which
    // one it is.
    EXPECT_EQ(visits(T::BlockEntity, T::DataComponents, 40000, R"({components:{n:"c"}})"), "c");
    // An id that is not even a string only switches off the fields tied to an id; CustomName is
    // still walked.
    EXPECT_EQ(visits(T::Entity, T::TextComponent, 40000, R"({id:5,CustomName:"n"})"), "n");
}

// A map key is not a tag in its own right, so the walker wraps it in a string tag, lets the
// closure change that tag and then moves the entry to the new key. The keys under minecraft:used
// count as item names, hence the ItemName target below.
TEST(SchemaWalker, map_keys_are_offered_as_strings_and_rekeyed) {
    struct Rename {
        void operator()(NbtTag& key) {
            const std::string text = testing::label(key);
            if (text == "minecraft:stone") key = NbtTag::of_string("minecraft:cobble");
            // Two keys are renamed to the same text to force a collision. minecraft:a carries 2
            // and minecraft:b carries 3; the result keeps one entry with 3, so the later entry
            // wins.
            if (text == "minecraft:a" || text == "minecraft:b")
                key = NbtTag::of_string("minecraft:ab");
            // A closure may leave something other than a string behind. Such a result is not used
            // as a key, and the entry stays under its old name with its value 4.
            if (text == "minecraft:keep") key = NbtTag::of_int(1);
        }
    } rename;
    NbtTag stats = snbt(R"({stats:{"minecraft:used":{"minecraft:stone":1,"minecraft:a":2,
        "minecraft:b":3,"minecraft:keep":4}}})");
    SchemaWalker(rename, 40000, T::ItemName).walk(T::Stats, stats);
    // The writer sorts compound keys, so the expected text does not depend on the order in which
    // the entries were moved.
    EXPECT_EQ(
        world::snbt_text::to_snbt(stats),
        R"({stats:{"minecraft:used":{"minecraft:ab":3,"minecraft:cobble":1,"minecraft:keep":4}}})");
}

// This conversion is done by the walker and not by the closure, so it has to happen even when the
// closure asks for a type that is absent from the value.
TEST(SchemaWalker, numeric_block_lists_become_lists_below_14514_whatever_the_target) {
    const std::string_view stack = R"({tag:{CanDestroy:[I;1,2],CanPlaceOn:[B;3B]}})";
    NbtTag at_14513 = snbt(stack);
    testing::Recorder none;
    // The EntityName target matches nothing in this stack, which leaves the walker as the sole
    // cause of the change from arrays to lists.
    SchemaWalker(none, 14513, T::EntityName).walk(T::ItemStack, at_14513);
    EXPECT_EQ(world::snbt_text::to_snbt(at_14513), "{tag:{CanDestroy:[1,2],CanPlaceOn:[3b]}}");
    // With BlockName as target the converted elements are handed over one at a time, still as
    // numbers of their array's type: 1 and 2 as ints, 3b as a byte.
    EXPECT_EQ(visits(T::ItemStack, T::BlockName, 14513, stack), "1 2 3b");
    NbtTag at_14514 = snbt(stack);
    testing::Recorder blocks;
    SchemaWalker(blocks, 14514, T::BlockName).walk(T::ItemStack, at_14514);
    EXPECT_TRUE(blocks.seen.empty());
    // Compared with the input text itself, which works because the input is already spelled as the
    // writer spells it: sorted keys, no spaces and an upper-case B inside the byte array.
    EXPECT_EQ(world::snbt_text::to_snbt(at_14514), stack);
}

// An unknown id drops just its own entry, and the entries after it are still walked. Sand is known
// at 34000 but no longer at 48849, and bed goes at 48850, so the three keys give three, two and
// one labels. The plain "chest" counts as known without its namespace.
TEST(SchemaWalker, chunk_block_entities_with_unknown_ids_are_skipped) {
    const std::string_view chunk = R"({block_entities:[{id:"minecraft:bed",n:"bed"},
        {id:"chest",n:"chest"},{id:"minecraft:suspicious_sand",n:"sand"}]})";
    EXPECT_EQ(visits(T::Chunk, T::BlockEntity, 48849, chunk), "bed chest");
    EXPECT_EQ(visits(T::Chunk, T::BlockEntity, 48850, chunk), "chest");
    EXPECT_EQ(visits(T::Chunk, T::BlockEntity, 34000, chunk), "bed chest sand");
}

TEST(IdChecks, thresholds_of_the_known_ids) {
    struct Case {
        // Chooses the function under test: entity_id_known when true, block_entity_id_known when
        // false. The two have separate sets of ids.
        bool entity;
        std::string_view id;
        VersionKey k;
        // Usually the two differ, which pins k as the exact key of the change. Rows with equal
        // flags state that an id does not change there, such as minecraft:noteblock, gone since
        // 14515 and still unknown at 18000.
        bool before, after;  // known at k - 1, at k
    };
    const Case cases[] = {
        {true, "Minecart", 1070, true, false},
        {true, "TippedArrow", 1430, true, false},
        {true, "PolarBear", 5010, false, true},
        {true, "ElderGuardian", 7000, false, true},
        {true, "Stray", 7010, false, true},
        {true, "Husk", 7020, false, true},
        {true, "Horse", 7030, false, true},
        {true, "EntityHorse", 7030, true, false},
        {true, "zombie", 7050, true, true},  // minecraft:zombie in both lists
        {true, "Zombie", 7050, true, false},
        {true, "minecraft:turtle", 14700, false, true},
        {true, "minecraft:puffer_fish", 14830, true, false},
        {true, "minecraft:pufferfish", 14830, false, true},
        {true, "minecraft:cod", 14860, false, true},
        {true, "minecraft:xp_orb", 15100, true, false},
        {true, "minecraft:experience_orb", 15100, false, true},
        {false, "Chest", 7040, true, false},
        {false, "minecraft:chest", 7040, false, true},
        {false, "minecraft:shulker_box", 8080, false, true},
        {false, "minecraft:bed", 11250, false, true},
        {false, "minecraft:trapped_chest", 14510, false, true},
        {false, "DUMMY", 14660, false, true},
        {false, "minecraft:conduit", 14810, false, true},
        {false, "minecraft:noteblock", 14515, true, false},
        {false, "minecraft:flower_pot", 14515, true, false},
        {false, "minecraft:noteblock", 18000, false, false},
        {false, "minecraft:bed", 48850, true, false},
        {false, "minecraft:suspicious_sand", 33270, false, true},
        {false, "minecraft:suspicious_sand", 34380, true, false},
        {false, "minecraft:brushable_block", 34380, false, true},
        {false, "minecraft:potent_sulfur", 48810, false, true},
    };
    for (const auto& c : cases) {
        // Doubled braces are fmt's escape for single ones, so "Husk" becomes {id:"Husk"}. The
        // checks take the whole compound and not just the id.
        const NbtTag value = snbt(fmt::format(R"({{id:"{}"}})", c.id));
        auto known = [&](VersionKey k) {
            return c.entity ? entity_id_known(value, k) : block_entity_id_known(value, k);
        };
        EXPECT_EQ(known(c.k - 1), c.before) << c.id << " at " << c.k - 1;
        EXPECT_EQ(known(c.k), c.after) << c.id << " at " << c.k;
    }
}

// Gives a value that carries the marker before any walk, so a test can check how the walker treats
// one without having to produce it by marking.
NbtTag marked(std::string_view text) {
    NbtTag value = snbt(text);
    put_untyped_marker(value);
    return value;
}

// The marker is an extra entry in the compound itself, under untyped_key. A value that is not a
// compound counts as unmarked instead of failing.
bool has_marker(const NbtTag& value) {
    return value.as_compound() && value.as_compound()->contains(untyped_key);
}

// The two lists behave differently. One unknown entity holds back the whole Entities list, known
// neighbours included, while an unknown entry in TileEntities is skipped alone.
TEST(LegacyWalk, unknown_entities_stop_their_list_and_are_marked_only_while_marking) {
    const std::string_view chunk = R"({Level:{Entities:[{id:"Pig",n:"pig",Equipment:[{n:"e"}]},
        {id:"Ghast",n:"ghast"}],TileEntities:[{id:"Nope"},{id:"Chest",Items:[{n:"i"}]}]}})";
    // Pig is a known id with an item "e" in its Equipment, yet only "i" comes out: Ghast, later in
    // the same list, stops it. The chest after "Nope" is still walked.
    EXPECT_EQ(visits(T::Chunk, T::ItemStack, 900, chunk), "i");
    EXPECT_EQ(visits(T::Chunk, T::Entity, 900, chunk), "");
    NbtTag value = snbt(chunk);
    testing::Recorder recorder;
    SchemaWalker(recorder, 900, T::Entity).walk(T::Chunk, value);
    auto& entities = *value.get("Level")->get("Entities")->as_list();
    EXPECT_FALSE(has_marker(entities[0]));  // not marking
    {
        // Marking is on just for this block. The same walk ran above without it and left no
        // marker, so the difference comes from this object alone.
        const UntypedMarking marking;
        SchemaWalker(recorder, 900, T::Entity).walk(T::Chunk, value);
    }
    EXPECT_FALSE(mark_untyped());
    auto& marked_entities = *value.get("Level")->get("Entities")->as_list();
    EXPECT_TRUE(has_marker(marked_entities[0]));  // known, but its list holds an unknown one
    EXPECT_TRUE(has_marker(marked_entities[1]));
    // A marked entity is an unknown one, later, and its tree is not entered.
    EXPECT_FALSE(entity_id_known(marked_entities[0], 900));
    // Removing the markers at any depth must give back the starting value, which also shows that
    // the two walks changed nothing else. Both sides go through the writer, so spacing and key
    // order in the literal do not matter.
    strip_untyped_markers(value);
    EXPECT_EQ(world::snbt_text::to_snbt(value), world::snbt_text::to_snbt(snbt(chunk)));
}

TEST(LegacyWalk, riding_mounts_and_spawn_potentials) {
    // Below 1350 the mount is nested in the rider under Riding. Only the mount has an unknown id
    // here, so the rider must still be handed over.
    NbtTag rider = snbt(R"({id:"Zombie",n:"rider",ArmorItems:[],Riding:{id:"Ghast",n:"mount"}})");
    testing::Recorder recorder;
    {
        const UntypedMarking marking;
        SchemaWalker(recorder, 1349, T::Entity).walk(T::EntityTree, rider);
    }
    EXPECT_EQ(testing::joined(recorder.seen), "rider");
    // The unknown mount is marked in place, inside the rider, and was missing from the recorded
    // labels above.
    EXPECT_TRUE(has_marker(*rider.as_compound()->get("Riding")));

    // One potential without an Entity stops the whole list.
    const std::string_view spawner =
        R"({SpawnPotentials:[{Entity:{id:"Pig",n:"a"}},{Weight:1}],SpawnData:{id:"Pig",n:"sd"}})";
    // The first potential is complete, but the second has only a Weight, so neither "a" nor
    // anything else of the list is handed over. SpawnData is walked independently and still gives
    // "sd".
    EXPECT_EQ(visits(T::SpawnerData, T::Entity, 5000, spawner), "sd");
    NbtTag value = snbt(spawner);
    {
        const UntypedMarking marking;
        SchemaWalker(recorder, 5000, T::Entity).walk(T::SpawnerData, value);
    }
    // The entity of the good potential is marked as well, because the list as a whole was given
    // up, just as with the Entities list of a chunk.
    EXPECT_TRUE(has_marker(*value.get("SpawnPotentials")->as_list()->at(0).get("Entity")));
}

// No UntypedMarking is in scope here, so a marker already in the value is respected whether or not
// marking is on, and at 30000 too, far above the keys used in the legacy tests.
TEST(SchemaWalker, a_marked_entity_tree_is_handed_over_but_not_entered) {
    NbtTag tree = marked(R"({id:"pig",n:"t",Passengers:[{id:"pig",n:"p"}],Item:{n:"i"}})");
    testing::Recorder trees;
    SchemaWalker(trees, 30000, T::EntityTree).walk(T::EntityTree, tree);
    // The tree itself is of the target type and is handed over once. Its passenger "p" is an
    // entity tree as well and would appear if the walker went inside.
    EXPECT_EQ(testing::joined(trees.seen), "t");
    testing::Recorder entities;
    SchemaWalker(entities, 30000, T::Entity).walk(T::EntityTree, tree);
    EXPECT_TRUE(entities.seen.empty());
}

// Text components in lists nest one NBT level per walk: the deepest that NBT allows.
TEST(SchemaWalker, the_deepest_value_nbt_allows_walks_on_a_128_kib_stack) {
    constexpr int depth = 511;  // the root is depth 0; containers below 512
    NbtTag value = NbtTag::of_string("leaf");
    // Wraps the value from the inside out: 511 lists around one string. Moving instead of copying
    // avoids duplicating the whole nest in each round.
    for (int i = 0; i < depth; ++i) {
        core::NbtList list;
        list.push_back(std::move(value));
        value = NbtTag(std::move(list));
    }
    // An entity tree riding itself 512 deep below key 1350, on the legacy walk.
    NbtTag riders = snbt(R"({id:"Pig"})");
    for (int i = 0; i < depth; ++i) {
        NbtTag outer = snbt(R"({id:"Pig"})");
        // The old tree is moved into the new outer one, which then takes its place, so after the
        // loop there are 512 Pigs, each but the innermost with a Riding.
        outer.as_compound()->insert(std::string_view("Riding"), std::move(riders));
        riders = std::move(outer);
    }
    std::size_t texts = 0, entities = 0;
    // Only the walks run on the small stack. Building and destroying the deep values happens on
    // the test's own thread, so their stack use does not count against the 128 KiB.
    const auto result = platform::run_on_thread_with_stack(128 * 1024, [&] {
        auto count_texts = [&](NbtTag&) { ++texts; };
        SchemaWalker(count_texts, 50000, T::TextComponent).walk(T::TextComponent, value);
        auto count_entities = [&](NbtTag&) { ++entities; };
        const UntypedMarking marking;
        SchemaWalker(count_entities, 1000, T::Entity).walk(T::EntityTree, riders);
        return 0;
    });
    // The counters mean nothing if the thread could not be run, so this stops the test before they
    // are compared.
    ASSERT_TRUE(result) << result.error().message();
    // At this key a list of texts is itself a text component, so the 511 lists and the leaf give
    // 512 calls. The riders give 512 in the same way.
    EXPECT_EQ(texts, static_cast<std::size_t>(depth) + 1);
    EXPECT_EQ(entities, static_cast<std::size_t>(depth) + 1);
    EXPECT_FALSE(mark_untyped());
}

}  // namespace
}  // namespace velmora::datafix
