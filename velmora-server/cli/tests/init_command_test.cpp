// `init` as a new operator meets it: scripted through options and VELMORA_* variables, and
// interactive through a real pseudo-terminal (Python's pty); the files it writes are read by
// the JDK's java.util.Properties and by our own settings reader.
#include "init_command.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include <gtest/gtest.h>

#include "velmora/server_files/uuid.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Env = std::map<std::string, std::string>;

// Runs the option parser against a fixed map instead of the process environment, so a variable set
// on the build machine can't change a result. A name that is absent gives nullopt, while one
// mapped to "" gives an engaged empty string; the parser therefore sees unset and empty as
// different inputs, and the tests can cover both.
std::expected<InitOptions, core::Error> parse(std::vector<std::string> args, Env env = {}) {
    return parse_init_options(args, [&](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

// What one call of run_init left behind besides its files: success or the error, and all the text
// it printed.
struct Ran {
    std::expected<void, core::Error> result;
    std::string out;
};

// Runs init inside the test process. The arguments go through parse with an empty environment and
// have to be valid, because the parsed options are dereferenced. `answers` is the text the
// questions read, one line per question, and `terminal` only tells run_init to treat the streams
// as interactive.
Ran init_in(const fs::path& dir, std::vector<std::string> args, std::string answers = {},
            bool terminal = false) {
    auto options = parse(std::move(args));
    EXPECT_TRUE(options.has_value());
    std::istringstream in(answers);
    std::ostringstream out;
    InitIo io{
        in, out, terminal,
        [](std::string_view name, bool online) -> std::optional<server_files::ResolvedProfile> {
            // Online lookups find nobody, and offline ones find every name except "Nobody". A test
            // can so reach both kinds of failed lookup by its arguments alone, and needs --offline
            // whenever its players should resolve.
            if (online || name == "Nobody") return std::nullopt;
            return server_files::ResolvedProfile{server_files::offline_player_uuid(name),
                                                 std::string(name)};
        },
        [] { return std::int64_t{1767225600000}; }};
    auto result = run_init(dir, *options, io);
    return {std::move(result), out.str()};
}

// Reads the folder back with the server's own loader. If loading fails, the failure is recorded
// and default settings are returned, so the test goes on to its remaining checks instead of
// dereferencing an error.
server_launch::Settings settings_of(const fs::path& dir) {
    auto settings = server_launch::Settings::load(dir);
    EXPECT_TRUE(settings.has_value()) << settings.error();
    return settings.value_or(server_launch::Settings{});
}

// Settles which source wins for each kind of option. A single value is replaced by a later one:
// VELMORA_WORLD gives w1, then --world makes it w2. A variable with no matching option, like
// VELMORA_ONLINE, keeps its value.
TEST(InitOptions, environment_first_then_options_left_to_right) {
    auto options =
        parse({"--world", "w2", "--player", "c", "-y", "--no-whitelist", "--port", "+25570"},
              {{"VELMORA_EULA", "TRUE"},
               {"VELMORA_WORLD", "w1"},
               {"VELMORA_PLAYERS", "a, b,,"},
               {"VELMORA_WHITELIST", "yes"},
               {"VELMORA_ONLINE", "true"},
               {"VELMORA_SEED", ""}});
    ASSERT_TRUE(options.has_value());
    EXPECT_TRUE(options->eula);
    EXPECT_TRUE(options->yes);
    EXPECT_EQ(options->world, "w2");
    EXPECT_EQ(options->seed, std::nullopt);  // empty counts as not given
    // Players add up rather than replace each other. "a, b,," is split at the commas, the space
    // before b is trimmed and the two empty pieces at the end are dropped, and then --player
    // appends c.
    EXPECT_EQ(options->players, (std::vector<std::string>{"a", "b", "c"}));
    // The variable said yes, but --no-whitelist is applied after it, so the result is an engaged
    // false and not an unset option.
    EXPECT_EQ(options->whitelist, false);
    EXPECT_EQ(options->online, true);
    // A leading plus sign is accepted in front of the digits.
    EXPECT_EQ(options->port, 25570);
    // The usual yes and no words in any case.
    for (const char* yes : {"yes", "TRUE", "On", "1"})
        EXPECT_EQ(parse({}, {{"VELMORA_WHITELIST", yes}})->whitelist, true) << yes;
    for (const char* no : {"no", "False", "OFF", "0"})
        EXPECT_EQ(parse({}, {{"VELMORA_WHITELIST", no}})->whitelist, false) << no;
    // Zero gets through the parser. It is refused later, when run_init checks the settings, as the
    // port case in refusals_leave_no_server_toml shows.
    EXPECT_EQ(parse({"--port", "0"})->port, 0);
}

// Covers input that is refused while parsing, before any folder is touched. Each message names the
// option or variable at fault, so an operator can tell which source to correct.
TEST(InitOptions, refusals) {
    // The first case has a good --port next to a bad VELMORA_PORT and still fails: the environment
    // is read first, and an option that would replace the value doesn't excuse it.
    const std::pair<std::vector<std::string>, Env> cases[] = {
        {{"--port", "25565"}, {{"VELMORA_PORT", "99999"}}},
        {{"--bogus"}, {}},
        {{"--world"}, {}},
        {{"--port", "-1"}, {}},
        {{"--port", "65536"}, {}},
        {{"--port", "+"}, {}},
        {{}, {{"VELMORA_WHITELIST", "maybe"}}},
        {{}, {{"VELMORA_EULA", "yess"}}},
    };
    // Matched to the cases by index, so a case added above needs its message at the same position
    // here. A negative number, one past 65535 and a lone sign share one message.
    const char* messages[] = {"VELMORA_PORT is \"99999\": use a port number",
                              "init: unknown option --bogus",
                              "--world needs a value",
                              "--port needs a number from 1 to 65535",
                              "--port needs a number from 1 to 65535",
                              "--port needs a number from 1 to 65535",
                              "VELMORA_WHITELIST is \"maybe\": use true or false",
                              "VELMORA_EULA is \"yess\": use true or false"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto options = parse(cases[i].first, cases[i].second);
        // This has to stop the test when parsing succeeds, because error() may not be called on an
        // expected that holds a value.
        ASSERT_FALSE(options.has_value()) << messages[i];
        EXPECT_EQ(options.error().message, messages[i]);
    }
}

// Here --yes stands for the answers to the questions and --eula for the agreement, which --yes
// alone doesn't give.
TEST(Init, yes_and_eula_in_an_empty_folder_sets_up_the_defaults_without_a_question) {
    TempDir tmp;
    // Only the parent folder exists at this point, so the run also shows that init creates the
    // folder it is given.
    const auto dir = tmp / "srv";
    const auto ran = init_in(dir, {"--yes", "--eula"});
    ASSERT_TRUE(ran.result.has_value()) << ran.result.error().message;
    const auto settings = settings_of(dir);
    EXPECT_EQ(settings.world.name, "world");
    EXPECT_EQ(settings.world.seed, "");
    EXPECT_EQ(settings.server.port, 25565);
    EXPECT_TRUE(settings.server.whitelist);
    // The whitelist is on but no player was named, so neither list file is written; an empty list
    // is left out rather than saved as [].
    EXPECT_FALSE(fs::exists(dir / "whitelist.json"));
    EXPECT_FALSE(fs::exists(dir / "ops.json"));
    // The agreement, whitelist and operator prompts each contain a question mark, so its absence
    // shows that none of them was printed.
    EXPECT_EQ(ran.out.find('?'), std::string::npos) << ran.out;
    EXPECT_NE(
        ran.out.find("Wrote " + (dir / "server.toml").string() +
                     ". Start the server with: velmora-server run --dir " + dir.string() + "\n"),
        std::string::npos);
    // server.toml holds secrets later: its owner's only.
    EXPECT_EQ(fs::status(dir / "server.toml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The order of the writes matters here. eula.txt is written before the refusal, but server.toml is
// not, and since an existing server.toml makes init refuse a folder, its absence is what lets the
// second run succeed.
TEST(Init, the_eula_must_be_agreed_and_nothing_is_committed_without_it) {
    TempDir tmp;
    const auto ran = init_in(tmp.path(), {"--yes"});
    ASSERT_FALSE(ran.result.has_value());
    EXPECT_EQ(ran.result.error().message,
              "the server can't run until you agree to the EULA: run init again and answer yes, or "
              "pass --eula");
    EXPECT_NE(read_file(tmp / "eula.txt").find("eula=false"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "server.toml"));
    // Running it again with the answer finishes the set-up.
    EXPECT_TRUE(init_in(tmp.path(), {"--yes", "--eula"}).result.has_value());
}

// Both named players go on the whitelist, but only the first one given, Alice, goes into ops.json.
// No question was asked about that, so the output has to explain it.
TEST(Init, with_yes_the_first_player_becomes_an_operator_and_init_says_so) {
    TempDir tmp;
    const auto ran = init_in(
        tmp.path(), {"--yes", "--eula", "--offline", "--player", "Alice", "--player", "Bob"});
    ASSERT_TRUE(ran.result.has_value()) << ran.result.error().message;
    const auto whitelist = nlohmann::json::parse(read_file(tmp / "whitelist.json"));
    ASSERT_EQ(whitelist.size(), 2U);
    const auto ops = nlohmann::json::parse(read_file(tmp / "ops.json"));
    ASSERT_EQ(ops.size(), 1U);
    EXPECT_EQ(ops[0]["name"], "Alice");
    // The UUID is the one derived from the name, since --offline was given; the expected value
    // comes from the same function the lookup in init_in uses.
    EXPECT_EQ(ops[0]["uuid"],
              server_files::format_uuid(server_files::offline_player_uuid("Alice")));
    EXPECT_EQ(ops[0]["level"], 4);
    EXPECT_EQ(ops[0]["bypassesPlayerLimit"], false);
    EXPECT_NE(ran.out.find("Whitelisted: Alice, Bob\n"), std::string::npos);
    EXPECT_NE(ran.out.find("Operator: Alice\n(Alice is an operator because --yes"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("Note: online mode is off"), std::string::npos);
    EXPECT_FALSE(settings_of(tmp.path()).server.online_mode);
}

// Each case passes the parser and fails inside run_init. Alice fails only because --offline is
// missing: the lookup then runs online and finds nobody, and the message is longer because a
// service that doesn't answer looks the same as an unknown name.
TEST(Init, refusals_leave_no_server_toml) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--yes", "--eula", "--port", "0"}, "server.port must be a port number from 1 to 65535"},
        {{"--yes", "--eula", "--offline", "--player", "Nobody"}, "That player does not exist"},
        {{"--yes", "--eula", "--player", "Alice"},
         "That player does not exist (no Minecraft account is named Alice, or the services didn't "
         "answer)"},
        {{"--yes", "--eula", "--world", "a/b"},
         "world.name \"a/b\" must be a folder name, without slashes"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so a file left by one refusal can't decide the next.
        TempDir tmp;
        const auto ran = init_in(tmp.path(), c.args);
        ASSERT_FALSE(ran.result.has_value()) << c.message;
        EXPECT_EQ(ran.result.error().message, c.message);
        EXPECT_FALSE(fs::exists(tmp / "server.toml")) << c.message;
    }
}

// The presence of server.toml is what marks a folder as set up, even when it holds just a comment.
// The check comes before the EULA step, which is why no eula.txt appears although --eula was
// passed.
TEST(Init, a_folder_that_is_set_up_is_left_alone) {
    TempDir tmp;
    write_file(tmp / "server.toml", "# mine\n");
    const auto ran = init_in(tmp.path(), {"--yes", "--eula"});
    ASSERT_FALSE(ran.result.has_value());
    EXPECT_EQ(ran.result.error().message,
              (tmp / "server.toml").string() +
                  " already exists: this server is set up. Edit it, or start the server "
                  "with `velmora-server run`");
    EXPECT_EQ(read_file(tmp / "server.toml"), "# mine\n");
    EXPECT_FALSE(fs::exists(tmp / "eula.txt"));
}

// Follows an import from start to end: the old file is copied, its values reach server.toml, the
// existing world is recognised, and the written files are then loaded by Java itself.
TEST(Init, imports_server_properties_keeps_it_and_reads_back_in_the_jdk) {
    TempDir tmp;
    const std::string original = "server-port=25570\nlevel-name=old\nmotd=Caf\\u00e9\n";
    write_file(tmp / "server.properties", original);
    // An earlier copy readable by others, whose mode a replacement would keep.
    write_file(tmp / "server.properties.imported", "");
    fs::permissions(tmp / "server.properties", fs::perms::others_read, fs::perm_options::add);
    fs::permissions(tmp / "server.properties.imported", fs::perms::others_read,
                    fs::perm_options::add);
    // The imported level-name is "old", and a folder of that name holding a level.dat counts as an
    // existing world. An empty file is enough for that.
    fs::create_directories(tmp / "old");
    write_file(tmp / "old/level.dat", "");
    // The seed is passed on purpose, to show that it is dropped when a world already exists.
    const auto ran = init_in(tmp.path(), {"--yes", "--eula", "--seed", "ignored"});
    ASSERT_TRUE(ran.result.has_value()) << ran.result.error().message;
    EXPECT_EQ(read_file(tmp / "server.properties"), original);
    EXPECT_EQ(read_file(tmp / "server.properties.imported"), original);
    // They hold the RCON and management secrets.
    for (const char* name : {"server.properties", "server.properties.imported"})
        EXPECT_EQ(fs::status(tmp / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    EXPECT_NE(ran.out.find("Imported server.properties into server.toml (the original is kept as " +
                           (tmp / "server.properties.imported").string() + ").\n"),
              std::string::npos);
    EXPECT_NE(ran.out.find("Using the existing world in old.\n"), std::string::npos);
    const auto settings = settings_of(tmp.path());
    // With --yes the imported values take the place of the built-in defaults, so the port is 25570
    // and not 25565.
    EXPECT_EQ(settings.server.port, 25570);
    EXPECT_EQ(settings.world.name, "old");
    EXPECT_EQ(settings.world.seed, "");  // an existing world keeps its seed

    // The arguments are given in the order of the expected output: eula.txt first, then the
    // imported copy, with a line of two dashes after each.
    const auto java = VELMORA_RUN_JAVA(
        "LoadProperties",
        {(tmp / "eula.txt").string(), (tmp / "server.properties.imported").string()});
    ASSERT_EQ(java.exit_code, 0) << java.err;
    EXPECT_EQ(java.out, "eula=true\n--\nlevel-name=old\nmotd=Caf\xC3\xA9\nserver-port=25570\n--\n");
}

// The reply lines are used strictly in the order of the questions: y agrees, myworld and 12345 are
// the world and seed, the two empty lines accept port 25570 and the whitelist, then come the two
// names, and n declines the operator. A new question in between would shift all later replies.
TEST(Init, questions_on_a_terminal_take_their_defaults_from_the_import) {
    TempDir tmp;
    write_file(tmp / "server.properties", "server-port=25570\n");
    const auto ran = init_in(tmp.path(), {"--offline"}, "y\nmyworld\n12345\n\n\nAlice,Bob\nn\n",
                             /*terminal=*/true);
    ASSERT_TRUE(ran.result.has_value()) << ran.result.error().message;
    // Checks that each prompt was printed, not in which order. The port shows 25570 from the
    // import, while the world name still offers "world" because the properties file has no
    // level-name.
    for (const char* prompt :
         {"Do you agree to it? (y/N): ", "World name [world]: ", "Seed (empty for a random one): ",
          "Port [25570]: ", "Only let in players you list (whitelist)? (Y/n): ",
          "Players to let in (names, separated by commas): ", "Make Alice an operator? (Y/n): "})
        EXPECT_NE(ran.out.find(prompt), std::string::npos) << prompt << "\n" << ran.out;
    const auto settings = settings_of(tmp.path());
    EXPECT_EQ(settings.world.name, "myworld");
    EXPECT_EQ(settings.world.seed, "12345");
    EXPECT_EQ(settings.server.port, 25570);
    // Declining the operator leaves ops.json unwritten, while both players still reach the
    // whitelist.
    EXPECT_FALSE(fs::exists(tmp / "ops.json"));
    EXPECT_EQ(nlohmann::json::parse(read_file(tmp / "whitelist.json")).size(), 2U);
}

// The real program path through a pseudo-terminal: prompts appear only there, and answers
// typed at them land in the files.
constexpr const char* pty_driver = R"PY(
import json, os, pty, sys, time
request = json.load(sys.stdin)
pid, fd = pty.fork()
if pid == 0:
    env = dict(os.environ, **request["env"])
    os.execvpe(request["argv"][0], request["argv"], env)
out = b""
answers = list(request["answers"])
deadline = time.time() + 20
while time.time() < deadline:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
    while answers and answers[0][0].encode() in out.split(b"\n")[-1]:
        os.write(fd, (answers.pop(0)[1] + "\n").encode())
_, status = os.waitpid(pid, 0)
print(json.dumps({"out": out.decode("utf-8", "replace"), "status": os.waitstatus_to_exitcode(status),
                  "unanswered": [a[0] for a in answers]}))
)PY";

// The Python driver starts the program on a pseudo-terminal and types a reply once the last line
// of output contains the text of the next prompt. It handles the prompts strictly in order and
// returns the output, the exit status and the prompts that never came.
TEST(InitTerminal, asks_on_a_pseudo_terminal_and_reports_the_game_it_finds) {
    if (!testing::have_program("python3")) VELMORA_PEER_MISSING() << "python3 is not installed";
    struct Case {
        std::vector<std::string> args;
        Env env;
        // Pairs of a piece of the prompt and the reply typed at it; an empty reply presses Enter
        // and so takes the default.
        std::vector<std::pair<std::string, std::string>> answers;
        std::vector<std::string> seen;
        int status = 0;
    };
    const Case cases[] = {
        {{"--offline"},
         {},
         {{"Do you agree", "yes"},
          {"World name", ""},
          {"Seed", "42"},
          {"Port", "25601"},
          {"whitelist", ""},
          {"Players", "Steve"},
          {"Make Steve an operator", ""}},
         {"Whitelisted: Steve", "Operator: Steve", "Game: ", "Game files: ", "Wrote "}},
        // The environment answers; the terminal asks only for what is left.
        {{},
         {{"VELMORA_EULA", "true"},
          {"VELMORA_WORLD", "envworld"},
          {"VELMORA_PORT", "25602"},
          {"VELMORA_WHITELIST", "false"},
          {"VELMORA_ONLINE", "false"}},
         {{"Seed", ""}},
         {"Wrote ", "Note: online mode is off"}},
        {{"--yes", "--eula"}, {}, {}, {"Wrote "}},
        {{"--offline"},
         {},
         {{"Do you agree", "n"}},
         {"velmora-server: the server can't run until you agree"},
         1},
    };
    // One folder serves all cases, each in its own srv0, srv1 and so on, so that the files can
    // still be read after the loop.
    TempDir tmp;
    const auto bin = tmp / "bin";
    fs::create_directories(bin);
    // The link gives the test engine the name velmora-client in a folder that is put first on
    // PATH, so a search by that name reaches it before an installed program.
    fs::create_symlink(VELMORA_TEST_ENGINE, bin / "velmora-client");
    int n = 0;
    for (const auto& c : cases) {
        const auto dir = tmp / ("srv" + std::to_string(n++));
        fs::create_directories(dir);
        ASSERT_EQ(
            testing::run_process({VELMORA_MAKE_RESOURCES, (dir / "resources").string()}).exit_code,
            0);
        // The env entries are laid over the inherited environment by the driver. The answers start
        // as an explicit empty array because a case without answers would otherwise send null,
        // which Python can't turn into a list.
        nlohmann::json request{{"argv", nlohmann::json::array({VELMORA_SERVER_PROGRAM, "--dir",
                                                               dir.string(), "init"})},
                               {"env", {{"PATH", bin.string() + ":/usr/bin:/bin"}}},
                               {"answers", nlohmann::json::array()}};
        for (const auto& a : c.args) request["argv"].push_back(a);
        for (const auto& [k, v] : c.env) request["env"][k] = v;
        for (const auto& [prompt, reply] : c.answers) request["answers"].push_back({prompt, reply});
        const auto ran = testing::run_process({"python3", "-c", pty_driver}, request.dump());
        // This is the exit code of the driver. The program's own exit code travels in the JSON as
        // status and is compared separately.
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        const auto result = nlohmann::json::parse(ran.out);
        const std::string out = result["out"];
        EXPECT_EQ(result["status"], c.status) << out;
        // An entry left over means that an expected prompt never appeared, or that an earlier one
        // held up the queue.
        EXPECT_TRUE(result["unanswered"].empty()) << out;
        for (const auto& text : c.seen)
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        if (c.args == std::vector<std::string>{"--yes", "--eula"}) {
            EXPECT_EQ(out.find('?'), std::string::npos) << out;
        }
    }
    // The folder numbers follow the order of the cases, so srv0 holds the typed answers and srv1
    // those from the environment. Reordering the cases would break these checks.
    const auto first = settings_of(tmp / "srv0");
    EXPECT_EQ(first.world.seed, "42");
    EXPECT_EQ(first.server.port, 25601);
    EXPECT_EQ(settings_of(tmp / "srv1").world.name, "envworld");
}

}  // namespace
}  // namespace velmora::server::cli
