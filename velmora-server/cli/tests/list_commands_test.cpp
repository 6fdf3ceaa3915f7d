// op, deop, whitelist and the ban words: on the files under the instance lock when no server
// runs, and as the game's own commands when one does, against a real `velmora-server run`.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "list_commands.hpp"
#include "running_server.hpp"
#include "server_folder.hpp"
#include "velmora/server/admin/offline_lists.hpp"
#include "velmora/server/supervisor/instance_lock.hpp"
#include "velmora/server_files/profile_lookup.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::cli {
namespace {

namespace fs = std::filesystem;

// Python's json and tomllib read what the commands wrote; the offline UUID is Python's own.
testing::ProcessResult python(const std::string& program, const fs::path& dir) {
    // The folder follows the program text on the command line, so the script finds it as
    // sys.argv[1].
    return testing::run_process({"python3", "-c", program, dir.string()});
}

// Without Python the caller skips its cross-check. On a CI machine, where the CI variable is set,
// that also counts as a failure, so the check can't go missing there unnoticed.
bool have_python() {
    if (testing::have_program("python3")) return true;
    if (std::getenv("CI") != nullptr) ADD_FAILURE() << "python3 is missing";
    return false;
}

// The false asks for the offline profile, whose UUID depends on the exact spelling of the name.
// The result is dereferenced at once, so the name has to be one the lookup accepts.
std::string offline_uuid(std::string_view name) {
    return server_files::format_uuid(server_files::lookup_profile(name, false)->uuid);
}

// Each step is a separate run of the program, so the files are all that carries over from one to
// the next, and the order of the steps matters.
TEST(ListCommands, without_a_server_the_files_are_edited_under_the_lock) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    struct Step {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    };
    // Names are matched without regard to case when an entry is removed, but the reply repeats the
    // spelling that was typed: ALICE removes Alice. The words after a banned name are joined into
    // one reason, and an address banned without a reason gets a standard one.
    const std::vector<Step> steps = {
        {{"op", "Alice"}, 0, "Made Alice a server operator\n"},
        {{"whitelist", "add", "Bob"}, 0, "Added Bob to the whitelist\n"},
        {{"whitelist", "add", "bob"}, 0, "Added bob to the whitelist\n"},
        {{"ban", "Mallory", "griefing", "the", "spawn"}, 0, "Banned Mallory: griefing the spawn\n"},
        {{"ban-ip", "203.0.113.9"}, 0, "Banned IP 203.0.113.9: Banned by an operator.\n"},
        {{"whitelist", "off"}, 0, "Whitelist is now turned off\n"},
        {{"deop", "ALICE"}, 0, "Made ALICE no longer a server operator\n"},
        {{"whitelist", "remove", "BOB"}, 0, "Removed BOB from the whitelist\n"},
    };
    for (const auto& step : steps) {
        const auto ran = supervisor::run_server(dir.path(), step.args);
        EXPECT_EQ(ran.exit_code, step.exit_code) << step.args[0] << ran.err;
        EXPECT_EQ(ran.out, step.out) << step.args[0];
    }
    // Each edit let go of the lock again.
    EXPECT_TRUE(supervisor::InstanceLock::try_acquire(dir.path()));
    // Leaves only after the output and lock checks have run; what is skipped is the second reading
    // of the files.
    if (!have_python()) return;
    // The script prints one line per fact, so a single comparison covers all five files. It works
    // out the expected UUIDs itself from the MD5 hash of "OfflinePlayer:" plus the name, without
    // using the code under test.
    const auto read = python(R"(
import hashlib, json, sys, tomllib, uuid
d = sys.argv[1]
def offline(name):
    return str(uuid.UUID(bytes=hashlib.md5(b"OfflinePlayer:" + name.encode()).digest(), version=3))
def load(name):
    return json.load(open(d + "/" + name))
print(load("ops.json"))
white = load("whitelist.json")
print([e["name"] for e in white], [e["uuid"] == offline(e["name"]) for e in white])
ban = load("banned-players.json")[0]
print(ban["name"], ban["uuid"] == offline("Mallory"), ban["reason"], ban["source"])
print(load("banned-ips.json")[0]["ip"])
print(tomllib.load(open(d + "/server.toml", "rb"))["server"]["whitelist"])
)",
                             dir.path());
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // Case matters to an offline UUID, so Bob and bob were two players; BOB removed the first.
    EXPECT_EQ(read.out,
              "[]\n"
              "['bob'] [True]\n"
              "Mallory True griefing the spawn Server\n"
              "203.0.113.9\n"
              "False\n");
}

// Covers three kinds of refusal: a list file that can't be used, words that don't form a command,
// and a folder without settings.
TEST(ListCommands, refusals_change_no_file) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    // Valid JSON of the wrong shape, an object where a list belongs. The op command has to stop
    // there, since writing a new list would destroy what the file holds.
    testing::write_file(dir / "ops.json", R"({"uuid": "not a list"})");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"op", "Alice"}, (dir / "ops.json").string() + ": Expected a JSON array"},
        {{"whitelist", "maybe"}, std::string(admin::list_usage)},
        {{"op"}, std::string(admin::list_usage)},
        {{"ban"}, "ban needs a player's name"},
        {{"pardon-ip"}, "pardon-ip needs a player's name or an address"},
        {{"ban-ip", "not-an-address"}, "Invalid IP address or unknown player"},
    };
    for (const auto& [args, want] : cases) {
        const auto ran = supervisor::run_server(dir.path(), args);
        EXPECT_EQ(ran.exit_code, 1) << args[0];
        // The whole error output is compared, so an extra line or a missing program prefix fails
        // too.
        EXPECT_EQ(ran.err, "velmora-server: " + want + "\n") << args[0];
    }
    EXPECT_EQ(testing::read_file(dir / "ops.json"), R"({"uuid": "not a list"})");
    EXPECT_FALSE(fs::exists(dir / "banned-ips.json"));
    // Without server.toml the folder no longer counts as a server. Only the start of the message
    // is compared, up to the path of the file that was looked for.
    fs::remove(dir / "server.toml");
    const auto unset = supervisor::run_server(dir.path(), {"op", "Alice"});
    EXPECT_EQ(unset.exit_code, 1);
    EXPECT_TRUE(unset.err.starts_with("velmora-server: " + (dir / "server.toml").string()))
        << unset.err;
}

// With online mode on, even `whitelist add` goes out as a console command; the offline server in
// the next test gets a management request for the same words.
TEST(ListCommands, a_running_online_server_gets_the_words_as_one_console_command) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path(), "online_mode = false", "online_mode = true");
    const auto requests = dir / "requests.log";
    // The game started here logs the requests it receives to this file, which lets the test see
    // what arrived and not just what the command reported.
    supervisor::RunningServer running(dir.path(), {{"request_log", requests.string()}});
    ASSERT_TRUE(running.process);
    const std::vector<std::vector<std::string>> commands = {{"whitelist", "add", "Alice"},
                                                            {"op", "Alice"},
                                                            {"ban", "Carol", "griefing"},
                                                            {"pardon-ip", "203.0.113.9"}};
    for (const auto& args : commands) {
        std::string line;
        // Joins the words with single spaces and puts none in front: ban, Carol and griefing
        // become "ban Carol griefing".
        for (const auto& word : args) line += (line.empty() ? "" : " ") + word;
        const auto ran = supervisor::run_server(dir.path(), args);
        EXPECT_EQ(ran.exit_code, 0) << line << ran.err;
        EXPECT_EQ(ran.out, "Ran " + line + "\n");
        EXPECT_NE(testing::read_file(requests).find("console " + line + "\n"), std::string::npos)
            << line;
    }
    EXPECT_FALSE(fs::exists(dir / "whitelist.json")) << "the game writes its own lists";
}

// Walks through the outcomes of adding a player while the game runs: accepted, refused, already
// listed, and words that don't fit the two-word form with a name.
TEST(ListCommands, a_running_offline_server_is_given_the_players_offline_uuid) {
    testing::TempDir dir;
    supervisor::make_server_folder(dir.path());
    const auto requests = dir / "requests.log";
    const auto bob = whitelist_add_request(offline_uuid("Bob"), "Bob");
    // Pins the exact text of the request first, because the replies below are looked up by it and
    // a changed format would otherwise show up as a confusing refusal.
    EXPECT_EQ(bob, R"(management 0 {"entries":[{"id":")" + offline_uuid("Bob") +
                       R"(","name":"Bob"}],"method":"allowlist/add"})");
    // The game takes that one request and refuses the other spelling's.
    const auto upper_bob = whitelist_add_request(offline_uuid("BOB"), "BOB");
    // The replies are keyed by the full request line. Bob's gets an empty list as its value, which
    // counts as success, and BOB's gets an error.
    supervisor::RunningServer running(
        dir.path(), {{"request_log", requests.string()},
                     {"replies",
                      {{bob, {{"value", nlohmann::json::array()}}},
                       {upper_bob, {{"error", "unknown request: " + upper_bob}}}}}});
    ASSERT_TRUE(running.process);

    const auto added = supervisor::run_server(dir.path(), {"whitelist", "add", "Bob"});
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_EQ(added.out, "Added Bob to the whitelist\n");
    EXPECT_NE(testing::read_file(requests).find(bob + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "whitelist.json")) << "the game owns the file while it runs";

    // Another spelling is another player with a UUID of its own, which this game refuses.
    const auto upper = supervisor::run_server(dir.path(), {"whitelist", "add", "BOB"});
    EXPECT_EQ(upper.exit_code, 1);
    // The operator sees a message naming the player, not the error text the game sent.
    EXPECT_EQ(upper.err, "velmora-server: the game refused to add BOB to the whitelist\n");
    // Shows that the request was really sent with the UUID of BOB, so the refusal came from the
    // game and not from a check made beforehand.
    EXPECT_NE(testing::read_file(requests).find(offline_uuid("BOB")), std::string::npos);

    // Once the game has saved the entry, a second add changes nothing.
    testing::write_file(dir / "whitelist.json",
                        R"([{"uuid": ")" + offline_uuid("Bob") + R"(", "name": "Bob"}])");
    // The game would still answer this request as it did the first time, so the different message
    // can only come from the saved whitelist. Nothing to change is a success, with exit code 0.
    const auto again = supervisor::run_server(dir.path(), {"whitelist", "add", "Bob"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "Player is already whitelisted\n");

    // Any other shape of the words is the game's console command.
    const auto three = supervisor::run_server(dir.path(), {"whitelist", "add", "Bob", "extra"});
    // The extra word rules out the management request, so all four words are passed on unchanged.
    EXPECT_EQ(three.out, "Ran whitelist add Bob extra\n");
}

}  // namespace
}  // namespace velmora::server::cli
