// The players listing: the game's players with their operator level beside the four lists,
// and the whitelist switch as the game sees it.
#include "velmora/server/admin/players_listing.hpp"

#include <gtest/gtest.h>

#include "admin_test_support.hpp"

namespace velmora::server::admin {
namespace {

using json = nlohmann::json;
using velmora::testing::write_file;

// Ends in a lowercase a1. The second player of the join test has the same id with a capital A1, so
// the two differ only in letter case.
constexpr const char* alice = "00000000-0000-0000-0000-0000000000a1";

TEST(PlayersListing, EmptyFolderWithoutAGame) {
    test::Folder f;
    test::ScriptedGame game;
    f.state->set_phase(Phase::stopped);
    // The dump can be compared as one text because nlohmann's json keeps object keys sorted.
    // Without a reply from the game the player limit is null, not 0.
    EXPECT_EQ(players_json(*f.state, game.connector()).dump(),
              R"({"bans":[],"ip_bans":[],"max_players":null,"online":[],"ops":[],)"
              R"("whitelist":{"enabled":true,"players":[]}})");
    EXPECT_TRUE(game.lines.empty()) << "a stopped game is not asked";
}

TEST(PlayersListing, JoinsTheGamesPlayersWithTheLists) {
    test::Folder f;
    write_file(f.dir / "ops.json",
               std::string(R"([{"uuid": ")") + alice +
                   R"(", "name": "Alice", "level": 2, "bypassesPlayerLimit": false}])");
    write_file(f.dir / "whitelist.json",
               std::string(R"([{"uuid": ")") + alice + R"(", "name": "Alice"}])");
    write_file(f.dir / "banned-players.json",
               R"([{"uuid": "00000000-0000-0000-0000-0000000000b0", "name": "Bob",)"
               R"( "created": "2024-01-02 03:04:05 +0000", "source": "Server",)"
               R"( "expires": "forever"}])");
    // Text that doesn't parse as JSON; it must not keep the other three lists from being read.
    write_file(f.dir / "banned-ips.json", "not json");
    test::ScriptedGame game{[](const std::string&) -> std::expected<json, std::string> {
        // In nlohmann's json a braced list made up of pairs that start with a string becomes an
        // object, any other list an array. So each player is an object and "players" an array of
        // three.
        return json{{"max_players", 20},
                    {"players",
                     {{{"name", "Alice"}, {"uuid", alice}, {"op_level", 9}},
                      {{"name", "Shouty"}, {"uuid", "00000000-0000-0000-0000-0000000000A1"}},
                      {{"name", "NoUuid"}}}}};
    }};
    f.state->set_phase(Phase::running);
    const auto listing = players_json(*f.state, game.connector());
    EXPECT_EQ(game.lines, std::vector<std::string>{"server-status"});
    EXPECT_EQ(listing["max_players"], 20);
    // Stops the test on a mismatch, because indexing a const json array past its end is undefined.
    ASSERT_EQ(listing["online"].size(), 3u);
    EXPECT_EQ(listing["online"][0]["op_level"], 2) << "the game's own op_level is replaced";
    EXPECT_EQ(listing["online"][1]["op_level"], 0) << "UUIDs match byte for byte";
    // A player without a uuid matches no operator entry, yet stays in the list at level 0.
    EXPECT_EQ(listing["online"][2]["op_level"], 0);
    EXPECT_EQ(listing["ops"].dump(),
              std::string(R"([{"level":2,"name":"Alice","uuid":")") + alice + R"("}])");
    // An expiry of "forever" becomes null, and so does the reason, which the file leaves out.
    EXPECT_EQ(listing["bans"].dump(),
              R"([{"created":"2024-01-02 03:04:05 +0000","expires":null,"name":"Bob",)"
              R"("reason":null,"source":"Server","uuid":"00000000-0000-0000-0000-0000000000b0"}])");
    EXPECT_EQ(listing["ip_bans"], json::array()) << "an unreadable list is shown empty";
    EXPECT_EQ(listing["whitelist"]["players"].size(), 1u);
}

TEST(PlayersListing, WhitelistSwitchComesFromServerPropertiesFirst) {
    struct Case {
        const char* properties;  // null: no file
        bool toml_whitelist;
        bool enabled;
    };
    const Case cases[] = {
        {"white-list=false\n", true, false},
        {"white-list=true\n", false, true},
        {"white-list=TRUE\n", true, false},
        {"white-list=true \n", true, false},
        {"motd=hi\n", true, true},
        {"motd=hi\n", false, false},
        {nullptr, false, false},
        {"bad=\\u12\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.properties ? c.properties : "(none)");
        // A new folder for each row, so a server.properties from an earlier row can't decide a
        // later one.
        test::Folder f;
        write_file(f.dir / "server.toml",
                   std::string("[server]\nwhitelist = ") + (c.toml_whitelist ? "true" : "false"));
        if (c.properties) write_file(f.dir / "server.properties", c.properties);
        EXPECT_EQ(players_listing(f.dir.path(), nullptr)["whitelist"]["enabled"], c.enabled);
    }
    test::Folder broken;
    // The section header is never closed, so the TOML doesn't parse; the switch then reads as off
    // and the listing still comes back.
    write_file(broken.dir / "server.toml", "[server\n");
    EXPECT_EQ(players_listing(broken.dir.path(), nullptr)["whitelist"]["enabled"], false);
}

}  // namespace
}  // namespace velmora::server::admin
