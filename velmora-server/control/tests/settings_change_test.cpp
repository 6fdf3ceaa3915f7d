// Tests of the management request for a setting and of its sending to a running game.
#include "velmora/server/settings_change.hpp"

#include <gtest/gtest.h>

#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/temp_dir.hpp"

using nlohmann::json;
using velmora::server::management_set_command;
using velmora::server::send_to_running_game;
using velmora::server::SettingsChangeOutcome;
using velmora::testing::FakeEngine;

// Checks the text that carries a setting to the game, the JSON report of a change, and the sender
// that joins them to the engine connection. The command must be a single line, because the control
// client rejects a request with a line break in it. The sender is tried against a FakeEngine that
// records connections and lines.
TEST(ManagementSetCommand, builds_one_compact_line_with_members_in_key_order) {
    struct Case {
        const char* name;
        json value;
        const char* line;
    };
    for (const Case& c : {
             Case{"max_players", 50,
                  R"(management 0 {"method":"serversettings/max_players/set","value":50})"},
             Case{"motd", "Hello \"world\"",
                  R"(management 0 {"method":"serversettings/motd/set","value":"Hello \"world\""})"},
             Case{"motd", "two\nlines",
                  R"(management 0 {"method":"serversettings/motd/set","value":"two\nlines"})"},
             Case{"motd", "Grüße",
                  "management 0 {\"method\":\"serversettings/motd/set\",\"value\":\"Grüße\"}"},
         }) {
        EXPECT_EQ(management_set_command(c.name, c.value), c.line);
    }
}

TEST(SettingsChangeOutcome, writes_four_members_in_key_order) {
    EXPECT_EQ(SettingsChangeOutcome{}.to_json().dump(),
              R"({"applied":[],"restart":[],"running":false,"saved":[]})");
    // The initialisers follow the declaration order saved, applied, restart, running, which is not
    // the order of the output.
    SettingsChangeOutcome outcome{
        {"server.motd", "server.port"}, {"server.motd"}, {"server.port"}, true};
    EXPECT_EQ(
        outcome.to_json().dump(),
        R"({"applied":["server.motd"],"restart":["server.port"],"running":true,"saved":["server.motd","server.port"]})");
}

TEST(SendToRunningGame, sends_only_while_the_game_runs) {
    velmora::testing::TempDir dir;
    FakeEngine engine(dir.path(), "t",
                      [](const std::string&) { return std::optional<std::string>("{}"); });
    EXPECT_FALSE(send_to_running_game(false, dir.path())("console say hi"));
    // The phase is tested before connecting, so the engine sees no connection at all, not merely
    // no command.
    EXPECT_EQ(engine.connections(), 0);
    EXPECT_TRUE(send_to_running_game(true, dir.path())("console say hi"));
    EXPECT_EQ(engine.lines(), (std::vector<std::string>{"auth t", "console say hi"}));
}
