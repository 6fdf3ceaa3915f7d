// The upgrade tables file: its mapping and every error text, and the one-time loader, whose
// process-wide state is tested in child processes (gtest's EXPECT_EXIT forks).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "table_keys.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/world/datafix/entity_id_sets.hpp"
#include "velmora/world/datafix/tables.hpp"

namespace velmora::datafix::tables {
namespace {

// Composes whole tables files as text from the 32 keys, so a test can spoil one value and keep the
// rest valid. The parser tests pass such text straight to Raw::deserialize. The loader tests write
// it to a temporary folder and call tables() in a child process, because a loaded record stays for
// the life of its process and would leak into the next test. In a child, VELMORA_RESOURCES has to
// be set before the first load. The order of the keys matters: it gives the positions in the array
// form and decides which missing field is named.
const auto& keys = datafix::testing::table_keys;

// One small value of each key's shape.
std::string sample(std::string_view key) {
    // The one shape with the name before the number; the id tables below have the number first.
    if (key == "BLOCK_IDS") return R"([["minecraft:stone",1]])";
    // The second number is the smallest 32-bit integer, so an accepted sample also proves the
    // lower end of the range.
    if (key == "ITEM_IDS" || key == "ENCHANTMENTS" || key == "SPAWN_EGG_ENTITIES" ||
        key == "ITEM_POTIONS")
        return R"([[1,"a"],[-2147483648,"b"]])";
    if (key == "STRUCTURE_TEMPLATE_RENAMES") return R"([["s","p",[["old","new"]]]])";
    // Plain lists of strings. The repeated "x" is deliberate: it shows whether repeats survive
    // loading.
    if (key == "ITEM_DAMAGE_IDS" || key == "SPECIAL_OBJECTIVE_CRITERIA" || key == "STATS_SKIP" ||
        key == "ENTITIES_V1460" || key == "ENTITIES_V99" || key == "BLOCK_ENTITIES_V99" ||
        key == "BLOCK_STATE_DATA")
        return R"(["x","x"])";
    return R"([["a.0","b"]])";
}

// The object form with `replace` standing for one key's value ("" drops the key).
std::string object_with(std::string_view key = {}, std::string_view replace = {},
                        bool reversed = false) {
    std::string out = "{";
    for (int j = 0; j < 32; ++j) {
        const int i = reversed ? 31 - j : j;
        // One side is a string_view, so this compares characters and not pointers. With the
        // default arguments no key matches and the samples are used throughout.
        std::string value = keys[i] == key ? std::string(replace) : sample(keys[i]);
        if (keys[i] == key && replace.empty()) continue;
        // Looks at what has been written and not at j, because the first key may be the one
        // dropped; testing j would then leave a comma right after the brace.
        if (out.size() > 1) out += ',';
        out += fmt::format("\"{}\":{}", keys[i], value);
    }
    return out + "}";
}

std::string array_form(int count) {
    std::string out = "[";
    // The modulo lets count go past 32. The 33rd element is then a valid sample of the first key,
    // so only the length of the array is wrong.
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + sample(keys[i % 32]);
    return out + "]";
}

// Turns both outcomes into one string, so tests can compare the message with its position in a
// single step.
std::string error_of(std::string_view text) {
    auto raw = Raw::deserialize(text);
    return raw ? "ok" : raw.error().message;
}

// The three spellings have to agree in full, so the comparison of whole records covers the fields
// that are not checked one by one below.
TEST(TablesFile, object_form_in_any_order_and_array_form_give_the_same_record) {
    auto forward = Raw::deserialize(object_with());
    ASSERT_TRUE(forward) << forward.error();
    auto reversed = Raw::deserialize(object_with({}, {}, true));
    ASSERT_TRUE(reversed) << reversed.error();
    // Spaces, tabs and both line-end characters are accepted before the value, and a line feed
    // after it.
    auto array = Raw::deserialize(" \t\r\n" + array_form(32) + "\n");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*forward, *reversed);
    EXPECT_EQ(*forward, *array);
    EXPECT_EQ(forward->ITEM_IDS[1].number, -2147483648);
    EXPECT_EQ(forward->ENTITIES_V99.size(), 2u);  // repeats stay
    EXPECT_EQ(forward->STRUCTURE_TEMPLATE_RENAMES[0].renames[0].second, "new");
    EXPECT_EQ(forward->BLOCK_IDS[0].name, "minecraft:stone");
    // An escaped key matches the key it spells.
    std::string escaped = object_with();
    escaped.replace(escaped.find("\"CORAL\""), 7, R"("C\u004fRAL")");
    auto unescaped = Raw::deserialize(escaped);
    ASSERT_TRUE(unescaped) << unescaped.error();
    EXPECT_EQ(*unescaped, *forward);
}

TEST(TablesFile, mapping_errors_word_for_word) {
    // Built from the key list so that the long "expected one of" text follows the same order as
    // the file.
    const std::string all_keys = [] {
        std::string out;
        for (int i = 0; i < 32; ++i) out += fmt::format("{}`{}`", i ? ", " : "", keys[i]);
        return out;
    }();
    struct Case {
        std::string text;
        std::string message;  // without the position
    };
    // Text inserted at position 1 lands right after the opening brace, so an added CORAL comes
    // first and the regular one later is the duplicate. Too few elements are a length error, while
    // too many are trailing characters, since the reader stops after the number it expects.
    const Case cases[] = {
        {"{}", "missing field `ITEM_FLATTENING`"},
        {[] {
             std::string t = object_with("ITEM_IDS");  // and CORAL: the earlier one is named
             const auto at = t.find("\"CORAL\":");
             // Erases up to the start of the next key, which takes the comma along and leaves
             // valid JSON. This relies on CORAL_FANS following CORAL in the forward order.
             return t.erase(at, t.find("\"CORAL_FANS\"") - at);
         }(),
         "missing field `ITEM_IDS`"},
        {"null", "invalid type: null, expected struct Raw"},
        {"\"tables\"", "invalid type: string \"tables\", expected struct Raw"},
        {"5", "invalid type: integer `5`, expected struct Raw"},
        {object_with().insert(1, "\"coral\":[],"),
         "unknown field `coral`, expected one of " + all_keys},
        {object_with().insert(1, "\"CORAL\":[],"), "duplicate field `CORAL`"},
        {array_form(31), "invalid length 31, expected struct Raw with 32 elements"},
        {array_form(33), "trailing characters"},
        {object_with("CORAL", "null"), "invalid type: null, expected a sequence"},
        {object_with("CORAL", "7"), "invalid type: integer `7`, expected a sequence"},
        {object_with("CORAL", "{}"), "invalid type: map, expected a sequence"},
        {object_with("CORAL", R"([["a"]])"), "invalid length 1, expected a tuple of size 2"},
        {object_with("CORAL", R"([["a","b","c"]])"), "trailing characters"},
        {object_with("CORAL", R"([["a","b",]])"), "trailing comma"},
        {object_with("CORAL", R"(["a"])"),
         "invalid type: string \"a\", expected a tuple of size 2"},
        {object_with("CORAL", R"([["a",true]])"),
         "invalid type: boolean `true`, expected a string"},
        {object_with("ENTITIES_V99", R"([1.5])"),
         "invalid type: floating point `1.5`, expected a string"},
        {object_with("STRUCTURE_TEMPLATE_RENAMES", R"([["s","p"]])"),
         "invalid length 2, expected a tuple of size 3"},
        {object_with("ITEM_IDS", R"([[2147483647,"a"],[2147483648,"b"]])"),
         "invalid value: integer `2147483648`, expected i32"},
        {object_with("ITEM_IDS", R"([[-2147483649,"b"]])"),
         "invalid value: integer `-2147483649`, expected i32"},
        {object_with("ITEM_IDS", R"([[5.0,"a"]])"),
         "invalid type: floating point `5.0`, expected i32"},
        {object_with("ITEM_IDS", R"([[1e2,"a"]])"),
         "invalid type: floating point `1e2`, expected i32"},
        {object_with("ITEM_IDS", R"([["1","a"]])"), "invalid type: string \"1\", expected i32"},
        {object_with() + " }", "trailing characters"},
        {"", "EOF while parsing a value"},
        {"[", "EOF while parsing a list"},
        {"{\"CORAL\" []}", "expected `:`"},
        {R"({"CORAL":[["a" "b"]]})", "expected `,` or `]`"},
    };
    for (const auto& c : cases) {
        const std::string got = error_of(c.text);
        // Cuts the position off at its last occurrence. If there were none, the whole message
        // would be compared, and the check below reports the absence separately.
        EXPECT_EQ(got.substr(0, got.rfind(" at line ")), c.message) << c.text.substr(0, 120);
        EXPECT_NE(got.find(" at line "), std::string::npos) << got;
    }
}

TEST(TablesFile, positions_count_lines_from_one_and_bytes_on_the_line) {
    // The column is that of the closing brace, the point at which the field is known to be
    // missing.
    EXPECT_EQ(error_of("{}"), "missing field `ITEM_FLATTENING` at line 1 column 2");
    EXPECT_EQ(error_of("\n\n  {\"CORAL\":null"),
              "invalid type: null, expected a sequence at line 3 column 15");
    EXPECT_EQ(error_of(object_with() + "\n x"), "trailing characters at line 2 column 2");
}

TEST(TablesFile, a_file_of_empty_lists_gives_empty_lists) {
    std::string text = "{";
    for (int i = 0; i < 32; ++i) text += fmt::format("{}\"{}\":[]", i ? "," : "", keys[i]);
    auto raw = Raw::deserialize(text + "}");
    ASSERT_TRUE(raw) << raw.error();
    // A default record has empty lists, so equality shows that nothing is filled in for an empty
    // table.
    EXPECT_EQ(*raw, Raw{});
}

// The loader's process-wide state, one fresh process per case.
class TablesLoader : public ::testing::Test {
  protected:
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so a load on the next line sees the full text. Binary mode keeps the bytes as given.
    void write(const std::string& text) {
        std::ofstream(dir.path() / "datafix-tables.json", std::ios::binary) << text;
    }
    velmora::testing::TempDir dir;
};

// Failed expectations inside the child are recorded only there, so the exit code carries them to
// the parent: 1 if there were any, otherwise 0. The body is a macro argument, and a comma outside
// parentheses would split it; braces do not protect it.
#define EXPECT_IN_CHILD(body)                                 \
    EXPECT_EXIT(                                              \
        {                                                     \
            body;                                             \
            std::exit(::testing::Test::HasFailure() ? 1 : 0); \
        },                                                    \
        ::testing::ExitedWithCode(0), "")

// Says "ok" whenever tables() returns, whether it read the file now or had it from before.
// Exceptions of another type pass through.
std::string load_error() {
    try {
        (void)tables();
        return "ok";
    } catch (const TablesUnavailable& e) {
        return e.error().message;
    }
}

TEST_F(TablesLoader, a_failed_load_is_tried_again_and_a_loaded_table_is_kept) {
    const auto file = (dir.path() / "datafix-tables.json").string();
    // The steps build on each other in one process: a missing file, an empty one, one with extra
    // text, then a good one. If a failure were remembered, the good file would still report an
    // error. Deleting it afterwards shows that later calls use the record in memory.
    EXPECT_IN_CHILD({
        ::setenv("VELMORA_RESOURCES", dir.path().c_str(), 1);
        const std::string advice =
            ": upgrading data saved before Minecraft 1.13 needs the data fixers' tables of the "
            "prepared resources; prepare them again (velmora-prepare --prepare)";
        EXPECT_EQ(load_error(), file + ": No such file or directory (" + file + ")" + advice);
        write("");
        EXPECT_EQ(load_error(),
                  file + ": EOF while parsing a value at line 1 column 0 (" + file + ")" + advice);
        write(object_with() + "x");
        EXPECT_NE(load_error().find(": trailing characters at line 1"), std::string::npos);
        write(array_form(32));
        EXPECT_EQ(load_error(), "ok");
        EXPECT_EQ(tables().ITEM_IDS[0].name, "a");
        std::filesystem::remove(file);
        EXPECT_EQ(load_error(), "ok");  // never read again
        EXPECT_EQ(&tables(), &tables());
    });
}

TEST_F(TablesLoader, without_the_variable_development_builds_look_in_the_source_tree) {
    EXPECT_IN_CHILD({
        ::unsetenv("VELMORA_RESOURCES");
        const auto path = tables_file_path();
        if (path) {  // a development build
            EXPECT_TRUE(path->string().ends_with(".local/velmora-client/26.3/datafix-tables.json"))
                << path->string();
            // The source tree may or may not hold a prepared file, so the error text is checked
            // only when it is absent.
            if (!std::filesystem::exists(*path)) {
                const std::string error = load_error();
                EXPECT_EQ(error.find(path->string() + ": "), 0u) << error;
                EXPECT_NE(error.find("(" + path->string() + ")"), std::string::npos) << error;
            }
        } else {
            // Builds with no folder to fall back on report the unset variable, and the same text
            // has to reach the caller through the exception.
            EXPECT_EQ(path.error().message, "VELMORA_RESOURCES is not set");
            EXPECT_NE(load_error().find("VELMORA_RESOURCES is not set"), std::string::npos);
        }
    });
}

TEST_F(TablesLoader, threads_that_meet_the_first_load_share_one_record) {
    // A fresh process makes sure the record is not loaded yet, so the eight threads can really
    // meet in the first load. The vector has its full size before they start, which keeps the
    // references to its slots valid, and the joins come before the slots are read.
    EXPECT_IN_CHILD({
        write(object_with());
        ::setenv("VELMORA_RESOURCES", dir.path().c_str(), 1);
        std::vector<const Tables*> seen(8);
        std::vector<std::thread> threads;
        for (auto& slot : seen) threads.emplace_back([&slot] { slot = &tables(); });
        for (auto& t : threads) t.join();
        for (const Tables* t : seen) EXPECT_EQ(t, seen[0]);
    });
}

TEST_F(TablesLoader, an_empty_resource_folder_is_the_current_folder) {
    // The working directory belongs to the whole process, so changing it in the child leaves the
    // other tests alone.
    EXPECT_IN_CHILD({
        write(object_with());
        ::setenv("VELMORA_RESOURCES", "", 1);
        std::filesystem::current_path(dir.path());
        EXPECT_EQ(load_error(), "ok");
    });
}

TEST_F(TablesLoader, the_entity_id_sets_follow_the_renames) {
    // The five sets begin at different keys: the first serves keys below 14700, the others start
    // at 14700, 14830, 14860 and 15100. A rename takes effect from its own set on, so
    // minecraft:cod_mob is still in set 2 and appears as minecraft:cod in set 3. The sets are
    // derived from the loaded tables, so the file and the variable must be in place before the
    // first call.
    EXPECT_IN_CHILD({
        std::string t = object_with("ENTITIES_V1460",
                                    R"(["minecraft:pufferfish","minecraft:puffer_fish",
                                        "minecraft:cod_mob","minecraft:xp_orb","minecraft:zombie"])");
        write(t);
        ::setenv("VELMORA_RESOURCES", dir.path().c_str(), 1);
        const auto& sets = entity_id_sets();
        EXPECT_TRUE(sets[0].contains("minecraft:puffer_fish"));
        EXPECT_FALSE(sets[0].contains("minecraft:turtle"));
        EXPECT_TRUE(sets[1].contains("minecraft:turtle"));
        EXPECT_TRUE(sets[1].contains("minecraft:puffer_fish"));
        EXPECT_FALSE(sets[2].contains("minecraft:puffer_fish"));
        EXPECT_TRUE(sets[2].contains("minecraft:pufferfish"));
        EXPECT_TRUE(sets[2].contains("minecraft:cod_mob"));
        EXPECT_TRUE(sets[3].contains("minecraft:cod"));
        EXPECT_TRUE(sets[3].contains("minecraft:salmon"));  // added at set 1 as salmon_mob
        EXPECT_TRUE(sets[4].contains("minecraft:experience_orb"));
        EXPECT_FALSE(sets[4].contains("minecraft:xp_orb"));
        // Absent before the rename: neither name after it.
        EXPECT_FALSE(sets[4].contains("minecraft:snowman"));
        EXPECT_FALSE(sets[4].contains("minecraft:snow_golem"));
        EXPECT_EQ(&entity_id_set_for(14699), &sets[0]);
        EXPECT_EQ(&entity_id_set_for(14700), &sets[1]);
        EXPECT_EQ(&entity_id_set_for(14830), &sets[2]);
        EXPECT_EQ(&entity_id_set_for(14860), &sets[3]);
        EXPECT_EQ(&entity_id_set_for(15099), &sets[3]);
        EXPECT_EQ(&entity_id_set_for(15100), &sets[4]);
    });
}

}  // namespace
}  // namespace velmora::datafix::tables
