// velmora-server config: the listing, `config set` with and without a running game, its
// words, and server.toml as Python's tomllib reads it afterwards.
#include "config_command.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server_folder.hpp"
#include "velmora/testing/fake_engine_endpoint.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Runs `config` on a temporary folder with a small server.toml, then checks the printed text, the
// returned error and the file itself. The in-process tests go through config(), which hands
// cli_config a GameProbe whose answer plays the server's state: an empty optional for no server,
// false for a server whose game is stopped, true for a running game. Where console lines or
// connections matter, a FakeEngine is set up on the same folder before the command runs. The last
// two tests run the built program as a child process, the final one against a real background
// server.
constexpr std::string_view server_toml =
    "# the server\n[server]\nmotd = \"Hello\"  # in the server list\n\n"
    "[world]\ndifficulty = \"easy\"\n\n[api]\ntoken = \"0123456789abcdef\"\n";

struct Run {
    std::expected<int, core::Error> result;
    std::string out;
};

// Runs the command to its end before reading the stream, so `out` holds whatever was printed even
// when `result` is an error. The two are checked apart: failures come back as a value and are not
// printed here.
Run config(const std::filesystem::path& dir, std::vector<std::string> words,
           const GameProbe& probe) {
    std::ostringstream out;
    auto result = cli_config(dir, words, out, probe);
    return {std::move(result), out.str()};
}

// The probe itself succeeds here: the expected holds a value, and the empty optional inside it
// says that there is no server. A probe that fails returns std::unexpected instead, which the
// command treats differently.
GameProbe no_server() {
    return [](const std::filesystem::path&) -> std::expected<std::optional<bool>, core::Error> {
        return std::nullopt;
    };
}

// Both answers mean that a server is there; `running` only says whether its game is up. So false
// is not the same as no_server(): with false some keys can still be applied at once.
GameProbe server_with_game(bool running) {
    return
        [running](const std::filesystem::path&) -> std::expected<std::optional<bool>, core::Error> {
            return running;
        };
}

// The member `dir` is constructed before the constructor's body runs, so the folder exists when
// server.toml is written into it. Each test makes its own Folder and starts from the same text.
struct Folder {
    testing::TempDir dir;
    Folder() { write_file(dir.path() / "server.toml", server_toml); }
};

TEST(ConfigCommand, lists_every_setting_as_compact_json_with_secrets_hidden) {
    Folder folder;
    const auto text = config(folder.dir.path(), {}, no_server());
    ASSERT_TRUE(text.result) << text.result.error();
    // The newlines at both ends make each match a whole line. The file sets no port, so 25565
    // shows that defaults are listed next to the file's own values.
    for (const char* line : {"\nserver.port = 25565\n", "\nserver.motd = \"Hello\"\n",
                             "\nworld.difficulty = \"easy\"\n", "\napi.token = \"(set)\"\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line;
    // The whole output is searched, so the token may not show up under another key or in a message
    // either.
    EXPECT_EQ(text.out.find("0123456789abcdef"), std::string::npos);

    const auto as_json = config(folder.dir.path(), {"--json"}, no_server());
    ASSERT_TRUE(as_json.result);
    // The first newline is also the last character, so the JSON takes one line and ends with a
    // newline.
    ASSERT_EQ(as_json.out.find('\n'), as_json.out.size() - 1) << "one line";
    const auto parsed = json::parse(as_json.out);
    EXPECT_EQ(parsed["world"]["difficulty"], "easy");
    EXPECT_EQ(parsed["api"]["token"], "(set)");
}

TEST(ConfigCommand, refuses_other_words_with_the_usage) {
    Folder folder;
    const std::string usage =
        "config takes no arguments, or `set KEY=VALUE...` (for example: config set "
        "world.difficulty=hard)";
    // The four cases are `set` with no pair, an unknown word, `set` followed only by the flag, and
    // the flag ahead of unknown words. The flag doesn't count as a pair, so the third is refused
    // like the first.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"set"}, {"list"}, {"set", "--json"}, {"--json", "get", "x"}}) {
        const auto run = config(folder.dir.path(), words, no_server());
        ASSERT_FALSE(run.result) << words[0];
        EXPECT_EQ(run.result.error().message, usage);
    }
    EXPECT_EQ(read_file(folder.dir.path() / "server.toml"), server_toml);
}

TEST(ConfigCommand, set_without_a_server_saves_for_the_next_start) {
    Folder folder;
    const auto run = config(folder.dir.path(), {"set", "world.difficulty=hard"}, no_server());
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.out, "Saved world.difficulty: the server uses them from its next start.\n");

    // `--json` is accepted between `set` and the pairs. The value differs from the file's "Hello",
    // so the key is reported as saved; without a server, `applied` and `restart` stay empty.
    const auto as_json =
        config(folder.dir.path(), {"set", "--json", "server.motd=hi"}, no_server());
    ASSERT_TRUE(as_json.result);
    EXPECT_EQ(as_json.out,
              "{\"applied\":[],\"restart\":[],\"running\":false,\"saved\":[\"server.motd\"]}\n");
}

// Sections the file leaves out hold their defaults; their keys are settings all the same, and
// setting one writes the section after the file's own text, which stays byte for byte.
TEST(ConfigCommand, set_writes_a_section_that_only_had_its_defaults) {
    Folder folder;
    // Three spellings of a boolean go in, `false`, `on` and `yes`, and the file must hold plain
    // TOML booleans: `on` and `yes` both become `true`.
    const auto run = config(
        folder.dir.path(),
        {"set", "anticheat.enabled=false", "entities.dab=on", "combat.legacy=yes"}, no_server());
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.out,
              "Saved anticheat.enabled, entities.dab, combat.legacy: the server uses them from its "
              "next start.\n");
    const auto text = read_file(folder.dir.path() / "server.toml");
    EXPECT_EQ(text.substr(0, server_toml.size()), server_toml) << text;
    // The search starts at server_toml.size(), so a match can only lie in the text added after the
    // original.
    for (const char* added : {"[anticheat]\nenabled = false\n", "[entities]\ndab = true\n",
                              "[combat]\nlegacy = true\n"})
        EXPECT_NE(text.find(added, server_toml.size()), std::string::npos) << added << text;

    const auto shown = config(folder.dir.path(), {"--json"}, no_server());
    ASSERT_TRUE(shown.result) << shown.result.error();
    const auto parsed = json::parse(shown.out);
    EXPECT_EQ(parsed["anticheat"]["enabled"], false);
    EXPECT_EQ(parsed["anticheat"]["timer"]["enabled"], true) << "the rest keeps its defaults";
    EXPECT_EQ(parsed["entities"]["dab"], true);
    EXPECT_EQ(parsed["combat"]["legacy"], true);

    // Still checked against the key's type, and nested check tables stay out of reach.
    const auto wrong =
        config(folder.dir.path(), {"set", "chat_filter.mute_after=many"}, no_server());
    ASSERT_FALSE(wrong.result);
    EXPECT_EQ(wrong.result.error().message, "chat_filter.mute_after is a number, not many");
    const auto nested =
        config(folder.dir.path(), {"set", "anticheat.timer.enabled=false"}, no_server());
    ASSERT_FALSE(nested.result);
    EXPECT_EQ(nested.result.error().message,
              "anticheat.timer.enabled is not a setting (`velmora-server config` lists them)");
}

// With the game running, a default-only key set to its default is no change at all.
TEST(ConfigCommand, a_default_only_key_set_to_its_default_is_unchanged) {
    Folder folder;
    // The file has no [proxy] table, so 60 can only be compared with the built-in default. Empty
    // output means that the key was put neither among the applied ones nor among those waiting for
    // a restart.
    const auto run =
        config(folder.dir.path(), {"set", "proxy.hold_seconds=60"}, server_with_game(false));
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.out, "");
}

TEST(ConfigCommand, set_with_a_running_game_applies_live_keys_and_names_the_rest) {
    Folder folder;
    // Only the exact line `console difficulty hard` is answered with ok. Any other command gets an
    // error, so a differently worded one would not pass for applied.
    testing::FakeEngine engine(folder.dir.path(), "t", [](const std::string& line) {
        return std::optional<std::string>(line == "console difficulty hard" ? R"({"ok":true})"
                                                                            : R"({"error":"no"})");
    });
    // The three pairs take three paths: the difficulty is live, the port changes but needs a
    // restart, and the motd equals the file's "Hello", so it appears in neither line of the
    // output.
    const auto run =
        config(folder.dir.path(),
               {"set", "world.difficulty=hard", "server.port=25570", "server.motd=Hello"},
               server_with_game(true));
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.out,
              "Applied now: world.difficulty\n"
              "Saved; restart the server to apply: server.port (`velmora-server restart`)\n");
    // The token line comes first, then one command. Nothing is sent for the port or for the
    // unchanged motd.
    EXPECT_EQ(engine.lines(), (std::vector<std::string>{"auth t", "console difficulty hard"}));

    // Nothing changed: nothing to say.
    const auto again =
        config(folder.dir.path(), {"set", "world.difficulty=hard"}, server_with_game(true));
    ASSERT_TRUE(again.result);
    // The first call saved `hard` to server.toml, so this one finds the same value there and
    // prints no line at all.
    EXPECT_EQ(again.out, "");
}

TEST(ConfigCommand, set_with_the_game_stopped_sends_nothing) {
    Folder folder;
    // The engine is reachable on purpose: a command that tried to talk to it would be counted in
    // connections(), which must stay at 0.
    testing::FakeEngine engine(folder.dir.path(), "t",
                               [](const std::string&) { return std::optional<std::string>("{}"); });
    const auto run = config(folder.dir.path(), {"set", "world.difficulty=hard", "backups.every=1h"},
                            server_with_game(false));
    ASSERT_TRUE(run.result) << run.result.error();
    // backups.every takes effect without the game. world.difficulty, which is applied at once
    // while the game runs, has to wait for a restart when it is stopped.
    EXPECT_EQ(run.out,
              "Applied now: backups.every\n"
              "Saved; restart the server to apply: world.difficulty (`velmora-server restart`)\n");
    EXPECT_EQ(engine.connections(), 0);
}

TEST(ConfigCommand, a_failed_probe_is_the_failure_and_nothing_is_written) {
    Folder folder;
    const GameProbe unreachable =
        [](const std::filesystem::path&) -> std::expected<std::optional<bool>, core::Error> {
        return std::unexpected(core::Error("api.json: no such file"));
    };
    const auto run = config(folder.dir.path(), {"set", "world.difficulty=hard"}, unreachable);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message, "api.json: no such file");
    // The probe has to be asked before the file is written; saving first would leave `hard` in
    // server.toml although the command reported a failure.
    EXPECT_EQ(read_file(folder.dir.path() / "server.toml"), server_toml);
}

// The program end to end, and the written file as another TOML reader sees it.
TEST(ConfigCommand, server_toml_after_config_set_reads_back_in_tomllib) {
    if (!testing::have_program("python3")) VELMORA_PEER_MISSING() << "no python3";
    Folder folder;
    const auto dir = folder.dir.path().string();
    // The values test how text becomes a TOML type: `+50` turns into the number 50 and `no` into
    // false. `007` stays a string because TOML integers can't have leading zeros, while `0` and
    // `-3` are numbers. An empty value is an empty string, and the quotes and the backslash in the
    // motd need escaping.
    const auto set = testing::run_process(
        {VELMORA_SERVER_PROGRAM, "--dir", dir, "config", "set", "world.difficulty=hard",
         "server.max_players=+50", "server.online_mode=no", "properties.text-filtering-config=007",
         "properties.spawn-protection=0", "properties.x=-3",
         "properties.y=", "server.motd=say \"hi\" \\ there"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(set.out,
              "Saved world.difficulty, server.max_players, server.online_mode, "
              "properties.text-filtering-config, properties.spawn-protection, properties.x, "
              "properties.y, "
              "server.motd: the server uses them from its next start.\n");
    const auto text = read_file(folder.dir.path() / "server.toml");
    // The header comment must still open the file, and the comment behind motd must survive
    // although the value in front of it was replaced.
    EXPECT_EQ(text.rfind("# the server\n", 0), 0u) << text;
    EXPECT_NE(text.find("  # in the server list\n"), std::string::npos) << text;

    // tomllib.load takes a file opened in binary mode, hence 'rb'. The path goes in as an
    // argument, so it needs no quoting inside the script. Printing the document as JSON lets the
    // checks below see types as well as values.
    const auto read = testing::run_process(
        {"python3", "-c",
         "import json, sys, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))",
         (folder.dir.path() / "server.toml").string()});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    const auto doc = json::parse(read.out);
    EXPECT_EQ(doc["world"]["difficulty"], "hard");
    EXPECT_EQ(doc["server"]["max_players"], 50);
    EXPECT_EQ(doc["server"]["online_mode"], false);
    EXPECT_EQ(doc["server"]["motd"], "say \"hi\" \\ there");
    EXPECT_EQ(doc["properties"]["text-filtering-config"], "007");
    EXPECT_EQ(doc["properties"]["spawn-protection"], 0);
    EXPECT_EQ(doc["properties"]["x"], -3);
    EXPECT_EQ(doc["properties"]["y"], "");

    // 40 lies outside the range of 2 to 32, so the value is refused with exit code 1 and a message
    // that names the limits.
    const auto refused = testing::run_process(
        {VELMORA_SERVER_PROGRAM, "--dir", dir, "config", "set", "server.view_distance=40"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "velmora-server: server.view_distance is 40: use 2 to 32\n");
}

// A real server in the background, its game the test engine, which takes console commands and
// management settings: the probe asks the server's status, each live key reaches the engine as
// one request, and a key the game can't take at once waits for the restart.
TEST(ConfigCommand, set_against_a_real_running_server) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    testing::write_file(dir / "scenario.json",
                        json{{"request_log", (dir / "requests.log").string()}}.dump());
    ::setenv("VELMORA_TEST_ENGINE_SCENARIO", (dir / "scenario.json").c_str(), 1);
    const auto cli = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {VELMORA_SERVER_PROGRAM, "--dir", dir.path().string()});
        return testing::run_process(words);
    };
    // Stops the background server on every way out of the test, including an ASSERT that returns
    // early. It is created before `start`, so a start that fails halfway is stopped too, and after
    // `dir`, so it is destroyed first and the folder is still there while `stop` runs.
    struct Stops {
        std::function<void()> stop;
        ~Stops() { stop(); }
    } stops{[&] { (void)cli({"stop"}); }};
    const auto started = cli({"start"});
    ASSERT_EQ(started.exit_code, 0) << started.out << started.err;

    // Each key takes its own route: a console command, a management request, the server's own
    // backups, and a value that is in range but needs a restart.
    const auto set = cli({"config", "set", "world.difficulty=hard", "server.max_players=30",
                          "backups.every=2h", "server.view_distance=12"});
    EXPECT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(
        set.out,
        "Applied now: world.difficulty, server.max_players, backups.every\n"
        "Saved; restart the server to apply: server.view_distance (`velmora-server restart`)\n");
    const auto requests = read_file(dir / "requests.log");
    EXPECT_NE(requests.find("\nconsole difficulty hard\n"), std::string::npos) << requests;
    EXPECT_NE(
        requests.find(R"(management 0 {"method":"serversettings/max_players/set","value":30})"),
        std::string::npos)
        << requests;
    // The listing is asked for while the server still runs and must already show the new value.
    const auto shown = cli({"config"});
    EXPECT_NE(shown.out.find("\nserver.max_players = 30\n"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace velmora::server::cli
