// The status and players reports built from replies of every shape: missing and mistyped
// members take their defaults and never fail.
#include "status_commands.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "fake_control_api.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

using nlohmann::json;
using velmora::testing::TempDir;

// Each pair of cases sits on either side of a unit change: 59 and 60, 3599 and 3600, 86399 and
// 86400. Whatever is smaller than the units shown is dropped, not rounded, so 3599 s reads 59 min.
// 90061 s is one day, one hour and 61 s and reads "1 d 1 h". Minutes after hours have two digits,
// hours after days have no padding.
TEST(StatusReport, durations_read_in_the_largest_units_that_fit) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0 s"},           {59, "59 s"},         {60, "1 min"},          {3599, "59 min"},
        {3600, "1 h 00 min"}, {3661, "1 h 01 min"}, {86399, "23 h 59 min"}, {86400, "1 d 0 h"},
        {90061, "1 d 1 h"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(duration_text(seconds), text) << seconds;
}

// The engine's own uptime wins over the server's: 30 is shown although 4000 is there too. Without
// it 4000 s reads as 1 h 06 min, the last 40 s dropped. A phase that is no string becomes "?",
// while an empty string is kept and leaves an empty line. A crash count of 0 hides last_crash, and
// an array in place of the object acts like one without members.
TEST(StatusReport, the_first_line_holds_phase_uptime_and_crashes) {
    const std::pair<json, std::string> cases[] = {
        {{{"phase", "running"}, {"engine_uptime_seconds", 30}, {"uptime_seconds", 4000}},
         "Running, up 30 s\n"},
        {{{"phase", "running"}, {"uptime_seconds", 4000}}, "Running, up 1 h 06 min\n"},
        {{{"phase", "restarting"}}, "Restarting\n"},
        {{{"phase", ""}}, "\n"},
        {{{"phase", 3}, {"uptime_seconds", "9"}}, "?\n"},
        {{{"phase", "running"}, {"crashes", 1}}, "Running, 1 crash (last: ?)\n"},
        {{{"phase", "running"}, {"crashes", 3}, {"last_crash", "out of memory"}},
         "Running, 3 crashes (last: out of memory)\n"},
        {{{"phase", "running"}, {"crashes", 0}, {"last_crash", "x"}}, "Running\n"},
        {json::array(), "?\n"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(status_report(status), text) << status;
}

TEST(StatusReport, sample_lines_show_only_what_the_sample_holds) {
    // Values that have to be rounded: 19.96 prints as 20.0 and 12.34 as 12.3. The player with only
    // a uuid is left out of both the names and the count, so three entries read as "2 of 20".
    const json game = {{"tps", 19.96},
                       {"mspt", {{"average", 12.34}, {"p95", 40.0}}},
                       {"players", {{{"name", "Alice"}}, {{"uuid", "x"}}, {{"name", "Bob"}}}},
                       {"max_players", 20},
                       {"chunks", 1234}};
    // The memory figure uses decimal units: 1234567890 bytes are 1.23 GB. A game object that holds
    // nothing but an mspt average gives no game lines at all, and a mistyped rss_bytes drops its
    // line instead of printing a zero.
    const std::pair<json, std::string> cases[] = {
        {{{"game", game}, {"rss_bytes", 1234567890}, {"cpu_percent", 12.4}},
         "TPS 20.0, MSPT 12.3 ms average, 40.0 ms P95\n"
         "2 of 20 players: Alice, Bob, 1234 chunks loaded\n"
         "RAM 1.23 GB, CPU 12 % of a core\n"},
        {{{"game", {{"tps", 20}, {"paused", true}, {"players", json::array()}}}},
         "TPS 20.0, MSPT 0.0 ms average, 0.0 ms P95 (paused: nobody online)\n"
         "0 of 0 players, 0 chunks loaded\n"},
        {{{"game", {{"mspt", {{"average", 3}}}}}, {"cpu_percent", 50}}, "CPU 50 % of a core\n"},
        {{{"rss_bytes", "big"}}, ""},
    };
    for (const auto& [sample, text] : cases) {
        // The fixed phase carries no uptime or crashes, so the first line is plain "Running" and
        // the expected texts hold just the sample's lines.
        EXPECT_EQ(status_report({{"phase", "running"}, {"sample", sample}}), "Running\n" + text)
            << sample;
    }
}

// A busy update hides the available release, so the user isn't told to install what is already on
// its way. A missing installed version reads "?", and an installed version alone gives no line.
TEST(StatusReport, the_update_line_prefers_what_an_update_is_doing) {
    const std::pair<json, std::string> cases[] = {
        {{{"busy", "downloading"}, {"available", "v2"}}, "Updating: downloading\n"},
        {{{"available", "v2"}, {"installed", "v1"}},
         "Velmora v2 is out (this server runs v1): `velmora-server update` installs it\n"},
        {{{"available", "v2"}},
         "Velmora v2 is out (this server runs ?): `velmora-server update` installs it\n"},
        {{{"installed", "v1"}}, ""},
    };
    for (const auto& [update, text] : cases)
        EXPECT_EQ(status_report({{"phase", "running"}, {"update", update}}), "Running\n" + text);
}

TEST(PlayersReport, lists_each_group_with_its_defaults) {
    // Op levels 0, 2.5 and -1 all print without "op", but a missing ping shows as null and a
    // string ping keeps its JSON quotes. An empty ban reason still gets its brackets where a
    // missing one gets none, and a whitelist entry without a name leaves an empty place after the
    // comma.
    const json players = {
        {"online",
         {{{"name", "Alice"}, {"op_level", 4}, {"ping_ms", 35}},
          {{"name", "Bob"}, {"op_level", 0}, {"ping_ms", 35}},
          {{"name", "Cy"}, {"op_level", 2.5}},
          {{"name", "Di"}, {"op_level", -1}, {"ping_ms", "?"}}}},
        {"max_players", 20},
        {"ops", {{{"name", "Alice"}, {"level", 4}}, {{"name", "Eve"}}}},
        {"whitelist", {{"enabled", true}, {"players", {{{"name", "Alice"}}, {{"uuid", "u"}}}}}},
        {"bans",
         {{{"name", "Mal"}, {"reason", ""}},
          {{"name", "Ned"}},
          {{"name", "Oz"}, {"reason", "grief"}}}},
        {"ip_bans", {{{"ip", "10.0.0.9"}, {"reason", "bots"}}}},
    };
    EXPECT_EQ(players_report(players),
              "Online (4/20): Alice (op 4, 35 ms), Bob (35 ms), Cy (null ms), Di (\"?\" ms)\n"
              "Operators: Alice (4), Eve (null)\n"
              "Whitelist (on): Alice, \n"
              "Banned: Mal (), Ned, Oz (grief)\n"
              "Banned addresses: 10.0.0.9 (bots)\n");
    // A null max_players is what reads as a game that isn't running. A list of the wrong type,
    // here the string for ops, and a list that is missing both read "none", as an empty one does.
    EXPECT_EQ(players_report({{"max_players", nullptr},
                              {"whitelist", {{"enabled", false}, {"players", json::array()}}},
                              {"ops", "nobody"}}),
              "Online: the game isn't running\nOperators: none\nWhitelist (off): none\n"
              "Banned: none\nBanned addresses: none\n");
}

TEST(StatusCommands, a_folder_without_a_server_reports_stopped_and_its_own_lists) {
    // The folder holds ops.json and nothing else, so the operators below can come from that file
    // alone, and the other groups show their texts for empty lists.
    TempDir dir;
    velmora::testing::write_file(
        dir / "ops.json",
        R"([{"uuid":"00000000-0000-0000-0000-0000000000a1","name":"Alice","level":4,"bypassesPlayerLimit":false}])");
    const std::pair<bool, std::string> cases[] = {{false, "Stopped.\n"},
                                                  {true, "{\"phase\":\"stopped\"}\n"}};
    for (const auto& [as_json, text] : cases) {
        std::ostringstream out;
        ASSERT_TRUE(cli_status(dir.path(), as_json, out));
        EXPECT_EQ(out.str(), text);
    }
    std::ostringstream out;
    ASSERT_TRUE(cli_players(dir.path(), false, out));
    EXPECT_EQ(out.str(),
              "Online: the game isn't running\nOperators: Alice (4)\nWhitelist (off): none\n"
              "Banned: none\nBanned addresses: none\n");
}

TEST(StatusCommands, json_output_is_the_reply_on_one_line_with_sorted_members) {
    TempDir dir;
    // The fake is given the same folder as the command, which gets no other hint of where to send
    // its request.
    testing::FakeControlApi api(dir.path());
    // The line break in the body and the unsorted members, also in the nested object, show that
    // the reply is parsed and written anew and not copied through.
    api.answer(testing::http_reply(
        200, "{\"phase\":\"running\",\n \"crashes\":0,\"a\":{\"z\":1,\"b\":2}}"));
    std::ostringstream out;
    ASSERT_TRUE(cli_status(dir.path(), true, out));
    EXPECT_EQ(out.str(), "{\"a\":{\"b\":2,\"z\":1},\"crashes\":0,\"phase\":\"running\"}\n");
    // With an empty body there is no message to pass on, so the status code becomes the error. The
    // stream stays empty even with JSON asked for, so a script reading it finds no half-written
    // object.
    api.answer(testing::http_reply(500, ""));
    std::ostringstream failed;
    EXPECT_EQ(cli_players(dir.path(), true, failed).error().message,
              "the server answered HTTP 500");
    EXPECT_EQ(failed.str(), "");
}

}  // namespace
}  // namespace velmora::server::cli
