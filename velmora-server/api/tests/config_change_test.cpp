// Settings changes by name: reading assignments, writing them in one edit, the live forms a
// running game gets, and the settings as JSON with secrets hidden.
#include "velmora/server/api/config_change.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "velmora/server_launch/settings.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::api {
namespace {

namespace toml = server_launch::toml;

// Tests that take texts of the form section.name=value through parsing and through an edit of a
// server.toml in a temporary folder, and compare the results with exact texts. The parsing tests
// need only a table of default settings. The tests of apply_config_changes hand it a folder, the
// texts and either no sender or a lambda that plays the game, then check the outcome's lists and
// read the file back from disk. Tests share no folder, so they can run in any order.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that dies at the end of the statement, which flushes and closes the
// file, so a read right after it finds the whole text. Binary mode keeps the line feeds as they
// are.
void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The two comments, the blank line between the tables and the untouched max_players are there to
// show an edit that rewrites more than the values it was asked to change.
constexpr std::string_view commented_toml =
    "# my server\n[server]\nmotd = \"Hello\" # shown in the list\nmax_players = 20\n\n"
    "[world]\ndifficulty = \"easy\"\n";

// A server folder with its settings file, both gone when the object is destroyed.
struct Folder {
    testing::TempDir dir;
    explicit Folder(std::string_view toml = commented_toml) {
        write_file(dir.path() / "server.toml", toml);
    }
    // Reads the disk on each call, so it shows what the tested call left there and not the text
    // the constructor was given.
    [[nodiscard]] std::string toml_text() const { return read_file(dir.path() / "server.toml"); }
};

TEST(ParseConfigAssignment, converts_each_value_to_its_keys_type) {
    // The type of a known key comes from the value it has in this table, so the same kind of text
    // can become a number, a boolean or a string depending on the key.
    const toml::Table current = server_launch::Settings{}.to_toml_table();
    struct Case {
        const char* text;
        const char* section;
        const char* name;
        toml::Value value;
    };
    // A number key takes a plus sign and leading zeros: +20 gives 20 and 0050 gives 50. Under
    // properties the text itself decides: 0, 1 and -3 become integers, while +5 and 007 stay
    // strings. A properties name may hold a dot, as rcon.port does.
    for (const auto& c : {
             // Spaces around the key and the value are dropped, and only the first equals sign
             // splits, so server.motd=a=b gives the value a=b.
             Case{"world.difficulty=hard", "world", "difficulty", "hard"},
             Case{"  world.difficulty =  hard  ", "world", "difficulty", "hard"},
             Case{"server.motd=a=b", "server", "motd", "a=b"},
             Case{"server.max_players=+20", "server", "max_players", std::int64_t{20}},
             Case{"server.max_players=0050", "server", "max_players", std::int64_t{50}},
             Case{"server.port=-9223372036854775808", "server", "port", INT64_MIN},
             Case{"server.online_mode=yes", "server", "online_mode", true},
             Case{"server.online_mode=off", "server", "online_mode", false},
             Case{"properties.spawn-protection=0", "properties", "spawn-protection",
                  std::int64_t{0}},
             Case{"properties.level-name=007", "properties", "level-name", "007"},
             Case{"properties.x=+5", "properties", "x", "+5"},
             Case{"properties.x=-3", "properties", "x", std::int64_t{-3}},
             Case{"properties.x=", "properties", "x", ""},
             Case{"properties.rcon.port=1", "properties", "rcon.port", std::int64_t{1}},
         }) {
        // The assertion stops the test here on a refusal, since the checks below read through
        // `change` and need it to hold a value.
        const auto change = parse_config_assignment(c.text, current);
        ASSERT_TRUE(change) << c.text << ": " << change.error();
        EXPECT_EQ(change->section, c.section) << c.text;
        EXPECT_EQ(change->key, c.name) << c.text;
        EXPECT_TRUE(change->value == c.value) << c.text;
        // The kind is compared on its own, so the test does not depend on how equality of two
        // values treats different kinds.
        EXPECT_EQ(change->value.kind(), c.value.kind()) << c.text;
    }
}

TEST(ParseConfigAssignment, refuses_with_a_message_naming_the_key_as_written) {
    const toml::Table current = server_launch::Settings{}.to_toml_table();
    const std::string not_a_setting = " is not a setting (`velmora-server config` lists them)";
    // The key is looked up without its outer spaces but quoted with them: " backups.keep "
    // followed by " is 1001" gives the two spaces in that message. 9223372036854775808 is one more
    // than a signed 64-bit integer holds, so it counts as no number. Boolean words are matched
    // with their case: yes is taken above, Yes is not.
    for (const auto& [text, message] : std::initializer_list<std::pair<const char*, std::string>>{
             {"server.port", "server.port: write KEY=VALUE, like world.difficulty=hard"},
             {"port=1", "port: name a setting as section.name, like server.port"},
             {"server.nosuch=1", "server.nosuch" + not_a_setting},
             {"anticheat.timer.enabled=false", "anticheat.timer.enabled" + not_a_setting},
             {"nosuch.x=1", "nosuch.x" + not_a_setting},
             {"properties.=1", "properties." + not_a_setting},
             {"server.view_distance=40", "server.view_distance is 40: use 2 to 32"},
             {"server.view_distance=-1", "server.view_distance is -1: use 2 to 32"},
             {"server.max_players=0", "server.max_players is 0: use 1 to 1000"},
             {" backups.keep =1001", " backups.keep  is 1001: use 1 to 1000"},
             {"server.view_distance=ten", "server.view_distance is a number, not ten"},
             {"server.port=", "server.port is a number, not "},
             {"server.port=+", "server.port is a number, not +"},
             {"server.port=+-5", "server.port is a number, not +-5"},
             {"server.port=1e3", "server.port is a number, not 1e3"},
             {"server.port=9223372036854775808",
              "server.port is a number, not 9223372036854775808"},
             {"server.online_mode=Yes", "server.online_mode is on or off: use true or false"},
             {"server.online_mode=1", "server.online_mode is on or off: use true or false"},
         }) {
        const auto change = parse_config_assignment(text, current);
        // Both outcomes become one string, so error() is called only when there is an error, and a
        // text taken by mistake shows up as "accepted".
        EXPECT_EQ(change ? std::string("accepted") : change.error().message, message) << text;
    }
}

TEST(ApplyConfigChanges, saves_every_key_once_in_one_edit_that_keeps_the_layout) {
    Folder folder;
    const std::vector<std::string> texts{"world.difficulty=easy", "server.motd=Hi",
                                         "world.difficulty=hard"};
    // A null sender means no game is there to tell: running is false, and the applied and restart
    // lists stay empty.
    const auto outcome = apply_config_changes(folder.dir.path(), texts, nullptr);
    ASSERT_TRUE(outcome) << outcome.error();
    // The last of two assignments to one key wins and also sets its place: world.difficulty comes
    // first and third, so it is listed after server.motd, with the value hard.
    EXPECT_EQ(
        outcome->to_json().dump(),
        R"({"applied":[],"restart":[],"running":false,"saved":["server.motd","world.difficulty"]})");
    EXPECT_EQ(folder.toml_text(),
              "# my server\n[server]\nmotd = \"Hi\" # shown in the list\nmax_players = 20\n\n"
              "[world]\ndifficulty = \"hard\"\n");
}

TEST(ApplyConfigChanges, writes_nothing_when_one_assignment_or_the_edited_file_is_wrong) {
    for (const std::vector<std::string>& texts : {
             // The good assignment stands before the refused one, so saving them one at a time
             // would leave difficulty at hard in the file.
             std::vector<std::string>{"world.difficulty=hard", "server.view_distance=99"},
             std::vector<std::string>{"world.difficulty=extreme"},
             std::vector<std::string>{"properties.max-players=5"},
         }) {
        // A new folder for each case, so a write made by one case cannot show up in the next.
        Folder folder;
        const auto outcome = apply_config_changes(folder.dir.path(), texts, nullptr);
        EXPECT_FALSE(outcome) << texts.back();
        EXPECT_EQ(folder.toml_text(), commented_toml) << texts.back();
    }
}

TEST(ApplyConfigChanges, reports_a_missing_settings_file_with_the_init_hint) {
    // A bare folder instead of Folder, so there is no server.toml to open.
    testing::TempDir dir;
    const std::vector<std::string> texts{"world.difficulty=hard"};
    const auto outcome = apply_config_changes(dir.path(), texts, nullptr);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find("(run `velmora-server init` first)"), std::string::npos)
        << outcome.error();
}

TEST(ApplyConfigChanges, hands_changed_live_keys_to_the_game_and_sorts_the_rest) {
    Folder folder;
    std::vector<std::string> sent;
    // The answer says whether the game took the line. A refusal moves a live key to the restart
    // list, as server.motd shows below.
    const LiveSender game = [&](std::string_view line) {
        sent.emplace_back(line);
        return line.find("motd") == std::string_view::npos;  // the game refuses the motd
    };
    const std::vector<std::string> texts{
        "world.difficulty=hard",    "server.max_players=50", "server.whitelist=off",
        "world.game_mode=creative", "server.motd=New",       "server.port=25570",
        "backups.every=2h",         "updates.keep=3",        "server.online_mode=true"};
    const auto outcome = apply_config_changes(folder.dir.path(), texts, game);
    ASSERT_TRUE(outcome) << outcome.error();
    // Lines go out in the order of the assignments. The port, the backup and update keys and the
    // unchanged online_mode send none. The management lines carry typed JSON, so 50 is a number
    // there and New a string.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "console difficulty hard",
                        R"(management 0 {"method":"serversettings/max_players/set","value":50})",
                        "console whitelist off",
                        "console defaultgamemode creative",
                        R"(management 0 {"method":"serversettings/motd/set","value":"New"})",
                    }));
    EXPECT_EQ(outcome->applied, (std::vector<std::string>{"world.difficulty", "server.max_players",
                                                          "server.whitelist", "world.game_mode",
                                                          "backups.every", "updates.keep"}));
    // server.online_mode is already true: saved, but neither applied nor waiting.
    EXPECT_EQ(outcome->restart, (std::vector<std::string>{"server.motd", "server.port"}));
    EXPECT_TRUE(outcome->running);
    EXPECT_EQ(outcome->saved.size(), texts.size());
}

TEST(ApplyConfigChanges, a_stopped_game_takes_only_what_needs_no_request) {
    Folder folder;
    // Refuses each line, yet the outcome still says running, because that follows from a sender
    // being given and not from its answers.
    const LiveSender stopped = [](std::string_view) { return false; };
    const std::vector<std::string> texts{"world.difficulty=hard", "backups.every=2h",
                                         "world.difficulty=hard", "server.max_players=20"};
    const auto outcome = apply_config_changes(folder.dir.path(), texts, stopped);
    ASSERT_TRUE(outcome) << outcome.error();
    // difficulty goes from easy to hard but its line is refused, so it waits for a restart.
    // max_players is already 20 in the file, so it is saved and in neither other list.
    EXPECT_EQ(outcome->to_json().dump(),
              R"({"applied":["backups.every"],"restart":["world.difficulty"],"running":true,)"
              R"("saved":["backups.every","world.difficulty","server.max_players"]})");
}

TEST(ConfigJson, hides_every_secret_that_is_set) {
    Folder folder(
        "[api]\ntoken = \"api-secret-1234567\"\n[discord]\nwebhook = \"\"\n"
        "[properties]\n\"rcon.password\" = \"rcon-secret\"\n"
        "\"management-server-secret\" = \"mgmt-secret\"\n\"level-type\" = \"flat\"\n");
    const auto config = config_json(folder.dir.path());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ((*config)["api"]["token"], "(set)");
    EXPECT_EQ((*config)["discord"]["webhook"], "");
    EXPECT_EQ((*config)["properties"]["rcon.password"], "(set)");
    EXPECT_EQ((*config)["properties"]["management-server-secret"], "(set)");
    EXPECT_EQ((*config)["properties"]["level-type"], "flat");
    // The file has no server table, so this port comes from the defaults: the JSON shows the
    // settings in force, not just the file's text.
    EXPECT_EQ((*config)["server"]["port"], 25565);
    // Searching the whole dump also finds a secret copied under another key, and searching for its
    // first part finds one that was merely cut short.
    for (const char* secret : {"api-secret", "rcon-secret", "mgmt-secret"})
        EXPECT_EQ(config->dump().find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace velmora::server::api
