// The mod inventory: the game's "server-mods" reply read with its exact error texts, and the
// install's native-mods.json beside it.
#include "velmora/server/admin/mod_inventory.hpp"

#include <gtest/gtest.h>

#include "admin_test_support.hpp"

namespace velmora::server::admin {
namespace {

using json = nlohmann::json;
using velmora::testing::write_file;

// Checks how RuntimeMods::from_json_value reads a reply, then how mods_json joins that reading
// with the native-mods.json beside the engine program. The table test works on JSON text alone.
// The others build an Install, set the phase and pass a ScriptedGame's connector, so the answer
// depends on the phase, the scripted reply and the file. A wrong phase or a bad reply gives a 409,
// while a bad native-mods.json only empties the provenance.
TEST(RuntimeMods, ReadsBothFormsAndWordsFailuresAsTheMappingDoes) {
    struct Case {
        const char* reply;
        const char* error;  // empty: read; then `mods` is the expected id=version list
        const char* mods = "";
    };
    // A reply may be an object, where unknown keys are ignored, or an array holding the fields in
    // order: in [[["a", "1"]]] the outer array is the struct, the next its list of mods, the
    // innermost one mod as id and version. When both keys of a mod are absent, the error names
    // `id`.
    const Case cases[] = {
        {R"({"mods": []})", "", ""},
        {R"({"mods": [{"id": "a", "version": "1", "extra": 0}], "x": 1})", "", "a=1"},
        {R"([[["a", "1"]]])", "", "a=1"},
        {R"({"error": "busy"})", "missing field `mods`"},
        {R"([])", "invalid length 0, expected struct RuntimeMods with 1 element"},
        {R"([[], []])", "invalid length 2, expected fewer elements in array"},
        {R"("mods")", "invalid type: string \"mods\", expected struct RuntimeMods"},
        {R"(null)", "invalid type: unit value, expected struct RuntimeMods"},
        {R"({"mods": {}})", "invalid type: map, expected a sequence"},
        {R"({"mods": [{"id": "a"}]})", "missing field `version`"},
        {R"({"mods": [{}]})", "missing field `id`"},
        {R"({"mods": [{"id": 5, "version": "1"}]})",
         "invalid type: integer `5`, expected a string"},
        {R"({"mods": [{"id": "a", "version": 2.0}]})",
         "invalid type: floating point `2.0`, expected a string"},
        {R"({"mods": [{"id": true}]})", "invalid type: boolean `true`, expected a string"},
        {R"({"mods": [[]]})", "invalid length 0, expected struct RuntimeMod with 2 elements"},
        {R"({"mods": [["a"]]})", "invalid length 1, expected struct RuntimeMod with 2 elements"},
        {R"({"mods": [["a", "1", "x"]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"mods": [7]})", "invalid type: integer `7`, expected struct RuntimeMod"},
        {R"({"mods": [-7]})", "invalid type: integer `-7`, expected struct RuntimeMod"},
        {R"({"mods": [[1.5, "1"]]})", "invalid type: floating point `1.5`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto mods = RuntimeMods::from_json_value(json::parse(c.reply));
        if (*c.error != '\0') {
            ASSERT_FALSE(mods);
            EXPECT_EQ(mods.error(), c.error);
            continue;
        }
        ASSERT_TRUE(mods) << mods.error();
        std::string listed;
        // Entries are joined without a separator, which is enough while no case lists more than
        // one mod: two would read "a=1b=2".
        for (const auto& mod : mods->mods) listed += mod.id + "=" + mod.version;
        EXPECT_EQ(listed, c.mods);
    }
}

struct Install : test::Folder {
    // The base Folder is built before this member, so dir is ready when the path is formed.
    std::filesystem::path program = dir / "engine" / "velmora-engine";
    Install() {
        std::filesystem::create_directories(program.parent_path());
        write_file(program, "#!/bin/sh\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        // Replaces the server.toml that Folder wrote, so the online_mode line is gone and the
        // engine path is the one setting left.
        write_file(dir / "server.toml", "[engine]\npath = \"" + program.string() + "\"\n");
    }
};

TEST(ModInventory, AnswersTheGamesModsWithTheInstallsProvenance) {
    Install f;
    test::ScriptedGame game{[](const std::string& line) -> std::expected<json, std::string> {
        // A wrong request line gets a reply without `mods`, which would be refused, so a
        // successful answer shows that "server-mods" was asked.
        if (line != "server-mods") return json{{"error", "unknown"}};
        return json{{"mods", {{{"id", "velmora"}, {"version", "0.1.0"}}}}};
    }};
    f.state->set_phase(Phase::running);

    // No native-mods.json exists yet: `found` is false and the other engine keys are null instead
    // of absent. dump() writes object keys in sorted order, so the expected text doesn't depend on
    // the order they were set in.
    auto without = mods_json(*f.state, game.connector());
    ASSERT_TRUE(without) << without.error().message;
    EXPECT_EQ(without->dump(),
              R"({"mods":[{"id":"velmora","version":"0.1.0"}],"provenance":{"engine":)"
              R"({"base":null,"found":false,"hooks":null,"target":null,"velmora":null},)"
              R"("native":[]}})");

    // `base` and `hooks` pass through as they are, "other" is dropped and the absent "velmora"
    // becomes null. Each element of `mods` keeps its place: "bare" isn't an object and turns into
    // three nulls, and the sha256 of b stays the number 5.
    write_file(f.program.parent_path() / "native-mods.json",
               R"({"target": "26.3", "base": {"loader": "x"}, "hooks": [1], "other": 1,)"
               R"( "mods": [{"id": "a", "version": "1"}, "bare", {"id": "b", "sha256": 5}]})");
    auto with = mods_json(*f.state, game.connector());
    ASSERT_TRUE(with);
    EXPECT_EQ((*with)["provenance"].dump(),
              R"({"engine":{"base":{"loader":"x"},"found":true,"hooks":[1],"target":"26.3",)"
              R"("velmora":null},"native":[{"id":"a","sha256":null,"version":"1"},)"
              R"({"id":null,"sha256":null,"version":null},{"id":"b","sha256":5,"version":null}]})");

    // A file that isn't JSON still counts as found, with null fields and an empty native list, and
    // the request as a whole still succeeds.
    write_file(f.program.parent_path() / "native-mods.json", "{not json");
    auto broken = mods_json(*f.state, game.connector());
    ASSERT_TRUE(broken);
    EXPECT_EQ((*broken)["provenance"]["engine"]["found"], true);
    EXPECT_EQ((*broken)["provenance"]["engine"]["target"], nullptr);
    EXPECT_EQ((*broken)["provenance"]["native"], json::array());
}

TEST(ModInventory, RefusesWithoutAReadableInventory) {
    struct Case {
        Phase phase;
        std::expected<json, std::string> reply;
        const char* message;
    };
    // The stopped case scripts an empty object, which would give the "missing field `mods`" text
    // if it were read, so its message shows that the phase decides first. An {"error": ...} reply
    // has no wording of its own: it is reported as lacking `mods`.
    const Case cases[] = {
        {Phase::stopped, json::object(), "the game isn't running right now"},
        {Phase::running, std::unexpected(std::string("the connection ended")),
         "the game didn't answer: the connection ended"},
        {Phase::running, json{{"error", "unknown request"}},
         "the game's mod inventory is unavailable: missing field `mods`"},
        {Phase::running, json{{"mods", {{{"id", "a"}}}}},
         "the game's mod inventory is unavailable: missing field `version`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Install f;
        // The script returns a copy of c.reply; c is held by reference and outlives the game,
        // which is rebuilt on each pass.
        test::ScriptedGame game{[&](const std::string&) { return c.reply; }};
        f.state->set_phase(c.phase);
        auto answer = mods_json(*f.state, game.connector());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), (Refusal{409, c.message}));
    }
}

}  // namespace
}  // namespace velmora::server::admin
